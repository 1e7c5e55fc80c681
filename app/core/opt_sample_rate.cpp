// SetAudioSampleRate: the output sample rate as the user types it, checked
// against the audio encoder that the run will open, so that a rate the
// encoder cannot take is refused when it is typed and not changed silently
// (or refused) at the start of the run. The same checks of a rate and of a
// channel count serve the options wizard when the codec changes under them.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/core/opt_block.h"
#include "app/core/opt_internal.h"

namespace {

constexpr long kHighestSampleRate = 768000;

// The audio codec of a run: the record's choice, else the container's default
// for the chosen format or the output file's extension.
AVCodecID RunAudioCodec(const OPT_BLOCK& record)
{
    if (record.audio_codec_id)
        return static_cast<AVCodecID>(record.audio_codec_id);
    const AVOutputFormat* format = record.file_oformat;
    if (!format && !record.output_file.empty())
        format = av_guess_format(nullptr, record.output_file.c_str(), nullptr);
    return format ? av_guess_codec(format, nullptr, record.output_file.c_str(), nullptr, AVMEDIA_TYPE_AUDIO)
                  : AV_CODEC_ID_NONE;
}

bool Listed(const int* rates, int rate)
{
    for (const int* r = rates; *r; ++r)
        if (*r == rate)
            return true;
    return false;
}

}  // namespace

bool AudioSampleRateTaken(const OPT_BLOCK& record, int rate, std::string* why)
{
    const AVCodec* encoder = record.audio_stream_copy ? nullptr : avcodec_find_encoder(RunAudioCodec(record));
    if (!encoder || !encoder->supported_samplerates || Listed(encoder->supported_samplerates, rate))
        return true;
    std::string rates;
    for (const int* r = encoder->supported_samplerates; *r; ++r)
        rates += (rates.empty() ? "" : ", ") + std::to_string(*r);
    *why = "Sample rate " + std::to_string(rate) + " is not one the " + encoder->name + " encoder takes (" + rates +
           ").\n";
    return false;
}

bool AudioChannelsKept(const OPT_BLOCK& record, int channels, std::string* why)
{
    if (record.audio_stream_copy)
        return true;
    const AVCodecID id = RunAudioCodec(record);
    const AVCodec* encoder = avcodec_find_encoder(id);
    if (!encoder)
        return true;
    // The run gives every encoder but AC-3 and DTS at most two channels, and
    // an encoder that lists its layouts one of them.
    bool kept = channels <= 2 || id == AV_CODEC_ID_AC3 || id == AV_CODEC_ID_DTS;
    std::string counts;
    if (encoder->ch_layouts) {
        bool listed = false;
        for (const AVChannelLayout* l = encoder->ch_layouts; l->nb_channels; ++l) {
            listed |= l->nb_channels == channels;
            const std::string n = std::to_string(l->nb_channels);
            if ((l->nb_channels <= 2 || id == AV_CODEC_ID_AC3 || id == AV_CODEC_ID_DTS) &&
                (", " + counts + ",").find(", " + n + ",") == std::string::npos)
                counts += (counts.empty() ? "" : ", ") + n;
        }
        kept = kept && listed;
    } else if (!kept) {
        counts = "1, 2";
    }
    if (kept)
        return true;
    *why = "The " + std::string(encoder->name) + " encoder cannot keep " + std::to_string(channels) +
           " channels; it takes " + counts + ".\n";
    return false;
}

void SetAudioSampleRate(OPT_BLOCK& record, const char* text)
{
    const char* t = text ? text : "";
    char* end = nullptr;
    errno = 0;
    const long rate = std::strtol(t, &end, 10);
    while (end && (*end == ' ' || *end == '\t'))
        ++end;
    if (end == t || (end && *end) || errno == ERANGE || rate <= 0 || rate > kHighestSampleRate) {
        OptFail(record, "Incorrect sample rate(", t, ").\n");
        return;
    }
    std::string why;
    if (!AudioSampleRateTaken(record, static_cast<int>(rate), &why)) {
        OptFail(record, why.c_str());
        return;
    }
    record.audio_sample_rate = static_cast<int>(rate);
}
