// SIGINT, SIGTERM and SIGHUP as a stop request: the handler only records the
// signal, and a run polls StopSignalled() where it polls its Stop flag, ends
// and removes its unfinished files. A second signal of the same kind while
// the run winds down is recorded again and changes nothing.
#pragma once

// Installs the handler for the three signals (idempotent), and has a write
// past the file-size limit fail rather than end the program (SIGXFSZ ignored).
void InstallStopSignals();
// True once one of the signals arrived.
bool StopSignalled();
// The signal that arrived first (0: none), for the exit status 128 + N.
int StopSignalNumber();
