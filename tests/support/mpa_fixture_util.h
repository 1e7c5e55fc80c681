// Helpers of the MPEG audio and resampler tests: fixture files and raw PCM.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

inline std::string MpaFixtureDir()
{
    const char* env = std::getenv("KESTOMAR_FIXTURES");
    return env != nullptr ? std::string(env) : std::string(KESTOMAR_FIXTURES);
}

inline std::vector<uint8_t> MpaReadFile(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// Raw s16le samples of a file (empty when missing).
inline std::vector<int16_t> MpaReadPcm(const std::string& path)
{
    const std::vector<uint8_t> bytes = MpaReadFile(path);
    std::vector<int16_t> pcm(bytes.size() / 2);
    for (std::size_t i = 0; i < pcm.size(); i++)
        pcm[i] = static_cast<int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    return pcm;
}
