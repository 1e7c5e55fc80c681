// The files a job writes (the output and the pass-1 statistics) are written
// under a temporary name beside their final name and renamed over it only when
// the job completes (PendingFile), and are named to FFmpeg as local files.
#pragma once

#include <string>

#include "platform/pending_file.h"

// A local path as a URL of FFmpeg's file protocol: a name such as "pipe:1.wav"
// or "file:x.mp4" stays the name of a file and never picks another protocol.
std::string LocalFileUrl(const std::string& path);
