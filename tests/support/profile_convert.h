// Converting one second of synthetic pictures through the transcoding
// driver with an output profile, as a conversion of the program would.
#pragma once

#include <string>

#include "app/core/output_profiles.h"
#include "app/core/transcode_job.h"
#include "tests/support/driver_test_support.h"

// The index of the profile of that name in OutputProfileTable, -1 when none.
inline int ProfileNamed(const std::string& name)
{
    for (int i = 0; i < kOutputProfileCount; ++i)
        if (name == OutputProfileTable[i].name)
            return i;
    return -1;
}

// Converts a second of moving 320x240 pictures at 25 fps with a 1 kHz tone
// into `file` with the profile; the record keeps the profile's options.
inline EncodeJobResult ConvertWithProfile(int profile, const std::string& file, OPT_BLOCK& record)
{
    InitOptBlock(record);
    RunProfileApply(OutputProfileTable[profile], &record);
    record.output_file = file;
    SyntheticFrameSource source(320, 240, 25, 1, 25, 48000, 2);
    RecordingView view;
    EncodeJob job;
    job.record = &record;
    job.source = &source;
    job.view = &view;
    job.title_seconds = 1.0;
    job.ranges = {ClipRange{0, 0, 1.0}};
    return RunEncodeJob(job);
}
