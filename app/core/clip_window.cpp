// The conversion window's state rules (control enables, the Convert button,
// the run's start, stop and end) and its engine-facing model: loading a job's
// source with CheckVobSet and the clip list it starts from.
#include <algorithm>
#include <atomic>

#include "app/core/clip_model.h"
#include "app/core/engine_frame_source.h"
#include "engine/common/lang_ids.h"

namespace {

void SetEngineStopFlags(int32_t value)
{
    EngineShared& e = Engine();
    for (StopFlag* flag : {&e.MpegWriterStop, &e.AviWriterStop, &e.InputStop})
        flag->store(value, std::memory_order_relaxed);
}

}  // namespace

void SetEngineState(ClipWindowState& state, int value)
{
    if (value == state.engine_state)
        return;
    state.engine_state = value;
    state.controls.navigation = value != 0 && !state.converting;
    state.controls.convert = state.controls.navigation || state.converting;
    if (state.controls.navigation)
        state.repaint_marks = true;
}

void SetConvertingControls(ClipWindowState& state, bool on)
{
    if (state.converting == on)
        return;
    state.converting = on;
    state.controls.navigation = !on;
    state.controls.convert = true;
}

ConvertAction ConvertBtnAction(const ClipWindowState& state, const OutputSettings& output, const ClipList& clips)
{
    // While a run is going the button is Stop, whatever else holds; a second
    // run never starts beside it.
    if (state.run_active || state.converting)
        return ConvertAction::kStop;
    if (!state.engine_state)
        return ConvertAction::kNothing;
    if (std::none_of(clips.begin(), clips.end(), [](const CLIP_INFO& c) { return c.checked != 0; }))
        return ConvertAction::kAskConvertAll;
    if (output.SplitMode >= kSplitVcd74 && output.SplitMode <= kSplitCustomSize && output.Enable2Pass &&
        output.MpegStream >= kMpegStreamAvi)
        return ConvertAction::kRefuseSplitTwoPass;
    return ConvertAction::kStart;
}

ClipMessage ConvertAllQuery() { return {"No clip is selected,do you want to convert all?", "QUERY", MB_OKCANCEL}; }

ClipMessage SplitTwoPassRefusal()
{
    return {LangText(kLangErrorSection, kLangTwoPassSplit), LangSectionTitle(kLangErrorSection), MB_ICONERROR};
}

void BeginRun(ClipWindowState& state)
{
    state.run_active = true;
    state.user_stop.store(false);
    state.live_preview = false;
    SetEngineStopFlags(0);
}

void StopRun(ClipWindowState& state)
{
    SetEngineStopFlags(1);
    state.user_stop.store(true);
}

bool EndRun(ClipWindowState& state)
{
    // The Stop ended the run; the engine's next seek (Jump to) is not one to stop.
    SetEngineStopFlags(0);
    SetConvertingControls(state, false);
    state.run_active = false;
    state.live_preview = true;
    return !state.user_stop.load() && state.auto_convert;
}

ClipWindowModel::ClipWindowModel(const InputSettings& inputSettings, const OutputSettings& outputSettings)
    : input(inputSettings),
      output(outputSettings)
{
    output.Plug = 0;
}

