// Opening a title of a source by its number on the engine, and the checks of
// the title, audio track and subtitle a program or job chooses, with the
// texts that refuse a choice the source does not have.
#include "engine/control/engine_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "engine/engine.h"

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

// The output rate index of a stream rate; -1 when the rate is none of them.
int OutputRateIndexOf(double rate)
{
    for (int index = 0; index <= 4; ++index)
        if (std::fabs(rate - EngineOutputFrameRate(index)) < 0.01)
            return index;
    return -1;
}

}  // namespace

std::vector<std::string> DvdFolderFiles(const std::string& ifoPath)
{
    const std::string folder = std::filesystem::path(ifoPath).parent_path().string();
    std::vector<std::string> files = DiscFolderFiles(folder.empty() ? "." : folder);
    files.push_back(ifoPath);  // also when the folder cannot be listed
    return files;
}

namespace {

// A stream the title has: a scanned title names every free stream number
// "[NN] Free channel", a title set one it has no attributes for "Free channel".
bool StreamPresent(const std::string& name)
{
    const std::string free = "Free channel";
    return !name.empty() &&
           !(name.size() >= free.size() && name.compare(name.size() - free.size(), free.size(), free) == 0);
}
bool AudioTrackPresent(const TitleInfo& title, int track)
{
    return StreamPresent(title.AudioNames[static_cast<size_t>(track)]);
}

// The subtitles (the title's subpictures, counted from 0) it has.
std::vector<int> SubtitlesPresent(const TitleInfo& title)
{
    const int count = std::clamp(title.SubpictureCount, 0, static_cast<int>(title.SubpictureStreams.size()));
    std::vector<int> present;
    for (int n = 0; n < count; ++n)
        if (StreamPresent(title.SubpictureNames[static_cast<size_t>(n)]))
            present.push_back(n);
    return present;
}

// "1 to 3" for numbers that follow one another, else "2, 5, 7".
std::string NumberList(const std::vector<int>& numbers)
{
    bool running = true;
    for (std::size_t i = 1; i < numbers.size(); ++i)
        running = running && numbers[i] == numbers[i - 1] + 1;
    if (numbers.size() > 1 && running)
        return std::to_string(numbers.front()) + " to " + std::to_string(numbers.back());
    std::string text;
    for (const int n : numbers)
        text += (text.empty() ? "" : ", ") + std::to_string(n);
    return text;
}

std::string TitleCountText(const std::vector<int>& numbers)
{
    const std::size_t count = numbers.size();
    std::string text = std::to_string(count) + (count == 1 ? " title" : " titles");
    if (count)
        text += ", numbered " + NumberList(numbers);
    return text;
}

std::string TitleChoiceError(const TitleTable& table, int number, const std::string& source)
{
    if (TitleIndexOf(table, number) >= 0)
        return {};
    std::vector<int> numbers;
    for (std::size_t i = 0; i < table.Titles.size(); ++i)
        if (const int n = TitleNumberOf(table, static_cast<int>(i)); n > 0)
            numbers.push_back(n);
    std::sort(numbers.begin(), numbers.end());
    return "no title " + std::to_string(number) + " in " + source + ": it has " + TitleCountText(numbers);
}

std::string AudioChoiceError(const TitleInfo& title, int number, int stream)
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
    return "title " + std::to_string(number) + " has no audio track " + std::to_string(stream) +
           (tracks.empty() ? ": it has no audio" : ": its audio tracks are " + tracks);
}

}  // namespace

std::string SourceChoiceError(const TitleTable& table, int number, int audio, const std::string& source)
{
    std::string error = TitleChoiceError(table, number, source);
    if (error.empty() && audio >= 0)
        error = AudioChoiceError(table.Titles[static_cast<size_t>(TitleIndexOf(table, number))], number, audio);
    return error;
}

bool IsTitleSetFile(const std::string& path) { return EndsWithNoCase(path, ".ifo") || EndsWithNoCase(path, ".bup"); }

