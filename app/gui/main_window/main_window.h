// The main window: the job list with its menus and tool bar, the output
// profile box, the status bar, opening sources (file dialog, optical discs,
// dropped files) and starting conversions. The job list itself, its menus'
// rules and its actions live in JobList (app/core); this class shows them and
// forwards the user's commands.
#pragma once

#include <QMainWindow>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "app/core/codec_log.h"
#include "app/core/job_list.h"
#include "app/core/source_job.h"
#include "app/gui/host_qt.h"
#include "app/gui/main_window/main_window_seams.h"

class QActionGroup;
class ElidedComboBox;
class QLabel;
class QMenu;
class QProgressBar;
class QTreeWidgetItem;
namespace Ui {
// The form of the main window with the job list; the class keeps the form's own name.
class TPivroDVDMainForm;
}  // namespace Ui

// What the window is given; every field has a working default.
struct MainWindowSetup {
    MainWindowSeams* seams = nullptr;      // null: the program's own windows
    MainWindowDialogs* dialogs = nullptr;  // null: Qt's file dialogs
    SystemRoots roots;                     // where optical discs are looked up
    std::string default_output_folder;     // "": the user's Movies folder
    std::optional<uint64_t> tick;          // picks the default skin; none: the clock
};

class TPivroDVDMainForm : public QMainWindow {
    Q_OBJECT

public:
    explicit TPivroDVDMainForm(const MainWindowSetup& setup = MainWindowSetup{}, QWidget* parent = nullptr);
    ~TPivroDVDMainForm() override;

    JobList& Jobs() { return jobs_; }
    const std::string& OutputFolder() const { return output_folder_; }
    CodecLogList& CodecLog() { return codec_log_; }
    SourceOpenContext& OpenContext() { return open_context_; }
    // The job-list popup, refreshed as when it opens.
    QMenu* VobPopupMenu() { return popup_; }

    // Opens one source as the file dialog and a dropped file do: with the
    // status bar showing the scan, then the options wizard. Returns the new
    // row, or -1 when the source could not be read.
    int OpenSource(const std::string& path);

public slots:
    void Open1Click();
    void OpenDVDRoot1Click();
    void DeleteMenuItemClick();
    void OutputFileMenuItemClick();
    void OutputProfileComboBoxChange(int index);
    void Setoutputframesize1Click();
    void Setoutputframerate1Click();
    void Setoutputaudisosmaplesrate1Click();
    void PropertiesMenuItemClick();
    void Gotooutputfolder1Click();
    void Choosedefaultoutputdirectory1Click();
    void ClipBtnClick();
    void ConvertWizBtnClick();
    void Skin1Click();
    void ViewCodecLogs1Click();
    void PSPVideoTransfer1Click();
    void Help2Click();
    void Support1Click();
    void Home1Click();
    void About1Click();
    void VobPopupMenuPopup();
    void VobListViewSelectItem();

protected:
    bool event(QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void BuildStatusBar();
    void BuildToolBar();
    void BuildOutputTypeMenus();
    void BuildHiddenMenus();
    void BuildPopupMenu();
    void ConnectActions();
    void LoadSettings(const MainWindowSetup& setup);
    void FillTrackMenus(const JobMenuState& state);
    void MarkHiddenMenus(const JobMenuState& state);

    int AddRow(std::unique_ptr<VobInfo> job);
    void ItemCaption(int row);
    void ItemCaptions(const std::vector<int>& rows);
    void SelectRow(int row);
    void ClearSelection();
    int RowOf(QTreeWidgetItem* item) const;
    void WizardForSelected(FocusControl focus);
    void AddDiscJobs(const std::string& mountPoint);
    void OutputTypeMenuItemClick(const QString& profileName);
    void OpenUrl(const QUrl& url);
    int ShowBox(const std::string& text, const char* caption, unsigned flags);

    std::unique_ptr<Ui::TPivroDVDMainForm> ui_;
    MainWindowSeams default_seams_;
    MainWindowDialogs default_dialogs_;
    MainWindowSeams* seams_;
    MainWindowDialogs* dialogs_;

    JobList jobs_;
    SourceOpenContext open_context_;
    std::string output_folder_;
    CodecLogList codec_log_;

    QLabel* status_panel_ = nullptr;   // TotalStatusPanel: hints
    QProgressBar* gauge_ = nullptr;    // MainGauge
    QLabel* capacity_text_ = nullptr;  // CapacityText
    std::unique_ptr<QtGauge> host_gauge_;
    std::unique_ptr<QtLabel> host_label_;
    ElidedComboBox* profile_box_ = nullptr;  // OutputProfileComboBox
    QMenu* popup_ = nullptr;                 // VobPopupMenu
    QActionGroup* profile_group_ = nullptr;
    QActionGroup* audio_group_ = nullptr;
    QActionGroup* subtitle_group_ = nullptr;
    QMenu* frame_rate_menu_ = nullptr;  // the three menus that are never shown
    QMenu* split_mode_menu_ = nullptr;
    QMenu* ratio_menu_ = nullptr;
};
