// The MPEG audio layer I/II decoder as the demultiplexer calls it.
// MpaDecodeBuffer decodes every frame completed within the bytes and returns
// the PCM bytes written to MpaOutput() (interleaved s16 stereo, 1536 bytes
// per layer I frame, 4608 per layer II frame; a frame that cannot be decoded
// gives its length of silence). The decoder's state and its stages are in
// engine/audio/mpa/mpa_internal.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/audio/audio_delay_check.h"

void MpaReset();
// `sampleRate` (may be null) receives the rate of the last header read; a
// pending `check` (may be null) is made as the next frame starts.
int MpaDecodeBuffer(const uint8_t* data, int length, int* sampleRate, AudioDelayCheck* check);
const int16_t* MpaOutput();
// Writes "%dHz %s" for the first valid header; returns 1, or 0 when none.
int MpaDescribe(char* text, std::size_t textSize, const uint8_t* data, int length);
// Frames taken since MpaReset: decoded ones and those replaced by silence.
int MpaFrameCount();
// Of those, the frames replaced by silence (layer III, or data no allocation
// table fits).
int MpaFramesDropped();
// Places since MpaReset where the header search passed over bytes between
// two frames: a frame whose header is damaged (a forbidden bit rate or
// sampling rate), or bytes that are no frame. What stood there is missing
// from the output; it is not counted in MpaFrameCount.
int MpaFramesLost();
// Layer II frames since MpaReset whose bit rate ISO/IEC 11172-3 does not
// allow for their mode (a single channel above 192 kbit/s, two below 64 or
// at 80): a damaged header, or an encoder that does not keep to the
// standard. They are decoded with the allocation table of their rate per
// channel, as other decoders read them, and counted here among the
// decoded frames.
int MpaFramesUnlisted();
// Bytes after the last whole frame in the data given so far: a frame begun
// and not completed (header included), or bytes in which the header search
// found no frame; 0 when the data end with a frame. At the end of the
// input: the last frame cut short, or its header damaged.
int MpaPendingBytes();
// Free-format frames (bitrate_index 0, which this decoder does not take) came
// one after another since MpaReset: the search passed over the same
// free-format header three times or more.
bool MpaFreeFormatSeen();
