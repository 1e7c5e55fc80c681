// The clip-and-convert window without its widgets: the clip list and its
// rows, the checks of clip creation and deletion, merging the checked clips
// into the ranges a conversion runs, the seconds-to-sector search, the enable
// rules of the window's controls, the Convert button's decision, and loading a
// job's source into the engine with the clip list it starts from.
//
//   clip_list.cpp    rows, times, merging, the title's chapters and cells
//   clip_window.cpp  the window's state rules and the engine-facing loading
//
// Texts in double quotes are the program's own and reach the user unchanged.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/core/job.h"
#include "app/core/preview_render.h"
#include "app/core/transcode_job.h"
#include "engine/engine.h"

// A message box the window shows for the model: text, caption and the box
// flags (host MB_* values).
struct ClipMessage {
    std::string text;
    std::string caption;
    unsigned flags = MB_OK;
};

// "%02d:%02d:%02d" of whole hours, minutes and seconds.
std::string FormatHms(int64_t seconds);
// A time edit's text "h:mm:ss" (the mask's blanks count as 0) in seconds:
// hours x 3600 + minutes x 60 + seconds; -1 for text of another form.
int64_t ParseHms(const std::string& text);

// Sum of the playback seconds of the title's cells of that program (chapter).
double ChapterSeconds(const TitleInfo& title, int program);
// First sector of the title's first cell of that program; -1 when none.
int64_t CellToChapter(const TitleInfo& title, int program);
// The sector where decoding starts to show x seconds from the start of the
// title (TitleSecondsToSector: by the source's clocks); the title's end itself
// is the last cell's last sector. -1 when the engine is not usable or x lies
// beyond the title.
int64_t SecondsToSector(const TitleInfo& title, bool engineUsable, double x);

// The clip list a title starts with: row 0 "Convert All" (checked, the whole
// title), then one row per cell "Chapter #%d " numbered from 0, each ending
// on its last whole second.
ClipList BuildClipList(const TitleInfo& title, bool engineUsable);

// MergeClipRanges: the checked rows merged where they overlap (the seconds
// inclusive), in time order whatever the order of the list, each range's
// sectors sought again.
ClipList MergeClipRanges(const ClipList& clips, const TitleInfo& title, bool engineUsable);
// The checked rows merged as MergeClipRanges merges them, as the encode job
// converts them. A chapter row (from a cell's first sector to a cell's last)
// converts exactly its cells, sought at its own first sector, so that the
// chapter's pictures are converted and the last chapter reaches the title's
// end; any other row converts from its start second up to the end of its end
// second, never past the title. Each range runs from its earliest start to
// its latest end; ranges that start at no sector of the title are left out.
std::vector<ClipRange> JobRanges(const ClipList& clips, const TitleInfo& title, bool engineUsable);

// CreateClipBtnClick's checks over the start and end time in seconds: an end
// before the start, an end beyond the title, or a start or end at no sector
// is refused with its box; otherwise the row (unchecked, captioned
// "hh:mm:ss - hh:mm:ss") is appended. An end equal to the start is accepted.
std::optional<ClipMessage> CreateClip(ClipList& clips, const TitleInfo& title, double titleSeconds, int64_t start,
                                      int64_t end);
// DelClipBtnClick: row 0 ("Convert All") is refused with its box; a row
// outside the list changes nothing. True when a row was removed.
bool DeleteClip(ClipList& clips, int row, std::optional<ClipMessage>* refusal);
// The status text of the selected row (-1: none selected, empty text).
std::string ClipCaptionText(const ClipList& clips, int row);
// The clip-mark panel: one rectangle per checked row whose start lies before
// its end, in a width x height panel, filled with kClipMarkColour.
std::vector<PreviewRect> ClipMarks(const ClipList& clips, double titleSeconds, int width, int height);
constexpr uint32_t kClipMarkColour = 0xFF8080FFu;  // 0xAARRGGBB: red 128, green 128, blue 255

// The track bar runs 0..500 over the title.
constexpr int kTrackBarRange = 500;
double TrackSeconds(int position, double titleSeconds);
int TrackPosition(double seconds, double titleSeconds);

// Split mode 6 (by cells): the segments a run writes, each a list of programs.
// With SplitCells empty every chapter of the title is one segment; otherwise
// SplitCells holds SplitCellCount blocks of a count and up to 101 programs.
std::vector<std::vector<int>> CellSegments(const OutputSettings& output, const TitleInfo& title);
// The file of a segment: LastOutput for the first, then the extension of the
// file name (not of a folder) replaced by "_%02d.mpg" or "_%02d.avi" with the
// segment's number from 1.
std::string SegmentFileName(const std::string& lastOutput, int segment, bool avi);

