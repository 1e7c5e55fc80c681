// Frame source over engine control (open, seek, next frame) and the frame store,
// and the opening of a job's source on the engine.
#include "app/core/engine_frame_source.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>

#include "engine/engine.h"
#include "platform/file_lookup.h"

int EngineFrameSource::Reinit() { return EngineReinit(); }

void EngineFrameSource::SetStreamMode(EngineStreamMode mode) { EngineSetStreamMode(mode); }

int EngineFrameSource::Seek(uint32_t sector) { return MPEG2Seek(sector); }

int EngineFrameSource::SeekSeconds(double seconds, uint32_t, double* shownSeconds)
{
    return EngineSeekSeconds(seconds, shownSeconds);
}

std::string EngineFrameSource::SeekPastInput(int64_t* inputEndSector)
{
    const EngineSeekFailure failure = EngineLastSeekFailure();
    *inputEndSector = failure.inputEndSector;
    return failure.text;
}

void EngineFrameSource::SetBuffered(bool on) { EngineSetBuffered(on); }

int EngineFrameSource::NextFrame(SourcePicture& picture, const int16_t** pcm, int* pcmCount)
{
    QueuedFrame frame;
    int width = 0, height = 0;
    *pcm = nullptr;
    *pcmCount = 0;
    const int state = EngineNextFrame(&frame, &width, &height, pcm, pcmCount);
    last_ = state ? frame : QueuedFrame{};
    if (!state)
        return 0;
    picture.plane[0] = frame.Y;
    picture.plane[1] = frame.U;
    picture.plane[2] = frame.V;
    picture.width = width;
    picture.height = height;
    picture.chroma_format = EngineGetChromaFormat();
    return state;
}

int EngineFrameSource::Width() { return EngineGetWidth(); }
int EngineFrameSource::Height() { return EngineGetHeight(); }
int EngineFrameSource::PcmRate() { return EnginePcmRate(); }
int EngineFrameSource::PcmChannels() { return EnginePcmChannels(); }
double EngineFrameSource::DisplayAspect() { return EngineGetDisplayAspect(); }

bool EngineFrameSource::WriterStopSet() { return Engine().MpegWriterStop != 0 || Engine().AviWriterStop != 0; }

void EngineFrameSource::LogInfo(const char* text) { HostLogInfo(text); }

InputDamage EngineFrameSource::Damage() { return EngineInputDamage(); }

bool EngineFrameSource::KeepPicture() { return EngineHoldFrame(&last_) != 0; }

void EngineFrameSource::ReleasePicture(const SourcePicture& picture)
{
    QueuedFrame frame;
    frame.Y = const_cast<uint8_t*>(picture.plane[0]);
    EngineReleaseFrame(&frame);
}

void SetJobSource(EncodeJob& job, const EngineSource& source, const std::vector<ClipRange>& ranges)
{
    job.frame_rate_index = source.settings.FrameRate;
    job.title_seconds = source.title.TotalSeconds;
    job.input_files = source.source_files;
    job.ranges = ranges;
}

namespace {

bool EndsWithNoCase(const std::string& text, const char* suffix)
{
    const size_t n = std::char_traits<char>::length(suffix);
    if (text.size() < n)
        return false;
    for (size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(text[text.size() - n + i])) != suffix[i])
            return false;
    return true;
}

// The job rate index of a stream rate; -1 when the rate is none of them.
int JobRateIndexOf(double rate)
{
    for (int index = 0; index <= 4; ++index) {
        const AVRational r = JobFrameRate(index);
        if (std::fabs(rate - static_cast<double>(r.num) / r.den) < 0.01)
            return index;
    }
    return -1;
}

}  // namespace

std::vector<std::string> DvdFolderFiles(const std::string& ifoPath)
{
    std::vector<std::string> files;
    const std::filesystem::path folder = std::filesystem::path(ifoPath).parent_path();
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder.empty() ? "." : folder, ec)) {
        const std::string name = entry.path().filename().string();
        if (EndsWithNoCase(name, ".ifo") || EndsWithNoCase(name, ".bup") || EndsWithNoCase(name, ".vob"))
            files.push_back(entry.path().string());
    }
    files.push_back(ifoPath);  // also when the folder cannot be listed
    return files;
}

namespace {

// A track the title has: a scanned title names every free stream number
// "[NN] Free channel", a title set one it has no attributes for "Free channel".
bool AudioTrackPresent(const TitleInfo& title, int track)
{
    const std::string& name = title.AudioNames[static_cast<size_t>(track)];
    const std::string free = "Free channel";
    return !name.empty() &&
           !(name.size() >= free.size() && name.compare(name.size() - free.size(), free.size(), free) == 0);
}

std::string TitleChoiceError(const TitleTable& table, int titleIndex, const std::string& source)
{
    const int count = static_cast<int>(table.Titles.size());
    if (titleIndex >= 0 && titleIndex < count)
        return {};
    std::string text = "no title " + std::to_string(TitleNumberOfIndex(titleIndex)) + " in " + source + ": it has " +
                       std::to_string(count) + (count == 1 ? " title" : " titles");
    if (count == 1)
        text += ", numbered " + std::to_string(TitleNumberOfIndex(0));
    else if (count > 1)
        text += ", numbered " + std::to_string(TitleNumberOfIndex(0)) + " to " +
                std::to_string(TitleNumberOfIndex(count - 1));
    return text;
}

std::string AudioChoiceError(const TitleInfo& title, int titleIndex, int stream)
{
    const int count = std::clamp(title.AudioCount, 0, static_cast<int>(title.AudioNames.size()));
    std::string tracks;
    for (int n = 0; n < count; ++n) {
        if (!AudioTrackPresent(title, n))
            continue;
        if (title.AudioStreams[static_cast<size_t>(n)] == stream)
            return {};
        tracks += (tracks.empty() ? "" : ", ") + std::to_string(title.AudioStreams[static_cast<size_t>(n)]) + " " +
                  title.AudioNames[static_cast<size_t>(n)];
    }
    return "title " + std::to_string(TitleNumberOfIndex(titleIndex)) + " has no audio track " + std::to_string(stream) +
           (tracks.empty() ? ": it has no audio" : ": its audio tracks are " + tracks);
}

}  // namespace

