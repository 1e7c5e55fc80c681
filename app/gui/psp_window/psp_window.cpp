// The PSP video transfer window (see psp_window.h).
#include "app/gui/psp_window/psp_window.h"

#include <QCloseEvent>
#include <QFile>
#include <QFileDialog>
#include <QListWidget>
#include <QSignalBlocker>

#include <filesystem>

#include "app/gui/psp_window/mount_watch.h"
#include "app/gui/psp_window/video_list_delegate.h"
#include "app/psp/psp_drives.h"
#include "app/psp/psp_names.h"
#include "engine/engine.h"
#include "ui_psp_window.h"

namespace {

// Shown as the tooltip of both copy buttons whenever the drive box has no drive chosen.
const char* const kNoPlayerText = "No PSP found: connect the PSP by USB and choose USB Connection on it";

// File names as the file system spells them (the locale's encoding).
std::string LocalPath(const QString& path) { return QFile::encodeName(path).toStdString(); }
// The inverse of LocalPath; both the list items and the drive box store paths in this form, so
// findData and SelectedPaths can match and convert them back.
QString DisplayPath(const std::string& path) { return QFile::decodeName(path.c_str()); }

// The row shows only the file name, while the full path goes into kVideoPathRole for SelectedPaths
// to read back; the picture is moved out, so `entry` is left without it.
void AddEntry(QListWidget* list, VideoEntry& entry)
{
    auto* item = new QListWidgetItem(DisplayPath(FileNameOf(entry.path)), list);
    item->setData(kVideoPathRole, DisplayPath(entry.path));
    item->setData(kVideoSecondsRole, entry.seconds);
    item->setData(kVideoPictureRole, std::move(entry.picture));
    item->setToolTip(DisplayPath(entry.path));
}

// Runs `work` on the window's thread later; called from the workers.
template <typename Work> void Post(QObject* window, Work work)
{
    // The functor runs later on the thread that owns `window`; this is how every worker result
    // reaches the widgets, which only that thread may touch.
    QMetaObject::invokeMethod(window, std::move(work), Qt::QueuedConnection);
}

}  // namespace

// Signals are connected in an order that keeps startup to one listing per side: the drive box and
// the folder edit are filled while their signals are blocked, and ListBothSides then lists each
// side once.
TPSPVideoForm::TPSPVideoForm(const std::string& outputFolder, const PspWindowSetup& setup, QWidget* parent)
    : QDialog(parent),
      ui_(std::make_unique<Ui::TPSPVideoForm>()),
      setup_(setup)
{
    ui_->setupUi(this);
    local_.list = ui_->PSPVideoListBox;
    player_.list = ui_->OnPSPListBox;
    for (QListWidget* list : {local_.list, player_.list}) {
        list->setItemDelegate(new VideoListDelegate(list));
        connect(list, &QListWidget::itemSelectionChanged, this, &TPSPVideoForm::UpdateButtons);
    }
    ShowCopyControls(false);

    connect(ui_->PSPDriveComboBox, &QComboBox::currentIndexChanged, this, &TPSPVideoForm::PSPDriveComboBoxChange);
    connect(ui_->OutputDirectoryBrowseBtn, &QToolButton::clicked, this, &TPSPVideoForm::OutputDirectoryBrowseClick);
    connect(ui_->PSPVideoRefreshBtn, &QPushButton::clicked, this, &TPSPVideoForm::PSPVideoRefreshBtnClick);
    connect(ui_->OnPSPRefreshBtn, &QPushButton::clicked, this, &TPSPVideoForm::OnPSPRefreshBtnClick);
    connect(ui_->CopyToBtn, &QPushButton::clicked, this, &TPSPVideoForm::CopyToBtnClick);
    connect(ui_->CopyFromBtn, &QPushButton::clicked, this, &TPSPVideoForm::CopyFromBtnClick);
    connect(ui_->CancelBtn, &QPushButton::clicked, this, &TPSPVideoForm::CancelBtnClick);
    connect(ui_->bsSkinButton3, &QPushButton::clicked, this, &TPSPVideoForm::bsSkinButton3Click);
    connect(ui_->bsSkinButton5, &QPushButton::clicked, this, &TPSPVideoForm::bsSkinButton5Click);
    connect(ui_->bsSkinButton1, &QPushButton::clicked, this, &QDialog::accept);

    // The window is its parent, so Qt deletes it with the window; with a file that cannot be
    // opened it never signals.
    watch_ = new MountTableWatch(setup_.roots.mountInfo, this);
    connect(watch_, &MountTableWatch::Changed, this, &TPSPVideoForm::DeviceChange);

    FillDriveBox();
    {
        const QSignalBlocker quiet(ui_->OutputDirectoryEdit);
        ui_->OutputDirectoryEdit->setText(DisplayPath(outputFolder));
    }
    // Connected only after the first text is set, so the initial folder does not start a listing
    // of its own.
    connect(ui_->OutputDirectoryEdit, &QLineEdit::textChanged, this, &TPSPVideoForm::OutputDirectoryEditChange);
    ListBothSides();
    UpdateButtons();
}

