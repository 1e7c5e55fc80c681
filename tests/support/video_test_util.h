// Helpers of the video decoder tests: fixture files, decoding a stream held
// in memory into display-order pictures, comparing pictures.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/video/video.h"
#include "engine/video/video_bits.h"

inline std::string VideoFixturePath(const std::string& name)
{
    const char* dir = std::getenv("KESTOMAR_FIXTURES");
    return std::string(dir && *dir ? dir : KESTOMAR_FIXTURES) + "/" + name;
}

// Reads a fixture; a missing one fails the test with the way to make it.
inline std::vector<uint8_t> ReadVideoFixture(const std::string& name)
{
    std::ifstream in(VideoFixturePath(name), std::ios::binary);
    if (!in) {
        ADD_FAILURE() << "fixture " << VideoFixturePath(name)
                      << " is missing: run tests/fixtures/make_fixtures.sh (needs ffmpeg and mpeg2dec)";
        return {};
    }
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// One decoded picture as tight I420 of the sequence header's size.
struct DecodedPicture {
    int width = 0, height = 0, displayNumber = 0, type = 0;
    std::vector<uint8_t> data;
};

inline void CollectPicture(const VideoOutputPicture& p, void* user)
{
    auto* out = static_cast<std::vector<DecodedPicture>*>(user);
    DecodedPicture d;
    d.width = p.width;
    d.height = p.height;
    d.displayNumber = p.displayNumber;
    d.type = p.pictureCodingType;
    for (int plane = 0; plane < 3; plane++) {
        int w = plane ? (p.width + 1) / 2 : p.width, h = plane ? (p.height + 1) / 2 : p.height;
        for (int row = 0; row < h; row++) {
            const uint8_t* line = p.planes[plane] + size_t(row) * p.strides[plane];
            d.data.insert(d.data.end(), line, line + w);
        }
    }
    out->push_back(std::move(d));
}

// Decodes a whole elementary stream; returns the pictures in hand-over order.
inline std::vector<DecodedPicture> DecodeVideo(const std::vector<uint8_t>& stream, int idctChoice = 1)
{
    std::vector<DecodedPicture> pictures;
    VideoReset();
    VideoSelectRoutines(idctChoice);
    VideoSetPictureSink(CollectPicture, &pictures);
    Engine().EngineStatus = 0;
    BitsOpenMemory(stream.data(), stream.size());
    for (int guard = 0; guard < 100000 && DecFindPictureHeader(); guard++)
        DecDecodePicture();
    VideoSetPictureSink(nullptr, nullptr);
    return pictures;
}

struct PictureDifference {
    double psnr = 99;
    int maxError = 0;
};

inline PictureDifference ComparePictures(const uint8_t* a, const uint8_t* b, size_t size)
{
    PictureDifference d;
    double se = 0;
    for (size_t i = 0; i < size; i++) {
        int e = int(a[i]) - int(b[i]);
        se += double(e) * e;
        d.maxError = std::max(d.maxError, std::abs(e));
    }
    if (se > 0)
        d.psnr = 10 * std::log10(255.0 * 255.0 * double(size) / se);
    return d;
}
