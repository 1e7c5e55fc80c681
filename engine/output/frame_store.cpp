// Frame store: the queue of decoded pictures, their deinterlacing, luminance
// filter and subtitle blend, and the audio FIFO that engine control drains.
#include "engine/output/frame_store.h"

#include <cstdlib>
#include <cstring>

#include "engine/common/engine_state.h"
#include "engine/common/host.h"
#include "engine/common/lang.h"
#include "engine/common/lang_ids.h"
#include "engine/common/status.h"
#include "engine/output/frame_convert.h"
#include "engine/output/frame_routines.h"
#include "engine/subpicture/spu.h"

namespace {

void Copy(void* destination, const void* source, std::size_t count)
{
    CopyRoutineFn copy = HostContext().EngineCopyRoutine;
    if (copy)
        copy(destination, source, count);
    else
        std::memcpy(destination, source, count);
}

std::size_t LumaBytes(const FrameStoreState& s) { return static_cast<std::size_t>(s.Width) * s.Height; }
std::size_t ChromaBytes(const FrameStoreState& s) { return static_cast<std::size_t>(s.ChromaWidth) * s.ChromaHeight; }

// Queued frames carry plane pointers only; their block sits in front of the
// luminance plane.
void FreePlanes(QueuedFrame& f)
{
    if (f.Y)
        PictureBlockRelease(PictureBlockOf(f.Y));
    f.Y = f.U = f.V = nullptr;
}

void SetPlanes(QueuedFrame& f, const PictureBlock& block)
{
    f.Y = block.planes[0];
    f.U = block.planes[1];
    f.V = block.planes[2];
}

// A block of its own with the planes of source, or null without memory.
PictureBlock* CopyOfBlock(const PictureBlock& source)
{
    PictureBlock* copy = PictureBlockAcquire(source.lumaBytes, source.chromaBytes);
    if (!copy)
        return nullptr;
    Copy(copy->planes[0], source.planes[0], source.lumaBytes);
    Copy(copy->planes[1], source.planes[1], source.chromaBytes);
    Copy(copy->planes[2], source.planes[2], source.chromaBytes);
    return copy;
}

// Makes the frame's planes its own before they are written (the decoder may
// still predict from them); false without memory.
bool OwnPlanes(QueuedFrame& f)
{
    PictureBlock* block = PictureBlockOf(f.Y);
    if (!PictureBlockShared(block))
        return true;
    PictureBlock* copy = CopyOfBlock(*block);
    if (!copy)
        return false;
    PictureBlockRelease(block);
    SetPlanes(f, *copy);
    return true;
}

}  // namespace

void FreeSpareBlocks(FrameStoreState&) { PictureBlockFreeSpare(); }

namespace {

void FreeHistory(FrameStoreState& s)
{
    PictureBlockRelease(s.HistoryBlock);
    s.HistoryBlock = nullptr;
    for (uint8_t*& plane : s.History)
        plane = nullptr;
}

void KeepHistory(FrameStoreState& s, PictureBlock* source)
{
    PictureBlockRetain(source);
    FreeHistory(s);
    s.HistoryBlock = source;
    for (int p = 0; p < 3; ++p)
        s.History[p] = source->planes[p];
}

struct PlaneShape {
    int width;
    int height;
};

// Deinterlace modes 1 and 2: the lines of one parity from the new picture,
// the others from the picture before.
void WeaveLines(uint8_t* out, const uint8_t* current, const uint8_t* previous, PlaneShape p, int keepParity)
{
    const std::size_t w = static_cast<std::size_t>(p.width);
    for (int line = 0; line < p.height; ++line) {
        const uint8_t* from = ((line & 1) == keepParity) ? current : previous;
        std::memcpy(out + line * w, from + line * w, w);
    }
}

// The block holding the frame made of the picture in source, held once for
// the frame; null without memory. The source block itself where the frame
// equals the picture, or where the store may write to it and does not keep
// it as history; else a block of the store's own.
PictureBlock* FrameBlockFor(FrameStoreState& s, PictureBlock* source, bool writable)
{
    const PlaneShape shapes[3] = {
        {s.Width, s.Height}, {s.ChromaWidth, s.ChromaHeight}, {s.ChromaWidth, s.ChromaHeight}};
    const bool weave = (s.Deinterlace == 1 || s.Deinterlace == 2) && s.HistoryBlock;
    const bool keepsHistory = s.Deinterlace == 1 || s.Deinterlace == 2;
    if ((s.Deinterlace == 0 && !s.LumFilter) || (writable && !keepsHistory)) {
        PictureBlockRetain(source);
        if (s.Deinterlace != 0)
            for (int p = 0; p < 3; ++p)
                InterpolateOddLines(source->planes[p], shapes[p].width, shapes[p].height);
        return source;
    }
    PictureBlock* frame = PictureBlockAcquire(source->lumaBytes, source->chromaBytes);
    if (!frame)
        return nullptr;
    for (int p = 0; p < 3; ++p) {
        if (s.Deinterlace == 0)
            Copy(frame->planes[p], source->planes[p], p == 0 ? source->lumaBytes : source->chromaBytes);
        else if (weave)
            WeaveLines(frame->planes[p], source->planes[p], s.History[p], shapes[p], s.Deinterlace == 1 ? 0 : 1);
        else
            InterpolateOddLinesFrom(source->planes[p], frame->planes[p], shapes[p].width, shapes[p].height);
    }
    return frame;
}

// Seconds from frame 0 to frame n: after the picture queued last, when it
// ends; else at the rates in force.
double FrameTime(const FrameStoreState& s, int32_t frameNumber)
{
    if (frameNumber == s.NextNumber)
        return s.NextTime;
    const double rate = Engine().StreamFrameRate;
    return rate > 0 ? s.RateBaseTime + (frameNumber - s.RateBaseNumber) / rate : 0.0;
}

double DefaultPictureTime(int32_t frameNumber) { return FrameTime(FrameStore(), frameNumber); }

}  // namespace

