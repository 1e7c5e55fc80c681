// Where the encode job takes its pictures and PCM from: the decoding engine in
// the program, a synthetic source in tests.
#pragma once

#include <cstdint>
#include <string>

#include "engine/engine.h"

// One decoded picture: planar YUV, planes owned by the source until the next
// call. chroma_format: 1 = 4:2:0, 2 = 4:2:2, 3 = 4:4:4.
struct SourcePicture {
    const uint8_t* plane[3] = {nullptr, nullptr, nullptr};
    int width = 0;
    int height = 0;
    int chroma_format = 1;
};

class FrameSource {
public:
    virtual ~FrameSource() = default;
    // Reopens the input after it ended; returns the new engine state (0: closed).
    virtual int Reinit() = 0;
    // Stream mode for the run (1 normal, 3 audio only).
    virtual void SetStreamMode(EngineStreamMode mode) = 0;
    // Positions the input at a sector; returns the engine state (0: failed).
    virtual int Seek(uint32_t sector) = 0;
    // Positions the input so that the next picture is the one shown at
    // `seconds` of the title; returns the engine state. *shownSeconds: the
    // title seconds at which that picture is shown by its own clock, -1 when
    // the source could only estimate the position. A source without clocks
    // seeks `sector`, where the time is estimated to lie.
    virtual int SeekSeconds(double seconds, uint32_t sector, double* shownSeconds)
    {
        (void)seconds;
        *shownSeconds = -1;
        return Seek(sector);
    }
    // Why the last SeekSeconds found no picture, when the reason is that the
    // time lies past the end of what the input holds (its files cut short):
    // the text that says so and the sector the input ends in; an empty text
    // for any other failure (said already) and after a success. An empty
    // text with an input end sector: the input ended there before a picture
    // decoded (cut short or gone under the run), which no further try mends.
    virtual std::string SeekPastInput(int64_t* inputEndSector)
    {
        *inputEndSector = -1;
        return {};
    }
    // Read-ahead buffering of the input on or off.
    virtual void SetBuffered(bool on) = 0;
    // The next picture and the PCM due with it (interleaved 16-bit, pcmCount
    // values); 0 when decoding has ended (the input is then closed).
    virtual int NextFrame(SourcePicture& picture, const int16_t** pcm, int* pcmCount) = 0;
    // Picture size of the title, before any frame was taken.
    virtual int Width() = 0;
    virtual int Height() = 0;
    // The rate and channel count of the PCM that NextFrame hands out.
    virtual int PcmRate() = 0;
    virtual int PcmChannels() = 0;
    // The writer stop flags (MpegWriterStop, AviWriterStop).
    virtual bool WriterStopSet() = 0;
    // Writes an information line to the engine's information sink.
    virtual void LogInfo(const char* text) = 0;
    // Keeps the planes of the picture NextFrame gave last as they are after
    // the next call, a seek or the end of the input, until ReleasePicture
    // (both on the thread that calls NextFrame); false when the source
    // cannot, its planes then living until the next call only.
    virtual bool KeepPicture() { return false; }
    virtual void ReleasePicture(const SourcePicture& picture) {}
    // What the input lost since the last Reinit or Seek, as far as it
    // concerns the frames NextFrame gave: damaged sectors skipped, and where
    // it ended before the end of the title (once the frames came to it).
    virtual InputDamage Damage() { return {}; }
    // How the title's pictures are shown (display width / height); 0 when
    // the source does not say.
    virtual double DisplayAspect() { return 0; }
};
