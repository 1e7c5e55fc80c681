// Frame store: decoded pictures are given the deinterlace mode, the luminance
// filter and the subtitle overlay, and queued for engine control, which takes
// them one at a time with the PCM collected in the audio FIFO.
//
// A queued frame's planes live in a picture block (engine/common/picture_block.h).
// The decoder's own block is queued as it is wherever the frame's planes
// equal the picture's, and changed in place wherever the decoder has handed
// it over; only what must stay as decoded (a reference picture the decoder
// still predicts from) is copied into a block of the store's own.
#pragma once

#include <cstdint>

#include "engine/common/engine_state.h"
#include "engine/common/picture_block.h"
#include "engine/output/queued_frame.h"

constexpr int kFrameQueueSlots = 50;
constexpr int kAudioFifoValues = 200000;   // 16-bit values, interleaved stereo
constexpr int kFrameQueueForceAudio = 48;  // more than this many queued: force the FIFO length

struct FrameQueue {
    QueuedFrame Slots[kFrameQueueSlots];
    // Presentation time of each slot's picture on the subtitles' time line
    // (the PictureTime hook, taken when the picture was queued).
    double PictureTimes[kFrameQueueSlots] = {};
    int32_t Count = 0;
};

// Hooks that engine control installs; null hooks take the defaults noted.
struct FrameStoreHooks {
    // Presentation time of picture n on the engine's time line (cell time base
    // + video time stamp at the last I picture + pictures since it / rate).
    // Default: n / stream frame rate.
    double (*PictureTime)(int32_t frameNumber) = nullptr;
    // Flushes and restarts the resampler when the FIFO is forced. Default: nothing.
    void (*RestartResampler)() = nullptr;
    // Told how many 16-bit values a forced FIFO length added (positive) or
    // removed (negative), so the audio sync count can follow. Default: nothing.
    void (*AudioFifoForced)(int32_t valuesChanged) = nullptr;
};

struct FrameStoreState {
    // Picture geometry: coded size and chroma planes (set by FrameStoreSetGeometry).
    int32_t Width = 0;
    int32_t Height = 0;
    int32_t ChromaWidth = 0;
    int32_t ChromaHeight = 0;
    int32_t ChromaFormat = 1;  // 1 4:2:0, 2 4:2:2, 3 4:4:4
    // Settings stored by engine control at open.
    int32_t Deinterlace = 0;  // 0 none, 1 keep even lines, 2 keep odd lines, 3 interpolate
    int32_t LumFilter = 0;
    int16_t LumGain = 128;  // 16-bit lanes, 128 = unchanged
    int16_t LumOffset = 0;
    int32_t LumPixelCount = 0;        // W x H, taken at frame number 0
    int32_t IdctChoice = kIdctAp922;  // the decoder's; kIdctAp922ByteAverage rounds YUY2's vertical chroma average

    FrameQueue Queue;
    QueuedFrame CurrentFrame;  // the entry last taken; its planes live until the next pop
    QueuedFrame PreviewFrame;  // the oldest entry with its subtitle, for the preview (planes of its own)
    int16_t AudioFifo[kAudioFifoValues];
    int32_t AudioFifoCount = 0;
    // Previous picture as decoded, for deinterlace modes 1 and 2: its block
    // (held) and the block's planes.
    PictureBlock* HistoryBlock = nullptr;
    uint8_t* History[3] = {nullptr, nullptr, nullptr};
    FrameStoreHooks Hooks;
    // Time of frame RateBaseNumber; the frames after it are timed at the
    // stream frame rate (FrameStoreFollowRate moves it when the rate changes).
    // Frame numbers start again at every open and seek, and so does this.
    int32_t RateBaseNumber = 0;
    double RateBaseTime = 0;
    // The time of the picture after the last one queued, and its number: a
    // picture is shown for as long as its own fields last (a film picture
    // that repeats a field half a frame longer than the next).
    int32_t NextNumber = -1;
    double NextTime = 0;
};

