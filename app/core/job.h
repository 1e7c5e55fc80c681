// The job record: one opened source together with everything its conversion
// needs. The main window's job list owns one per row.
//
// `VobInfo` is the record that the program's design calls `_VOB_INFO` (the
// C++ name drops the leading underscore and the capitals).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/core/opt_block.h"
#include "engine/engine.h"

// One row of the conversion window's clip list, kept with its job between
// visits. Seconds are whole seconds from the start of the title; a row covers
// the seconds from start_second up to and including end_second (so a chapter
// row ends on the chapter's last second), except that no row reaches past the
// title's end.
struct CLIP_INFO {
    uint32_t start_sector = 0;  // SecondsToSector of the start second
    uint32_t end_sector = 0;    // SecondsToSector of the end second (kNoSector: none)
    uint32_t start_second = 0;
    uint32_t end_second = 0;
    uint8_t checked = 0;  // 1: converted (the row's check mark)
    std::string caption;  // the text shown in the list
    bool operator==(const CLIP_INFO&) const = default;
};
using ClipList = std::vector<CLIP_INFO>;
constexpr uint32_t kNoSector = 0xFFFFFFFFu;

// How the source was read.
enum class SourceKind : uint8_t {
    kIfo = 0,     // a title set's IFO file, read by IfoOpen
    kStream = 1,  // a program-stream file, scanned by EngineScanInput
};

struct VobInfo {
    OutputSettings output_settings;  // copy of the window's; LastOutput = default output name
    OPT_BLOCK opt_block;             // the job's transcoding options
    InputSettings input_settings;    // copy of the window's; TitleSeconds = chosen title's length
    TitleTable title_table;          // taken over from the engine; owned by the job alone
    SourceKind source_kind = SourceKind::kStream;
    std::string source_path;  // the opened file, no length limit
    // Mount point of the optical disc the source lies on; empty for any other
    // place. Names the disc in the row caption and sends the default output
    // to the output folder (a disc is not writable).
    std::string source_disc;
    // The conversion window's clip list, stored when it closes; null until then.
    std::unique_ptr<ClipList> saved_clips;
};

// The destination takes the source's options record except its own output
// and source file; its output name is made again for the copied profile.
void CopyJobOptions(VobInfo& destination, const VobInfo& source);

// Frees what the record holds (clip list, options, titles) and the record.
void ReleaseJob(std::unique_ptr<VobInfo> job);

// The title that Pgc of the job's input settings chooses, or null when Pgc is
// not below the title count.
const TitleInfo* SelectedTitle(const VobInfo& job);
