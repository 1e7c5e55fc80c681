// Subpicture units from outside data: the bytes are fed in packets of sizes
// taken from the input, every unit completed is decoded into the overlay of a
// small and of a PAL-sized frame, and the overlay is blended onto a frame.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/output/frame_store.h"
#include "engine/subpicture/spu.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    // First byte: frame size and settings; second: packet size step.
    const bool pal = data[0] & 1;
    const int w = pal ? 720 : 40, h = pal ? 576 : 30;
    FrameStoreSetGeometry(w, h, 1);
    if (!SpuAllocOverlay())
        return 0;
    Spu().SubColor = (data[0] >> 1) & 1;
    Spu().SubOffset = static_cast<int8_t>(data[0] & 0xF8) * 4;
    const size_t step = 1 + data[1] * 8;
    data += 2;
    size -= 2;
    for (size_t at = 0; at < size; at += step) {
        size_t n = size - at < step ? size - at : step;
        SpuAddPacket(data + at, static_cast<int>(n));
    }
    static std::vector<uint8_t> y, u, v;
    y.assign(static_cast<size_t>(w) * h, 16);
    u.assign(static_cast<size_t>(w / 2) * (h / 2), 128);
    v.assign(u.size(), 128);
    SpuBlendOverlay(y.data(), u.data(), v.data());
    return 0;
}
