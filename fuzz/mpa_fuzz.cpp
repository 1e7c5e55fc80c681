// Fuzz target for the MPEG audio decoder: arbitrary bytes, fed in pieces
// whose sizes come from the input's first byte, through MpaDecodeBuffer and
// MpaDescribe.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "engine/audio/mpa/mpa.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const int piece = 1 + data[0] * 8;
    data++;
    size--;
    char text[64];
    MpaDescribe(text, sizeof text, data, static_cast<int>(size));
    MpaReset();
    int rate = 0;
    AudioDelayCheck check;
    for (size_t pos = 0; pos < size; pos += static_cast<size_t>(piece)) {
        const size_t length = size - pos < static_cast<size_t>(piece) ? size - pos : static_cast<size_t>(piece);
        const int bytes = MpaDecodeBuffer(data + pos, static_cast<int>(length), &rate, &check);
        if (bytes < 0 || bytes % 4 != 0)
            __builtin_trap();
        // Touch every value handed out so that the sanitizers see the whole buffer.
        const int16_t* pcm = MpaOutput();
        int sum = 0;
        for (int i = 0; i < bytes / 2; i++)
            sum += pcm[i];
        if (sum == 0x7FFFFFFF)
            __builtin_trap();
        check.pending = true;  // asked at each piece, as the demultiplexer does
    }
    return 0;
}
