// The independent check of a thumbnail: ffmpeg decodes the video's first
// picture and scales it to the thumbnail's size itself, and the PSNR of our
// picture against that one is computed here.
#pragma once

#include <QImage>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "tests/support/fixtures.h"

// RGB24 bytes of the first picture of the video, scaled to width x height by
// ffmpeg with its default (bicubic) or the named scaler.
inline std::vector<uint8_t> FfmpegFirstPicture(const std::string& video, int width, int height,
                                               const std::string& scaler = {})
{
    std::string out;
    if (!RunTool({"ffmpeg", "-v", "error", "-threads", "1", "-i", video, "-map", "0:v:0", "-frames:v", "1", "-vf",
                  "scale=" + std::to_string(width) + ":" + std::to_string(height) +
                      (scaler.empty() ? "" : ":flags=" + scaler),
                  "-pix_fmt", "rgb24", "-f", "rawvideo", "-"},
                 &out))
        return {};
    return std::vector<uint8_t>(out.begin(), out.end());
}

// PSNR in dB of a picture against RGB24 bytes of the same size; 0 when the
// sizes differ, infinity when equal.
inline double RgbPsnr(const QImage& picture, const std::vector<uint8_t>& reference)
{
    const QImage rgb = picture.convertToFormat(QImage::Format_RGB888);
    const std::size_t rowBytes = static_cast<std::size_t>(rgb.width()) * 3;
    if (rgb.isNull() || reference.size() != rowBytes * static_cast<std::size_t>(rgb.height()))
        return 0;
    double sum = 0;
    for (int y = 0; y < rgb.height(); ++y) {
        const uint8_t* line = rgb.constScanLine(y);
        for (std::size_t x = 0; x < rowBytes; ++x) {
            const double d = double(line[x]) - reference[y * rowBytes + x];
            sum += d * d;
        }
    }
    const double mse = sum / static_cast<double>(reference.size());
    return mse == 0 ? std::numeric_limits<double>::infinity() : 10 * std::log10(255.0 * 255.0 / mse);
}

// PSNR of the picture against ffmpeg's first picture of the video at the picture's size.
inline double PsnrAgainstFfmpeg(const QImage& picture, const std::string& video, const std::string& scaler = {})
{
    return RgbPsnr(picture, FfmpegFirstPicture(video, picture.width(), picture.height(), scaler));
}
