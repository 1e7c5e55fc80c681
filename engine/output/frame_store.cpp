// Frame store: the queue of decoded pictures, their deinterlacing, luminance
// filter and subtitle blend, and the audio FIFO that engine control drains.
#include "engine/output/frame_store.h"

#include <cstdlib>
#include <cstring>

#include "engine/common/engine_state.h"
#include "engine/common/host.h"
#include "engine/common/lang.h"
#include "engine/common/status.h"
#include "engine/output/frame_convert.h"
#include "engine/output/frame_routines.h"
#include "engine/subpicture/spu.h"

namespace {

constexpr int kTooManyFramesText = 69;  // error section: "ZAVA2Rod: too much frames"
constexpr int kLumSpareBytes = 16;      // a filtered plane may be read 16 bytes at a time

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

// A picture's three planes live in one block behind a small header that
// records their sizes. Blocks of handed-back pictures are kept for the next
// pictures of the same size, so that decoding allocates nothing per picture
// once the queue has been filled. A block the application holds (FrameHold)
// is handed back only when the last hold is released.
struct PlaneBlockHeader {
    std::size_t luma;
    std::size_t chroma;
    int32_t holds;     // FrameHold calls not yet released
    bool handed_back;  // the store is done with it: free once no hold is left
};
constexpr std::size_t kPlaneHeaderBytes = 32;  // keeps the planes 16-byte aligned
static_assert(sizeof(PlaneBlockHeader) <= kPlaneHeaderBytes);
constexpr std::size_t kSpareBlockLimit = kFrameQueueSlots + 2;

PlaneBlockHeader* HeaderOf(uint8_t* y) { return reinterpret_cast<PlaneBlockHeader*>(y - kPlaneHeaderBytes); }

bool AllocPlanes(FrameStoreState& s, QueuedFrame& f, std::size_t luma, std::size_t chroma)
{
    uint8_t* y = nullptr;
    while (!s.SpareBlocks.empty() && !y) {
        uint8_t* spare = s.SpareBlocks.back();
        s.SpareBlocks.pop_back();
        const PlaneBlockHeader* h = HeaderOf(spare);
        if (h->luma == luma && h->chroma == chroma)
            y = spare;
        else
            std::free(spare - kPlaneHeaderBytes);
    }
    if (!y) {
        auto* block = static_cast<uint8_t*>(std::malloc(kPlaneHeaderBytes + luma + kLumSpareBytes + 2 * chroma));
        if (!block) return false;
        y = block + kPlaneHeaderBytes;
        *HeaderOf(y) = {luma, chroma, 0, false};
    }
    f.Y = y;
    f.U = y + luma + kLumSpareBytes;
    f.V = f.U + chroma;
    return true;
}

// A block nobody uses any more: kept for the next picture, or freed.
void RecycleBlock(uint8_t* y, bool keep)
{
    FrameStoreState& s = FrameStore();
    if (keep && s.SpareBlocks.capacity() < kSpareBlockLimit) s.SpareBlocks.reserve(kSpareBlockLimit);
    if (keep && s.SpareBlocks.size() < kSpareBlockLimit)
        s.SpareBlocks.push_back(y);
    else
        std::free(y - kPlaneHeaderBytes);
}

void FreePlanes(QueuedFrame& f)
{
    if (f.Y) {
        PlaneBlockHeader* h = HeaderOf(f.Y);
        if (h->holds > 0)
            h->handed_back = true;  // the last FrameRelease recycles it
        else
            RecycleBlock(f.Y, true);
    }
    f.Y = f.U = f.V = nullptr;
}

}  // namespace

void FreeSpareBlocks(FrameStoreState& s)
{
    for (uint8_t* y : s.SpareBlocks) std::free(y - kPlaneHeaderBytes);
    s.SpareBlocks.clear();
}

