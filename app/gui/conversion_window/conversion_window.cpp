// The clip-and-convert window (see conversion_window.h).
#include "app/gui/conversion_window/conversion_window.h"

#include <QCloseEvent>
#include <QEventLoop>
#include <QListWidget>
#include <QPainter>
#include <QSignalBlocker>
#include <QTimer>

#include "ui_conversion_window.h"

extern "C" {
#include <libavutil/log.h>
}

namespace {

QString Text(const std::string& text) { return QString::fromUtf8(text.c_str()); }

QRect ToQRect(const PreviewRect& r) { return QRect(r.left, r.top, r.width(), r.height()); }

// The picture of an RGB32 image without a copy, valid while the image lives.
QImage WrapImage(const Rgb32Image& image)
{
    return QImage(reinterpret_cast<const uchar*>(image.pixels.data()), image.width, image.height, image.width * 4,
                  QImage::Format_RGB32);
}

// A box of the installed host services, not of the worker's hook.
int ServicesMessageBox(HostWindow owner, const char* text, const char* caption, unsigned flags)
{
    if (HostServices* services = HostContext().services)
        return services->MessageBox(owner, text, caption, flags);
    HostServices silent;
    return silent.MessageBox(owner, text, caption, flags);
}

}  // namespace

TPivrocastForm::TPivrocastForm(QWidget* owner, VobInfo& job, bool autoConvert, CodecLogList& codecLog,
                               ConversionWindowSeams* seams)
    : QDialog(owner),
      ui_(std::make_unique<Ui::TPivrocastForm>()),
      job_(job),
      codec_log_(codecLog),
      seams_(seams ? seams : &default_seams_),
      model_(job.input_settings, job.output_settings),
      channel_(this),
      worker_(channel_, *this)
{
    ui_->setupUi(this);
    setWindowTitle("Vantrelo");
    // Enter belongs to the time edits (JumpToTimeEdit jumps), not to a default button.
    for (QPushButton* button : findChildren<QPushButton*>())
        button->setAutoDefault(false);
    ui_->BeginOfBtn->setVisible(false);
    ui_->EndOfBtn->setVisible(false);
    ui_->ControlPanel->setEnabled(false);
    ui_->ClipListBox->setEnabled(false);
    ui_->TrackBar1->setEnabled(false);
    ui_->VideoShow->on_paint = [this](QPainter& p) { VideoShowPaint(p); };
    ui_->ClipMarkPanel->on_paint = [this](QPainter& p) { GaugePaintBoxPaint(p); };
    model_.state.auto_convert = autoConvert;
    gauge_ = std::make_unique<QtGauge>(ui_->MainGauge);
    label_ = std::make_unique<QtLabel>(ui_->CapacityText);
    // The codec log's lines go to the list the main window gave, while this window lives.
    saved_log_target_ = CodecLogTarget();
    SetCodecLogTarget(&codec_log_);
    InitBSplineTable();
    ConnectControls();
    // UM_LOAD: the source loads once the window is shown.
    QTimer::singleShot(0, this, &TPivrocastForm::LoadSourceAndClips);
}

TPivrocastForm::~TPivrocastForm()
{
    WaitForRun();
    // A run whose end was served and whose thread was not yet joined.
    worker_.Join();
    RestoreBoxHook();
    SetCodecLogTarget(saved_log_target_);
    // FormDestroy: the clip list goes back into the job (not the empty list
    // of a window whose source did not load).
    if (!model_.clips.empty())
        job_.saved_clips = std::make_unique<ClipList>(model_.clips);
    if (ui_->MainHideCheckBox->isChecked() && parentWidget())
        parentWidget()->show();
    HostRegisterProgress(nullptr, nullptr);
}