TPSPVideoForm::~TPSPVideoForm()
{
    // The lists outlive this part of the window (QWidget deletes its children
    // later): their selection must not reach UpdateButtons any more.
    for (QListWidget* list : {local_.list, player_.list})
        list->disconnect(this);
    // The copy command holds a reference to cancel_, so raising it first lets a running copy stop
    // early instead of the join waiting for every file.
    cancel_ = true;
    if (copier_.joinable())
        copier_.join();
    StopSide(local_);
    StopSide(player_);
}

bool TPSPVideoForm::Idle() const
{
    // A side is idle once its latest listing has been shown. For example, two quick refreshes make
    // requested 2; the first result is dropped, and delivered only reaches 2 when the second
    // arrives.
    return !copying_ && local_.delivered == local_.requested && player_.delivered == player_.requested;
}

std::string TPSPVideoForm::PlayerDrive() const
{
    const QVariant drive = ui_->PSPDriveComboBox->currentData();
    // With no drive chosen (index -1), currentData is invalid and the result is "".
    return drive.isValid() ? LocalPath(drive.toString()) : std::string();
}

std::string TPSPVideoForm::LocalFolder() const { return LocalPath(ui_->OutputDirectoryEdit->text()); }

// ---- drives and lists ----------------------------------------------------------------

// The mounted removable disks, with the player chosen; none chosen when no
// player is attached (a card reader holding the player's card can still be
// picked by hand).
void TPSPVideoForm::FillDriveBox()
{
    const std::vector<RemovableDrive> drives = ListRemovableDrives(setup_.roots);
    QComboBox* box = ui_->PSPDriveComboBox;
    // The blocker keeps clear() and setCurrentIndex() from calling PSPDriveComboBoxChange; each
    // caller lists the sides itself afterwards.
    const QSignalBlocker quiet(box);
    box->clear();
    for (const RemovableDrive& drive : drives) {
        box->addItem(DisplayPath(DriveDisplayText(drive)), DisplayPath(drive.mountPoint));
        box->setItemData(box->count() - 1, DisplayPath(DriveDisplayText(drive)), Qt::ToolTipRole);
    }
    const std::string player = FindPSPDrive(drives);
    // If the player's mount point is not among the items, findData gives -1 and no drive is
    // chosen.
    box->setCurrentIndex(player.empty() ? -1 : box->findData(DisplayPath(player)));
}

void TPSPVideoForm::StopSide(Side& side)
{
    // stop is null before a side's first listing.
    if (side.stop)
        side.stop->store(true);
    if (side.worker.joinable())
        side.worker.join();
}

