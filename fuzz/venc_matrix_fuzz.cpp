// Fuzz target for the video encoder's quantiser matrix text parser: any
// bytes either give 64 values in 1..255 or a refusal with a message.
#include <cstddef>
#include <cstdint>
#include <string>

#include "mpegenc/video/video_encoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    uint8_t matrix[64] = {};
    std::string error;
    if (MpegEncParseMatrix(reinterpret_cast<const char*>(data), size, matrix, &error)) {
        for (uint8_t v : matrix)
            if (v == 0)
                __builtin_trap();
    } else if (error.empty()) {
        __builtin_trap();
    }
    return 0;
}