void TPivrocastForm::ConnectControls()
{
    connect(ui_->TrackBar1, &QSlider::valueChanged, this, &TPivrocastForm::TrackBar1Change);
    connect(ui_->JumpToBtn, &QPushButton::clicked, this, &TPivrocastForm::JumpToBtnClick);
    connect(ui_->JumpToTimeEdit, &QLineEdit::returnPressed, this, &TPivrocastForm::JumpToBtnClick);
    connect(ui_->PrevBtn, &QPushButton::clicked, this, &TPivrocastForm::PrevBtnClick);
    connect(ui_->NextBtn, &QPushButton::clicked, this, &TPivrocastForm::NextBtnClick);
    connect(ui_->CreateClipBtn, &QPushButton::clicked, this, &TPivrocastForm::CreateClipBtnClick);
    connect(ui_->DelClipBtn, &QPushButton::clicked, this, &TPivrocastForm::DelClipBtnClick);
    connect(ui_->ClipListBox, &QListWidget::currentRowChanged, this, &TPivrocastForm::ClipListBoxListBoxClick);
    connect(ui_->ClipListBox, &QListWidget::itemDoubleClicked, this, &TPivrocastForm::ClipListBoxListBoxDblClick);
    connect(ui_->ClipListBox, &QListWidget::itemChanged, this, &TPivrocastForm::ClipListBoxClickCheck);
    connect(ui_->MainHideCheckBox, &QCheckBox::toggled, this, &TPivrocastForm::MainHideCheckBoxClick);
    connect(ui_->ConvertBtn, &QPushButton::clicked, this, &TPivrocastForm::ConvertBtnClick);
    connect(ui_->SaveClipsBtn, &QPushButton::clicked, this, &TPivrocastForm::SaveClipsBtnClick);
    connect(ui_->Open1, &QAction::triggered, this, &TPivrocastForm::Open1Click);
    connect(ui_->OutputSetting1, &QAction::triggered, this, &TPivrocastForm::OutputSetting1Click);
    connect(ui_->BeginOfBtn, &QPushButton::clicked, ui_->ClipMarkPanel, qOverload<>(&QWidget::update));
    connect(ui_->EndOfBtn, &QPushButton::clicked, ui_->ClipMarkPanel, qOverload<>(&QWidget::update));
}

ConversionOutcome TPivrocastForm::Outcome() const
{
    ConversionOutcome outcome;
    outcome.stopped = model_.state.user_stop.load();
    if (load_failed_) {
        outcome.failed = true;
        outcome.error_text = "the source could not be opened";
    } else if (!refusal_.empty()) {
        outcome.failed = true;
        outcome.error_text = refusal_;
    } else if (ran_) {
        outcome.failed = last_run_.failed;
        outcome.error_text = last_run_.text;
    } else {
        // Closed without converting.
        outcome.failed = model_.state.auto_convert;
        outcome.error_text = outcome.failed ? "not converted" : "";
    }
    return outcome;
}

// ---- loading -------------------------------------------------------------------

void TPivrocastForm::LoadSourceAndClips()
{
    // The preview size follows the area the window shows it in.
    preview_width_ = ui_->VideoShow->width() / 16 * 16;
    preview_height_ = ui_->VideoShow->height() / 16 * 16;
    ClipJobSource source;
    source.source_kind = static_cast<int>(job_.source_kind);
    source.source_path = job_.source_path;
    source.saved_clips = job_.saved_clips.get();
    const bool opened = model_.LoadSourceAndClips(source, gauge_.get(), label_.get());
    load_failed_ = !opened;
    if (opened) {
        stream_mode_ = EngineGetStreamMode();
        {
            const QSignalBlocker quiet(ui_->TrackBar1);
            ui_->TrackBar1->setRange(0, kTrackBarRange);
            ui_->TrackBar1->setValue(0);
        }
        RefreshClipList();
        ui_->ControlPanel->setEnabled(true);
        ui_->TotalTimeLabel->setText(Text(model_.total_time_text));
        loaded_ = true;
    }
    ApplyControls();
    ui_->VideoShow->update();
    emit SourceLoaded(opened);
    if (!model_.state.auto_convert)
        return;
    // Batch mode converts at once; a batch job that cannot start closes.
    if (opened)
        ConvertBtnClick();
    if (!Converting())
        QTimer::singleShot(0, this, [this] { done(QDialog::Rejected); });
}

void TPivrocastForm::Open1Click()
{
    if (Converting())
        return;
    const std::string path = seams_->ChooseSourceFile(this);
    if (path.empty())
        return;
    if (model_.OpenOtherFile(path)) {
        stream_mode_ = EngineGetStreamMode();
        const QSignalBlocker quiet(ui_->TrackBar1);
        ui_->TrackBar1->setRange(0, kTrackBarRange);
        ui_->TrackBar1->setValue(0);
        ui_->TotalTimeLabel->setText(Text(model_.total_time_text));
    }
    ApplyControls();
    ui_->VideoShow->update();
}

