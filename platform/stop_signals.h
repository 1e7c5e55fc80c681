// Stop requests by signal: SIGINT, SIGTERM and SIGHUP, and the other signals
// whose default would end the program without its cleanup (SIGQUIT, SIGPIPE,
// SIGALRM, SIGUSR1, SIGUSR2). The handler only records the signal, and a run
// polls StopSignalled() where it polls its Stop flag, ends and removes its
// unfinished files. A blocking call (opening a FIFO that no program opens at
// its other end, a read or write on a pipe) is interrupted rather than
// resumed, so that the run sees the request. A second signal of the same
// kind while the run winds down is recorded again and changes nothing.
#pragma once

// Installs the handler for those signals (idempotent); a signal ignored when
// the program started (a background job, nohup) stays ignored. A write past
// the file-size limit then fails rather than ending the program (SIGXFSZ
// ignored).
void InstallStopSignals();
// True once one of the signals arrived.
bool StopSignalled();
// The signal that arrived first (0: none), for the exit status 128 + N.
int StopSignalNumber();
