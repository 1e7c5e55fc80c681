// libFuzzer target of the AC-3 decoder: the input is cut into packets whose
// sizes come from its first bytes, as the demultiplexer would hand them over.
// Build: CC=clang CXX=clang++ cmake -B build-fuzz -DKESTOMAR_FUZZ=ON -DKESTOMAR_SANITIZE=ON
// Run:   build-fuzz/fuzz/ac3_fuzz CORPUS_DIR (seed it with the ac3_*.ac3 fixtures)
#include <cstddef>
#include <cstdint>

#include "engine/audio/ac3/ac3_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    int packet = 1 + ((data[0] << 8) | data[1]) % 4096;
    data += 2;
    size -= 2;
    Ac3SetMixing(3.0, size & 1);
    Ac3Reset();
    // Mutated frames rarely keep their CRCs: half of the inputs decode them anyway.
    Ac3State().ignoreCrc = (size >> 1) & 1;
    AudioDelayCheck check;
    while (size > 0) {
        int n = static_cast<int>(size < size_t(packet) ? size : size_t(packet));
        int bytes = Ac3DecodeBuffer(data, n, &check);
        if (bytes % 6144 != 0 || bytes > (1 + n / 128) * 6144)
            __builtin_trap();
        const int16_t* pcm = Ac3Output();
        volatile int16_t sink = bytes ? pcm[bytes / 2 - 1] : 0;
        (void)sink;
        data += n;
        size -= n;
        check.pending = true;  // asked at each packet, as the demultiplexer does
    }
    return 0;
}