void TPivrocastForm::OutputSetting1Click()
{
    if (!Converting())
        seams_->RunOutputSetting(this, model_.output);
}

// ---- controls ------------------------------------------------------------------

// SetEngineState and SetConvertingControls decided the enables; the widgets follow.
void TPivrocastForm::ApplyControls()
{
    const ClipControls& c = model_.state.controls;
    for (QWidget* w : {static_cast<QWidget*>(ui_->PrevBtn), static_cast<QWidget*>(ui_->NextBtn),
                       static_cast<QWidget*>(ui_->BeginOfBtn), static_cast<QWidget*>(ui_->EndOfBtn),
                       static_cast<QWidget*>(ui_->JumpToBtn), static_cast<QWidget*>(ui_->CreateClipBtn),
                       static_cast<QWidget*>(ui_->JumpToTimeEdit), static_cast<QWidget*>(ui_->TrackBar1),
                       static_cast<QWidget*>(ui_->StartTimeEdit), static_cast<QWidget*>(ui_->EndTimeEdit),
                       static_cast<QWidget*>(ui_->ClipListBox), static_cast<QWidget*>(ui_->SaveClipsBtn)})
        w->setEnabled(c.navigation);
    ui_->DelClipBtn->setEnabled(c.navigation && SelectedRow() >= 0);
    ui_->ConvertBtn->setEnabled(c.convert);
    if (model_.state.repaint_marks) {
        model_.state.repaint_marks = false;
        ui_->ClipMarkPanel->update();
    }
}

void TPivrocastForm::RefreshClipList()
{
    const QSignalBlocker quiet(ui_->ClipListBox);
    const int selected = SelectedRow();
    ui_->ClipListBox->clear();
    for (const CLIP_INFO& clip : model_.clips) {
        auto* item = new QListWidgetItem(Text(clip.caption), ui_->ClipListBox);
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
        item->setCheckState(clip.checked ? Qt::Checked : Qt::Unchecked);
    }
    if (selected >= 0 && selected < ui_->ClipListBox->count())
        ui_->ClipListBox->setCurrentRow(selected);
    ui_->DelClipBtn->setEnabled(model_.state.controls.navigation && SelectedRow() >= 0);
    ui_->ClipMarkPanel->update();
}

// The row the list's cursor is on. A mouse click makes the row current before
// it selects it, and currentRowChanged comes in between: the current row is
// what the click chose.
int TPivrocastForm::SelectedRow() const { return ui_->ClipListBox->currentRow(); }

void TPivrocastForm::ShowClipCaption()
{
    ui_->TotalStatusPanel->setText(Text(ClipCaptionText(model_.clips, SelectedRow())));
}

int TPivrocastForm::Box(const ClipMessage& message)
{
    return HostMessageBox(this, message.text.c_str(), message.caption.c_str(), message.flags);
}

// ---- navigation ----------------------------------------------------------------

void TPivrocastForm::SeekToSeconds(double seconds)
{
    model_.SeekToSeconds(seconds);
    ui_->VideoShow->update();
}

void TPivrocastForm::SetJumpTime(double seconds)
{
    ui_->JumpToTimeEdit->setText(Text(FormatHms(static_cast<int64_t>(seconds))));
}

void TPivrocastForm::TrackBar1Change(int position)
{
    if (setting_jump_ || !model_.EngineUsable() || Converting())
        return;
    const double x = TrackSeconds(position, model_.title.TotalSeconds);
    SeekToSeconds(x);
    SetJumpTime(model_.EngineUsable() ? x : 0);
}

void TPivrocastForm::JumpToBtnClick()
{
    const int64_t s = ParseHms(ui_->JumpToTimeEdit->text().toStdString());
    if (s < 0 || s > model_.title.TotalSeconds || !model_.EngineUsable() || Converting())
        return;
    setting_jump_ = true;
    ui_->TrackBar1->setValue(TrackPosition(static_cast<double>(s), model_.title.TotalSeconds));
    setting_jump_ = false;
    SeekToSeconds(static_cast<double>(s));
}

void TPivrocastForm::PrevBtnClick()
{
    const int64_t s = ParseHms(ui_->JumpToTimeEdit->text().toStdString());
    if (!model_.EngineUsable() || s <= 0)
        return;
    SetJumpTime(static_cast<double>(s - 1));
    JumpToBtnClick();
}

