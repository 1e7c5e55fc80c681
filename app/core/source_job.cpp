// Opening a source into a job (see source_job.h).
#include "app/core/source_job.h"

#include <strings.h>

#include <array>
#include <cmath>
#include <cstdio>

#include "app/core/disc_roots.h"
#include "app/core/output_file_name.h"
#include "app/core/output_profiles.h"
#include "platform/file_lookup.h"

namespace {

// The part of a path behind its last "/".
std::string FileNamePart(const std::string& path)
{
    // FileNamePart returns the whole path when it holds no "/", and an empty string when it ends
    // in "/"; ItemCaption relies on that empty result.
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Reads the source into the engine's title table; false when the engine
// refused it (it has shown its own boxes).
bool ReadSourceTitles(const SourceOpenContext& context, SourceKind kind, const std::string& path)
{
    if (kind == SourceKind::kStream) {
        const InputSettings& in = context.input;
        // A stream file is scanned as a one-file list, and each scanner flag is on exactly when
        // its input setting is nonzero.
        return EngineScanInput(1, &path, in.UseASPI != 0, in.Detect24Fps != 0, in.Force24 != 0) != 0;
    }
    return IfoOpen(path.c_str()) != nullptr;
}

// Puts the source's files into the window's input settings, as EngineOpen
// reads them. A title set with more VOB files than the engine takes is read
// up to the limit, after a warning.
void SetEngineFileList(InputSettings& input, SourceKind kind, const std::string& path)
{
    // For a stream source, the list is just the path. For an IFO, the IFO itself is left out and
    // only its title VOBs are listed, so an IFO with no VOB files gives a count of 0.
    std::vector<std::string> files{path};
    if (kind == SourceKind::kIfo) {
        TitleFileList list = BuildTitleFileList(path);
        if (list.truncated) {
            const std::string text = FileNamePart(path) + ": the title set has more than " +
                                     std::to_string(kInputFileLimit) + " VOB files; only the first " +
                                     std::to_string(kInputFileLimit) + " are read.";
            HostMessageBox(HostActiveWindow(), text.c_str(), "WARNING", MB_OK | MB_ICONWARNING);
        }
        files = std::move(list.files);
    }
    input.FileCount = static_cast<int32_t>(files.size());
    // Every slot past the new list is set to an empty string, so no file name of an earlier source
    // stays in the shared settings.
    for (std::size_t i = 0; i < input.FileNames.size(); ++i)
        input.FileNames[i] = i < files.size() ? files[i] : std::string();
}

// The options record of a new job: the encoder path's rates, the source, the
// profile's preset and output name.
void InitJobOptions(VobInfo& job, const OutputProfile& profile)
{
    OPT_BLOCK& opt = job.opt_block;
    InitOptBlock(opt);
    opt.frame_width = 720;
    opt.frame_height = 480;
    // The bit rates from the settings are multiplied by 1000. For example, 5000 becomes 5000000.
    opt.video_bit_rate = job.output_settings.VideoBitRate * 1000;
    opt.video_rc_max_rate = job.output_settings.MaxVideoBitRate * 1000;
    // The settings hold the layer II bit-rate index, not kbit/s.
    if (const int rate = LayerIIBitRate(job.output_settings.AudioBitRate))
        opt.audio_bit_rate = rate;
    opt.source_file = job.source_path;
    RunProfileApply(profile, &opt);
}

}  // namespace

SourceKind SourceKindOf(const std::string& path)
{
    const std::size_t dot = path.rfind('.');
    // The whole text after the last dot is compared, so "a.IFO" is an IFO but "a.ifo.bak" is a
    // stream.
    if (dot != std::string::npos && strcasecmp(path.c_str() + dot + 1, "ifo") == 0)
        return SourceKind::kIfo;
    return SourceKind::kStream;
}

TitleFileList BuildTitleFileList(const std::string& ifoPath)
{
    TitleFileList list;
    const std::size_t dot = ifoPath.rfind('.');
    // A dot at position 0 returns an empty list; dot - 1 would otherwise go out of range.
    if (dot == std::string::npos || dot == 0)
        return list;
    // "/d/VTS_01_0.IFO" gives base "/d/VTS_01_", folder "/d" and stem "VTS_01_". It then looks up
    // VTS_01_1.vob, VTS_01_2.vob and so on. A base in the root gives folder "/", and a base with
    // no folder gives ".".
    const std::string base = ifoPath.substr(0, dot - 1);
    const std::size_t slash = base.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : base.substr(0, slash));
    const std::string stem = slash == std::string::npos ? base : base.substr(slash + 1);
    for (int n = 1;; ++n) {
        const std::string found = FindPathNoCase(folder, stem + std::to_string(n) + ".vob");
        if (found.empty())
            break;
        // The limit is checked only after one more file has been found. So `truncated` means at
        // least one VOB beyond the limit exists, not merely that the list reached the limit.
        if (list.files.size() == static_cast<std::size_t>(kInputFileLimit)) {
            list.truncated = true;
            break;
        }
        list.files.push_back(found);
    }
    return list;
}