// The enable state of the window's controls. `navigation` covers PrevBtn,
// NextBtn, BeginOfBtn, EndOfBtn, JumpToBtn, CreateClipBtn, DelClipBtn,
// JumpToTimeEdit, TrackBar1, StartTimeEdit, EndTimeEdit, ClipListBox and
// SaveClipsBtn; `convert` is ConvertBtn, which is the Stop button while
// converting.
struct ClipControls {
    bool navigation = false;
    bool convert = false;
    bool operator==(const ClipControls&) const = default;
};

// The window's own state, owned by the window thread. A run is active from
// the moment Convert starts it until its end is reported, so a second Convert
// in between only stops it (the window keeps the run until its thread is
// joined, and starts none before).
struct ClipWindowState {
    int engine_state = 0;       // EngineState: non-zero while the engine is usable
    bool converting = false;    // Converting
    bool run_active = false;    // a worker run is owned by the window
    bool auto_convert = false;  // AutoConvert: batch mode
    bool live_preview = false;  // LivePreview
    uint32_t seek_sector = 0;   // SeekSector
    ClipControls controls;
    bool repaint_marks = false;  // the clip-mark panel wants a repaint
    // UserStop: written by the window thread, read by the worker.
    std::atomic<bool> user_stop{false};
};

// SetEngineState: nothing when the value is the current one; else the
// controls follow it (navigation with a usable engine and no conversion,
// Convert also while converting) and the marks are repainted when enabled.
void SetEngineState(ClipWindowState& state, int value);
// SetConvertingControls: nothing when unchanged; else the controls are
// enabled exactly when not converting, Convert always.
void SetConvertingControls(ClipWindowState& state, bool on);

// What the Convert button does now.
enum class ConvertAction {
    kNothing,             // no usable engine
    kStop,                // a run is going: stop it
    kAskConvertAll,       // nothing checked: ask (ConvertAllQuery); OK checks row 0, then ask again
    kRefuseSplitTwoPass,  // size splitting with two-pass AVI: SplitTwoPassRefusal()
    kStart,               // start a run (BeginRun)
};
ConvertAction ConvertBtnAction(const ClipWindowState& state, const OutputSettings& output, const ClipList& clips);
ClipMessage ConvertAllQuery();
ClipMessage SplitTwoPassRefusal();
// The run starts: owned by the window, the stop request cleared.
void BeginRun(ClipWindowState& state);
// Stop: the window's stop and the engine's stop flags (the job still writes
// its trailer).
void StopRun(ClipWindowState& state);
// The run's end was reported: the controls come back and the engine's stop
// flags are cleared (a Stop ends only its run); true when the window closes
// itself (batch mode, not stopped by the user).
bool EndRun(ClipWindowState& state);

// Where the window's job comes from.
struct ClipJobSource {
    int source_kind = 0;  // 0: a DVD title (source_path is its IFO file), 1: a stream file
    std::string source_path;
    const ClipList* saved_clips = nullptr;  // the list the job kept from an earlier visit
};

// The model of one conversion window: its copies of the job's settings, the
// current title, the clip list and the state; loading talks to the engine.
class ClipWindowModel {
public:
    ClipWindowModel(const InputSettings& input, const OutputSettings& output);

    // LoadSourceAndClips: the source opened on the engine (the scan's progress
    // on gauge and label when given), CheckVobSet, then the clip list: the
    // job's saved list, or the title's. False when the source does not open
    // (the window stays without a source).
    bool LoadSourceAndClips(const ClipJobSource& job, HostGauge* gauge = nullptr, HostLabel* label = nullptr);
    // CheckVobSet: opens the engine on the window's settings with the given
    // files (mode 1) or the title set's VOB files (mode 0). False when no VOB
    // file is found or the engine does not open.
    bool CheckVobSet(int mode, const std::vector<std::string>& files);

    // Open1Click: another stream file scanned and opened in place of the
    // source (the clip list is kept). False when it does not scan.
    bool OpenOtherFile(const std::string& path);

    // SecondsToSector of the current title, kept as SeekSector.
    int64_t SecondsToSector(double x);
    // SeekToSeconds: the engine sought so that the picture shown at x seconds
    // comes next (the preview shows it); false (no seek) when x lies at no
    // sector.
    bool SeekToSeconds(double x);

    std::optional<ClipMessage> CreateClip(int64_t start, int64_t end);
    ClipList MergedRanges() const;
    std::vector<ClipRange> JobRanges() const;
    bool EngineUsable() const { return state.engine_state != 0; }

    InputSettings input;    // InputCopy
    OutputSettings output;  // OutputCopy
    TitleInfo title;        // the title the engine has open
    ClipList clips;
    ClipWindowState state;
    std::string total_time_text;  // TotalTimeLabel: "/ hh:mm:ss"

private:
    bool ScanStreamFile(const std::string& path);
};
