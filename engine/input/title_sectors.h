// Sectors of the open input read as they are stored, apart from the reading
// that feeds the decoder: the files of the title set (or the stream files)
// that DvdInputOpen took, counted as one run of 2048-byte sectors. Used to
// look at a source's clocks (navigation packs, time stamps) before seeking.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/input/vob_file_set.h"

class TitleSectors {
public:
    // Takes the open input's files, sizes and drive mode; Valid() is false
    // when no input is open.
    TitleSectors();
    bool Valid() const { return !names_.empty(); }
    // Sectors of all files together.
    int64_t Count() const { return total_; }
    // Reads up to `count` sectors from `sector` on into `out` (count x 2048
    // bytes), across file ends; returns the sectors read (fewer at the end of
    // the input or after a read error).
    int Read(int64_t sector, int count, uint8_t* out);
    // Sectors read so far.
    int64_t SectorsRead() const { return read_; }

private:
    std::vector<std::string> names_;
    std::vector<int64_t> sizes_;      // sectors of each file
    std::vector<int64_t> partBytes_;  // what a missing or short part stands for
    bool driveMode_ = false;
    int64_t total_ = 0;
    std::unique_ptr<VobFileSet> set_;
    int open_ = -1;  // the file of names_ open in set_
    int64_t read_ = 0;
};
