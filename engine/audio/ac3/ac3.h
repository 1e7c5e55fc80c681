// The AC-3 decoder as the demultiplexer calls it. Ac3DecodeBuffer decodes
// every frame completed within the bytes and returns the PCM bytes written
// to Ac3Output() (interleaved s16 stereo, 6144 bytes per frame);
// Ac3SampleRate() is the rate of the frames decoded. The decoder's state
// and its stages are in engine/audio/ac3/ac3_decoder.h.
#pragma once

#include <cstdint>

#include "engine/audio/audio_delay_check.h"

void Ac3Reset();
// A pending `check` (may be null) is made as the next frame starts.
int Ac3DecodeBuffer(const uint8_t* data, int count, AudioDelayCheck* check);
const int16_t* Ac3Output();
int Ac3SampleRate();
// Frames given as silence since Ac3Reset because they failed their CRC or
// their checks: damage the application reports.
int Ac3FramesDropped();
// Places since Ac3Reset where the search passed over bytes between two
// frames: a frame whose header is damaged (its sync word, rate or size code),
// or bytes that are no frame. What stood there is missing from the output.
int Ac3FramesLost();
// Frames gathered since Ac3Reset (whole, whether they decoded or not).
int Ac3FramesFound();
// Whether the 5 bytes at `header` are a sync word followed by a sample rate
// and frame size code of the standard's tables.
bool Ac3SyncInfoValid(const uint8_t* header);
// Bytes after the last whole frame in the data given so far: a frame begun
// (its sync word found) and not completed, or bytes in which the search found
// no frame; 0 when the data end with a frame. At the end of the input: the
// last frame cut short, or its sync word or header damaged.
int Ac3PendingBytes();
// Mixing parameters that engine control sets from the Volume and Dolby
// settings (defaults 3.0 and 1): the output gain and the Dolby-compatible
// downmix of surround channels. Kept across Ac3Reset.
void Ac3SetMixing(double gain, int dolby);
