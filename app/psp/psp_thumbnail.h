// Thumbnails of videos: the first picture of a video decoded through
// libavformat/libavcodec, resized and converted to RGB by libswscale (any
// pixel format the decoder gives), and the player's ".thm" files, which are
// JPEG pictures of 160 x 120 beside the video. Safe on any thread: nothing
// here touches a widget.
#pragma once

#include <QImage>

#include <cstdint>
#include <string>

constexpr int kThumbnailWidth = 160;
constexpr int kThumbnailHeight = 120;
// Packets read at most while looking for the first picture: a video whose
// first pictures need more than this gives no thumbnail.
constexpr int kThumbnailPacketLimit = 2000;

struct ThumbnailResult {
    QImage picture;        // RGB888, width x height; null when there is none
    uint32_t seconds = 0;  // the container's playing time, whole seconds; 0 = unknown
    std::string error;     // why there is no picture ("" when there is one)
};

// The video's first picture stretched to width x height, with the playing
// time of the container.
ThumbnailResult DecodeThumbnailBitmap(const std::string& videoPath, int width, int height);

// Writes the first picture of the video as a JPEG of width x height to
// thumbnailPath ("" = the video's ".thm" path), replacing a file of that
// name only once the new picture is complete. Returns "" or why nothing was
// written.
std::string WriteThumbnailFile(const std::string& videoPath, const std::string& thumbnailPath = {},
                               int width = kThumbnailWidth, int height = kThumbnailHeight);

// The video's ".thm" picture stretched smoothly to width x height; null when
// the video has none or it is no readable picture.
QImage LoadThumbnailFile(const std::string& videoPath, int width, int height);
