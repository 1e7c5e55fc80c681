// Case-insensitive file names: finds VIDEO_TS/VTS_01_1.VOB when asked for
// video_ts/vts_01_1.vob, as the discs' own file systems compare names.
#pragma once

#include <string>
#include <vector>

// The components of a path split at every "/" and "\"; empty ones vanish.
std::vector<std::string> SplitPathComponents(const std::string& path);

// Resolves `relative` (components separated by "/" or "\", empty ones
// ignored) below `base`, matching each component ignoring ASCII case; an
// exact match wins over others. Returns the path found, or "" when some
// component has no match. "." and ".." components are refused.
std::string FindPathNoCase(const std::string& base, const std::string& relative);
