// The frame source over the decoding engine's control functions, and a job's
// source over a title opened on the engine (OpenEngineSource, engine/engine.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/core/frame_source.h"
#include "app/core/transcode_job.h"
#include "engine/engine.h"

class EngineFrameSource : public FrameSource {
public:
    int Reinit() override;
    void SetStreamMode(EngineStreamMode mode) override;
    int Seek(uint32_t sector) override;
    int SeekSeconds(double seconds, uint32_t sector, double* shownSeconds) override;
    std::string SeekPastInput(int64_t* inputEndSector) override;
    void SetBuffered(bool on) override;
    int NextFrame(SourcePicture& picture, const int16_t** pcm, int* pcmCount) override;
    int Width() override;
    int Height() override;
    int PcmRate() override;
    int PcmChannels() override;
    bool WriterStopSet() override;
    void LogInfo(const char* text) override;
    InputDamage Damage() override;
    double DisplayAspect() override;
    bool KeepPicture() override;
    void ReleasePicture(const SourcePicture& picture) override;

private:
    QueuedFrame last_;  // the frame NextFrame gave last
};

// Points the job at an opened source: its frame rate, its title's length, its
// files (never replaced by the output) and the ranges to convert.
void SetJobSource(EncodeJob& job, const EngineSource& source, const std::vector<ClipRange>& ranges);

// The sector at which decoding starts to show `seconds` from the start of the
// title: found by the source's own clocks (time map, navigation packs, time
// stamps) when the title is the one the engine has open, else estimated in
// proportion within its cell. -1 when the second lies beyond the title.
int64_t TitleSecondsToSector(const TitleInfo& title, double seconds);

// The clip range from `from` to `to` seconds of the title (to < 0, past its
// running length, or at its length as its IFO lists it: its end, the last
// picture),
// sought by time (its sector from TitleSecondsToSector); false when the range
// is empty or starts beyond the title.
bool TitleClipRange(const TitleInfo& title, double from, double to, ClipRange* range);