// Reads a side's videos on a worker; a newer listing of the same side stops
// the older one and its result is not shown.
void TPSPVideoForm::ListSide(Side& side, Listing listing)
{
    // The old worker must be joined before side.worker is reassigned; assigning to a joinable
    // std::thread terminates the program.
    StopSide(side);
    side.list->clear();
    UpdateButtons();  // the selection went with the entries
    const uint64_t request = ++side.requested;
    // Each listing gets its own flag, so stopping an older one cannot stop this one; the shared
    // pointer keeps the flag alive for as long as the worker holds it.
    auto stop = std::make_shared<std::atomic<bool>>(false);
    side.stop = stop;
    Side* target = &side;
    side.worker = std::thread([this, target, request, stop, listing = std::move(listing)] {
        std::vector<VideoEntry> entries = listing(stop.get());
        // A stopped listing posts nothing, and a result posted just before the stop is refused by
        // ShowEntries.
        if (stop->load())
            return;
        Post(this, [this, target, request, entries = std::move(entries)]() mutable {
            ShowEntries(*target, request, std::move(entries));
        });
    });
}

void TPSPVideoForm::ShowEntries(Side& side, uint64_t request, std::vector<VideoEntry> entries)
{
    // A result from an older request is dropped. For example, request 3 may have been posted just
    // before a refresh raised requested to 4.
    if (request != side.requested)
        return;
    // Posting is the worker's last act, so this join waits only for it to return; it also frees
    // side.worker before the next ListSide.
    if (side.worker.joinable())
        side.worker.join();
    for (VideoEntry& entry : entries)
        AddEntry(side.list, entry);
    side.delivered = request;
}

void TPSPVideoForm::ListBothSides()
{
    PSPVideoRefreshBtnClick();
    OnPSPRefreshBtnClick();
}

void TPSPVideoForm::PSPVideoRefreshBtnClick()
{
    // The folder is read now, on the window's thread; the worker never touches the edit.
    ListSide(local_, [folder = LocalFolder()](const std::atomic<bool>* stop) { return FillVideoList(folder, stop); });
}

void TPSPVideoForm::OnPSPRefreshBtnClick()
{
    ListSide(player_, [drive = PlayerDrive()](const std::atomic<bool>* stop) {
        // Without a drive the side still goes through ListSide, so it is cleared and its request
        // counters stay in step.
        return drive.empty() ? std::vector<VideoEntry>() : ListPSPFolders(drive, stop);
    });
}

void TPSPVideoForm::OutputDirectoryEditChange() { PSPVideoRefreshBtnClick(); }

void TPSPVideoForm::PSPDriveComboBoxChange(int)
{
    OnPSPRefreshBtnClick();
    UpdateButtons();
}

void TPSPVideoForm::OutputDirectoryBrowseClick()
{
    const std::string current = LocalFolder();
    // An empty result, as from a cancelled chooser, leaves the folder as it is; setting the text
    // fires textChanged, which lists the left side again.
    const std::string chosen =
        setup_.choose_folder
            ? setup_.choose_folder(this, current)
            : LocalPath(QFileDialog::getExistingDirectory(this, "Select folder", DisplayPath(current)));
    if (!chosen.empty())
        ui_->OutputDirectoryEdit->setText(DisplayPath(chosen));
}

void TPSPVideoForm::DeviceChange()
{
    FillDriveBox();
    ListBothSides();
    UpdateButtons();
}

std::vector<std::string> TPSPVideoForm::SelectedPaths(const QListWidget* list) const
{
    std::vector<std::string> paths;
    // Paths come out in row order, converted back into the file system's encoding.
    for (int row = 0; row < list->count(); ++row)
        if (list->item(row)->isSelected())
            paths.push_back(LocalPath(list->item(row)->data(kVideoPathRole).toString()));
    return paths;
}

// ---- copying -------------------------------------------------------------------------

