// The job list model (see job_list.h).
#include "app/core/job_list.h"

#include <strings.h>

#include <algorithm>
#include <filesystem>

#include "app/core/output_file_name.h"
#include "app/core/output_profiles.h"
#include "app/core/preview_scaler.h"
#include "app/core/source_job.h"

namespace fs = std::filesystem;

namespace {

// A value outside first..last becomes `fallback`.
void Repair(int32_t& value, int first, int last, int fallback)
{
    // Both bounds are allowed: Repair(v, 0, 4, 2) keeps 0 and 4 but turns 7 or -1 into 2.
    if (value < first || value > last)
        value = fallback;
}

int ProfileIndex(const std::string& name)
{
    // The table is walked until an entry with a null name. Names match without regard to case. No
    // match gives -1, which VobPopupMenuPopup passes on as "no profile checked".
    for (int i = 0; OutputProfileTable[i].name; ++i)
        if (strcasecmp(OutputProfileTable[i].name, name.c_str()) == 0)
            return i;
    return -1;
}

// The audio and subtitle entries of the job's chosen title; both stay empty
// when Pgc does not choose a title.
void BuildTrackMenus(const VobInfo& job, JobMenuState& state)
{
    const TitleInfo* title = SelectedTitle(job);
    if (!title)
        return;
    const InputSettings& in = job.input_settings;
    // Subtitle positions are shifted by one for the leading "None" entry. Subtitle 0 checks
    // "None", and Subtitle 1 checks the first subpicture name, matching the range SetSubtitle
    // accepts.
    state.subtitles.push_back({"None", in.Subtitle == 0});
    // The count is clamped to the names held, so a count above the list, or below zero, never
    // indexes past it. For example, SubpictureCount 5 with 3 names gives 3 entries after "None".
    const int subpictures = std::clamp(title->SubpictureCount, 0, static_cast<int>(title->SubpictureNames.size()));
    for (int i = 0; i < subpictures; ++i)
        state.subtitles.push_back({title->SubpictureNames[static_cast<std::size_t>(i)], in.Subtitle == i + 1});
    const int audio = std::clamp(title->AudioCount, 0, static_cast<int>(title->AudioNames.size()));
    // Audio positions start at zero, unlike subtitles: AudioTrack 0 checks the first audio name.
    for (int i = 0; i < audio; ++i)
        state.audio.push_back({title->AudioNames[static_cast<std::size_t>(i)], in.AudioTrack == i});
}

// The output file as one path for comparing: absolute, with links, "." and
// ".." resolved as far as the folders exist.
std::string ResolvedOutput(const std::string& file)
{
    // An empty name stays empty, and the callers treat "" as no file: FreeName keeps it as it is
    // and PlanBatch never pairs it with another row.
    if (file.empty())
        return {};
    std::error_code ec;
    // When the path cannot be made absolute, the text as given is what gets compared.
    const fs::path absolute = fs::absolute(file, ec);
    if (ec)
        return file;
    // weakly_canonical resolves links only through the folders that exist and keeps the rest as
    // written. If it fails, a purely lexical cleanup of the absolute path is used instead, which
    // removes "." and ".." without following links.
    const fs::path resolved = fs::weakly_canonical(absolute, ec);
    return ec ? absolute.lexically_normal().string() : resolved.string();
}

// `path` with "_n" put before the extension of its file name.
std::string NumberedName(const std::string& path, int n)
{
    // Only a dot after the last slash marks an extension. For n = 2, "/out/VTS_01_0.mp4" becomes
    // "/out/VTS_01_0_2.mp4", and "/out/a.b/VTS" becomes "/out/a.b/VTS_2".
    const std::size_t slash = path.rfind('/');
    const std::size_t dot = path.rfind('.');
    const std::size_t cut = dot == std::string::npos || (slash != std::string::npos && dot < slash) ? path.size() : dot;
    return path.substr(0, cut) + "_" + std::to_string(n) + path.substr(cut);
}

// A name for `file` (of the row `index`) that `used` by the rows given does
// not hold: `file` itself when no earlier row writes it, else the first
// numbered name no row writes. `used`: the resolved name of each row ("" for
// none), the row's own included.
std::string FreeName(const std::string& file, int index, const std::vector<std::string>& used)
{
    const std::string resolved = ResolvedOutput(file);
    // Only rows before `index` can take the name away. Of two rows writing one file, the earlier
    // keeps it and the later is renumbered.
    if (resolved.empty() || std::find(used.begin(), used.begin() + index, resolved) == used.begin() + index)
        return file;
    // Candidates are checked against every other row, later ones too, but not against the row's
    // own entry. Because `used` is finite, some n is always free and the loop ends.
    for (int n = 2;; ++n) {
        const std::string candidate = NumberedName(file, n);
        const std::string name = ResolvedOutput(candidate);
        bool taken = false;
        for (std::size_t i = 0; i < used.size() && !taken; ++i)
            taken = static_cast<int>(i) != index && used[i] == name;
        if (!taken)
            return candidate;
    }
}

}  // namespace

