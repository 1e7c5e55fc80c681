// Decodes a title through engine control to its end: a DVD folder (its first
// title set), an IFO file, or MPEG/VOB files. Writes raw I420 pictures and
// s16le stereo PCM when asked (to standard output for "-") and ends with one
// summary line (on standard error when standard output carries an output):
// the frames written and their rate, the output frame rate (--rate, 25 Hz
// unless given), whatever the stream's own rate.
// Exit status: 0 done, 1 failed, 2 usage, 3 the input was damaged or ended
// early (what could be read was decoded; the message on standard error says
// what is missing).
//
// An existing output file is replaced only with --overwrite. The two outputs
// are put in place together when the whole title is decoded, or neither.
// --audio and --coding choose the audio track by its stream number and coding
// (0 AC-3, 2 MPEG, 4 LPCM; no other): a number may be used by several codings.
// --title counts from 1 and --subtitle from 0, as dvd_titles lists them. A
// title or audio track the source does not have is refused, naming those it
// has.
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "tools/tool_args.h"
#include "tools/tool_host.h"
#include "tools/tool_progress.h"
#include "tools/tool_source.h"

namespace {

// Whether the two outputs are one file, which the run would write twice and
// could put in place only once: the same path once ".", ".." and symbolic
// links are resolved, or a hard link to it. Only a name with no file or with
// a regular file counts: a device or FIFO (the null device for both) is
// written into, not replaced, and may be named for both.
bool OutputsAreOneFile(const std::string& a, const std::string& b)
{
    struct stat st {};
    if (::stat(a.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
        return false;
    // Resolved from the current folder: a relative name of which no part
    // exists would otherwise stay relative.
    const auto resolved = [](const std::string& path) {
        std::error_code ignored;
        return std::filesystem::weakly_canonical(std::filesystem::absolute(path, ignored), ignored);
    };
    return SameFile(a, b) || resolved(a) == resolved(b);
}

int Main(int argc, char** argv)
{
    int title = 1, audio = 0, coding = -1, subtitle = -1, rate = -1, audioKind = -1;
    bool audioChosen = false;  // --audio given: a title without that track is refused
    const char* yuvPath = nullptr;
    const char* pcmPath = nullptr;
    bool overwrite = false;
    const ToolCommand command{
        "engine_decode",
        "SOURCE",
        1,
        1,
        "Decodes a title of a DVD folder, an IFO file or an MPEG/VOB file to raw pictures and PCM.",
        {
            {"--title", "N", "the title, counted from 1 as dvd_titles lists them (default 1)", TitleValue(&title)},
            {"--audio", "N", "the audio track by its stream number, as dvd_titles lists them (default 0)",
             [&](const char* v) { return audioChosen = ParseToolInt(v, 0, 31, &audio); }},
            {"--coding", "C", "the audio track's coding: 0 AC-3, 2 MPEG, 4 LPCM",
             [&](const char* v) {
                 // One coding of each family the decoders take: 2 also finds
                 // the MPEG-2 tracks with the extension stream (3).
                 int c = 0;
                 if (!ParseToolInt(v, 0, 4, &c) ||
                     !(c == kAudioCodingAc3 || c == kAudioCodingMpeg1 || c == kAudioCodingLpcm))
                     return false;
                 coding = c;
                 return true;
             }},
            {"--subtitle", "N", "burn subtitle N in, counted from 0 as dvd_titles lists them",
             IntValue(&subtitle, 0, 31)},
            {"--rate", "R", "the output frame rate: 0 23.976, 1 24, 2 25 (default), 3 29.97, 4 30 Hz",
             IntValue(&rate, 0, 4)},
            {"--audio-kind", "K", "1, 2, 4: 48 kHz to 44.1 kHz with the short, medium, long filter; 5: 48 kHz",
             IntChoiceValue(&audioKind, {1, 2, 4, 5})},
            {"--yuv", "FILE", "write the pictures as raw I420 (\"-\": standard output)", PathValue(&yuvPath)},
            {"--pcm", "FILE", "write the sound as s16le stereo (\"-\": standard output)", PathValue(&pcmPath)},
            {"--overwrite", "", "replace existing output files", SwitchValue(&overwrite)},
        }};
    std::vector<std::string> operands;
    if (const int status = ParseToolCommand(command, argc, argv, &operands); status >= 0)
        return status;
    std::string source = operands[0];
    if (yuvPath && pcmPath && !std::strcmp(yuvPath, "-") && !std::strcmp(pcmPath, "-"))
        return ToolUsageError(command, "only one output can go to standard output");
    if (yuvPath && pcmPath && std::strcmp(yuvPath, "-") != 0 && OutputsAreOneFile(yuvPath, pcmPath))
        return ToolUsageError(command, "--yuv and --pcm name the same file; give each output its own");
    if (const std::string refused = TitleSourceRefusal(source); !refused.empty()) {
        ToolFail(refused);
        return 1;
    }

    ToolHost host;
    InputSettings in;
    LoadInputSettings(&in);

    // A folder stands for the title set that holds the title.
    if (const std::string problem = SourceOpenProblem(source); !problem.empty()) {
        ToolFail(problem);
        return 1;
    }
    std::string error;
    source = SourceFileOfTitle(source, title, &error);
    if (source.empty()) {
        ToolFail(error);
        return 1;
    }
    std::vector<std::string> files;
    const bool titleSet = IsTitleSetFile(source);
    if (titleSet) {
        if (!IfoOpen(source.c_str())) {
            ToolFailUnlessSaid("cannot read the title set " + source);
            return 1;
        }
        files = IfoTitleSetFiles(source);
    } else {
        files = {source};
        if (!EngineScanInput(1, files.data(), false, in.Detect24Fps != 0, in.Force24 != 0)) {
            if (StopSignalled())
                return StoppedBySignal("engine_decode");
            ToolFailUnlessSaid(source + " holds no MPEG video stream this program reads");
            return 1;
        }
    }
    const std::string refused = SourceChoiceError(EngineTitleTable(), title, audioChosen ? audio : -1, source);
    if (!refused.empty()) {
        ToolFail(refused);
        return 1;
    }
    const int titleIndex = TitleIndexOf(EngineTitleTable(), title);
    // The track of that number in the coding's family, else the first of that number.
    if (coding >= 0)
        in.AudioStreamCoding = coding;
    const TitleInfo& chosen = EngineTitleTable().Titles[static_cast<std::size_t>(titleIndex)];
    const int track = FindAudioTrack(chosen, audio, in.AudioStreamCoding);
    if (track >= 0)
        in.AudioStreamCoding = chosen.AudioCodings[static_cast<std::size_t>(track)];
    in.FileCount = static_cast<int>(files.size());
    for (int i = 0; i < in.FileCount && i < kInputFileLimit; ++i)
        in.FileNames[static_cast<std::size_t>(i)] = files[static_cast<std::size_t>(i)];
    in.Pgc = titleIndex;
    in.AudioStream = static_cast<int8_t>(audio);
    // The subtitle counted as dvd_titles lists the title's subpictures.
    in.Subtitle = subtitle + 1;  // 0 is "None"
    in.SubpictureStream = SubtitleStreamOf(chosen, in.Subtitle);
    if (const std::string problem = SubtitleChoiceProblem(EngineSource{in, {}, {}, chosen}); !problem.empty()) {
        ToolFail(problem);
        return 1;
    }
    if (rate >= 0)
        in.FrameRate = rate;
    if (audioKind >= 0)
        in._48To44KHz = audioKind - 1;
    EngineSetStreamMode(EngineStreamMode::kVideoAndAudio);

    // Every file of the source, never written: a DVD's whole folder, its
    // VOB files among them (a VOB's title set is added by ToolOutput).
    const std::vector<std::string> sourceFiles = titleSet ? DvdFolderFiles(source) : files;
    ToolOutput yuv(yuvPath, sourceFiles, overwrite);
    ToolOutput pcm(pcmPath, sourceFiles, overwrite);
    if (!yuv.Allowed() || !pcm.Allowed())
        return 1;

    const auto start = std::chrono::steady_clock::now();
    if (!EngineOpen(&in)) {
        ToolFailUnlessSaid("the source does not open");
        return 1;
    }
    if (!yuv.Open() || !pcm.Open())
        return 1;
    long frames = 0;
    long long samples = 0;
    int width = 0, height = 0;
    QueuedFrame frame;
    const int16_t* data = nullptr;
    int count = 0;
    ToolProgress progress;
    // Frames come at the output rate, whatever the stream's own.
    const double outputRate = EngineOutputFrameRate(in.FrameRate);
    const long long total = static_cast<long long>(chosen.TotalSeconds * outputRate + 0.5);
    while (!StopSignalled() && EngineNextFrame(&frame, &width, &height, &data, &count)) {
        ++frames;
        progress.Update(frames, total);
        samples += count / 2;
        if (yuv.Active() && frame.Y) {
            const std::size_t luma = static_cast<std::size_t>(width) * height;
            if (yuv.Write(frame.Y, luma) && yuv.Write(frame.U, luma / 4))
                yuv.Write(frame.V, luma / 4);
        }
        if (count > 0)
            pcm.Write(data, sizeof(int16_t) * static_cast<std::size_t>(count));
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    progress.Finish();
    if (StopSignalled())
        return StoppedBySignal("engine_decode");
    if (!ToolOutput::CloseAll({&yuv, &pcm}))
        return 1;
    std::fprintf(yuv.Stdout() || pcm.Stdout() ? stderr : stdout,
                 "frames=%ld width=%d height=%d rate=%.3f samples=%lld pcm_rate=%d seconds=%.3f\n", frames, width,
                 height, outputRate, samples, EnginePcmRate(), seconds);
    if (const std::string lost = InputDamageText(EngineInputDamage()); !lost.empty()) {
        ToolFail(lost);
        return 3;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    return RunToolMain("engine_decode", [&] { return Main(argc, argv); });
}