FrameStoreState& FrameStore()
{
    static FrameStoreState state;
    return state;
}

void FrameStoreReset()
{
    FrameStoreState& s = FrameStore();
    FreeFrameQueue();
    FreeCurrentFrame();
    FreeSpareBlocks(s);
    s.Width = s.Height = s.ChromaWidth = s.ChromaHeight = 0;
    s.ChromaFormat = 1;
    SpuSetPictureGeometry(0, 0, 1);
    s.Deinterlace = 0;
    s.LumFilter = 0;
    s.LumGain = 128;
    s.LumOffset = 0;
    s.LumPixelCount = 0;
    s.IdctChoice = kIdctAp922;
    s.Hooks = FrameStoreHooks{};
    FrameStoreRestartTimes();
}

void FrameStoreSetGeometry(int width, int height, int chromaFormat)
{
    FrameStoreState& s = FrameStore();
    if (width <= 0 || height <= 0 || chromaFormat < 1 || chromaFormat > 3) {
        s.Width = s.Height = s.ChromaWidth = s.ChromaHeight = 0;
        SpuSetPictureGeometry(0, 0, s.ChromaFormat);
        return;
    }
    if (s.Width != width || s.Height != height || s.ChromaFormat != chromaFormat) {
        // The history and the kept blocks have the old size. The luminance
        // filter covers the whole of the new pictures.
        FreeHistory(s);
        FreeSpareBlocks(s);
        if (s.LumPixelCount > 0)
            s.LumPixelCount = width * height;
    }
    s.Width = width;
    s.Height = height;
    s.ChromaFormat = chromaFormat;
    s.ChromaWidth = chromaFormat == 3 ? width : (width + 1) / 2;
    s.ChromaHeight = chromaFormat == 1 ? (height + 1) / 2 : height;
    SpuSetPictureGeometry(width, height, chromaFormat);
}

namespace {

// Whether a decoded picture is queued: a slice fault ends with its picture,
// the end of the input still brings the pictures the decoder completed with
// the last bytes, any other stop code drops the picture. Closing is left to
// engine control, which sees the status.
bool PictureWanted(int32_t frameNumber)
{
    EngineShared& e = Engine();
    if (e.EngineStatus != kStatusRunning) {
        if (e.EngineStatus == kStatusEndOfInput) {
            // Queued; the status stays for engine control.
        } else if (e.EngineStatus >= kStatusSoftLimit) {
            return false;
        } else {
            e.EngineStatus = kStatusRunning;
        }
    }
    FrameStoreState& s = FrameStore();
    if (frameNumber == 0)
        s.LumPixelCount = s.Width * s.Height;
    return true;
}

// More than kFrameQueueForceAudio frames queued: the audio does not keep
// pace. The FIFO is forced to the PCM due with the queued frames and this
// one, so that frames can be delivered again.
void ForceAudioWhenBehind(FrameStoreState& s)
{
    if (s.Queue.Count <= kFrameQueueForceAudio)
        return;
    double rate = Engine().StreamFrameRate;
    if (rate <= 0)
        return;
    double due = (s.Queue.Count + 1) * 44100.0 / rate * 2.0;
    int target = due >= kAudioFifoValues ? kAudioFifoValues : static_cast<int>(due);
    if (s.Hooks.RestartResampler)
        s.Hooks.RestartResampler();
    int changed = AudioFifoForceLength(target);
    if (s.Hooks.AudioFifoForced)
        s.Hooks.AudioFifoForced(changed);
}

void OutOfMemory(FrameStoreState& s)
{
    FreeHistory(s);
    HostLogWarning("Frame store: not enough memory for a picture");
    EngineSetStatus(kStatusDecodeError);
}

}  // namespace