JobList::~JobList() { Clear(); }

int JobList::Add(std::unique_ptr<VobInfo> job)
{
    // The new row is last, so every other row counts as earlier when its name is settled.
    rows_.push_back(JobRow{std::move(job), true, false});
    GiveFreeOutputName(size() - 1);
    return size() - 1;
}

bool JobList::GiveFreeOutputName(int index)
{
    // job() uses at(), so an index out of range throws. A row without a job is left alone and
    // reports no change.
    VobInfo* j = job(index);
    if (!j)
        return false;
    bool changed = false;
    // The converted file and the built-in writers' first file, each against the same kind of every other row.
    const auto settle = [&](auto field) {
        std::vector<std::string> used;
        for (const JobRow& r : rows_)
            used.push_back(r.job ? ResolvedOutput(field(*r.job)) : std::string());
        const std::string name = FreeName(field(*j), index, used);
        if (name != field(*j)) {
            field(*j) = name;
            changed = true;
        }
    };
    // output_file is compared only with other rows' output_file, and LastOutput only with other
    // rows' LastOutput, never one kind against the other.
    settle([](VobInfo& v) -> std::string& { return v.opt_block.output_file; });
    settle([](VobInfo& v) -> std::string& { return v.output_settings.LastOutput; });
    return changed;
}

std::vector<int> JobList::GiveFreeOutputNames()
{
    std::vector<int> changed;
    // List order matters. A name changed for an earlier row is already stored when later rows
    // build their `used` lists, so a later row moves away from it.
    for (int i = 0; i < size(); ++i)
        if (GiveFreeOutputName(i))
            changed.push_back(i);
    return changed;
}

void JobList::SetSelected(int index, bool selected) { row(index).selected = selected; }

// An index of -1, or any index out of range, matches no row and so clears every selection.
void JobList::SelectOnly(int index)
{
    for (int i = 0; i < size(); ++i)
        rows_[static_cast<std::size_t>(i)].selected = i == index;
}

void JobList::SetChecked(int index, bool checked) { row(index).checked = checked; }

std::vector<int> JobList::CollectSelectedItems() const
{
    std::vector<int> selected;
    for (int i = 0; i < size(); ++i)
        if (rows_[static_cast<std::size_t>(i)].selected)
            selected.push_back(i);
    return selected;
}

// The first selected row in list order, whichever row was selected last.
int JobList::SelectedRow() const
{
    for (int i = 0; i < size(); ++i)
        if (rows_[static_cast<std::size_t>(i)].selected)
            return i;
    return -1;
}

VobInfo* JobList::SelectedJob()
{
    const int index = SelectedRow();
    return index < 0 ? nullptr : job(index);
}

void JobList::DeleteSelected()
{
    // Each job is moved out to ReleaseJob first, leaving a null pointer that erase_if then removes
    // with its row. Rows after a removed row shift down, so earlier indices go stale.
    for (JobRow& r : rows_)
        if (r.selected)
            ReleaseJob(std::move(r.job));
    std::erase_if(rows_, [](const JobRow& r) { return r.selected; });
}

void JobList::Clear()
{
    // The destructor also runs this, so every job still held is handed to ReleaseJob.
    for (JobRow& r : rows_)
        ReleaseJob(std::move(r.job));
    rows_.clear();
}

