// The clip-and-convert window TPivrocastForm: the preview of the job's title,
// the track bar and the clip-mark panel, navigation, the clip list with its
// check marks, Convert/Stop and "Save Clips & Convert Later". The clip list,
// the enable rules and the loading live in ClipWindowModel (app/core); the
// run is the ConversionWorker's, and this class serves the worker's messages
// on the window thread.
#pragma once

#include <QDialog>

#include <memory>
#include <string>

#include "app/core/clip_model.h"
#include "app/core/engine_frame_source.h"
#include "app/core/preview_render.h"
#include "app/gui/conversion_window/conversion_seams.h"
#include "app/gui/conversion_window/conversion_worker.h"
#include "app/gui/host_qt.h"

class QPainter;
namespace Ui {
// The form of the clip-and-convert window; the class keeps the form's own name.
class TPivrocastForm;
}  // namespace Ui

class TPivrocastForm : public QDialog, private ConversionWindowView {
    Q_OBJECT

public:
    // FormCreate: the window's copies of the job's settings; the source is
    // loaded once the window shows (UM_LOAD), and converted at once in batch
    // mode (autoConvert).
    TPivrocastForm(QWidget* owner, VobInfo& job, bool autoConvert, CodecLogList& codecLog,
                   ConversionWindowSeams* seams = nullptr);
    // FormDestroy: the clip list goes back into the job.
    ~TPivrocastForm() override;

    const ClipWindowModel& Model() const { return model_; }
    // True from Convert until the run's thread has been joined: the run
    // belongs to the window until then, though its end may have been served.
    bool Converting() const { return model_.state.run_active || worker_.Running(); }
    // How the last run ended, for the main window.
    ConversionOutcome Outcome() const;
    const ConversionRunResult& LastRun() const { return last_run_; }
    // The preview size: VideoShow's size, each rounded down to a multiple of 16.
    int PreviewWidth() const { return preview_width_; }
    int PreviewHeight() const { return preview_height_; }

signals:
    // Emitted on the window thread while the worker waits: after the source
    // loaded, after a preview picture was drawn, after each progress step and
    // when the run's end was served.
    void SourceLoaded(bool opened);
    void PreviewShown();
    void ProgressShown(int framesDone);
    void RunFinished();

public slots:
    void LoadSourceAndClips();
    void TrackBar1Change(int position);
    void JumpToBtnClick();
    void PrevBtnClick();
    void NextBtnClick();
    void CreateClipBtnClick();
    void ClipListBoxListBoxClick();
    void ClipListBoxListBoxDblClick();
    void ClipListBoxClickCheck();
    void DelClipBtnClick();
    void MainHideCheckBoxClick(bool checked);
    void OutputSetting1Click();
    void Open1Click();
    void ConvertBtnClick();
    void SaveClipsBtnClick();

protected:
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

private:
    // The worker's messages, on the window thread.
    void ShowPreview(const PreviewPlanes& planes, const std::string& text) override;
    void SetProgress(int framesDone, int trackPosition) override;
    void SetProgressMax(int totalFrames) override;
    void SetConvertState(int state, const std::string& text) override;
    int ShowMessage(const std::string& text, const std::string& caption) override;
    bool StopRequested() override;  // any thread: the atomic stop byte
    void RunEnded(const ConversionRunResult& result) override;

    void ConnectControls();
    void ApplyControls();
    void RefreshClipList();
    void ShowClipCaption();
    int SelectedRow() const;
    void SetJumpTime(double seconds);
    void SeekToSeconds(double seconds);
    void StartRun();
    ConversionRunSetup RunSetup();
    void FinishRun(bool close);
    void RestoreBoxHook();
    void WaitForRun();
    int Box(const ClipMessage& message);
    int WorkerMessageBox(const char* text, const char* caption, unsigned flags);

    void VideoShowPaint(QPainter& painter);
    void GaugePaintBoxPaint(QPainter& painter);
    PaintInputs PreviewInputs(SourcePicture* current);

    std::unique_ptr<Ui::TPivrocastForm> ui_;
    VobInfo& job_;
    CodecLogList& codec_log_;
    ConversionWindowSeams default_seams_;
    ConversionWindowSeams* seams_;
    ClipWindowModel model_;
    PreviewPainter painter_;
    PreviewScene scene_;
    int preview_width_ = 0, preview_height_ = 0;
    EngineStreamMode stream_mode_ = EngineStreamMode::kVideoAndAudio;  // the engine's, read while no run goes
    bool setting_jump_ = false;                                        // TrackBar1 moved by the window itself
    bool loaded_ = false;
    std::unique_ptr<QtGauge> gauge_;
    std::unique_ptr<QtLabel> label_;
    EngineFrameSource frames_;
    WorkerChannel channel_;
    ConversionWorker worker_;
    ConversionRunResult last_run_;
    bool ran_ = false;
    bool load_failed_ = false;
    std::string refusal_;  // why a batch did not start
    CodecLogList* saved_log_target_ = nullptr;
    MessageBoxHookFn saved_box_hook_;
    bool box_hook_set_ = false;  // the worker's box hook is installed
};