void FrameStoreFollowRate(int32_t frameNumber, double rate)
{
    FrameStoreState& s = FrameStore();
    if (rate <= 0)
        return;
    s.RateBaseTime = FrameTime(s, frameNumber);
    s.RateBaseNumber = frameNumber;
    Engine().StreamFrameRate = rate;
}

void FrameStoreRestartTimes()
{
    FrameStoreState& s = FrameStore();
    s.RateBaseNumber = 0;
    s.RateBaseTime = 0;
    s.NextNumber = -1;
    s.NextTime = 0;
}

void OutputPicture(const uint8_t* y, const uint8_t* u, const uint8_t* v, int32_t frameNumber)
{
    if (PictureWanted(frameNumber))
        QueuePicture(y, u, v, frameNumber);
}

void OutputPictureBlock(PictureBlock* block, bool handedOver, int32_t frameNumber, double seconds)
{
    if (PictureWanted(frameNumber))
        QueuePictureBlock(block, handedOver, frameNumber, seconds);
}

void QueuePicture(const uint8_t* y, const uint8_t* u, const uint8_t* v, int32_t frameNumber)
{
    FrameStoreState& s = FrameStore();
    if (s.Width <= 0 || s.Height <= 0 || !y || !u || !v)
        return;
    PictureBlock* block = PictureBlockAcquire(LumaBytes(s), ChromaBytes(s));
    if (!block) {
        OutOfMemory(s);
        return;
    }
    Copy(block->planes[0], y, block->lumaBytes);
    Copy(block->planes[1], u, block->chromaBytes);
    Copy(block->planes[2], v, block->chromaBytes);
    QueuePictureBlock(block, true, frameNumber);
    PictureBlockRelease(block);
}

void QueuePictureBlock(PictureBlock* block, bool handedOver, int32_t frameNumber, double seconds)
{
    FrameStoreState& s = FrameStore();
    if (s.Width <= 0 || s.Height <= 0 || !block)
        return;
    if (block->lumaBytes != LumaBytes(s) || block->chromaBytes != ChromaBytes(s)) {
        HostLogWarning("Frame store: a picture of another size than the frame store's was dropped");
        return;
    }

    // History for modes 1 to 3 starts again with every open and seek.
    if (frameNumber == 0)
        FreeHistory(s);
    ForceAudioWhenBehind(s);
    if (s.Queue.Count >= kFrameQueueSlots) {
        HostShowError(LangText(kLangErrorSection, kLangTooManyFrames));
        EngineSetStatus(kStatusDecodeError);
        return;
    }

    // The store writes to a block only while nobody else reads it: the
    // decoder has handed it over, and the store does not keep it as history.
    PictureBlock* frameBlock = FrameBlockFor(s, block, handedOver);
    if (!frameBlock) {
        OutOfMemory(s);
        return;
    }
    if (s.Deinterlace == 1 || s.Deinterlace == 2)
        KeepHistory(s, block);
    else
        FreeHistory(s);
    QueuedFrame frame;
    SetPlanes(frame, *frameBlock);
    if (s.LumFilter)
        AdjustLuminance(frame.Y, frame.Y);

    // The subtitle is blended at delivery; the picture's time is taken now,
    // while the decoder's time stamps belong to this picture.
    s.Queue.PictureTimes[s.Queue.Count] =
        s.Hooks.PictureTime ? s.Hooks.PictureTime(frameNumber) : DefaultPictureTime(frameNumber);
    frame.FrameNumber = frameNumber;
    frame.Width = s.Width;
    frame.Height = s.Height;
    frame.Rate = Engine().StreamFrameRate;
    frame.Time = FrameTime(s, frameNumber);
    s.NextNumber = frameNumber + 1;
    s.NextTime = frame.Time + (seconds > 0 ? seconds : frame.Rate > 0 ? 1.0 / frame.Rate : 0.0);
    s.Queue.Slots[s.Queue.Count++] = frame;
}

int FrameQueuePop(QueuedFrame& destination)
{
    FrameStoreState& s = FrameStore();
    if (s.Queue.Count <= 0) {
        destination = s.CurrentFrame;
        return 0;
    }
    FreePlanes(s.CurrentFrame);
    s.CurrentFrame = s.Queue.Slots[0];
    const double t = s.Queue.PictureTimes[0];
    const std::size_t moved = static_cast<std::size_t>(s.Queue.Count - 1);
    std::memmove(&s.Queue.Slots[0], &s.Queue.Slots[1], sizeof(QueuedFrame) * moved);
    std::memmove(&s.Queue.PictureTimes[0], &s.Queue.PictureTimes[1], sizeof(double) * moved);
    s.Queue.Slots[--s.Queue.Count] = QueuedFrame{};
    QueuedFrame& f = s.CurrentFrame;
    // A frame still read by the decoder gets planes of its own before its
    // subtitle is drawn on them.
    if (Engine().SubpictureStream >= 0) {
        const SubpictureOverlay* unit = SpuUnitAt(t, f.Width, f.Height);
        if (unit && OwnPlanes(f))
            SpuBlendUnitOnto(*unit, f.Y, f.U, f.V, f.Width, f.Height);
        else if (unit)
            HostLogWarning("Frame store: not enough memory for a subtitle");
    }
    destination = s.CurrentFrame;
    return 1;
}

