// Raw sector reads of the open input's files, beside the decoder's reading.
#include "engine/input/title_sectors.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "engine/input/dvd_input.h"

TitleSectors::TitleSectors()
{
    const DvdInputState& in = DvdInputContext();
    if (!in.opened || in.fileNameList.empty())
        return;
    // fileNameList may be one name or the list form; either way names_ ends up with one entry per
    // file.
    names_ = VobSplitNameList(in.fileNameList);
    sizes_ = in.fileSizes;
    partBytes_ = in.partBytes;
    driveMode_ = in.driveMode != 0;
    // Each name needs its own sector count. On a mismatch names_ is cleared, so Valid() is false,
    // and total_ stays 0, so Read returns 0 at once.
    if (sizes_.size() != names_.size()) {
        names_.clear();
        return;
    }
    // A negative size adds nothing, so total_ only counts real sectors.
    for (int64_t n : sizes_)
        total_ += std::max<int64_t>(n, 0);
}

int TitleSectors::Read(int64_t sector, int count, uint8_t* out)
{
    int done = 0;
    while (done < count && sector >= 0 && sector < total_) {
        // The file holding the sector, and the sector within it.
        std::size_t file = 0;
        int64_t first = 0;
        // Linear scan over the files: with sizes {10, 5}, sector 12 stops at file 1 with first =
        // 10, so within = 2 below.
        while (file < sizes_.size() && sector >= first + sizes_[file])
            first += sizes_[file++];
        if (file >= sizes_.size())
            break;
        // The set is reopened only when the file changes. The first open builds it with that
        // file's pad as its only partBytes entry. A failed reopen drops the set, so the next Read
        // starts again with VobFileSetCreate.
        if (open_ != static_cast<int>(file)) {
            const int64_t pad = file < partBytes_.size() ? partBytes_[file] : 0;
            if (!set_)
                set_ = VobFileSetCreate(names_[file], driveMode_, {pad});
            else if (!VobFileSetOpenName(*set_, names_[file], pad))
                set_.reset();
            open_ = set_ ? static_cast<int>(file) : -1;
            if (!set_)
                break;
        }
        const int64_t within = sector - first;
        // take is capped at the file's end, so one raw read never crosses into the next file.
        const int take = static_cast<int>(std::min<int64_t>(count - done, sizes_[file] - within));
        if (!VobFileSetSeek(*set_, within * kVobSectorSize, SEEK_SET))
            break;
        bool failed = false;
        const int64_t bytes =
            VobFileSetReadRaw(*set_, out + int64_t(done) * kVobSectorSize, int64_t(take) * kVobSectorSize, &failed);
        // A short last sector of a stream file reads with zeros after its end.
        const int whole = static_cast<int>((bytes + kVobSectorSize - 1) / kVobSectorSize);
        // For 3000 bytes, whole = 2 and the 1096 bytes after them are zeroed, so every counted
        // sector is a full 2048 bytes.
        if (bytes % kVobSectorSize)
            std::memset(out + int64_t(done) * kVobSectorSize + bytes, 0,
                        static_cast<std::size_t>(int64_t(whole) * kVobSectorSize - bytes));
        done += whole;
        read_ += whole;
        sector += whole;
        // A read error, or a file shorter than its counted sectors, ends the call early, so the
        // caller sees fewer than count.
        if (failed || whole < take)
            break;
    }
    return done;
}
