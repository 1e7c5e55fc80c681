// Decodes a title through engine control to its end: a DVD folder (its first
// title set), an IFO file, or MPEG/VOB files. Writes raw I420 pictures and
// s16le stereo PCM when asked and ends with one summary line. Exit status: 0
// done, 1 failed, 2 usage, 3 the input was damaged or ended early (what could
// be read was decoded; the message on standard error says what is missing).
//
//   engine_decode SOURCE [--title N] [--audio N] [--coding C] [--subtitle N]
//                 [--rate R] [--audio-kind K] [--yuv FILE] [--pcm FILE] [--overwrite]
//
// An existing output file is replaced only with --overwrite. The two outputs
// are put in place together when the whole title is decoded, or neither.
// --audio and --coding choose the audio track by its stream number and coding
// (0 AC-3, 2 MPEG, 4 LPCM...): a number may be used by several codings. A
// title (from 0) or audio track the source does not have is refused, naming
// those it has.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app/core/engine_frame_source.h"
#include "app/core/transcode_job.h"
#include "engine/engine.h"
#include "platform/file_lookup.h"
#include "tools/tool_host.h"

namespace {

int Usage()
{
    std::fprintf(stderr,
                 "usage: engine_decode SOURCE [--title N] [--audio N] [--coding C] [--subtitle N] [--rate R] "
                 "[--audio-kind K] [--yuv FILE] [--pcm FILE] [--overwrite]\n");
    return 2;
}

int Main(int argc, char** argv)
{
    if (argc < 2) return Usage();
    std::string source = argv[1];
    int title = 0, audio = 0, coding = -1, subtitle = -1, rate = -1, audioKind = -1;
    bool audioChosen = false;  // --audio given: a title without that track is refused
    const char* yuvPath = nullptr;
    const char* pcmPath = nullptr;
    bool overwrite = false;
    for (int i = 2; i < argc; ++i) {
        auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        const char* value = nullptr;
        if (!std::strcmp(argv[i], "--title") && (value = next())) title = TitleIndexOfNumber(std::atoi(value));
        else if (!std::strcmp(argv[i], "--audio") && (value = next())) audio = std::atoi(value), audioChosen = true;
        else if (!std::strcmp(argv[i], "--coding") && (value = next())) coding = std::atoi(value);
        else if (!std::strcmp(argv[i], "--subtitle") && (value = next())) subtitle = std::atoi(value);
        else if (!std::strcmp(argv[i], "--rate") && (value = next())) rate = std::atoi(value);
        else if (!std::strcmp(argv[i], "--audio-kind") && (value = next())) audioKind = std::atoi(value);
        else if (!std::strcmp(argv[i], "--yuv") && (value = next())) yuvPath = value;
        else if (!std::strcmp(argv[i], "--pcm") && (value = next())) pcmPath = value;
        else if (!std::strcmp(argv[i], "--overwrite")) overwrite = true;
        else return Usage();
    }

    ToolHost host;
    InputSettings in;
    LoadInputSettings(&in);

    // A folder stands for its first title set. A path that cannot be looked
    // at (a loop of links, too long) is taken as a file and refused by the reader.
    std::error_code ec;
    if (std::filesystem::is_directory(source, ec)) {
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
    const bool titleSet = lower.size() > 4 && lower.compare(lower.size() - 4, 4, ".ifo") == 0;
    if (titleSet) {
        if (!IfoOpen(source.c_str())) {
            std::fprintf(stderr, "engine_decode: cannot read the title set %s\n", source.c_str());
            return 1;
        }
        files = IfoTitleSetFiles(source);
    } else {
        files = {source};
        if (!EngineScanInput(1, files.data(), false, in.Detect24Fps != 0, in.Force24 != 0)) {
            std::fprintf(stderr, "engine_decode: cannot scan %s\n", source.c_str());
            return 1;
        }
    }
    const std::string refused = SourceChoiceError(EngineTitleTable(), title, audioChosen ? audio : -1, source);
    if (!refused.empty()) {
        std::fprintf(stderr, "engine_decode: %s\n", refused.c_str());
        return 1;
    }
    // The track of that number in the coding's family, else the first of that number.
    if (coding >= 0) in.AudioStreamCoding = coding;
    const TitleInfo& chosen = EngineTitleTable().Titles[static_cast<std::size_t>(title)];
    const int track = FindAudioTrack(chosen, audio, in.AudioStreamCoding);
    if (track >= 0) in.AudioStreamCoding = chosen.AudioCodings[static_cast<std::size_t>(track)];
    in.FileCount = static_cast<int>(files.size());
    for (int i = 0; i < in.FileCount && i < kInputFileLimit; ++i) in.FileNames[static_cast<std::size_t>(i)] = files[static_cast<std::size_t>(i)];
    in.Pgc = title;
    in.AudioStream = static_cast<int8_t>(audio);
    in.SubpictureStream = static_cast<int8_t>(subtitle);
    if (rate >= 0) in.FrameRate = rate;
    if (audioKind >= 0) in._48To44KHz = audioKind - 1;
    EngineSetStreamMode(EngineStreamMode::kVideoAndAudio);

    // Every file of the source, never written: a DVD's whole folder (a VOB's
    // title set is added by the check itself).
    std::vector<std::string> sourceFiles = files;
    if (titleSet) {
        const std::vector<std::string> folder = DvdFolderFiles(source);
        sourceFiles.insert(sourceFiles.end(), folder.begin(), folder.end());
    }
    ToolOutput yuv("engine_decode", yuvPath, sourceFiles, overwrite);
    ToolOutput pcm("engine_decode", pcmPath, sourceFiles, overwrite);
    if (!yuv.Allowed() || !pcm.Allowed()) return 1;

    const auto start = std::chrono::steady_clock::now();
    if (!EngineOpen(&in)) {
        std::fprintf(stderr, "engine_decode: the source does not open\n");
        return 1;
    }
    if (!yuv.Open() || !pcm.Open()) return 1;
    long frames = 0;
    long long samples = 0;
    int width = 0, height = 0;
    QueuedFrame frame;
    const int16_t* data = nullptr;
    int count = 0;
    while (!StopSignalled() && EngineNextFrame(&frame, &width, &height, &data, &count)) {
        ++frames;
        samples += count / 2;
        if (yuv.Active() && frame.Y) {
            const std::size_t luma = static_cast<std::size_t>(width) * height;
            if (yuv.Write(frame.Y, luma) && yuv.Write(frame.U, luma / 4)) yuv.Write(frame.V, luma / 4);
        }
        if (count > 0) pcm.Write(data, sizeof(int16_t) * static_cast<std::size_t>(count));
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (StopSignalled()) return StoppedBySignal("engine_decode");
    const bool written = ToolOutput::CloseAll({&yuv, &pcm});
    std::printf("frames=%ld width=%d height=%d rate=%.3f samples=%lld pcm_rate=%d seconds=%.3f\n", frames, width,
                height, in.OutFrameRate, samples, EnginePcmRate(), seconds);
    if (!written) return 1;
    const InputDamage damage = EngineInputDamage();
    if (InputDamageCode(damage)) {
        std::fprintf(stderr, "engine_decode: %s\n", InputDamageText(damage).c_str());
        return 3;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    return RunToolMain("engine_decode", [&] { return Main(argc, argv); });
}
