// Output names as FFmpeg URLs.
#include "app/core/transcode_file.h"

std::string LocalFileUrl(const std::string& path) { return "file:" + path; }
