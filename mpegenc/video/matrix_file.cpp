// Quantiser matrix text files: 64 integers 1..255 in raster order, separated
// by white space or commas. The text comes from the user: every value and
// the count are checked, and nothing is read beyond the given size.
#include <cctype>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "mpegenc/video/video_encoder.h"

namespace {

bool IsSeparator(char c) { return c == ',' || std::isspace(static_cast<unsigned char>(c)); }

}  // namespace

int MpegEncParseMatrix(const char* text, std::size_t size, uint8_t matrix[64], std::string* error)
{
    uint8_t values[64];
    int count = 0;
    std::size_t i = 0;
    while (true) {
        while (i < size && IsSeparator(text[i]))
            i++;
        if (i >= size)
            break;
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) {
            *error = "quantiser matrix: unexpected character after value " + std::to_string(count);
            return 0;
        }
        long value = 0;
        while (i < size && std::isdigit(static_cast<unsigned char>(text[i]))) {
            value = value * 10 + (text[i] - '0');
            if (value > 255)
                break;
            i++;
        }
        if (value < 1 || value > 255) {
            *error = "quantiser matrix: value " + std::to_string(count + 1) + " is not in 1..255";
            return 0;
        }
        if (count == 64) {
            *error = "quantiser matrix: more than 64 values";
            return 0;
        }
        values[count++] = uint8_t(value);
    }
    if (count != 64) {
        *error = "quantiser matrix: " + std::to_string(count) + " values, 64 needed";
        return 0;
    }
    for (int k = 0; k < 64; k++)
        matrix[k] = values[k];
    return 1;
}

int MpegEncLoadMatrixFile(const std::string& path, uint8_t matrix[64], std::string* error)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *error = "cannot read quantiser matrix file " + path;
        return 0;
    }
    // A matrix file is a few hundred bytes; more than 64 KiB is not one.
    std::string text;
    char buffer[4096];
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        text.append(buffer, size_t(in.gcount()));
        if (text.size() > 65536) {
            *error = path + ": too long for a quantiser matrix file";
            return 0;
        }
    }
    if (!MpegEncParseMatrix(text.data(), text.size(), matrix, error)) {
        *error = path + ": " + *error;
        return 0;
    }
    return 1;
}
