// Frame source over engine control (open, seek, next frame) and the frame store.
#include "app/engine_frame_source.h"

#include "engine/engine_api.h"
#include "engine/frame_store.h"
#include "engine/host.h"

int EngineFrameSource::Reinit() { return EngineReinit(); }

void EngineFrameSource::SetStreamMode(int mode) { EngineSetStreamMode(mode); }

int EngineFrameSource::Seek(uint32_t sector) { return MPEG2Seek(sector); }

// Buffering has no engine counterpart here, so the argument is ignored.
void EngineFrameSource::SetBuffered(int) {}

int EngineFrameSource::NextFrame(SourcePicture& picture, const int16_t** pcm, int* pcmCount)
{
    QueuedFrame frame;
    int width = 0, height = 0;
    *pcm = nullptr;
    *pcmCount = 0;
    // The PCM outputs are cleared first, so a call that yields no audio leaves a null buffer and a
    // zero count. A zero state returns before the picture is touched, so the caller's planes keep
    // their previous values.
    const int state = EngineNextFrame(&frame, &width, &height, pcm, pcmCount);
    if (!state)
        return 0;
    picture.plane[0] = frame.Y;
    picture.plane[1] = frame.U;
    picture.plane[2] = frame.V;
    picture.width = width;
    picture.height = height;
    // The chroma format is read from the shared frame store, not from the queued frame.
    picture.chroma_format = FrameStore().ChromaFormat;
    return state;
}

int EngineFrameSource::Width() { return EngineGetWidth(); }
int EngineFrameSource::Height() { return EngineGetHeight(); }
int EngineFrameSource::PcmRate() { return EnginePcmRate(); }
int EngineFrameSource::PcmChannels() { return EnginePcmChannels(); }

bool EngineFrameSource::WriterStopSet()
{
    return Engine().MpegWriterStop != 0 || Engine().AviWriterStop != 0;
}

void EngineFrameSource::LogInfo(const char* text) { HostLogInfo(text); }
