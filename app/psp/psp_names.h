// Names on both sides of a transfer: the player's video names M4V00001.MP4 to
// M4V99999.MP4, the ".thm" thumbnail beside a video, free names in the local
// folder, and the playing-time text of the lists. Existing files are looked up
// ignoring case, as the player's FAT file system compares names.
#pragma once

#include <cstdint>
#include <string>

// Highest number of a player video name (M4V99999.MP4).
constexpr int kPspVideoNumberLimit = 99999;

// The thumbnail path of a video: the text after the last "." of the file name
// replaced by "thm", or ".thm" appended when the file name has no ".".
std::string ThumbnailPathOf(const std::string& videoPath);
// The existing thumbnail of a video (its name matched ignoring case), or "".
std::string FindThumbnailOf(const std::string& videoPath);
// The file name of a path: the text after its last "/".
std::string FileNameOf(const std::string& path);

// The first of folder/M4V00001.MP4 ... folder/M4V99999.MP4 that names no
// existing file, or "" when all of them exist.
std::string NextFreePSPVideoName(const std::string& folder);
// folder/name when neither it nor its thumbnail exist, else the first free
// "stem (2).ext", "stem (3).ext" ...; "" when none is free.
std::string NextFreeLocalName(const std::string& folder, const std::string& name);

// "Length: hh:mm:ss", or "Length: N/A" for 0 seconds (unknown).
std::string VideoLengthText(uint32_t seconds);