JobMenuState JobList::VobPopupMenuPopup()
{
    JobMenuState state;
    const std::vector<int> selected = CollectSelectedItems();
    // With nothing selected, or a first selected row without a job, every entry stays disabled and
    // every mark stays -1.
    VobInfo* job = SelectedJob();
    if (!job)
        return state;
    state.job_entries = true;
    // With several rows selected, the track menus stay off and their entry lists stay empty.
    state.track_menus = selected.size() == 1;
    if (state.track_menus)
        BuildTrackMenus(*job, state);

    // The repair writes into the stored job, so opening the menu alone changes its settings. For
    // example, a FrameRate of 9 is saved as 2.
    Repair(job->output_settings.MpegStream, kMpegStreamVcd, kMpegStreamAvi, kMpegStreamVcd);
    Repair(job->input_settings.FrameRate, 0, 4, 2);
    // Split mode 6 (by chapters, set in the settings) is kept: the conversion
    // window writes it with the built-in writers, and selecting the row must
    // not turn it into a size split.
    if (job->output_settings.SplitMode != kSplitByCells)
        Repair(job->output_settings.SplitMode, kSplitNone, kSplitDataCd80, kSplitDataCd74);
    // Ratio 4 (the crop rectangle, set in the output settings) is kept the
    // same way: the ratio menu has no entry for it and marks none.
    if (job->output_settings.Ratio != kRatioCrop)
        Repair(job->output_settings.Ratio, kRatioLetterbox, kRatioFull, kRatioLetterbox);

    // The marks are read after the repairs, so each lies in its menu's range or is one of the kept
    // values 6 or 4.
    state.profile_mark = ProfileIndex(job->opt_block.profile_name);
    state.frame_rate_mark = job->input_settings.FrameRate;
    state.split_mode_mark = job->output_settings.SplitMode;
    state.ratio_mark = job->output_settings.Ratio;
    return state;
}

std::vector<int> JobList::ApplyProfileToSelected(const OutputProfile& profile)
{
    std::vector<int> changed;
    // Selected rows without a job are not listed as changed.
    for (int index : CollectSelectedItems()) {
        if (VobInfo* j = job(index)) {
            RunProfileApply(profile, &j->opt_block);
            changed.push_back(index);
        }
    }
    return changed;
}

bool JobList::SetAudioTrack(int position)
{
    VobInfo* j = SelectedJob();
    const TitleInfo* title = j ? SelectedTitle(*j) : nullptr;
    // Valid positions are 0 to AudioCount - 1, checked against AudioCount rather than the number
    // of names. For example, AudioCount 2 accepts 0 and 1 only.
    if (!title || position < 0 || position >= title->AudioCount)
        return false;
    j->input_settings.AudioTrack = position;
    return true;
}

bool JobList::SetSubtitle(int position)
{
    VobInfo* j = SelectedJob();
    const TitleInfo* title = j ? SelectedTitle(*j) : nullptr;
    // Valid positions are 0 to SubpictureCount, with 0 meaning no subtitle. For example, 3 streams
    // accept 0 to 3.
    if (!title || position < 0 || position >= title->SubpictureCount + 1)
        return false;
    j->input_settings.Subtitle = position;
    return true;
}

std::vector<int> JobList::SetOutputFile(const std::string& path)
{
    VobInfo* j = SelectedJob();
    if (!j)
        return {};
    // No free name is sought here. A clash with another row is settled by GiveFreeOutputNames.
    j->output_settings.LastOutput = path;
    j->opt_block.output_file = path;
    return {SelectedRow()};
}

std::vector<int> JobList::CopyPropertiesFromFirst()
{
    const std::vector<int> selected = CollectSelectedItems();
    // The first selected row is the source. If it has no job, nothing is copied, even when other
    // selected rows have jobs.
    if (selected.empty() || !job(selected.front()))
        return {};
    const VobInfo& first = *job(selected.front());
    // The loop starts at 1 to skip the source. Rows without a job are passed over, yet all
    // selected rows are returned.
    for (std::size_t i = 1; i < selected.size(); ++i)
        if (VobInfo* other = job(selected[i]))
            CopyJobOptions(*other, first);
    return selected;
}

