// Frame source over engine control (open, seek, next frame) and the frame store,
// and a job's source and ranges over an opened title.
#include "app/core/engine_frame_source.h"

#include <cmath>

#include "engine/engine.h"

int EngineFrameSource::Reinit() { return EngineReinit(); }

void EngineFrameSource::SetStreamMode(EngineStreamMode mode) { EngineSetStreamMode(mode); }

int EngineFrameSource::Seek(uint32_t sector) { return MPEG2Seek(sector); }

int EngineFrameSource::SeekSeconds(double seconds, uint32_t, double* shownSeconds)
{
    return EngineSeekSeconds(seconds, shownSeconds);
}

std::string EngineFrameSource::SeekPastInput(int64_t* inputEndSector)
{
    const EngineSeekFailure failure = EngineLastSeekFailure();
    *inputEndSector = failure.inputEndSector;
    return failure.text;
}

void EngineFrameSource::SetBuffered(bool on) { EngineSetBuffered(on); }

int EngineFrameSource::NextFrame(SourcePicture& picture, const int16_t** pcm, int* pcmCount)
{
    QueuedFrame frame;
    int width = 0, height = 0;
    *pcm = nullptr;
    *pcmCount = 0;
    const int state = EngineNextFrame(&frame, &width, &height, pcm, pcmCount);
    last_ = state ? frame : QueuedFrame{};
    if (!state)
        return 0;
    picture.plane[0] = frame.Y;
    picture.plane[1] = frame.U;
    picture.plane[2] = frame.V;
    picture.width = width;
    picture.height = height;
    picture.chroma_format = EngineGetChromaFormat();
    return state;
}

int EngineFrameSource::Width() { return EngineGetWidth(); }
int EngineFrameSource::Height() { return EngineGetHeight(); }
int EngineFrameSource::PcmRate() { return EnginePcmRate(); }
int EngineFrameSource::PcmChannels() { return EnginePcmChannels(); }
double EngineFrameSource::DisplayAspect() { return EngineGetDisplayAspect(); }

bool EngineFrameSource::WriterStopSet() { return Engine().MpegWriterStop != 0 || Engine().AviWriterStop != 0; }

void EngineFrameSource::LogInfo(const char* text) { HostLogInfo(text); }

InputDamage EngineFrameSource::Damage() { return EngineDeliveryDamage(); }

bool EngineFrameSource::KeepPicture() { return EngineHoldFrame(&last_) != 0; }

void EngineFrameSource::ReleasePicture(const SourcePicture& picture)
{
    QueuedFrame frame;
    frame.Y = const_cast<uint8_t*>(picture.plane[0]);
    EngineReleaseFrame(&frame);
}

void SetJobSource(EncodeJob& job, const EngineSource& source, const std::vector<ClipRange>& ranges)
{
    job.frame_rate_index = source.settings.FrameRate;
    job.title_seconds = source.title.TotalSeconds;
    job.input_files = source.source_files;
    job.ranges = ranges;
}

int64_t TitleSecondsToSector(const TitleInfo& title, double seconds)
{
    return EngineTitleSecondsToSector(title, seconds);
}

bool TitleClipRange(const TitleInfo& title, double from, double to, ClipRange* range)
{
    // The title's length as its IFO lists it (what dvd_titles and lsdvd
    // show): a range to there reaches the last picture, however far the
    // running time of the pictures lies from it. Only that length itself,
    // within half a frame (lsdvd's chapters, summed, round a little): a time
    // between it and the running length is the stream's time like any other.
    constexpr double kHalfFrame = 0.5 / 30;
    double listed = 0;
    for (const CellEntry& cell : title.Cells)
        if (cell.PlaybackSeconds > 0)
            listed += cell.IfoSeconds;
    if (to < 0 || to > title.TotalSeconds || (listed > 0 && std::fabs(to - listed) < kHalfFrame))
        to = title.TotalSeconds;
    const int64_t sector = TitleSecondsToSector(title, from);
    if (sector < 0 || !(to > from))
        return false;
    *range = ClipRange{static_cast<uint32_t>(sector), from, to, true};
    return true;
}
