// Everything the options wizard offers to choose from, in one place: the
// output profiles, the container formats, the disc targets, the encoders of
// each profile family, and the common bit rates, frame rates, frame sizes,
// sample rates, channel counts, pixel formats and motion estimation methods.
// Each entry carries the data the wizard stores when it is chosen. No widgets:
// the form fills its lists from these tables.
#pragma once

#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "app/core/output_profiles.h"

// A container format: "name - long name".
struct FormatEntry {
    std::string label;
    const AVOutputFormat* format;
};

// An encoder: its name; its codec id is what the record stores.
struct EncoderEntry {
    std::string label;
    const AVCodec* encoder;
};

// A frame rate: "25 - PAL"; `rate` is the text handed to SetFrameRate.
struct RateEntry {
    std::string label;
    const char* rate;
    double value;  // the rate as a number, compared with the record's
};

// A frame size: "352x288 - VCD compliant PAL"; `size` is the text handed to
// SetFrameSize (a size or one of the library's abbreviations).
struct SizeEntry {
    const char* label;
    const char* size;
};

// A channel count: "5.1 (5.1)" is 6 channels.
struct ChannelEntry {
    const char* label;
    int channels;
};

// The lists of one profile family, built once from what this FFmpeg has
// (formats and encoders that it lacks are left out) and kept.
struct OptionPageLists {
    std::vector<FormatEntry> formats;
    std::vector<std::string> targets;  // empty: the target list is disabled
    bool video_disabled = false;       // "Disable Video" checked and locked
    std::vector<EncoderEntry> video_encoders;
    std::vector<EncoderEntry> audio_encoders;
    std::vector<std::string> audio_bitrates;  // kbit/s
};

// The lists of a family (the page function of its profiles).
const OptionPageLists& OptionPageFor(OptionPageFamily family);

// "%s (*.%s)" of a profile's name and extension.
std::string ProfileLabel(const OutputProfile& profile);

// Every output container format of this FFmpeg, each name once, in byte
// order of the names, labelled "name - long name".
const std::vector<FormatEntry>& AllOutputFormats();

// The twelve disc targets, in the order the full list shows them.
const std::vector<std::string>& AllTargets();
// "pal-", "ntsc-" or "film-" for a rate of 25, 29.97 or 23.976 frames per
// second (frame_rate x 1000 / frame_rate_base, truncated); "" for others.
std::string TargetPrefix(int frameRate, int frameRateBase);

// The lists every family shows alike.
const std::vector<std::string>& VideoBitrateList();  // kbit/s
const std::vector<RateEntry>& FrameRateList();
const std::vector<SizeEntry>& FrameSizeList();
const std::vector<std::string>& SampleRateList();  // Hz
const std::vector<ChannelEntry>& ChannelList();
const std::vector<std::string>& PixelFormatList();       // the library's names
const std::vector<std::string>& MotionEstimationList();  // entry i is me_method i + 1

// The entry of `list` whose text equals `text`, or -1.
int IndexOfText(const std::vector<std::string>& list, const std::string& text);