void TPivrocastForm::NextBtnClick()
{
    const int64_t s = ParseHms(ui_->JumpToTimeEdit->text().toStdString());
    if (!model_.EngineUsable() || s < 0 || s >= model_.title.TotalSeconds)
        return;
    SetJumpTime(static_cast<double>(s + 1));
    JumpToBtnClick();
}

// ---- clips ---------------------------------------------------------------------

void TPivrocastForm::CreateClipBtnClick()
{
    if (!model_.EngineUsable())
        return;
    const int64_t start = ParseHms(ui_->StartTimeEdit->text().toStdString());
    const int64_t end = ParseHms(ui_->EndTimeEdit->text().toStdString());
    if (const std::optional<ClipMessage> refusal = model_.CreateClip(start, end)) {
        Box(*refusal);
        return;
    }
    RefreshClipList();
}

void TPivrocastForm::ClipListBoxListBoxClick()
{
    ui_->DelClipBtn->setEnabled(model_.state.controls.navigation && SelectedRow() >= 0);
    ShowClipCaption();
}

void TPivrocastForm::ClipListBoxListBoxDblClick()
{
    const int row = SelectedRow();
    if (!model_.EngineUsable() || row < 0 || row >= static_cast<int>(model_.clips.size()))
        return;
    SetJumpTime(model_.clips[static_cast<size_t>(row)].start_second);
    JumpToBtnClick();
}

void TPivrocastForm::ClipListBoxClickCheck()
{
    const int rows = std::min(ui_->ClipListBox->count(), static_cast<int>(model_.clips.size()));
    for (int i = 0; i < rows; ++i)
        model_.clips[static_cast<size_t>(i)].checked = ui_->ClipListBox->item(i)->checkState() == Qt::Checked;
    ui_->ClipMarkPanel->update();
}

void TPivrocastForm::DelClipBtnClick()
{
    const int row = SelectedRow();
    if (row < 0)
        return;
    std::optional<ClipMessage> refusal;
    if (!DeleteClip(model_.clips, row, &refusal)) {
        if (refusal)
            Box(*refusal);
        return;
    }
    {
        const QSignalBlocker quiet(ui_->ClipListBox);
        delete ui_->ClipListBox->takeItem(row);
        // The cursor and the highlight go to the row that took its place.
        ui_->ClipListBox->setCurrentRow(std::min(row, ui_->ClipListBox->count() - 1));
    }
    ui_->ClipMarkPanel->update();
    ClipListBoxListBoxClick();
}

void TPivrocastForm::MainHideCheckBoxClick(bool checked)
{
    QWidget* main = parentWidget();
    if (!main)
        return;
    if (checked) {
        main->hide();
        return;
    }
    main->show();
    raise();
    activateWindow();
}

void TPivrocastForm::SaveClipsBtnClick()
{
    // "Save Clips & Convert Later": the window closes and keeps the clips in the job.
    if (!Converting())
        accept();
}

// ---- closing -------------------------------------------------------------------

void TPivrocastForm::closeEvent(QCloseEvent* event)
{
    if (Converting())
        event->ignore();
    else
        QDialog::closeEvent(event);
}

void TPivrocastForm::reject()
{
    if (!Converting())
        QDialog::reject();
}

// A window that goes away while a run is going stops it and serves its
// messages until the run's end has been served, so the worker never waits on
// a window that is gone.
void TPivrocastForm::WaitForRun()
{
    if (!model_.state.run_active)
        return;
    StopRun(model_.state);
    QEventLoop loop;
    connect(this, &TPivrocastForm::RunFinished, &loop, &QEventLoop::quit);
    if (model_.state.run_active)
        loop.exec();
}

// ---- painting ------------------------------------------------------------------

PaintInputs TPivrocastForm::PreviewInputs(SourcePicture* current)
{
    PaintInputs in;
    in.engine_usable = model_.EngineUsable();
    in.stream_mode = stream_mode_;
    in.live_preview = model_.state.live_preview && !Converting();
    // The engine belongs to the worker while a run goes.
    if (in.engine_usable && in.live_preview && EngineCurrentPicture(current))
        in.current = current;
    in.options = PreviewOptionsFrom(model_.output, model_.input);
    in.crop_in_use = model_.output.CropInUse != 0;
    in.full_frame = model_.output.PreviewFullFrame != 0;
    in.preview_width = preview_width_;
    in.preview_height = preview_height_;
    in.area_width = ui_->VideoShow->width();
    in.area_height = ui_->VideoShow->height();
    in.minimised = isMinimized();
    return in;
}