std::string SourceChoiceError(const TitleTable& table, int titleIndex, int audio, const std::string& source)
{
    std::string error = TitleChoiceError(table, titleIndex, source);
    if (error.empty() && audio >= 0)
        error = AudioChoiceError(table.Titles[static_cast<size_t>(titleIndex)], titleIndex, audio);
    return error;
}

bool OpenEngineSource(const std::string& path, int titleIndex, const InputSettings& settings, EngineSource* out,
                      std::string* error, bool audioChosen)
{
    std::string source = path;
    std::error_code ec;
    if (std::filesystem::is_directory(source, ec)) {
        std::string ifo = FindPathNoCase(source, "VIDEO_TS/VTS_01_0.IFO");
        if (ifo.empty())
            ifo = FindPathNoCase(source, "VTS_01_0.IFO");
        if (ifo.empty()) {
            *error = "no VTS_01_0.IFO in " + source;
            return false;
        }
        source = ifo;
    }
    InputSettings in = settings;
    std::vector<std::string> files;
    if (EndsWithNoCase(source, ".ifo")) {
        if (!IfoOpen(source.c_str())) {
            *error = "the title set " + source + " does not open";
            return false;
        }
        files = IfoTitleSetFiles(source);
    } else {
        files = {source};
        if (!EngineScanInput(1, files.data(), in.UseASPI != 0, in.Detect24Fps != 0, in.Force24 != 0)) {
            *error = "the stream " + source + " does not scan";
            return false;
        }
    }
    const TitleTable& table = EngineTitleTable();
    *error = SourceChoiceError(table, titleIndex, audioChosen ? in.AudioStream : -1, source);
    if (!error->empty())
        return false;
    if (files.empty() || files.size() > static_cast<size_t>(kInputFileLimit)) {
        *error = "no stream files for " + source;
        return false;
    }
    const TitleInfo& title = table.Titles[static_cast<size_t>(titleIndex)];
    // The chosen audio track: the settings' stream number in the family of
    // their coding, else the first track of that number (a stream number may
    // be used by several codings); a number the title does not list keeps
    // the coding the settings give.
    const int track = FindAudioTrack(title, in.AudioStream, in.AudioStreamCoding);
    if (track >= 0)
        in.AudioStreamCoding = title.AudioCodings[static_cast<size_t>(track)];
    in.SubpictureStream = SubtitleStreamOf(title, in.Subtitle);
    in.FileCount = static_cast<int>(files.size());
    for (size_t i = 0; i < files.size(); ++i)
        in.FileNames[i] = files[i];
    in.Pgc = titleIndex;
    EngineSetStreamMode(EngineStreamMode::kVideoAndAudio);
    if (!EngineOpen(&in)) {
        *error = "the source " + path + " does not open";
        return false;
    }
    // Converted at the stream's own rate when the settings ask for another.
    const int own = JobRateIndexOf(in.OutFrameRate);
    if (own >= 0 && own != in.FrameRate) {
        in.FrameRate = own;
        if (!EngineOpen(&in)) {
            *error = "the source " + path + " does not open";
            return false;
        }
    }
    out->settings = in;
    out->files = files;
    out->source_files = EndsWithNoCase(source, ".ifo") ? DvdFolderFiles(source) : files;
    out->title = EngineTitleTable().Titles[static_cast<size_t>(titleIndex)];
    return true;
}

int8_t SubtitleStreamOf(const TitleInfo& title, int subtitle)
{
    const int count = std::clamp(title.SubpictureCount, 0, static_cast<int>(title.SubpictureStreams.size()));
    if (subtitle < 1 || subtitle > count)
        return -1;
    return static_cast<int8_t>(title.SubpictureStreams[static_cast<size_t>(subtitle - 1)]);
}

std::string SubtitleChoiceProblem(const EngineSource& source)
{
    const int chosen = source.settings.Subtitle;
    if (chosen <= 0 || source.settings.SubpictureStream >= 0)
        return {};
    const int count =
        std::clamp(source.title.SubpictureCount, 0, static_cast<int>(source.title.SubpictureStreams.size()));
    if (count == 0)
        return "the title has no subtitles";
    return "the title has no subtitle " + std::to_string(chosen - 1) + ": its subtitles are 0 to " +
           std::to_string(count - 1);
}

int64_t TitleSecondsToSector(const TitleInfo& title, double seconds)
{
    return EngineTitleSecondsToSector(title, seconds);
}

bool TitleClipRange(const TitleInfo& title, double from, double to, ClipRange* range)
{
    // The title's length as its IFO lists it (what dvd_titles and lsdvd
    // show): a range to there reaches the last picture, however far the
    // running time of the pictures lies from it.
    double listed = 0;
    for (const CellEntry& cell : title.Cells)
        if (cell.PlaybackSeconds > 0)
            listed += cell.IfoSeconds;
    if (to < 0 || to > title.TotalSeconds || (listed > 0 && to >= listed - 5e-4))
        to = title.TotalSeconds;
    const int64_t sector = TitleSecondsToSector(title, from);
    if (sector < 0 || !(to > from))
        return false;
    *range = ClipRange{static_cast<uint32_t>(sector), from, to, true};
    return true;
}
