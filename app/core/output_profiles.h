// The built-in output profiles: named presets that write codecs, container,
// picture size, rate and bit rates into a job's options record, each with the
// extension of its output file.
#pragma once

#include "app/core/opt_block.h"

// The family of formats whose lists the options wizard offers for a profile.
enum class OptionPageFamily { kMpeg1, kMpeg2, kAvi, kRealMedia, kMpeg4, kAudio, kWav };

struct OutputProfile;
using OutputProfileApply = void (*)(const OutputProfile& profile, OPT_BLOCK* record);

struct OutputProfile {
    const char* name;       // shown in the lists; stored into profile_name
    const char* extension;  // without the dot
    OutputProfileApply apply;
    OptionPageFamily family;
};

// The profiles in the order of every list and menu, ended by a record whose
// name is null. The first one stands when no profile is chosen.
extern const OutputProfile OutputProfileTable[];
// How many profiles the table holds (the end record not counted).
extern const int kOutputProfileCount;

// psp_thumbnail := 0, the profile's preset, then the output file name.
void RunProfileApply(const OutputProfile& profile, OPT_BLOCK* record);
// The first profile whose name equals the text ignoring case; null when none.
const OutputProfile* FindOutputProfile(const char* name);
