// The option setters: texts as the command-line options took them (codec names,
// sizes, rates, targets, matrices) into the fields of the options record. A bad
// text sets error_flag and a message; nothing aborts.
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/parseutils.h>
}

#include "app/core/opt_block.h"
#include "app/core/opt_internal.h"

static const char* TextOrEmpty(const char* text) { return text ? text : ""; }

// A decimal integer at p (leading blanks allowed; no digits gives 0), clamped
// to the int range; end receives the position after it.
static int ReadInt(const char* p, const char** end)
{
    errno = 0;
    // strtoll writes the position straight into the caller's pointer (its C
    // signature lacks the const). Through a local copy GCC 12 loses track and
    // warns of a dangling pointer where the caller moves on from it.
    long long v = std::strtoll(p, const_cast<char**>(end), 10);
    if (v > INT32_MAX)
        return INT32_MAX;
    if (v < INT32_MIN)
        return INT32_MIN;
    return static_cast<int>(v);
}

// The first registered codec of the given type whose name equals the text exactly
// (encoders and decoders alike, in registration order); AV_CODEC_ID_NONE when none.
static AVCodecID FindCodecIdByName(const char* name, AVMediaType type)
{
    void* it = nullptr;
    while (const AVCodec* codec = av_codec_iterate(&it))
        if (codec->type == type && std::strcmp(codec->name, name) == 0)
            return codec->id;
    return AV_CODEC_ID_NONE;
}

static void SetCodec(OPT_BLOCK& record, const char* name, AVMediaType type)
{
    const char* text = TextOrEmpty(name);
    int& copy = type == AVMEDIA_TYPE_VIDEO ? record.video_stream_copy : record.audio_stream_copy;
    int& id = type == AVMEDIA_TYPE_VIDEO ? record.video_codec_id : record.audio_codec_id;
    if (std::strcmp(text, "copy") == 0) {
        copy = 1;
        return;
    }
    AVCodecID found = FindCodecIdByName(text, type);
    if (found == AV_CODEC_ID_NONE) {
        OptFail(record, "Unknown codec '", text, "'\n");
        return;
    }
    id = found;
    // A named codec means encoding: the program has no demuxed packets to copy,
    // so an earlier "copy" must not leave the stream without an encoder.
    copy = 0;
}

void SetVideoCodec(OPT_BLOCK& record, const char* name) { SetCodec(record, name, AVMEDIA_TYPE_VIDEO); }
void SetAudioCodec(OPT_BLOCK& record, const char* name) { SetCodec(record, name, AVMEDIA_TYPE_AUDIO); }

void SetOutputFormat(OPT_BLOCK& record, const char* name)
{
    const char* text = TextOrEmpty(name);
    const char* lookup = std::strcmp(text, "pgmyuv") == 0 ? "image2" : text;
    record.file_oformat = *lookup ? av_guess_format(lookup, nullptr, nullptr) : nullptr;
    if (!record.file_oformat)
        OptFail(record, "Unknown output format: ", text, "\n");
}

// The bound of the library's own picture size check (without its log line), and
// at least 2 x 2 so that rounding down to even leaves a picture.
static bool PictureSizeUsable(int width, int height)
{
    return width >= 2 && height >= 2 &&
           static_cast<uint64_t>(width + 128) * static_cast<uint64_t>(height + 128) < INT32_MAX / 8;
}

void SetFrameSize(OPT_BLOCK& record, const char* text)
{
    const char* t = TextOrEmpty(text);
    int width = 0, height = 0;
    // Sizes that the library's picture routines refuse are as wrong as junk text;
    // so is a size that rounding down to even would make empty.
    if (av_parse_video_size(&width, &height, t) < 0 || !PictureSizeUsable(width, height)) {
        OptFail(record, "Incorrect frame size(", t, ").\n");
        return;
    }
    if ((width | height) & 1) {
        OptFail(record, "Frame size must be a multiple of 2(", t, ").\n");
        width &= ~1;
        height &= ~1;
    }
    record.frame_width = width;
    record.frame_height = height;
}

