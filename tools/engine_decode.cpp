// Decodes a title through engine control to its end: a DVD folder (its first
// title set), an IFO file, or MPEG/VOB files. Writes raw I420 pictures and
// s16le stereo PCM when asked and ends with one summary line. Exit status: 0
// done, 1 failed, 2 usage, 3 the input was damaged or ended early (what could
// be read was decoded; the message on standard error says what is missing).
//
//   engine_decode SOURCE [--title N] [--audio N] [--subtitle N] [--rate R]
//                 [--audio-kind K] [--yuv FILE] [--pcm FILE]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app/core/transcode_job.h"
#include "engine/engine_api.h"
#include "engine/frame_store.h"
#include "engine/host.h"
#include "engine/ifo.h"
#include "engine/lang.h"
#include "engine/settings.h"
#include "engine/title.h"
#include "platform/file_lookup.h"
#include "platform/keystore.h"

namespace {

class ConsoleHost : public HostServices {
public:
    int MessageBox(HostWindow, const char* text, const char* caption, unsigned flags) override
    {
        std::fprintf(stderr, "[%s] %s\n", caption ? caption : "", text ? text : "");
        return (flags & 0x0F) == MB_YESNO ? IDYES : IDOK;
    }
};

int Usage()
{
    std::fprintf(stderr,
                 "usage: engine_decode SOURCE [--title N] [--audio N] [--subtitle N] [--rate R] "
                 "[--audio-kind K] [--yuv FILE] [--pcm FILE]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) return Usage();
    std::string source = argv[1];
    int title = 0, audio = 0, subtitle = -1, rate = -1, audioKind = -1;
    const char* yuvPath = nullptr;
    const char* pcmPath = nullptr;
    for (int i = 2; i < argc; ++i) {
        auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        const char* value = nullptr;
        if (!std::strcmp(argv[i], "--title") && (value = next())) title = std::atoi(value);
        else if (!std::strcmp(argv[i], "--audio") && (value = next())) audio = std::atoi(value);
        else if (!std::strcmp(argv[i], "--subtitle") && (value = next())) subtitle = std::atoi(value);
        else if (!std::strcmp(argv[i], "--rate") && (value = next())) rate = std::atoi(value);
        else if (!std::strcmp(argv[i], "--audio-kind") && (value = next())) audioKind = std::atoi(value);
        else if (!std::strcmp(argv[i], "--yuv") && (value = next())) yuvPath = value;
        else if (!std::strcmp(argv[i], "--pcm") && (value = next())) pcmPath = value;
        else return Usage();
    }

    ConsoleHost host;
    HostInstall(&host);
    KeyStoreUseMemory();
    InitLanguage(kLangUserKey);
    HostInstallCopyRoutine();
    InputSettings in;
    LoadInputSettings(&in);

    // A folder stands for its first title set.
    if (std::filesystem::is_directory(source)) {
        std::string ifo = FindPathNoCase(source, "VIDEO_TS/VTS_01_0.IFO");
        if (ifo.empty()) ifo = FindPathNoCase(source, "VTS_01_0.IFO");
        if (ifo.empty()) {
            std::fprintf(stderr, "engine_decode: no VTS_01_0.IFO in %s\n", source.c_str());
            return 1;
        }
        source = ifo;
    }
    std::vector<std::string> files;
    std::string lower = source;
    for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    if (lower.size() > 4 && lower.compare(lower.size() - 4, 4, ".ifo") == 0) {
        if (!IfoOpen(source.c_str())) return 1;
        files = IfoTitleSetFiles(source);
        const TitleTable& table = EngineTitleTable();
        if (title < 0 || title >= static_cast<int>(table.Titles.size())) {
            std::fprintf(stderr, "engine_decode: no title %d\n", title);
            return 1;
        }
        const TitleInfo& t = table.Titles[static_cast<std::size_t>(title)];
        for (int n = 0; n < t.AudioCount; ++n)
            if (t.AudioStreams[static_cast<std::size_t>(n)] == audio) in.AudioStreamCoding = t.AudioCodings[static_cast<std::size_t>(n)];
    } else {
        files = {source};
        if (!EngineScanInput(1, files.data(), 0, in.Detect24Fps, in.Force24)) return 1;
        title = 0;
        in.AudioStreamCoding = EngineTitleTable().Titles[0].AudioCodings[static_cast<std::size_t>(audio & 7)];
    }
    in.FileCount = static_cast<int>(files.size());
    for (int i = 0; i < in.FileCount && i < kInputFileLimit; ++i) in.FileNames[static_cast<std::size_t>(i)] = files[static_cast<std::size_t>(i)];
    in.Pgc = title;
    in.AudioStream = static_cast<int8_t>(audio);
    in.SubpictureStream = static_cast<int8_t>(subtitle);
    if (rate >= 0) in.FrameRate = rate;
    if (audioKind >= 0) in._48To44KHz = audioKind - 1;
    EngineSetStreamMode(1);

    const auto start = std::chrono::steady_clock::now();
    if (!EngineOpen(&in)) {
        std::fprintf(stderr, "engine_decode: the source does not open\n");
        return 1;
    }
    FILE* yuv = yuvPath ? std::fopen(yuvPath, "wb") : nullptr;
    FILE* pcm = pcmPath ? std::fopen(pcmPath, "wb") : nullptr;
    if ((yuvPath && !yuv) || (pcmPath && !pcm)) {
        std::fprintf(stderr, "engine_decode: cannot write the output files\n");
        return 1;
    }
    long frames = 0;
    long long samples = 0;
    int width = 0, height = 0;
    QueuedFrame frame;
    const int16_t* data = nullptr;
    int count = 0;
    while (EngineNextFrame(&frame, &width, &height, &data, &count)) {
        ++frames;
        samples += count / 2;
        if (yuv && frame.Y) {
            const std::size_t luma = static_cast<std::size_t>(width) * height;
            std::fwrite(frame.Y, 1, luma, yuv);
            std::fwrite(frame.U, 1, luma / 4, yuv);
            std::fwrite(frame.V, 1, luma / 4, yuv);
        }
        if (pcm && count > 0) std::fwrite(data, sizeof(int16_t), static_cast<std::size_t>(count), pcm);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (yuv) std::fclose(yuv);
    if (pcm) std::fclose(pcm);
    std::printf("frames=%ld width=%d height=%d rate=%.3f samples=%lld pcm_rate=%d seconds=%.3f\n", frames, width,
                height, in.OutFrameRate, samples, EnginePcmRate(), seconds);
    const InputDamage damage = EngineInputDamage();
    if (InputDamageCode(damage)) {
        std::fprintf(stderr, "engine_decode: %s\n", InputDamageText(damage).c_str());
        return 3;
    }
    return 0;
}