void TPivrocastForm::VideoShowPaint(QPainter& painter)
{
    const QRect area = ui_->VideoShow->rect();
    painter.fillRect(area, Qt::black);
    if (!model_.EngineUsable() && !Converting())
        return;
    if (!Converting()) {
        SourcePicture current;
        scene_ = painter_.Paint(PreviewInputs(&current));
    }
    if (!scene_.image)
        return;
    const PreviewLayout& layout = scene_.layout;
    // Hatched bands as a black diagonal cross over white.
    for (const PreviewRect& band : layout.hatch) {
        painter.fillRect(ToQRect(band), Qt::white);
        painter.fillRect(ToQRect(band), QBrush(Qt::black, Qt::DiagCrossPattern));
    }
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(ToQRect(layout.picture), WrapImage(*scene_.image));
    if (layout.frame) {
        painter.setPen(QPen(QColor::fromRgb(kPreviewFrameColour), 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(area.adjusted(0, 0, -1, -1));
    }
}

void TPivrocastForm::GaugePaintBoxPaint(QPainter& painter)
{
    const QRect area = ui_->ClipMarkPanel->rect();
    painter.fillRect(area, palette().color(QPalette::Window).darker(115));
    if (!model_.EngineUsable())
        return;
    for (const PreviewRect& mark : ClipMarks(model_.clips, model_.title.TotalSeconds, area.width(), area.height()))
        painter.fillRect(ToQRect(mark), QColor::fromRgb(kClipMarkColour));
}

// ---- converting ----------------------------------------------------------------

void TPivrocastForm::ConvertBtnClick()
{
    // The run's end was served but its thread is not joined yet: the click
    // came for the run that just ended (as Stop) and starts nothing. A
    // second worker now would be joined in place of the first and wait for
    // this thread forever.
    if (!model_.state.run_active && worker_.Running())
        return;
    for (;;) {
        switch (ConvertBtnAction(model_.state, model_.output, model_.clips)) {
        case ConvertAction::kNothing:
            return;
        case ConvertAction::kStop:
            StopRun(model_.state);
            return;
        case ConvertAction::kAskConvertAll:
            if (model_.clips.empty() || Box(ConvertAllQuery()) != IDOK) {
                refusal_ = "no clip was selected";
                return;
            }
            model_.clips[0].checked = 1;
            RefreshClipList();
            continue;
        case ConvertAction::kRefuseSplitTwoPass: {
            const ClipMessage refusal = SplitTwoPassRefusal();
            Box(refusal);
            refusal_ = refusal.text;
            return;
        }
        case ConvertAction::kStart:
            refusal_.clear();
            StartRun();
            return;
        }
    }
}

ConversionRunSetup TPivrocastForm::RunSetup()
{
    ConversionRunSetup setup;
    EncodeJob& job = setup.encode;
    job.record = &job_.opt_block;
    job.ranges = model_.JobRanges();
    job.source = &frames_;
    job.frame_rate_index = model_.input.FrameRate;
    job.title_seconds = model_.title.TotalSeconds;
    job.engine_state = model_.state.engine_state;
    job.stream_mode = stream_mode_;
    job.render = model_.output.Render;
    job.preview_width = preview_width_;
    job.preview_height = preview_height_;
    job.preview_options = PreviewOptionsFrom(model_.output, model_.input);
    const int files = std::clamp(model_.input.FileCount, 0, static_cast<int>(model_.input.FileNames.size()));
    job.input_files.assign(model_.input.FileNames.begin(), model_.input.FileNames.begin() + files);
    job.codec_log = CodecLogCallback;
    job.saved_log = av_log_default_callback;
    job.option_log = codec_log_.Sink();

    setup.split_by_cells = model_.output.SplitMode == kSplitByCells;
    CellListJob& cells = setup.cells;
    cells.output = &model_.output;
    cells.title = &model_.title;
    cells.source = &frames_;
    cells.writer = seams_->SegmentWriter(model_.output);
    cells.frame_rate_index = job.frame_rate_index;
    cells.chroma_format = model_.input.OutChromaFormat ? model_.input.OutChromaFormat : 1;
    cells.engine_state = job.engine_state;
    cells.render = job.render;
    // The files take the best of the scaler's filters; the preview keeps the settings' own.
    cells.preview_options = WriterScalingOptions(job.preview_options);
    cells.input_files = job.input_files;
    return setup;
}

void TPivrocastForm::StartRun()
{
    worker_.Join();
    BeginRun(model_.state);
    stream_mode_ = EngineGetStreamMode();
    // An engine error that was shown before shows again in this run.
    HostClearLastError();
    const ConversionRunSetup setup = RunSetup();
    // Boxes asked for on the worker (the engine's errors) are shown by this
    // window's thread while the worker waits.
    saved_box_hook_ = HostContext().MessageBoxHook;
    HostContext().MessageBoxHook = [this](HostWindow, const char* text, const char* caption, unsigned flags) {
        return WorkerMessageBox(text, caption, flags);
    };
    box_hook_set_ = true;
    ran_ = true;
    worker_.Start(setup);
}

int TPivrocastForm::WorkerMessageBox(const char* text, const char* caption, unsigned flags)
{
    return channel_.Call([&] { return ServicesMessageBox(this, text, caption, flags); });
}

// The run's thread joined: it left once RunEnded returned, and no other run
// can have started meanwhile (ConvertBtnClick waits for this).
void TPivrocastForm::FinishRun(bool close)
{
    worker_.Join();
    RestoreBoxHook();
    emit RunFinished();
    if (close)
        accept();
}

void TPivrocastForm::RestoreBoxHook()
{
    if (!box_hook_set_)
        return;
    HostContext().MessageBoxHook = saved_box_hook_;
    saved_box_hook_ = nullptr;
    box_hook_set_ = false;
}

// ---- the worker's messages -------------------------------------------------------

void TPivrocastForm::ShowPreview(const PreviewPlanes& planes, const std::string& text)
{
    // The planes are the worker's: they become the window's picture now.
    scene_ = painter_.ShowPlanes(planes, model_.output.Ratio, ui_->VideoShow->width(), ui_->VideoShow->height());
    ui_->CapacityText->setText(Text(text));
    ui_->VideoShow->update();
    emit PreviewShown();
}

void TPivrocastForm::SetProgress(int framesDone, int trackPosition)
{
    // The gauge would repaint at once; drawn with the track bar in the next
    // paint instead.
    ui_->MainGauge->setUpdatesEnabled(false);
    ui_->MainGauge->setValue(framesDone);
    ui_->MainGauge->setUpdatesEnabled(true);
    const QSignalBlocker quiet(ui_->TrackBar1);
    ui_->TrackBar1->setValue(trackPosition);
    emit ProgressShown(framesDone);
}

void TPivrocastForm::SetProgressMax(int totalFrames)
{
    ui_->MainGauge->setRange(0, std::max(totalFrames, 0));
    ui_->MainGauge->setValue(0);
    ui_->MainGauge->setFormat("%p%");
    ui_->MainGauge->setTextVisible(true);
}

void TPivrocastForm::SetConvertState(int state, const std::string& text)
{
    if (state == 1) {
        ui_->CapacityText->setText("Convert complete");
        return;
    }
    ui_->ConvertBtn->setText(Text(text));
    SetConvertingControls(model_.state, state == 2);
    ApplyControls();
}

int TPivrocastForm::ShowMessage(const std::string& text, const std::string& caption)
{
    return HostMessageBox(this, text.c_str(), caption.c_str(), MB_OK);
}

bool TPivrocastForm::StopRequested() { return model_.state.user_stop.load(); }

void TPivrocastForm::RunEnded(const ConversionRunResult& result)
{
    last_run_ = result;
    ui_->ConvertBtn->setText("Convert");
    const bool close = EndRun(model_.state);
    // The engine state the run ended with (SetEngineState from the worker).
    SetEngineState(model_.state, result.engine_state);
    stream_mode_ = EngineGetStreamMode();
    ApplyControls();
    ui_->VideoShow->update();
    // The worker leaves once this call has returned; it is joined after.
    QTimer::singleShot(0, this, [this, close] { FinishRun(close); });
}