void SetFrameRate(OPT_BLOCK& record, const char* text)
{
    const char* t = TextOrEmpty(text);
    AVRational rate{0, 1};
    if (av_parse_video_rate(&rate, t) < 0) {
        OptFail(record, "Incorrect frame rate(", t, ").\n");
        return;
    }
    record.frame_rate = rate.num;
    record.frame_rate_base = rate.den;
}

void SetGopSize(OPT_BLOCK& record, const char* text) { record.gop_size = ReadInt(TextOrEmpty(text), nullptr); }

// A time text (duration or date) in microseconds; the field stays on a text
// the library cannot read.
static void SetTimeField(int64_t& field, const char* text, int duration)
{
    int64_t value = 0;
    if (text && av_parse_time(&value, text, duration) >= 0)
        field = value;
}

void SetStartTime(OPT_BLOCK& record, const char* text) { SetTimeField(record.start_time, text, 1); }
void SetRecordingTime(OPT_BLOCK& record, const char* text) { SetTimeField(record.recording_time, text, 1); }

void SetRecTimestamp(OPT_BLOCK& record, const char* text)
{
    int64_t when = 0;
    if (text && av_parse_time(&when, text, 0) >= 0)
        record.rec_timestamp = when / 1000000;
}

void SetAspectRatio(OPT_BLOCK& record, const char* text)
{
    static const char* const kMessage = "Incorrect aspect ratio specification.\n";
    const char* t = TextOrEmpty(text);
    if (const char* colon = std::strchr(t, ':')) {
        const char* end = nullptr;
        int x = ReadInt(t, &end);
        int y = end == colon ? ReadInt(colon + 1, nullptr) : 0;
        if (x < 1 || y < 1) {
            OptFail(record, kMessage);
            return;
        }
        record.frame_aspect_ratio = static_cast<float>(static_cast<double>(x) / y);
        return;
    }
    double ratio = std::strtod(t, nullptr);
    // A negative or endless ratio would give the encoder a broken sample aspect.
    if (!std::isfinite(ratio) || ratio < 0 || ratio > 1000) {
        OptFail(record, kMessage);
        return;
    }
    record.frame_aspect_ratio = static_cast<float>(ratio);
}

bool ParseMatrix(OPT_BLOCK& record, QuantMatrix& matrix, const char* text)
{
    const char* t = TextOrEmpty(text);
    QuantMatrix values{};
    const char* p = t;
    for (int i = 0;; ++i) {
        const char* end = nullptr;
        int v = ReadInt(p, &end);
        // A zero coefficient divides by zero in the quantiser; above 255 the
        // matrix cannot be written into the stream.
        if (v < 1 || v > 255) {
            OptFail(record, "Syntax error in matrix \"", t, ("\" at coeff " + std::to_string(i) + "\n").c_str());
            return false;
        }
        values[i] = static_cast<uint16_t>(v);
        if (i == 63)
            break;
        const char* comma = std::strchr(end, ',');
        if (!comma) {
            OptFail(record, "Syntax error in matrix \"", t, ("\" at coeff " + std::to_string(i) + "\n").c_str());
            return false;
        }
        p = comma + 1;
    }
    matrix = values;
    return true;
}

bool ParsePadCrop(const char* text, int out[4])
{
    std::string copy(TextOrEmpty(text), strnlen(TextOrEmpty(text), kOptTextLimit));
    std::size_t cuts[3];
    std::size_t from = 0;
    for (std::size_t& cut : cuts) {
        cut = copy.find(';', from);
        if (cut == std::string::npos)
            return false;
        from = cut + 1;
    }
    const std::size_t starts[4] = {0, cuts[0] + 1, cuts[1] + 1, cuts[2] + 1};
    for (int i = 0; i < 4; ++i)
        out[i] = ReadInt(copy.c_str() + starts[i], nullptr);
    return true;
}

// The largest picture side that MPEG-1 and MPEG-2 video code; a source the
// engine decodes is never larger, so crop bands of an axis stay below it.
constexpr int kLargestSourceSide = 16383;