int LayerIIBitRate(int index)
{
    static constexpr std::array<int, 15> kKbits = {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384};
    if (index < 1 || index >= static_cast<int>(kKbits.size()))
        return 0;
    // Index 9 gives 160 * 1000 = 160000 bit/s.
    return kKbits[static_cast<std::size_t>(index)] * 1000;
}

std::string BuildOutputFileName(const std::string& path, const std::string& extension, const std::string& outputFolder)
{
    const std::size_t slash = path.rfind('/');
    // "/dvd/VIDEO_TS/VTS_01_0.IFO" with ".mpg" and "/out" gives "/out/VTS_01_0.mpg". An empty
    // folder gives a bare, relative name.
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::size_t dot = name.rfind('.');
    if (dot != std::string::npos)
        name.resize(dot);
    std::string folder = outputFolder;
    if (!folder.empty() && folder.back() != '/')
        folder += '/';
    return folder + name + extension;
}

std::string FormatHms(double seconds)
{
    // Negative input prints 00:00:00. For example, 3725.9 s gives whole = 3725, which prints as
    // 01:02:05. Hours of 100 or more print with more digits.
    const long long whole = seconds > 0 ? static_cast<long long>(std::floor(seconds)) : 0;
    char text[32];
    std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld", whole / 3600, whole / 60 % 60, whole % 60);
    return text;
}

RowTexts ItemCaption(const VobInfo& job)
{
    RowTexts row;
    row.caption = FileNamePart(job.source_path);
    if (!job.source_disc.empty()) {
        std::string disc = FileNamePart(job.source_disc);
        // A disc path ending in "/" has an empty file part, so the full disc text is shown in its
        // place.
        row.caption += " (" + (disc.empty() ? job.source_disc : disc) + ")";
    }
    row.target = job.opt_block.profile_name;
    const double seconds = job.input_settings.TitleSeconds;
    // A length of exactly 0 is shown as "N/A".
    row.duration = seconds != 0 ? FormatHms(seconds) : "N/A";
    row.destination = FileNamePart(job.opt_block.output_file);
    return row;
}

std::unique_ptr<VobInfo> AddSourceJob(SourceOpenContext& context, const std::string& path, const OutputProfile* profile)
{
    const SourceKind kind = SourceKindOf(path);
    if (!ReadSourceTitles(context, kind, path))
        return nullptr;

    auto job = std::make_unique<VobInfo>();
    job->source_kind = kind;
    job->source_path = path;
    job->source_disc = OpticalDiscOf(path, context.roots);
    job->output_settings = context.output;

    InputSettings& input = context.input;
    // Only an IFO source sets SourcePath.
    if (kind == SourceKind::kIfo)
        input.SourcePath = path;
    SetEngineFileList(input, kind, path);
    // With no files in the list, for example an IFO without VOBs, the engine is not opened, and
    // the job keeps a length of 0.
    if (input.FileCount > 0)
        EngineOpen(&input);  // fills the chosen title's length; its warnings are the engine's own
    job->input_settings = input;
    // The length is taken from the title at index Pgc. A Pgc outside the table leaves the length
    // at 0, so the row shows "N/A".
    job->input_settings.TitleSeconds = 0;

    TitleTable& engineTitles = EngineTitleTable();
    const int pgc = job->input_settings.Pgc;
    if (pgc >= 0 && static_cast<std::size_t>(pgc) < engineTitles.Titles.size())
        job->input_settings.TitleSeconds = engineTitles.Titles[static_cast<std::size_t>(pgc)].TotalSeconds;
    job->title_table.Titles = std::move(engineTitles.Titles);
    // clear() leaves the engine's table empty, whatever state the move left it in.
    engineTitles.Titles.clear();  // the job owns the titles now

    InitJobOptions(*job, profile ? *profile : OutputProfileTable[0]);
    // LastOutput always uses ".mpg", whatever the profile.
    job->output_settings.LastOutput = BuildOutputFileName(path, ".mpg", OutputNameContext().OutputFolder);
    return job;
}
