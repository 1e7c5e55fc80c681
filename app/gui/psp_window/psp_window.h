// The PSP video transfer window: the videos of the output folder on the
// left, those of the player's MP_ROOT/100MNV01 and 101MNV01 on the right,
// copies in both directions with progress and Cancel, deletion, and a drive
// box that follows the mount table. The work is done by app/psp; lists and
// copies run on worker threads and their results come back to the window's
// thread, so the window never waits on a disk.
#pragma once

#include <QDialog>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/psp/psp_library.h"
#include "app/psp/psp_transfer.h"
#include "platform/disc_location.h"

class QListWidget;
class MountTableWatch;
namespace Ui {
// The form of the PSP video transfer window; the class keeps the form's own name.
class TPSPVideoForm;
}  // namespace Ui

// What the window is given; every field has a working default.
struct PspWindowSetup {
    SystemRoots roots;         // where removable disks and the mount table are read
    TransferOptions transfer;  // how copies read and write
    // The folder chooser of the browse button; null: Qt's folder dialog.
    std::function<std::string(QWidget*, const std::string&)> choose_folder;
    // Called on the copying thread after each block (tests pace a copy with it).
    std::function<void(int64_t done, int64_t total)> copy_block_hook;
};

class TPSPVideoForm : public QDialog {
    Q_OBJECT

public:
    explicit TPSPVideoForm(const std::string& outputFolder, const PspWindowSetup& setup = PspWindowSetup{},
                           QWidget* parent = nullptr);
    ~TPSPVideoForm() override;

    // No list is being read and no copy runs.
    bool Idle() const;
    // The player's mount point chosen in the drive box ("" for none).
    std::string PlayerDrive() const;
    MountTableWatch* Watch() { return watch_; }

public slots:
    void PSPDriveComboBoxChange(int index);
    void OutputDirectoryEditChange();
    void OutputDirectoryBrowseClick();
    void PSPVideoRefreshBtnClick();
    void OnPSPRefreshBtnClick();
    void CopyToBtnClick();
    void CopyFromBtnClick();
    void CancelBtnClick();
    void bsSkinButton3Click();
    void bsSkinButton5Click();
    // The mount table changed: find the player again and list both sides.
    void DeviceChange();

protected:
    void reject() override;
    void closeEvent(QCloseEvent* event) override;

private:
    // One list side: its widget and the worker that reads it.
    struct Side {
        QListWidget* list = nullptr;
        std::thread worker;
        std::shared_ptr<std::atomic<bool>> stop;
        uint64_t requested = 0;  // listings asked for
        uint64_t delivered = 0;  // the last one shown
    };
    using Listing = std::function<std::vector<VideoEntry>(const std::atomic<bool>*)>;

    void FillDriveBox();
    void ListSide(Side& side, Listing listing);
    void ShowEntries(Side& side, uint64_t request, std::vector<VideoEntry> entries);
    void StopSide(Side& side);
    void ListBothSides();
    std::string LocalFolder() const;
    std::vector<std::string> SelectedPaths(const QListWidget* list) const;

    using CopyCommand = std::function<TransferSummary(TransferObserver&, const std::atomic<bool>&)>;
    void StartCopy(CopyCommand command);
    void CopyFileStarted(const std::string& name);
    void CopyProgress(int64_t done, int64_t total);
    void CopyFinished();
    void ShowCopyControls(bool copying);
    void UpdateButtons();
    void DeleteSelected(const QListWidget* list);
    void ReportFailure(const std::string& message);

    std::unique_ptr<Ui::TPSPVideoForm> ui_;
    PspWindowSetup setup_;
    Side local_, player_;
    MountTableWatch* watch_ = nullptr;

    std::thread copier_;
    std::atomic<bool> cancel_{false};  // CancelBtnClick; cleared when a copy command starts
    bool copying_ = false;
    std::deque<std::string> failures_;  // messages waiting for their box
    bool showing_failure_ = false;
};

// Opens the window modally over `parent`, starting at the output folder.
void ShowPspVideoWindow(QWidget* parent, const std::string& outputFolder);