std::string SourceFileOfTitle(const std::string& source, int number, std::string* error)
{
    std::error_code ec;
    if (!std::filesystem::is_directory(source, ec))
        return source;
    std::vector<DiscTitleEntry> disc;
    const std::string manager = FindDiscManager(source);
    if (manager.empty() || !ReadDiscTitlesFile(manager, &disc) || disc.empty()) {
        // No title table of the disc: its first title set.
        const std::string ifo = FindTitleSetIfo(source, 1);
        if (ifo.empty())
            *error = "no title set (VTS_01_0.IFO) in " + source;
        return ifo;
    }
    if (number < 1 || static_cast<std::size_t>(number) > disc.size()) {
        std::vector<int> numbers;
        for (std::size_t n = 1; n <= disc.size(); ++n)
            numbers.push_back(static_cast<int>(n));
        *error = "no title " + std::to_string(number) + " in " + source + ": it has " + TitleCountText(numbers);
        return {};
    }
    const int set = disc[static_cast<std::size_t>(number - 1)].TitleSet;
    const std::string ifo = FindTitleSetIfo(source, set);
    if (ifo.empty()) {
        char name[32];
        std::snprintf(name, sizeof name, "VTS_%02d_0.IFO", set);
        *error = "title " + std::to_string(number) + " of " + source + " lies in title set " + std::to_string(set) +
                 ", whose " + name + " is missing";
    }
    return ifo;
}

std::string SourceOpenProblem(const std::string& source)
{
    // A title is read more than once (scanned or its IFO read, then opened
    // again and sought in), which a pipe cannot be: the second open would
    // wait for a writer that has gone. Told without opening it, and the
    // open below never waits either.
    struct stat st {};
    if (::stat(source.c_str(), &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)))
        return source + " is a pipe, which can be read only once: a title's source is read more than once "
                        "(scanned, then converted); save the stream to a file and give that";
    const int fd = ::open(source.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return "cannot open " + source + ": " + std::strerror(errno);
    ::close(fd);
    return {};
}

bool OpenEngineSource(const std::string& path, int number, const InputSettings& settings, EngineSource* out,
                      std::string* error, bool audioChosen)
{
    if (*error = SourceOpenProblem(path); !error->empty())
        return false;
    const std::string source = SourceFileOfTitle(path, number, error);
    if (source.empty())
        return false;
    InputSettings in = settings;
    std::vector<std::string> files;
    auto failed = [&](const std::string& why) {
        *error = why;
        return false;
    };
    if (IsTitleSetFile(source)) {
        if (!IfoOpen(source.c_str()))
            return failed("the title set " + source + " does not open");
        files = IfoTitleSetFiles(source);
    } else {
        files = {source};
        if (!EngineScanInput(1, files.data(), in.UseASPI != 0, in.Detect24Fps != 0, in.Force24 != 0))
            return failed(source + " holds no MPEG video stream this program reads");
    }
    const TitleTable& table = EngineTitleTable();
    *error = SourceChoiceError(table, number, audioChosen ? in.AudioStream : -1, source);
    if (!error->empty())
        return false;
    if (files.empty() || files.size() > static_cast<size_t>(kInputFileLimit)) {
        *error = "no stream files for " + source;
        return false;
    }
    const int titleIndex = TitleIndexOf(table, number);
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
    if (!EngineOpen(&in))
        return failed("the source " + path + " does not open");
    // Converted at the stream's own rate when the settings ask for another.
    const int own = OutputRateIndexOf(in.OutFrameRate);
    if (own >= 0 && own != in.FrameRate) {
        in.FrameRate = own;
        if (!EngineOpen(&in))
            return failed("the source " + path + " does not open");
    }
    out->settings = in;
    out->files = files;
    out->source_files = IsTitleSetFile(source) ? DvdFolderFiles(source) : WithTitleSetFiles(files);
    out->title = EngineTitleTable().Titles[static_cast<size_t>(titleIndex)];
    return true;
}

int8_t SubtitleStreamOf(const TitleInfo& title, int subtitle)
{
    const std::vector<int> present = SubtitlesPresent(title);
    if (std::find(present.begin(), present.end(), subtitle - 1) == present.end())
        return -1;
    return static_cast<int8_t>(title.SubpictureStreams[static_cast<size_t>(subtitle - 1)]);
}

std::string SubtitleChoiceProblem(const EngineSource& source)
{
    const int chosen = source.settings.Subtitle;
    if (chosen <= 0 || source.settings.SubpictureStream >= 0)
        return {};
    const std::vector<int> present = SubtitlesPresent(source.title);
    if (present.empty())
        return "the title has no subtitles";
    return "the title has no subtitle " + std::to_string(chosen - 1) + ": its subtitles are " + NumberList(present);
}
