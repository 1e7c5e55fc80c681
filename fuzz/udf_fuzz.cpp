// Fuzzes the UDF lookup. The input is a folded disc image: sector s of a
// 448-sector medium reads 2048-byte chunk (s mod chunk count) of the input,
// so a small input reaches every stage (anchor at 256, sequences, file set,
// directories, file entries). The seed in fuzz/corpus/udf is the small
// volume of tests/support/disc_support.h folded into 64 chunks; run with
// -max_len=131072.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "engine/disc/udf.h"

namespace {

class FoldedDevice : public SectorDevice {
public:
    FoldedDevice(const uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    int ReadSectors(uint32_t lba, int count, uint8_t* buffer) override
    {
        if (count <= 0 || lba >= kSectors)
            return -1;
        if (static_cast<uint32_t>(count) > kSectors - lba)
            count = static_cast<int>(kSectors - lba);
        const std::size_t chunks = (size_ + kSectorSize - 1) / kSectorSize;
        for (int i = 0; i < count; ++i) {
            uint8_t* out = buffer + static_cast<std::size_t>(i) * kSectorSize;
            std::memset(out, 0, kSectorSize);
            if (!chunks)
                continue;
            const std::size_t at = (lba + i) % chunks * kSectorSize;
            const std::size_t n = size_ - at < static_cast<std::size_t>(kSectorSize) ? size_ - at : kSectorSize;
            std::memcpy(out, data_ + at, n);
        }
        return count;
    }
    uint32_t SectorCount() const override { return kSectors; }

private:
    static constexpr uint32_t kSectors = 448;
    const uint8_t* data_;
    std::size_t size_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    FoldedDevice device(data, size);
    for (const char* path : {"VIDEO_TS/VTS_01_1.VOB", "/video_ts/video_ts.ifo", "a/b/c/d/e/f"}) {
        UdfHandle* h = UdfFindFile(device, 0, path);
        uint32_t first = 0, last = 0;
        uint64_t length = 0;
        if (h)
            UdfFileExtent(device, h, &first, &last, &length);
        UdfClose(h);
    }
    // Walk the root and one level below it entry by entry.
    if (UdfHandle* root = UdfOpenRoot(device, 0)) {
        for (int n = 0; n < 64 && UdfNextEntry(device, root); ++n) {
            if (UdfHandle* sub = UdfOpenDirectory(device, root)) {
                for (int m = 0; m < 64 && UdfNextEntry(device, sub); ++m) {
                    uint32_t first = 0, last = 0;
                    UdfFileExtent(device, sub, &first, &last);
                }
                UdfClose(sub);
            }
        }
        UdfClose(root);
    }
    return 0;
}