// Bands of one axis: each even and not negative, and both together below
// `limit` (a crop band cuts the source, so something must stay of it).
static bool BandsFit(int first, int second, int64_t limit)
{
    if (first < 0 || second < 0 || (first & 1) || (second & 1))
        return false;
    return static_cast<int64_t>(first) + second < limit;
}

// The video encoder of a run: the record's choice, else the container's default.
static AVCodecID RunVideoCodec(const OPT_BLOCK& record)
{
    if (record.video_codec_id)
        return static_cast<AVCodecID>(record.video_codec_id);
    const AVOutputFormat* format = record.file_oformat;
    if (!format && !record.output_file.empty())
        format = av_guess_format(nullptr, record.output_file.c_str(), nullptr);
    return format ? av_guess_codec(format, nullptr, record.output_file.c_str(), nullptr, AVMEDIA_TYPE_VIDEO)
                  : AV_CODEC_ID_NONE;
}

// The largest side the run's video encoder codes: the size fields of MPEG-1
// (12 bits), MPEG-4 part 2 (13 bits) and MPEG-2 (14 bits with its extension);
// any other encoder is held to what a picture buffer can be.
static int64_t LargestCodedSide(const OPT_BLOCK& record)
{
    switch (RunVideoCodec(record)) {
    case AV_CODEC_ID_MPEG1VIDEO:
        return 4095;
    case AV_CODEC_ID_MPEG4:
        return 8191;
    case AV_CODEC_ID_MPEG2VIDEO:
        return 16383;
    default:
        return INT32_MAX;
    }
}

// Pads are added around the output picture: the padded picture must be one
// the run's encoder codes and a picture buffer can hold.
static bool PadsFit(const OPT_BLOCK& r, int left, int top, int right, int bottom)
{
    if (!BandsFit(left, right, INT32_MAX) || !BandsFit(top, bottom, INT32_MAX))
        return false;
    const int64_t width = static_cast<int64_t>(r.frame_width) + left + right;
    const int64_t height = static_cast<int64_t>(r.frame_height) + top + bottom;
    const int64_t largest = LargestCodedSide(r);
    if (width > largest || height > largest)
        return false;
    // An output size still unknown (the source's, at the run) is checked then;
    // otherwise the bound of FFmpeg's picture buffers (av_image_check_size,
    // which would log), so that the run can allocate the padded picture.
    return r.frame_width <= 0 || r.frame_height <= 0 || (width + 128) * (height + 128) < INT32_MAX / 8;
}

static bool CropFits(int left, int top, int right, int bottom)
{
    return BandsFit(left, right, kLargestSourceSide) && BandsFit(top, bottom, kLargestSourceSide);
}

bool PadCropBandsValid(const OPT_BLOCK& r)
{
    return PadsFit(r, r.frame_padleft, r.frame_padtop, r.frame_padright, r.frame_padbottom) &&
           CropFits(r.frame_leftBand, r.frame_topBand, r.frame_rightBand, r.frame_bottomBand);
}

bool CropLeavesSource(const OPT_BLOCK& r, int sourceWidth, int sourceHeight)
{
    return BandsFit(r.frame_leftBand, r.frame_rightBand, sourceWidth) &&
           BandsFit(r.frame_topBand, r.frame_bottomBand, sourceHeight);
}

bool SetPadBands(OPT_BLOCK& r, const char* text)
{
    int v[4];
    if (!ParsePadCrop(text, v) || !PadsFit(r, v[0], v[1], v[2], v[3]))
        return false;
    r.frame_padleft = v[0];
    r.frame_padtop = v[1];
    r.frame_padright = v[2];
    r.frame_padbottom = v[3];
    return true;
}

bool SetCropBands(OPT_BLOCK& r, const char* text)
{
    int v[4];
    if (!ParsePadCrop(text, v) || !CropFits(v[0], v[1], v[2], v[3]))
        return false;
    r.frame_leftBand = v[0];
    r.frame_topBand = v[1];
    r.frame_rightBand = v[2];
    r.frame_bottomBand = v[3];
    return true;
}