std::vector<int> JobList::CopyFocusedSetting(FocusControl focus)
{
    const std::vector<int> selected = CollectSelectedItems();
    if (selected.empty() || !job(selected.front()))
        return {};
    const OPT_BLOCK& first = job(selected.front())->opt_block;
    for (std::size_t i = 1; i < selected.size(); ++i) {
        VobInfo* other = job(selected[i]);
        if (!other)
            continue;
        OPT_BLOCK& opt = other->opt_block;
        // kNone copies nothing but still returns the selected rows as changed.
        switch (focus) {
        case FocusControl::kFrameSize:
            opt.frame_width = first.frame_width;
            opt.frame_height = first.frame_height;
            break;
        case FocusControl::kFrameRate:
            opt.frame_rate = first.frame_rate;
            opt.frame_rate_base = first.frame_rate_base;
            break;
        case FocusControl::kSampleRate:
            opt.audio_sample_rate = first.audio_sample_rate;
            break;
        case FocusControl::kNone:
            break;
        }
    }
    return selected;
}

BatchPlan JobList::PlanBatch() const
{
    BatchPlan plan;
    std::vector<std::string> outputs;  // resolved output of each planned row
    for (int i = 0; i < size(); ++i) {
        const JobRow& r = rows_[static_cast<std::size_t>(i)];
        // Unchecked rows and rows without a job are neither planned nor reported as skipped.
        if (!r.checked || !r.job)
            continue;
        const std::string output = ResolvedOutput(r.job->opt_block.output_file);
        // Empty outputs never match, so any number of jobs without an output file are all planned.
        const auto same = output.empty() ? outputs.end() : std::find(outputs.begin(), outputs.end(), output);
        if (same != outputs.end()) {
            // `outputs` and plan.rows grow together, so a position in one is the same position in
            // the other. For example, if rows 0 and 2 write one file, row 0 is planned and row 2
            // is skipped with earlier_row 0.
            const int earlier = plan.rows[static_cast<std::size_t>(same - outputs.begin())];
            plan.skipped.push_back({i, earlier,
                                    "\"" + RowName(i) + "\" is not converted: its output file " + output +
                                        " is the output file of \"" + RowName(earlier) + "\" too."});
            continue;
        }
        plan.rows.push_back(i);
        outputs.push_back(output);
    }
    return plan;
}

BatchReport JobList::ReportBatch(const BatchPlan& plan, const std::vector<BatchJobResult>& results) const
{
    BatchReport report;
    bool stopped = false;
    std::string failures;
    for (const BatchJobResult& r : results) {
        // A single stopped result marks the whole batch as stopped. A failure without text is
        // listed as "conversion failed".
        stopped = stopped || r.stopped;
        if (r.failed)
            failures += "\n" + RowName(r.row) + ": " + (r.error_text.empty() ? "conversion failed" : r.error_text);
    }
    // Skipped jobs are listed after the failed ones.
    for (const SkippedJob& s : plan.skipped)
        failures += "\n" + s.message;

    // Any failure or skip gives the warning, prefixed by the stop notice when stopped. A stop
    // alone, or an empty batch, gives no box.
    if (!failures.empty()) {
        report.show = true;
        report.caption = "WARNING";
        report.text =
            std::string(stopped ? "Converting was stopped. " : "") + "These jobs were not converted:" + failures;
    } else if (!stopped && !results.empty()) {
        report.show = true;
        report.success = true;
        report.caption = "Information";
        report.text = "Converting Done!";
    }
    return report;
}

std::string JobList::OutputFolderOf(const VobInfo& job)
{
    const std::string& file = job.opt_block.output_file;
    if (file.empty())
        return {};
    // For example, "/a/b.mpg" gives "/a", "/b.mpg" gives "/", and "b.mpg" gives ".".
    const std::size_t slash = file.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : file.substr(0, slash);
}

std::string JobList::RowName(int index) const
{
    const JobRow& r = row(index);
    // A row without a job has an empty name.
    return r.job ? ItemCaption(*r.job).caption : std::string();
}

std::vector<BatchJobResult> RunBatch(const BatchPlan& plan, const std::function<BatchJobResult(int row)>& convert)
{
    std::vector<BatchJobResult> results;
    for (int index : plan.rows) {
        // `row` is set here whatever convert returns. A stopped result is stored before the loop
        // breaks, so it appears in the report.
        BatchJobResult result = convert(index);
        result.row = index;
        results.push_back(result);
        if (result.stopped)
            break;
    }
    return results;
}
