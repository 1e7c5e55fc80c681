// What the programs that convert through FFmpeg's libraries (and so link the
// application's core) add to tools/tool_host.h: the library's own log lines.
#pragma once

#include "app/core/codec_log.h"

// FFmpeg's own log lines ("[aac @ 0x...] Qavg: ...") stay off the terminal
// unless the user asked for them with --verbose; the program says its
// failures itself.
inline void QuietLibraryLog(bool verbose) { ShowLibraryLogLines(verbose); }