int FrameQueuePeek(QueuedFrame& destination)
{
    FrameStoreState& s = FrameStore();
    FreePlanes(s.PreviewFrame);
    if (s.Queue.Count <= 0)
        return 0;
    const QueuedFrame& oldest = s.Queue.Slots[0];
    destination = oldest;
    if (Engine().SubpictureStream < 0)
        return 1;
    PictureBlock* block = CopyOfBlock(*PictureBlockOf(oldest.Y));
    if (!block)
        return 1;  // without memory: the frame as it is
    QueuedFrame copy = oldest;
    SetPlanes(copy, *block);
    if (!SpuBlendAt(s.Queue.PictureTimes[0], copy.Y, copy.U, copy.V, copy.Width, copy.Height)) {
        FreePlanes(copy);
        return 1;
    }
    s.PreviewFrame = copy;
    destination = copy;
    return 1;
}

int FrameHold(const QueuedFrame& frame)
{
    if (!frame.Y)
        return 0;
    PictureBlockRetain(PictureBlockOf(frame.Y));
    return 1;
}

void FrameRelease(const QueuedFrame& frame, bool keepForReuse)
{
    if (frame.Y)
        PictureBlockRelease(PictureBlockOf(frame.Y), keepForReuse);
}

void FreeCurrentFrame()
{
    FrameStoreState& s = FrameStore();
    FreePlanes(s.CurrentFrame);
    s.CurrentFrame = QueuedFrame{};
}

void FreeFrameQueue()
{
    FrameStoreState& s = FrameStore();
    for (int i = 0; i < s.Queue.Count; ++i)
        FreePlanes(s.Queue.Slots[i]);
    FreePlanes(s.PreviewFrame);
    s.Queue.Count = 0;
    s.AudioFifoCount = 0;
    FreeHistory(s);
    SpuFreeOverlay();
}

void ClearFrameQueue()
{
    // Called at open after a close has freed the planes; whatever is still
    // held is freed here too, so that opening again never leaks.
    FreeFrameQueue();
    FreeCurrentFrame();
    FrameStore().LumPixelCount = 0;
}

void AdjustLuminance(const uint8_t* source, uint8_t* destination)
{
    const FrameStoreState& s = FrameStore();
    int count = s.LumPixelCount;
    int plane = s.Width * s.Height;
    if (count > plane)
        count = plane;
    if (count <= 0)
        return;
    FrameRoutinesTable().AdjustLuminance(source, destination, count, s.LumGain, s.LumOffset);
}

void AudioFifoPush(int byteCount, const int16_t* samples)
{
    const EngineShared& e = Engine();
    // After the end of the input the decoders' and the resampler's last PCM
    // is still taken; after any other stop code nothing is.
    const bool stopped = e.EngineStatus > kStatusSoftLimit && e.EngineStatus != kStatusEndOfInput;
    if (stopped || e.AudioEnabled == 0)
        return;
    if (byteCount <= 0 || !samples)
        return;
    FrameStoreState& s = FrameStore();
    int values = byteCount / 2;
    // A block that does not fit is dropped whole.
    if (values > kAudioFifoValues - s.AudioFifoCount)
        return;
    Copy(s.AudioFifo + s.AudioFifoCount, samples, static_cast<std::size_t>(values) * 2);
    s.AudioFifoCount += values;
}

int AudioFifoTake(int16_t* destination, int values)
{
    FrameStoreState& s = FrameStore();
    if (values <= 0 || !destination)
        return 0;
    if (values > s.AudioFifoCount)
        values = s.AudioFifoCount;
    Copy(destination, s.AudioFifo, static_cast<std::size_t>(values) * 2);
    std::memmove(s.AudioFifo, s.AudioFifo + values, static_cast<std::size_t>(s.AudioFifoCount - values) * 2);
    s.AudioFifoCount -= values;
    return values;
}

int AudioFifoForceLength(int values)
{
    FrameStoreState& s = FrameStore();
    if (values < 0)
        values = 0;
    if (values > kAudioFifoValues)
        values = kAudioFifoValues;
    int changed = values - s.AudioFifoCount;
    if (changed > 0)
        std::memset(s.AudioFifo + s.AudioFifoCount, 0, static_cast<std::size_t>(changed) * 2);
    s.AudioFifoCount = values;
    return changed;
}
