// The frame source over the decoding engine's control functions. Only the
// program links it: the engine control functions live in the engine library.
#pragma once

#include "app/frame_source.h"

class EngineFrameSource : public FrameSource {
public:
    int Reinit() override;
    void SetStreamMode(int mode) override;
    int Seek(uint32_t sector) override;
    void SetBuffered(int on) override;
    int NextFrame(SourcePicture& picture, const int16_t** pcm, int* pcmCount) override;
    int Width() override;
    int Height() override;
    int PcmRate() override;
    int PcmChannels() override;
    bool WriterStopSet() override;
    void LogInfo(const char* text) override;
};