FrameStoreState& FrameStore();
// Frees everything and returns every field to its start value (tests, close).
void FrameStoreReset();
// Frees the picture blocks kept for reuse (at close).
void FreeSpareBlocks(FrameStoreState& s);
// Sets the coded picture size and chroma format of the pictures to come.
// Engine control calls it at open and whenever the decoder hands over a
// picture of another size; frames already queued keep their own size.
void FrameStoreSetGeometry(int width, int height, int chromaFormat);

// The stream's frame rate changes at frame frameNumber (a title joined from
// parts of other rates): the frames from it on are timed at `rate`, which
// becomes the stream frame rate.
void FrameStoreFollowRate(int32_t frameNumber, double rate);
// Starts the frame times again at frame 0 (open, seek). Each frame's time is
// when it is shown: the picture before it shown for as long as it lasts.
void FrameStoreRestartTimes();

// A decoded picture in display order: status check, then QueuePicture.
void OutputPicture(const uint8_t* y, const uint8_t* u, const uint8_t* v, int32_t frameNumber);
// Copies one picture of the store's geometry into a block and queues it.
void QueuePicture(const uint8_t* y, const uint8_t* u, const uint8_t* v, int32_t frameNumber);
// The same for a picture in a block of the store's geometry: status check,
// then QueuePictureBlock.
// `seconds`: how long the picture is shown; 0 for a frame at the stream
// frame rate.
void OutputPictureBlock(PictureBlock* block, bool handedOver, int32_t frameNumber, double seconds = 0);
// Queues the picture of block, holding the block itself where it can (the
// caller keeps its own hold). handedOver: nobody but the caller and the
// store will read the block again, so the store may write to its planes.
void QueuePictureBlock(PictureBlock* block, bool handedOver, int32_t frameNumber, double seconds = 0);
// Frees the planes of CurrentFrame, moves the oldest entry into it, blends the
// subtitle unit showing at its time (while a subpicture stream is chosen) and
// copies it to destination. The blend waits for delivery because a unit is
// read up to half a second after the pictures it belongs to were queued.
// With an empty queue CurrentFrame is kept and 0 returned.
int FrameQueuePop(QueuedFrame& destination);
// The oldest queued frame as it will be delivered, for the preview: while a
// subpicture stream is chosen its subtitle is blended into a copy (planes
// kept until the next call, a seek or close), since the queued planes get
// theirs when they are taken. 0 with an empty queue.
int FrameQueuePeek(QueuedFrame& destination);
// Holds the planes of a frame the store handed out (CurrentFrame), so that
// they stay as they are after the next pop, a seek or close, until the hold
// is released; holds count. 0 for a frame without planes.
int FrameHold(const QueuedFrame& frame);
// Releases one hold; the block of a frame the store is done with is then
// kept for the next pictures (keepForReuse) or freed.
void FrameRelease(const QueuedFrame& frame, bool keepForReuse);
// Frees the planes of CurrentFrame and forgets it.
void FreeCurrentFrame();
// Frees the planes of every queued entry, the preview copy, the subtitle
// overlay and the deinterlace history; empties the queue and the audio FIFO.
void FreeFrameQueue();
// Empties the queue, CurrentFrame and the audio FIFO without freeing (open).
void ClearFrameQueue();

// Luminance gain and offset over the stored pixel count.
void AdjustLuminance(const uint8_t* source, uint8_t* destination);

// Appends decoded 16-bit stereo PCM to the audio FIFO (the demultiplexer and
// the resampler deliver here).
void AudioFifoPush(int byteCount, const int16_t* samples);
// Takes up to `values` 16-bit values from the front of the audio FIFO into
// destination; returns the number taken, never more than the FIFO holds.
int AudioFifoTake(int16_t* destination, int values);
// Forces the FIFO to hold exactly `values` (silence added or the end cut),
// capped at its size; returns the values added (negative: removed).
int AudioFifoForceLength(int values);