namespace {

void FreeHistory(FrameStoreState& s)
{
    for (uint8_t*& plane : s.History) {
        std::free(plane);
        plane = nullptr;
    }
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

// Deinterlace mode 3 (and modes 1 and 2 without history): even lines kept,
// odd lines interpolated.
void InterpolateFrom(uint8_t* out, const uint8_t* current, PlaneShape p)
{
    const std::size_t w = static_cast<std::size_t>(p.width);
    for (int line = 0; line < p.height; line += 2) std::memcpy(out + line * w, current + line * w, w);
    InterpolateOddLines(out, p.width, p.height);
}

double DefaultPictureTime(int32_t frameNumber)
{
    double rate = Engine().StreamFrameRate;
    return rate > 0 ? frameNumber / rate : 0.0;
}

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
    s.Deinterlace = 0;
    s.LumFilter = 0;
    s.LumGain = 128;
    s.LumOffset = 0;
    s.LumPixelCount = 0;
    s.IdctChoice = 1;
    s.Hooks = FrameStoreHooks{};
}

void FrameStoreSetGeometry(int width, int height, int chromaFormat)
{
    FrameStoreState& s = FrameStore();
    if (width <= 0 || height <= 0 || chromaFormat < 1 || chromaFormat > 3) {
        s.Width = s.Height = s.ChromaWidth = s.ChromaHeight = 0;
        return;
    }
    if (s.Width != width || s.Height != height || s.ChromaFormat != chromaFormat) {
        // The history and the kept blocks have the old size. The luminance
        // filter covers the whole of the new pictures.
        FreeHistory(s);
        FreeSpareBlocks(s);
        if (s.LumPixelCount > 0) s.LumPixelCount = width * height;
    }
    s.Width = width;
    s.Height = height;
    s.ChromaFormat = chromaFormat;
    s.ChromaWidth = chromaFormat == 3 ? width : (width + 1) / 2;
    s.ChromaHeight = chromaFormat == 1 ? (height + 1) / 2 : height;
}

void OutputPicture(const uint8_t* y, const uint8_t* u, const uint8_t* v, int32_t frameNumber)
{
    EngineShared& e = Engine();
    if (e.EngineStatus != kStatusRunning) {
        // A slice fault ends with its picture. The end of the input still
        // brings the pictures the decoder completed with the last bytes; any
        // other stop code drops the picture. Closing is left to engine
        // control, which sees the status.
        if (e.EngineStatus == kStatusEndOfInput) {
            // Queued below; the status stays for engine control.
        } else if (e.EngineStatus >= kStatusSoftLimit) {
            return;
        } else {
            e.EngineStatus = kStatusRunning;
        }
    }
    FrameStoreState& s = FrameStore();
    if (frameNumber == 0) s.LumPixelCount = s.Width * s.Height;
    QueuePicture(y, u, v, frameNumber);
}

void QueuePicture(const uint8_t* y, const uint8_t* u, const uint8_t* v, int32_t frameNumber)
{
    FrameStoreState& s = FrameStore();
    if (s.Width <= 0 || s.Height <= 0 || !y || !u || !v) return;
    const PlaneShape shapes[3] = {{s.Width, s.Height}, {s.ChromaWidth, s.ChromaHeight}, {s.ChromaWidth, s.ChromaHeight}};
    const std::size_t sizes[3] = {LumaBytes(s), ChromaBytes(s), ChromaBytes(s)};
    const uint8_t* source[3] = {y, u, v};

    // History for modes 1 to 3 starts again with every open and seek.
    if (frameNumber == 0) FreeHistory(s);

    if (s.Queue.Count > kFrameQueueForceAudio) {
        // The audio does not keep pace: force the FIFO to the PCM due with the
        // queued frames and this one, so that frames can be delivered again.
        double rate = Engine().StreamFrameRate;
        if (rate > 0) {
            double due = (s.Queue.Count + 1) * 44100.0 / rate * 2.0;
            int target = due >= kAudioFifoValues ? kAudioFifoValues : static_cast<int>(due);
            if (s.Hooks.RestartResampler) s.Hooks.RestartResampler();
            int changed = AudioFifoForceLength(target);
            if (s.Hooks.AudioFifoForced) s.Hooks.AudioFifoForced(changed);
        }
    }
    if (s.Queue.Count >= kFrameQueueSlots) {
        HostShowError(LangText(kLangErrorSection, kTooManyFramesText));
        EngineSetStatus(kStatusDecodeError);
        return;
    }

    QueuedFrame frame;
    AllocPlanes(s, frame, sizes[0], sizes[1]);
    bool haveHistory = s.History[0] && s.History[1] && s.History[2];
    if (s.Deinterlace != 0 && !haveHistory) {
        FreeHistory(s);
        for (int p = 0; p < 3; ++p) s.History[p] = static_cast<uint8_t*>(std::malloc(sizes[p]));
    }
    bool historyReady = s.History[0] && s.History[1] && s.History[2];
    if (!frame.Y || !frame.U || !frame.V || (s.Deinterlace != 0 && !historyReady)) {
        FreePlanes(frame);
        FreeHistory(s);
        HostLogWarning("Frame store: not enough memory for a picture");
        EngineSetStatus(kStatusDecodeError);
        return;
    }
    std::memset(frame.Y + sizes[0], 0, kLumSpareBytes);
    uint8_t* planes[3] = {frame.Y, frame.U, frame.V};
    for (int p = 0; p < 3; ++p) {
        switch (s.Deinterlace) {
        case 0:
            Copy(planes[p], source[p], sizes[p]);
            break;
        case 1:
        case 2:
            if (haveHistory) {
                WeaveLines(planes[p], source[p], s.History[p], shapes[p], s.Deinterlace == 1 ? 0 : 1);
                break;
            }
            [[fallthrough]];
        default:
            InterpolateFrom(planes[p], source[p], shapes[p]);
            break;
        }
        if (s.Deinterlace != 0) std::memcpy(s.History[p], source[p], sizes[p]);
    }

    if (s.LumFilter) AdjustLuminance(frame.Y, frame.Y);

    // The subtitle is blended at delivery; the picture's time is taken now,
    // while the decoder's time stamps belong to this picture.
    s.Queue.PictureTimes[s.Queue.Count] =
        s.Hooks.PictureTime ? s.Hooks.PictureTime(frameNumber) : DefaultPictureTime(frameNumber);
    frame.FrameNumber = frameNumber;
    frame.Width = s.Width;
    frame.Height = s.Height;
    double rate = Engine().StreamFrameRate;
    frame.Time = rate > 0 ? frameNumber / rate : 0.0;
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
    if (Engine().SubpictureStream >= 0) SpuBlendAt(t, f.Y, f.U, f.V, f.Width, f.Height);
    destination = s.CurrentFrame;
    return 1;
}

int FrameQueuePeek(QueuedFrame& destination)
{
    FrameStoreState& s = FrameStore();
    FreePlanes(s.PreviewFrame);
    if (s.Queue.Count <= 0) return 0;
    const QueuedFrame& oldest = s.Queue.Slots[0];
    destination = oldest;
    if (Engine().SubpictureStream < 0) return 1;
    const PlaneBlockHeader sizes = *HeaderOf(oldest.Y);
    QueuedFrame copy = oldest;
    if (!AllocPlanes(s, copy, sizes.luma, sizes.chroma)) return 1;  // without memory: the frame as it is
    Copy(copy.Y, oldest.Y, sizes.luma);
    Copy(copy.U, oldest.U, sizes.chroma);
    Copy(copy.V, oldest.V, sizes.chroma);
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
    if (!frame.Y) return 0;
    ++HeaderOf(frame.Y)->holds;
    return 1;
}

void FrameRelease(const QueuedFrame& frame, bool keepForReuse)
{
    if (!frame.Y) return;
    PlaneBlockHeader* h = HeaderOf(frame.Y);
    if (h->holds > 0 && --h->holds == 0 && h->handed_back) {
        h->handed_back = false;
        RecycleBlock(frame.Y, keepForReuse);
    }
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
    for (int i = 0; i < s.Queue.Count; ++i) FreePlanes(s.Queue.Slots[i]);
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
    if (count > plane) count = plane;
    if (count <= 0) return;
    FrameRoutinesTable().AdjustLuminance(source, destination, count, s.LumGain, s.LumOffset);
}

void AudioFifoPush(int byteCount, const int16_t* samples)
{
    const EngineShared& e = Engine();
    // After the end of the input the decoders' and the resampler's last PCM
    // is still taken; after any other stop code nothing is.
    const bool stopped = e.EngineStatus > kStatusSoftLimit && e.EngineStatus != kStatusEndOfInput;
    if (stopped || e.AudioEnabled == 0) return;
    if (byteCount <= 0 || !samples) return;
    FrameStoreState& s = FrameStore();
    int values = byteCount / 2;
    // A block that does not fit is dropped whole.
    if (values > kAudioFifoValues - s.AudioFifoCount) return;
    Copy(s.AudioFifo + s.AudioFifoCount, samples, static_cast<std::size_t>(values) * 2);
    s.AudioFifoCount += values;
}

int AudioFifoTake(int16_t* destination, int values)
{
    FrameStoreState& s = FrameStore();
    if (values <= 0 || !destination) return 0;
    if (values > s.AudioFifoCount) values = s.AudioFifoCount;
    Copy(destination, s.AudioFifo, static_cast<std::size_t>(values) * 2);
    std::memmove(s.AudioFifo, s.AudioFifo + values, static_cast<std::size_t>(s.AudioFifoCount - values) * 2);
    s.AudioFifoCount -= values;
    return values;
}

int AudioFifoForceLength(int values)
{
    FrameStoreState& s = FrameStore();
    if (values < 0) values = 0;
    if (values > kAudioFifoValues) values = kAudioFifoValues;
    int changed = values - s.AudioFifoCount;
    if (changed > 0) std::memset(s.AudioFifo + s.AudioFifoCount, 0, static_cast<std::size_t>(changed) * 2);
    s.AudioFifoCount = values;
    return changed;
}