void TPSPVideoForm::CopyToBtnClick()
{
    const std::string drive = PlayerDrive();
    // The checks are repeated here because the slots are public and can be called while the
    // buttons are disabled.
    if (copying_ || drive.empty())
        return;
    // The player's folder is prepared before the selection is looked at; an empty result means it
    // could not be prepared.
    const std::string folder = PreparePlayerFolder(drive);
    if (folder.empty()) {
        HostMessageBox(this, "Can't move file to PSP!", "ERROR", MB_OK | MB_ICONERROR);
        return;
    }
    const std::vector<std::string> videos = SelectedPaths(local_.list);
    if (videos.empty())
        return;
    const bool thumbnails = ui_->GenThumCheckBox->isChecked();
    // Everything the command needs is captured by value, so changes made in the window later
    // cannot affect a copy that is already running.
    StartCopy([videos, folder, thumbnails, options = setup_.transfer](TransferObserver& observer,
                                                                      const std::atomic<bool>& cancel) {
        return CopyToPlayer(videos, folder, thumbnails, observer, cancel, options);
    });
}

void TPSPVideoForm::CopyFromBtnClick()
{
    if (copying_ || PlayerDrive().empty())
        return;
    const std::vector<std::string> videos = SelectedPaths(player_.list);
    if (videos.empty())
        return;
    const std::string folder = LocalFolder();
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);  // a folder that cannot be made fails each copy, said so
    StartCopy([videos, folder, options = setup_.transfer](TransferObserver& observer, const std::atomic<bool>& cancel) {
        return CopyFromPlayer(videos, folder, observer, cancel, options);
    });
}

void TPSPVideoForm::StartCopy(CopyCommand command)
{
    // What the copying thread hears, handed to the window's thread.
    class Forward : public TransferObserver {
    public:
        Forward(TPSPVideoForm* form, std::function<void(int64_t, int64_t)> hook) : form_(form), hook_(std::move(hook))
        {}
        void FileStarted(const std::string& name) override
        {
            // Each event is copied into a posted call, so widgets are only touched on the window's
            // thread.
            Post(form_, [form = form_, name] { form->CopyFileStarted(name); });
        }
        void Progress(int64_t done, int64_t total) override
        {
            Post(form_, [form = form_, done, total] { form->CopyProgress(done, total); });
            // The hook runs directly on the copying thread, after the progress has been posted.
            if (hook_)
                hook_(done, total);
        }
        void Failed(const std::string& message) override
        {
            Post(form_, [form = form_, message] { form->ReportFailure(message); });
        }

    private:
        TPSPVideoForm* form_;
        std::function<void(int64_t, int64_t)> hook_;
    };

    // The previous copier has already finished by now (CopyFinished joins it), but std::thread
    // must be empty before it is reassigned.
    if (copier_.joinable())
        copier_.join();
    // Cleared before the thread starts, so a Cancel left over from the previous copy does not stop
    // this one.
    cancel_ = false;
    copying_ = true;
    ShowCopyControls(true);
    UpdateButtons();
    copier_ = std::thread([this, command = std::move(command)] {
        Forward observer(this, setup_.copy_block_hook);
        command(observer, cancel_);
        // Posted after the command returns, so it is queued behind all of this copy's progress and
        // failure calls; the returned summary is not used.
        Post(this, [this] { CopyFinished(); });
    });
}

void TPSPVideoForm::CopyFileStarted(const std::string& name)
{
    ui_->TextStatusStdLabel->setText("Copy " + DisplayPath(name));
    ui_->CopyGauge->setValue(0);
}

void TPSPVideoForm::CopyProgress(int64_t done, int64_t total)
{
    const int maximum = ui_->CopyGauge->maximum();
    // For example, a maximum of 100 with 3 of 4 bytes done gives 75; a total of 0 fills the gauge.
    ui_->CopyGauge->setValue(total > 0 ? static_cast<int>(done * maximum / total) : maximum);
}

void TPSPVideoForm::CopyFinished()
{
    if (copier_.joinable())
        copier_.join();
    copying_ = false;
    ShowCopyControls(false);
    UpdateButtons();
    // Both sides are listed again so the copied files appear.
    ListBothSides();
}

// Only raises the flag; the copy command decides when to stop, and the window stays busy until
// CopyFinished.
void TPSPVideoForm::CancelBtnClick() { cancel_ = true; }

