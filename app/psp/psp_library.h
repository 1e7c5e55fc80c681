// The videos of a folder as the transfer window lists them: every "*.mp4"
// and then every "*.psp" file (names compared ignoring case, each group in
// name order) with a small picture and its playing time; and the player's
// folders MP_ROOT/100MNV01 (where copies go) and MP_ROOT/101MNV01.
#pragma once

#include <QImage>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

// The pictures of the lists.
constexpr int kListImageWidth = 64;
constexpr int kListImageHeight = 36;

struct VideoEntry {
    std::string path;
    uint32_t seconds = 0;  // playing time; 0 = unknown or not decodable
    QImage picture;        // kListImageWidth x kListImageHeight; black when the video gives none
};

// The videos of one folder. The video's ".thm" picture is shown when it has
// one, else its first decoded picture. `stop` (may be null) ends the listing
// early when set.
std::vector<VideoEntry> FillVideoList(const std::string& folder, const std::atomic<bool>* stop = nullptr);

// The player's two video folders below its mount point as they exist on it
// (names matched ignoring case), the first being the copy target; a folder
// that does not exist yet is given in upper case.
std::vector<std::string> PlayerVideoFolders(const std::string& mountPoint);
// The videos of both player folders, the copy target's first.
std::vector<VideoEntry> ListPSPFolders(const std::string& mountPoint, const std::atomic<bool>* stop = nullptr);

// Makes MP_ROOT and MP_ROOT/100MNV01 where missing and returns the copy
// target folder; "" when one of them is something other than a folder or
// cannot be made.
std::string PreparePlayerFolder(const std::string& mountPoint);
