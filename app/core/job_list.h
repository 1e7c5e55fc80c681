// The job list without widgets: one row per job, in list order, each with its
// check mark and selection; the rules by which the list's menus enable their
// entries and set their marks; and the actions of those menus on the selected
// or checked rows. The main window mirrors this list in its widgets.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/core/job.h"

struct OutputProfile;

struct JobRow {
    std::unique_ptr<VobInfo> job;  // null: a row without a job
    bool checked = true;
    bool selected = false;
};

// Which setting of the options wizard a menu entry opens it on.
enum class FocusControl { kNone, kFrameSize, kFrameRate, kSampleRate };

// One entry of an audio or subtitle menu.
struct TrackEntry {
    std::string caption;  // also the entry's hint
    bool checked = false;
};

// What the job list's menus show for the current selection.
struct JobMenuState {
    // Entries that act on the selected rows (delete, output file name, profile,
    // properties, frame size/rate/sample rate, go to folder, clip, hidden submenus).
    bool job_entries = false;
    // The audio and subtitle submenus: only with exactly one row selected.
    bool track_menus = false;
    std::vector<TrackEntry> audio;      // one per audio stream of the chosen title
    std::vector<TrackEntry> subtitles;  // "None", then one per subpicture stream
    int profile_mark = -1;              // index into OutputProfileTable of the checked profile, -1 none
    int frame_rate_mark = -1;           // radio marks of the hidden submenus, -1 none
    int split_mode_mark = -1;
    int ratio_mark = -1;
};

// A checked job that a batch leaves out because an earlier checked job writes
// the same output file.
struct SkippedJob {
    int row = 0;
    int earlier_row = 0;
    std::string message;  // names both jobs and the file
};

struct BatchPlan {
    std::vector<int> rows;  // checked rows with a job, in list order, to convert
    std::vector<SkippedJob> skipped;
};

// How one job of a batch ended.
struct BatchJobResult {
    int row = 0;
    bool stopped = false;  // the user stopped it
    bool failed = false;
    std::string error_text;  // why it failed
};

// The box that ends a batch; no box when `show` is false.
struct BatchReport {
    bool show = false;
    bool success = false;  // every job was converted
    std::string text;
    std::string caption;
};

class JobList {
public:
    JobList() = default;
    JobList(const JobList&) = delete;
    JobList& operator=(const JobList&) = delete;
    ~JobList();

    int size() const { return static_cast<int>(rows_.size()); }
    JobRow& row(int index) { return rows_.at(static_cast<std::size_t>(index)); }
    const JobRow& row(int index) const { return rows_.at(static_cast<std::size_t>(index)); }
    VobInfo* job(int index) { return rows_.at(static_cast<std::size_t>(index)).job.get(); }

    // Appends a checked, unselected row; returns its index. A job whose output
    // an earlier row writes already gets a free name (GiveFreeOutputName).
    int Add(std::unique_ptr<VobInfo> job);
    void SetSelected(int index, bool selected);
    void SelectOnly(int index);  // -1 clears the selection
    void SetChecked(int index, bool checked);

    // The selected rows in list order.
    std::vector<int> CollectSelectedItems() const;
    // The first selected row, or -1.
    int SelectedRow() const;
    // The job of the first selected row, or null.
    VobInfo* SelectedJob();

    // Releases the jobs of the selected rows and removes the rows.
    void DeleteSelected();
    // Releases every job and removes every row.
    void Clear();

    // Enables and marks of the menus for the selection. Puts out-of-range
    // values of the selected job back into range (MpegStream 0, FrameRate 2,
    // SplitMode 3, Ratio 0) as the menus that show them do; SplitMode 6 and
    // Ratio 4, which the settings set and no menu shows, are kept.
    JobMenuState VobPopupMenuPopup();

    // Menu actions. Each returns the rows whose texts changed.
    std::vector<int> ApplyProfileToSelected(const OutputProfile& profile);
    // Audio track / subtitle of the selected job when the chosen title has that
    // entry (subtitle position 0 = none, n = subpicture stream n - 1).
    bool SetAudioTrack(int position);
    bool SetSubtitle(int position);
    // The selected job's output file (LastOutput and output_file).
    std::vector<int> SetOutputFile(const std::string& path);
    // After the wizard accepted the first selected job: every other selected
    // job gets its options (keeping its own output and source file, output
    // name made again for the profile), or only the one setting `focus` names.
    std::vector<int> CopyPropertiesFromFirst();
    std::vector<int> CopyFocusedSetting(FocusControl focus);

    // Two rows never write one file: when an earlier row writes the file the
    // row's job writes (its output file, or the first file of the built-in
    // writers, LastOutput; compared as resolved paths), the job gets the
    // first free name "_2", "_3" ... before the extension (VTS_01_0_2.mp4)
    // that no other row uses. True when a name changed.
    bool GiveFreeOutputName(int index);
    // The same for every row in list order, before a conversion (names may
    // have been made equal since the rows were added); the rows whose names
    // changed.
    std::vector<int> GiveFreeOutputNames();

    // The checked jobs to convert, leaving out any whose output file equals an
    // earlier one's (compared as resolved paths).
    BatchPlan PlanBatch() const;
    // The closing box of a batch: "Converting Done!" only when every planned
    // job converted, else the jobs that failed or were skipped with their
    // reasons; nothing after a stop without failures.
    BatchReport ReportBatch(const BatchPlan& plan, const std::vector<BatchJobResult>& results) const;

    // The folder to open for a job's output: the text before the output file's
    // last "/", "/" for a file in the root, "." without any "/"; "" when the
    // job has no output file.
    static std::string OutputFolderOf(const VobInfo& job);
    // The name of a row's source as the row shows it.
    std::string RowName(int index) const;

private:
    std::vector<JobRow> rows_;
};

// Converts the planned rows in list order through `convert`; a job the user
// stopped ends the batch (later rows are not converted).
std::vector<BatchJobResult> RunBatch(const BatchPlan& plan, const std::function<BatchJobResult(int row)>& convert);