void TPSPVideoForm::ShowCopyControls(bool copying)
{
    ui_->CopyStatusStack->setCurrentWidget(copying ? ui_->ProgressPage : ui_->ThumbnailPage);
    ui_->TextStatusStdLabel->clear();
    ui_->CopyGauge->setValue(0);
}

// Only what can act is enabled: a copy needs the player and videos chosen on
// its side, a deletion videos chosen, the player's Refresh the player, the
// drive box a drive to offer. While a copy runs nothing else may change the
// files.
void TPSPVideoForm::UpdateButtons()
{
    const bool idle = !copying_;
    const bool player = !PlayerDrive().empty();
    const bool localChosen = !local_.list->selectedItems().isEmpty();
    // Requiring a drive keeps a leftover selection in the right-hand list from enabling its
    // buttons when no drive is chosen.
    const bool playerChosen = player && !player_.list->selectedItems().isEmpty();
    ui_->CopyToBtn->setEnabled(idle && player && localChosen);
    ui_->CopyFromBtn->setEnabled(idle && playerChosen);
    ui_->CopyToBtn->setToolTip(player ? "Copy to PSP" : kNoPlayerText);
    ui_->CopyFromBtn->setToolTip(player ? "Copy From PSP" : kNoPlayerText);
    ui_->bsSkinButton3->setEnabled(idle && localChosen);
    ui_->bsSkinButton5->setEnabled(idle && playerChosen);
    ui_->OnPSPRefreshBtn->setEnabled(idle && player);
    ui_->PSPDriveComboBox->setEnabled(idle && ui_->PSPDriveComboBox->count() > 0);
    for (QWidget* control :
         std::initializer_list<QWidget*>{ui_->PSPVideoRefreshBtn, ui_->OutputDirectoryBrowseBtn, ui_->bsSkinButton1})
        control->setEnabled(idle);
}

// One box per failure, one after the other; the copy goes on meanwhile.
void TPSPVideoForm::ReportFailure(const std::string& message)
{
    failures_.push_back(message);
    // If this is called again while a box is open, for example when a posted failure is delivered
    // while it waits, the message is only queued and the outer loop shows it next.
    if (showing_failure_)
        return;
    showing_failure_ = true;
    while (!failures_.empty()) {
        const std::string text = failures_.front();
        failures_.pop_front();
        HostMessageBox(this, text.c_str(), "ERROR", MB_OK | MB_ICONERROR);
    }
    showing_failure_ = false;
}

// ---- deleting and closing ------------------------------------------------------------

void TPSPVideoForm::DeleteSelected(const QListWidget* list)
{
    if (copying_)
        return;
    const std::vector<std::string> paths = SelectedPaths(list);
    // Nothing is deleted unless the user confirms with OK; each failed deletion gets its own box
    // and the rest still go ahead.
    if (!paths.empty() &&
        HostMessageBox(this, "Do you realy want to delete video file?", "Query", MB_OKCANCEL | MB_ICONQUESTION) == IDOK)
        for (const std::string& path : paths) {
            const std::string error = DeleteVideo(path);
            if (!error.empty())
                ReportFailure(error);
        }
    // Both sides are listed again whether or not anything was deleted.
    ListBothSides();
}

void TPSPVideoForm::bsSkinButton3Click() { DeleteSelected(local_.list); }
void TPSPVideoForm::bsSkinButton5Click() { DeleteSelected(player_.list); }

void TPSPVideoForm::reject()
{
    if (!copying_)  // Cancel stops a copy; closing waits for it
        QDialog::reject();
}

void TPSPVideoForm::closeEvent(QCloseEvent* event)
{
    // The close box is refused during a copy, just as reject() refuses Escape.
    if (copying_)
        event->ignore();
    else
        QDialog::closeEvent(event);
}

void ShowPspVideoWindow(QWidget* parent, const std::string& outputFolder)
{
    // exec() returns when the dialog closes, and the destructor then joins the copier and both
    // list workers before the function returns.
    TPSPVideoForm window(outputFolder, PspWindowSetup{}, parent);
    window.exec();
}
