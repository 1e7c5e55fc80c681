// SetAudioSampleRate: the output sample rate as the user types it, checked
// against the audio encoder that the run will open, so that a rate the
// encoder cannot take is refused when it is typed and not changed silently
// (or refused) at the start of the run.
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
    const AVCodec* encoder = record.audio_stream_copy ? nullptr : avcodec_find_encoder(RunAudioCodec(record));
    if (encoder && encoder->supported_samplerates && !Listed(encoder->supported_samplerates, static_cast<int>(rate))) {
        std::string rates;
        for (const int* r = encoder->supported_samplerates; *r; ++r)
            rates += (rates.empty() ? "" : ", ") + std::to_string(*r);
        OptFail(record, "Sample rate ", t, (std::string(" is not one the ") + encoder->name + " encoder takes (" +
                                             rates + ").\n").c_str());
        return;
    }
    record.audio_sample_rate = static_cast<int>(rate);
}