bool ClipWindowModel::CheckVobSet(int mode, const std::vector<std::string>& files)
{
    const TitleTable& table = EngineTitleTable();
    const bool titleKnown = input.Pgc >= 0 && input.Pgc < static_cast<int>(table.Titles.size());
    title = titleKnown ? table.Titles[static_cast<size_t>(input.Pgc)] : TitleInfo{};
    std::vector<std::string> names = mode == 1 ? files : IfoTitleSetFiles(input.SourcePath);
    if (names.empty()) {
        HostShowError("No corresponding vob file found.");
        return false;
    }
    names.resize(std::min(names.size(), static_cast<size_t>(kInputFileLimit)));
    input.FileNames = {};
    std::copy(names.begin(), names.end(), input.FileNames.begin());
    input.FileCount = static_cast<int32_t>(names.size());

    // The streams the main window chose, by the title's tables.
    input.AudioStream = 0;
    input.SubpictureStream = -1;
    input.AudioStreamCoding = -1;
    if (titleKnown) {
        const TitleInfo& t = table.Titles[static_cast<size_t>(input.Pgc)];
        const int audioCount = std::clamp(t.AudioCount, 0, static_cast<int>(t.AudioStreams.size()));
        if (input.AudioTrack >= 0 && input.AudioTrack < audioCount) {
            input.AudioStreamCoding = t.AudioCodings[static_cast<size_t>(input.AudioTrack)];
            input.AudioStream = static_cast<int8_t>(t.AudioStreams[static_cast<size_t>(input.AudioTrack)]);
        }
        input.SubpictureStream = SubtitleStreamOf(t, input.Subtitle);
    }

    EngineSetStreamMode(EngineStreamMode::kVideoAndAudio);
    SetEngineState(state, EngineOpen(&input));
    // The open sets the title's length.
    title = titleKnown ? table.Titles[static_cast<size_t>(input.Pgc)] : TitleInfo{};
    input.TitleSeconds = title.TotalSeconds;
    state.seek_sector = title.Cells.empty() ? 0 : title.Cells.front().FirstSector;
    // The split segments stay as the settings give them (an empty list means
    // one segment per chapter in split mode 6).
    state.live_preview = EngineUsable();
    return EngineUsable();
}

bool ClipWindowModel::LoadSourceAndClips(const ClipJobSource& job, HostGauge* gauge, HostLabel* label)
{
    if (EngineUsable())
        EngineClose();
    HostRegisterProgress(gauge, label);
    bool opened = false;
    if (job.source_kind == 1) {
        opened = ScanStreamFile(job.source_path);
    } else {
        input.SourcePath = job.source_path;
        opened = IfoOpen(job.source_path.c_str()) != nullptr;
        if (opened)
            CheckVobSet(0, {});
    }
    if (!opened) {
        HostRegisterProgress(nullptr, nullptr);
        return false;
    }
    // A list kept from an earlier visit comes back; one without rows (kept
    // by a window whose source did not load) does not.
    const bool saved = job.saved_clips && !job.saved_clips->empty();
    clips = saved ? *job.saved_clips : BuildClipList(title, EngineUsable());
    if (EngineUsable() && title.TotalSeconds == 0) {
        // A title that gives no length is taken as six seconds long.
        title.TotalSeconds = input.TitleSeconds = 6.0;
        if (!title.Cells.empty())
            title.Cells.front().PlaybackSeconds = 6.0;
    }
    total_time_text = "/ " + FormatHms(static_cast<int64_t>(title.TotalSeconds));
    state.repaint_marks = true;
    HostRegisterProgress(nullptr, nullptr);
    return true;
}

bool ClipWindowModel::ScanStreamFile(const std::string& path)
{
    // A stream file is scanned as the one title of its table.
    if (!EngineScanInput(1, &path, input.UseASPI != 0, input.Detect24Fps != 0, input.Force24 != 0))
        return false;
    input.SourcePath.clear();
    input.Pgc = 0;
    CheckVobSet(1, {path});
    return true;
}

bool ClipWindowModel::OpenOtherFile(const std::string& path)
{
    if (EngineUsable())
        EngineClose();
    SetEngineState(state, 0);
    if (!ScanStreamFile(path))
        return false;
    total_time_text = "/ " + FormatHms(static_cast<int64_t>(title.TotalSeconds));
    state.repaint_marks = true;
    return true;
}

int64_t ClipWindowModel::SecondsToSector(double x)
{
    const int64_t sector = ::SecondsToSector(title, EngineUsable(), x);
    state.seek_sector = static_cast<uint32_t>(sector);
    return sector;
}

bool ClipWindowModel::SeekToSeconds(double x)
{
    const int64_t sector = SecondsToSector(x);
    if (sector < 0)
        return false;
    // The preview shows the picture of that time.
    EngineSeekSeconds(x);
    return true;
}

std::optional<ClipMessage> ClipWindowModel::CreateClip(int64_t start, int64_t end)
{
    if (!EngineUsable())
        return std::nullopt;
    return ::CreateClip(clips, title, input.TitleSeconds, start, end);
}

ClipList ClipWindowModel::MergedRanges() const { return MergeClipRanges(clips, title, EngineUsable()); }

std::vector<ClipRange> ClipWindowModel::JobRanges() const { return ::JobRanges(clips, title, EngineUsable()); }
