// Helpers of the AC-3 decoder tests: fixture files and whole-stream decoding.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/audio/ac3/ac3.h"

inline std::string Ac3FixturePath(const std::string& name)
{
    const char* dir = std::getenv("KESTOMAR_FIXTURES");
    return std::string(dir && *dir ? dir : KESTOMAR_FIXTURES) + "/" + name;
}

inline std::vector<uint8_t> Ac3ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Decodes bytes handed over in packets of the given size; returns the
// stereo samples of all calls in order.
inline std::vector<int16_t> Ac3DecodeAll(const std::vector<uint8_t>& data, size_t packet, int* rate = nullptr)
{
    std::vector<int16_t> pcm;
    for (size_t at = 0; at < data.size(); at += packet) {
        int n = static_cast<int>(std::min(packet, data.size() - at));
        AudioDelayCheck check{nullptr, true};  // asked at each packet, as the demultiplexer does
        int bytes = Ac3DecodeBuffer(data.data() + at, n, &check);
        pcm.insert(pcm.end(), Ac3Output(), Ac3Output() + bytes / 2);
    }
    if (rate)
        *rate = Ac3SampleRate();
    return pcm;
}
