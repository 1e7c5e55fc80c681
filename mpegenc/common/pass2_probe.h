// Trying a second pass's encoder open in a child process first.
//
// The rate control that libavcodec's own MPEG-family encoders share reads the
// first pass's statistics when the encoder opens for the second pass. When it
// refuses them (the bit rate cannot carry the video as the first pass coded
// it), the library of FFmpeg 5.1 frees the rate-control expression twice --
// once where the rate control gives up and once more in the encoder's own
// clean-up -- and the process dies inside avcodec_open2. Whether it refuses
// depends on an iterative search over the whole log that cannot be predicted
// faithfully from outside, so the open is tried in a forked child: a child
// that fails or dies leaves the real process as it was, and the conversion
// ends with a message instead of a crash.
#pragma once

#include <chrono>

extern "C" {
#include <libavcodec/avcodec.h>
}

enum class PassTwoOpen {
    kOpens,     // the child opened the encoder: the real open is safe
    kRefused,   // the child's open failed or the child died or hung
    kNotTried,  // no child could be started
};

// The message of a second pass whose statistics the encoder refuses.
extern const char kPassTwoRefusedText[];

// How long a second pass's trial open may take: the rate control reads the
// whole log, some seconds for a long film; a child past this has hung.
inline constexpr std::chrono::minutes kPassTwoProbeLimit{5};

// Whether opening `codec` with `ctx` reaches the rate control that frees
// twice on refusal: libavcodec's built-in MPEG-family encoders (and snow,
// which uses the same rate control) in a second pass.
bool PassTwoOpenNeedsProbe(const AVCodec* codec, const AVCodecContext* ctx);

// Opens a copy of `ctx` with `options` in a child process and reports how it
// went. A child still running after `limit` is killed and counts as refused.
// `ctx` and `options` are not changed.
PassTwoOpen ProbePassTwoOpen(AVCodecContext* ctx, const AVCodec* codec, const AVDictionary* options,
                             std::chrono::milliseconds limit);
