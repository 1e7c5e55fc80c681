// Output names as FFmpeg opens them.
#include "app/core/transcode_file.h"

std::string LocalFileUrl(const std::string& path) { return "file:" + path; }
