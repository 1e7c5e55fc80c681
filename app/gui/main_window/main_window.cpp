// The main window (see main_window.h).
#include "app/gui/main_window/main_window.h"

#include <QActionGroup>
#include <QAbstractItemView>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QProgressBar>
#include <QSaveFile>
#include <QScreen>
#include <QSignalBlocker>
#include <QStandardPaths>
#include <QStatusTipEvent>
#include <QStyle>
#include <QToolBar>

#include <algorithm>
#include <chrono>

#include "app/core/disc_roots.h"
#include "app/core/output_file_name.h"
#include "app/core/output_profiles.h"
#include "app/core/user_settings.h"
#include "app/gui/elided_text.h"
#include "app/gui/main_window/addresses.h"
#include "app/gui/main_window/tool_icons.h"
#include "app/gui/skin_chooser/skin_chooser.h"
#include "app/gui/skins.h"
#include "ui_main_window.h"

namespace {

// A profile named "AVI" with extension "avi" gives "AVI (*.avi)"; the combo box and the Output
// Type menu both use this caption, in table order.
QString ProfileCaption(const OutputProfile& profile)
{
    return QString("%1 (*.%2)").arg(QString::fromUtf8(profile.name), QString::fromUtf8(profile.extension));
}

uint64_t ClockTick()
{
    using namespace std::chrono;
    // Milliseconds of the monotonic clock; used by LoadSettings only when the setup gives no tick
    // of its own.
    return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// A radio entry of a submenu, its caption also its hint.
QAction* AddRadioEntry(QMenu* menu, QActionGroup* group, const QString& caption, bool checked)
{
    QAction* action = menu->addAction(caption);
    action->setCheckable(true);
    action->setChecked(checked);
    // The caption doubles as the status tip, which event() shows in the status bar's first panel
    // while the entry is hovered.
    action->setStatusTip(caption);
    group->addAction(action);
    return action;
}

// A submenu that is never shown: only its radio marks are kept.
QMenu* HiddenRadioMenu(QWidget* parent, const QString& title, const QStringList& entries)
{
    // The menu is owned by the window and the group by the menu, so the group's exclusive marks
    // live and die with it.
    auto* menu = new QMenu(title, parent);
    auto* group = new QActionGroup(menu);
    for (const QString& entry : entries)
        AddRadioEntry(menu, group, entry, false);
    // Hiding the menu's action keeps it out of every menu it is added to, while MarkEntry can
    // still set its marks.
    menu->menuAction()->setVisible(false);
    return menu;
}

void MarkEntry(QMenu* menu, int index)
{
    // Marks the entry at index and clears all others; -1 or an index past the end leaves every
    // entry unmarked.
    const QList<QAction*> entries = menu->actions();
    for (int i = 0; i < entries.size(); ++i)
        entries[i]->setChecked(i == index);
}

// The help page, written from the program's resources to a file the browser can open.
QString HelpPageFile()
{
    // The page is copied on each call; QSaveFile replaces the target only on commit, so a failed
    // copy leaves any earlier page in place, and the path is returned either way.
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + "/help";
    QDir().mkpath(folder);
    const QString path = folder + "/kestomar-help.html";
    QFile page(":/help/index.html");
    QSaveFile out(path);
    if (page.open(QIODevice::ReadOnly) && out.open(QIODevice::WriteOnly)) {
        out.write(page.readAll());
        out.commit();
    }
    return path;
}

}  // namespace

// Null seams or dialogs in the setup fall back to the window's own default members.
TPivroDVDMainForm::TPivroDVDMainForm(const MainWindowSetup& setup, QWidget* parent)
    : QMainWindow(parent),
      ui_(std::make_unique<Ui::TPivroDVDMainForm>()),
      seams_(setup.seams ? setup.seams : &default_seams_),
      dialogs_(setup.dialogs ? setup.dialogs : &default_dialogs_)
{
    ui_->setupUi(this);
    setWindowTitle("Vantrelo");
    // The first three columns get starting widths; the fourth keeps the header's default.
    ui_->VobListView->header()->resizeSection(0, 170);
    ui_->VobListView->header()->resizeSection(1, 170);
    ui_->VobListView->header()->resizeSection(2, 90);
    // Texts wider than their column keep both ends; the whole text is the tooltip.
    ui_->VobListView->setTextElideMode(Qt::ElideMiddle);
    // The order matters: the gauge and label must exist before anything reports progress, the
    // hidden menus before BuildPopupMenu adds their actions, and profile_box_ from BuildToolBar
    // before ConnectActions connects it.
    BuildStatusBar();
    LoadSettings(setup);
    BuildOutputTypeMenus();
    BuildHiddenMenus();
    BuildToolBar();
    BuildPopupMenu();
    ConnectActions();
    setAcceptDrops(true);
    // Centres the window on its screen's available area; with no screen it stays where Qt placed
    // it.
    if (const QScreen* screen = this->screen())
        move(screen->availableGeometry().center() - rect().center());
}

TPivroDVDMainForm::~TPivroDVDMainForm()
{
    // Unregisters the gauge and label first, so no progress registration is left pointing at
    // host_gauge_ and host_label_, which go away with the window.
    HostRegisterProgress(nullptr, nullptr);
    jobs_.Clear();
}

// ---- construction -------------------------------------------------------------

void TPivroDVDMainForm::BuildStatusBar()
{
    status_panel_ = new QLabel(this);
    status_panel_->setObjectName("TotalStatusPanel");
    status_panel_->setMinimumWidth(209);
    gauge_ = new QProgressBar(this);
    gauge_->setObjectName("MainGauge");
    gauge_->setFixedWidth(149);
    gauge_->setRange(0, 100);
    gauge_->setValue(0);
    gauge_->setTextVisible(false);
    capacity_text_ = new QLabel(this);
    capacity_text_->setObjectName("CapacityText");
    capacity_text_->setAlignment(Qt::AlignCenter);
    statusBar()->addWidget(status_panel_);
    statusBar()->addWidget(gauge_);
    // Stretch 1 gives the capacity text the bar's remaining width beside the fixed-width panel and
    // gauge.
    statusBar()->addWidget(capacity_text_, 1);
    // QtGauge and QtLabel hold QPointers to these widgets, so progress that arrives after a widget
    // is gone is dropped.
    host_gauge_ = std::make_unique<QtGauge>(gauge_);
    host_label_ = std::make_unique<QtLabel>(capacity_text_);
}

void TPivroDVDMainForm::LoadSettings(const MainWindowSetup& setup)
{
    ApplySkin(LoadSkinName(setup.tick.value_or(ClockTick())));
    // An empty default folder in the setup means the user's Movies location, in local file-name
    // encoding.
    const std::string movies =
        setup.default_output_folder.empty()
            ? QFile::encodeName(QStandardPaths::writableLocation(QStandardPaths::MoviesLocation)).toStdString()
            : setup.default_output_folder;
    output_folder_ = LoadOutputFolder(movies);
    // The naming context's folder is kept equal to output_folder_;
    // Choosedefaultoutputdirectory1Click updates both the same way.
    OutputNameContext().OutputFolder = output_folder_;
    InitLanguage(kLangUserKey);
    HostInstallCopyRoutine();
    LoadInputSettings(&open_context_.input);
    LoadOutputSettings(&open_context_.output);
    LoadAviCodecSettings(&open_context_.output);
    open_context_.output.Plug = 0;
    // The roots from the setup decide where OpenDVDRoot1Click looks for mounted discs.
    open_context_.roots = setup.roots;
}

void TPivroDVDMainForm::BuildToolBar()
{
    QStyle* s = style();
    ui_->bsSkinButton1->setIcon(s->standardIcon(QStyle::SP_DialogOpenButton));
    ui_->bsSkinButton2->setIcon(s->standardIcon(QStyle::SP_DriveDVDIcon));
    ui_->DeleteBtn->setIcon(s->standardIcon(QStyle::SP_TrashIcon));
    ui_->PropertyBtn->setIcon(s->standardIcon(QStyle::SP_FileDialogDetailedView));
    ui_->ClipBtn->setIcon(ClipIcon());
    ui_->ConvertWizBtn->setIcon(ConvertIcon());
    ui_->DeleteBtn->setEnabled(false);
    ui_->PropertyBtn->setEnabled(false);
    ui_->BurnVCDBtn->setVisible(false);

    ui_->ToolBar->addSeparator();
    auto* label = new QLabel("Output Profiles:", this);
    label->setObjectName("OutputProfilesLabel");
    label->setContentsMargins(6, 0, 4, 0);
    // ElidedComboBox cuts long captions in the middle and shows the whole caption as its tooltip.
    profile_box_ = new ElidedComboBox(this);
    profile_box_->setObjectName("OutputProfileComboBox");
    // The open list shows 16 entries at a time and scrolls: a list of its
    // own, not the style's menu of every entry.
    profile_box_->setStyleSheet("QComboBox { combobox-popup: 0; }");
    profile_box_->setMaxVisibleItems(16);
    // Wide enough for most names, longer ones cut in the middle; the open
    // list shows every name whole.
    profile_box_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    // 22 characters set the closed box's width; longer captions are elided in the middle.
    profile_box_->setMinimumContentsLength(22);
    // OutputProfileTable ends with an entry whose name is null; each item stores its table index
    // as data.
    for (int i = 0; OutputProfileTable[i].name; ++i)
        profile_box_->addItem(ProfileCaption(OutputProfileTable[i]), i);
    // This runs before ConnectActions connects the box, so choosing the first entry applies a
    // profile to no job.
    profile_box_->setCurrentIndex(0);
    // Room for the longest name beside the list's scroll bar.
    int longest = 0;
    for (int i = 0; i < profile_box_->count(); ++i)
        longest = std::max(longest, profile_box_->view()->fontMetrics().horizontalAdvance(profile_box_->itemText(i)));
    // The open list is as wide as the widest caption plus the scroll bar and 32 pixels, e.g. a
    // 300-pixel caption and a 16-pixel scroll bar give 348.
    profile_box_->view()->setMinimumWidth(longest + style()->pixelMetric(QStyle::PM_ScrollBarExtent) + 32);
    ui_->ToolBar->addWidget(label);
    ui_->ToolBar->addWidget(profile_box_);
}

void TPivroDVDMainForm::BuildOutputTypeMenus()
{
    QMenu* menu = ui_->OutputTypeMenu;
    // The form's own entries are cleared, so each profile appears once, in table order.
    menu->clear();
    profile_group_ = new QActionGroup(this);
    for (int i = 0; OutputProfileTable[i].name; ++i) {
        QAction* entry = AddRadioEntry(menu, profile_group_, ProfileCaption(OutputProfileTable[i]), false);
        const QString name = QString::fromUtf8(OutputProfileTable[i].name);
        entry->setStatusTip(name);
        // The name is captured by value; OutputTypeMenuItemClick finds the profile again by that
        // name.
        connect(entry, &QAction::triggered, this, [this, name] { OutputTypeMenuItemClick(name); });
    }
    audio_group_ = new QActionGroup(this);
    // The track groups start empty; FillTrackMenus adds their entries each time a menu opens.
    subtitle_group_ = new QActionGroup(this);
}

void TPivroDVDMainForm::BuildHiddenMenus()
{
    frame_rate_menu_ = HiddenRadioMenu(this, "Choose output frame rate",
                                       {"23.976 (NTSC)", "24.0", "25.0  (PAL)", "29.97 (NTSC)", "30.0"});
    split_mode_menu_ = HiddenRadioMenu(
        this, "Choose Split mode", {"Infinite", "74Min VCD", "80Min VCD", "74Min ISO Data CD", "80Min ISO Data CD"});
    ratio_menu_ =
        HiddenRadioMenu(this, "Choose Convert Ratio",
                        {"None (Letter Box 4/3)", "Medium (4/3)", "Pan Scan (4/3)", "Full (16/9 or 4/3 input)"});
    // The hidden menus are added to Options so they sit in the menu tree, though their own actions
    // stay hidden.
    for (QMenu* hidden : {frame_rate_menu_, split_mode_menu_, ratio_menu_})
        ui_->Option1->addMenu(hidden);
}

void TPivroDVDMainForm::BuildPopupMenu()
{
    popup_ = new QMenu(this);
    popup_->setObjectName("VobPopupMenu");
    // The popup shares the menu bar's entries and submenus; null is a separator.
    QAction* const entries[] = {
        ui_->AddFile1,
        ui_->DeleteMenuItem,
        nullptr,
        ui_->Gotooutputfolder1,
        nullptr,
        ui_->OutputFileMenuItem,
        ui_->OutputTypeMenu->menuAction(),
        ui_->AudioMenu->menuAction(),
        ui_->SubtitleMenu->menuAction(),
        ui_->Setoutputframesize1,
        ui_->Setoutputframerate1,
        ui_->Setoutputaudisosmaplesrate1,
        nullptr,
        ui_->PropertiesMenuItem,
        nullptr,
        ui_->ClipMenuItem,
        ui_->ConvertMenuItem,
        ui_->BurnVCDMenuItem,
        frame_rate_menu_->menuAction(),
        split_mode_menu_->menuAction(),
        ratio_menu_->menuAction(),
    };
    for (QAction* entry : entries) {
        if (entry)
            popup_->addAction(entry);
        else
            popup_->addSeparator();
    }
    // Hidden after being added, so the shared action shows neither in the popup nor in the menu
    // bar.
    ui_->BurnVCDMenuItem->setVisible(false);
}

void TPivroDVDMainForm::ConnectActions()
{
    // Menu entries and toolbar actions that share a handler are listed side by side, e.g. Open1,
    // AddFile1 and bsSkinButton1 all open a file.
    const std::pair<QAction*, void (TPivroDVDMainForm::*)()> handlers[] = {
        {ui_->Open1, &TPivroDVDMainForm::Open1Click},
        {ui_->AddFile1, &TPivroDVDMainForm::Open1Click},
        {ui_->bsSkinButton1, &TPivroDVDMainForm::Open1Click},
        {ui_->OpenDVDRoot1, &TPivroDVDMainForm::OpenDVDRoot1Click},
        {ui_->bsSkinButton2, &TPivroDVDMainForm::OpenDVDRoot1Click},
        {ui_->DeleteMenuItem, &TPivroDVDMainForm::DeleteMenuItemClick},
        {ui_->DeleteBtn, &TPivroDVDMainForm::DeleteMenuItemClick},
        {ui_->OutputFileMenuItem, &TPivroDVDMainForm::OutputFileMenuItemClick},
        {ui_->Setoutputframesize1, &TPivroDVDMainForm::Setoutputframesize1Click},
        {ui_->Setoutputframerate1, &TPivroDVDMainForm::Setoutputframerate1Click},
        {ui_->Setoutputaudisosmaplesrate1, &TPivroDVDMainForm::Setoutputaudisosmaplesrate1Click},
        {ui_->PropertiesMenuItem, &TPivroDVDMainForm::PropertiesMenuItemClick},
        {ui_->PropertyBtn, &TPivroDVDMainForm::PropertiesMenuItemClick},
        {ui_->Gotooutputfolder1, &TPivroDVDMainForm::Gotooutputfolder1Click},
        {ui_->Choosedefaultoutputdirectory1, &TPivroDVDMainForm::Choosedefaultoutputdirectory1Click},
        {ui_->ClipMenuItem, &TPivroDVDMainForm::ClipBtnClick},
        {ui_->ClipBtn, &TPivroDVDMainForm::ClipBtnClick},
        {ui_->ConvertMenuItem, &TPivroDVDMainForm::ConvertWizBtnClick},
        {ui_->ConvertWizBtn, &TPivroDVDMainForm::ConvertWizBtnClick},
        {ui_->Skin1, &TPivroDVDMainForm::Skin1Click},
        {ui_->ViewCodecLogs1, &TPivroDVDMainForm::ViewCodecLogs1Click},
        {ui_->PSPVideoTransfer1, &TPivroDVDMainForm::PSPVideoTransfer1Click},
        {ui_->Help2, &TPivroDVDMainForm::Help2Click},
        {ui_->Support1, &TPivroDVDMainForm::Support1Click},
        {ui_->Home1, &TPivroDVDMainForm::Home1Click},
        {ui_->About1, &TPivroDVDMainForm::About1Click},
    };
    for (const auto& [action, handler] : handlers)
        connect(action, &QAction::triggered, this, handler);
    connect(ui_->Exit1, &QAction::triggered, this, &QWidget::close);
    connect(profile_box_, &QComboBox::currentIndexChanged, this, &TPivroDVDMainForm::OutputProfileComboBoxChange);
    // Both the Options menu and the popup refresh their enabling and marks just before they open.
    connect(ui_->Option1, &QMenu::aboutToShow, this, &TPivroDVDMainForm::VobPopupMenuPopup);
    connect(popup_, &QMenu::aboutToShow, this, &TPivroDVDMainForm::VobPopupMenuPopup);

    JobListView* list = ui_->VobListView;
    connect(list, &QTreeWidget::itemSelectionChanged, this, &TPivroDVDMainForm::VobListViewSelectItem);
    connect(list, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* item, int column) {
        // Only check-box changes in column 0 reach jobs_; AddRow and ItemCaption block the list's
        // signals, so their own edits never arrive here.
        const int row = RowOf(item);
        if (column == 0 && row >= 0)
            jobs_.SetChecked(row, item->checkState(0) == Qt::Checked);
    });
    connect(list, &QWidget::customContextMenuRequested, this,
            [this, list](const QPoint& at) { popup_->popup(list->viewport()->mapToGlobal(at)); });
}

// ---- rows ----------------------------------------------------------------------

int TPivroDVDMainForm::AddRow(std::unique_ptr<VobInfo> job)
{
    // The item is appended as the last top-level item, so its tree row equals the row Add returns
    // only while the tree and jobs_ hold the same rows in the same order.
    const int row = jobs_.Add(std::move(job));
    auto* item = new QTreeWidgetItem();
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(0, Qt::Checked);
    {
        // Blocked so inserting the half-built item fires no itemChanged or selection handler.
        const QSignalBlocker quiet(ui_->VobListView);
        ui_->VobListView->addTopLevelItem(item);
    }
    ItemCaption(row);
    return row;
}

void TPivroDVDMainForm::ItemCaption(int row)
{
    const VobInfo* job = jobs_.job(row);
    QTreeWidgetItem* item = ui_->VobListView->topLevelItem(row);
    // A row missing from either the job list or the tree does nothing.
    if (!job || !item)
        return;
    // The global ItemCaption builds the texts; the scope qualifier is needed because this member
    // has the same name.
    const RowTexts texts = ::ItemCaption(*job);
    const QSignalBlocker quiet(ui_->VobListView);
    item->setText(0, QString::fromStdString(texts.caption));
    item->setText(1, QString::fromStdString(texts.target));
    item->setText(2, QString::fromStdString(texts.duration));
    item->setText(3, QString::fromStdString(texts.destination));
    // The tooltips give the full source and output paths, decoded from local file-name encoding,
    // which the elided columns may cut.
    item->setToolTip(0, QFile::decodeName(job->source_path.c_str()));
    item->setToolTip(1, QString::fromStdString(texts.target));
    item->setToolTip(3, QFile::decodeName(job->opt_block.output_file.c_str()));
}

void TPivroDVDMainForm::ItemCaptions(const std::vector<int>& rows)
{
    for (int row : rows)
        ItemCaption(row);
}

void TPivroDVDMainForm::SelectRow(int row)
{
    // Adds to the selection without clearing it; callers clear first when this row alone should
    // end selected.
    if (QTreeWidgetItem* item = ui_->VobListView->topLevelItem(row))
        item->setSelected(true);
}

void TPivroDVDMainForm::ClearSelection() { ui_->VobListView->clearSelection(); }

int TPivroDVDMainForm::RowOf(QTreeWidgetItem* item) const
{
    // -1 for null or for an item that is not a top-level row.
    return item ? ui_->VobListView->indexOfTopLevelItem(item) : -1;
}

// ---- opening sources -------------------------------------------------------------

int TPivroDVDMainForm::OpenSource(const std::string& path)
{
    // An index of -1, with no profile chosen, passes a null profile.
    const int index = profile_box_->currentIndex();
    const OutputProfile* profile = index >= 0 ? &OutputProfileTable[index] : nullptr;
    // The scan shows its progress in the status bar, and only during the scan.
    HostRegisterProgress(host_gauge_.get(), host_label_.get());
    std::unique_ptr<VobInfo> job = AddSourceJob(open_context_, path, profile);
    HostRegisterProgress(nullptr, nullptr);
    // A source that cannot be opened adds no row and gives -1.
    if (!job)
        return -1;
    const int row = AddRow(std::move(job));
    // The row exists before the wizard runs, so Cancel keeps the job with its first settings; OK
    // refreshes its captions.
    if (seams_->RunOptionsWizard(this, *jobs_.job(row), FocusControl::kNone))
        ItemCaption(row);
    SelectRow(row);
    return row;
}

void TPivroDVDMainForm::Open1Click()
{
    // An empty path means the dialog was cancelled.
    const std::string path = dialogs_->ChooseSourceFile(this);
    if (!path.empty())
        OpenSource(path);
}

void TPivroDVDMainForm::OpenDVDRoot1Click()
{
    const std::vector<std::string> discs = OpticalMountPoints(open_context_.roots);
    if (discs.empty()) {
        ShowBox("There is no DVD disc in the drives! Please insert a DVD video disc, or open a copied disc's "
                "VIDEO_TS folder by dropping it on this window.",
                "WARNING", MB_OK | MB_ICONWARNING);
        return;
    }
    // Each mounted disc is added in turn; a disc without title sets shows its own warning and the
    // others still load.
    for (const std::string& mountPoint : discs)
        AddDiscJobs(mountPoint);
}

// Every title set of one disc becomes a job; the wizard runs once, on the
// first, and on OK the others take its options and the disc's rows are selected.
void TPivroDVDMainForm::AddDiscJobs(const std::string& mountPoint)
{
    const int index = profile_box_->currentIndex();
    const OutputProfile* profile = index >= 0 ? &OutputProfileTable[index] : nullptr;
    const std::vector<std::string> ifos = TitleSetIfos(mountPoint);
    if (ifos.empty()) {
        ShowBox("There is no DVD video title set (VIDEO_TS/VTS_xx_0.IFO) in " + mountPoint + "!", "WARNING",
                MB_OK | MB_ICONWARNING);
        return;
    }
    std::vector<int> rows;
    for (const std::string& ifo : ifos) {
        // Before the first row goes into an empty list the viewport is asked to repaint, so the
        // empty-list picture gives way to the rows.
        if (jobs_.size() == 0)
            ui_->VobListView->viewport()->update();
        // Title sets that cannot be opened are skipped; rows holds only those added.
        if (std::unique_ptr<VobInfo> job = AddSourceJob(open_context_, ifo, profile))
            rows.push_back(AddRow(std::move(job)));
    }
    if (rows.empty())
        return;
    VobInfo& first = *jobs_.job(rows.front());
    // Cancel leaves every row of the disc with its own settings and the selection as it was.
    if (!seams_->RunOptionsWizard(this, first, FocusControl::kNone))
        return;
    ClearSelection();
    ItemCaption(rows.front());
    SelectRow(rows.front());
    for (std::size_t i = 1; i < rows.size(); ++i) {
        // A disc with VTS_01 to VTS_03 gives three rows; after OK on the first, rows two and three
        // take its options and all three end selected.
        CopyJobOptions(*jobs_.job(rows[i]), first);
        ItemCaption(rows[i]);
        SelectRow(rows[i]);
    }
}

void TPivroDVDMainForm::dragEnterEvent(QDragEnterEvent* event)
{
    // Only the first URL is checked; a drag whose first item is not a local file is refused.
    const QList<QUrl> urls = event->mimeData()->urls();
    if (!urls.isEmpty() && urls.front().isLocalFile())
        event->acceptProposedAction();
}

void TPivroDVDMainForm::dropEvent(QDropEvent* event)
{
    const QList<QUrl> urls = event->mimeData()->urls();
    if (urls.isEmpty() || !urls.front().isLocalFile())
        return;
    event->acceptProposedAction();
    // Only the first file. It opens after the drop has finished, since the
    // wizard's modal loop must not run inside the drag. A folder opens as
    // Open Disc opens a disc: a VIDEO_TS folder, or one that holds it, gives
    // its title sets.
    const QString local = urls.front().toLocalFile();
    const std::string path = QFile::encodeName(local).toStdString();
    // The path is captured by value, since the queued lambda runs only after dropEvent has
    // returned.
    if (QFileInfo(local).isDir())
        QMetaObject::invokeMethod(
            this, [this, path] { AddDiscJobs(DiscRootOfFolder(path)); }, Qt::QueuedConnection);
    else
        QMetaObject::invokeMethod(
            this, [this, path] { OpenSource(path); }, Qt::QueuedConnection);
}

// ---- job actions ---------------------------------------------------------------

void TPivroDVDMainForm::DeleteMenuItemClick()
{
    // Rows are collected before DeleteSelected changes jobs_; items are then taken from the
    // highest row down so lower indices stay valid, e.g. rows 1 and 3 remove 3 first, then 1.
    const std::vector<int> rows = jobs_.CollectSelectedItems();
    if (rows.empty())
        return;
    {
        // Blocked so selection changes during removal do not run VobListViewSelectItem while the
        // tree and jobs_ differ.
        const QSignalBlocker quiet(ui_->VobListView);
        jobs_.DeleteSelected();
        for (auto row = rows.rbegin(); row != rows.rend(); ++row)
            delete ui_->VobListView->takeTopLevelItem(*row);
    }
    ui_->VobListView->viewport()->update();
    // Runs once both lists agree again, to refresh the selection, menus and buttons.
    VobListViewSelectItem();
}

void TPivroDVDMainForm::OutputFileMenuItemClick()
{
    const VobInfo* job = jobs_.SelectedJob();
    if (!job)
        return;
    const std::string path = dialogs_->ChooseOutputFile(this, job->opt_block.output_file);
    if (!path.empty())
        ItemCaptions(jobs_.SetOutputFile(path));
}

void TPivroDVDMainForm::OutputProfileComboBoxChange(int index)
{
    // Indexes outside the table, such as -1 from an emptied box, are ignored.
    if (index >= 0 && index < kOutputProfileCount)
        ItemCaptions(jobs_.ApplyProfileToSelected(OutputProfileTable[index]));
}

void TPivroDVDMainForm::OutputTypeMenuItemClick(const QString& profileName)
{
    // An unknown name does nothing.
    if (const OutputProfile* profile = FindOutputProfile(profileName.toUtf8().constData()))
        ItemCaptions(jobs_.ApplyProfileToSelected(*profile));
}

// The wizard on the first selected job; on OK the other selected jobs take
// its options, or only the setting the wizard was opened on.
void TPivroDVDMainForm::WizardForSelected(FocusControl focus)
{
    const int first = jobs_.SelectedRow();
    VobInfo* job = first < 0 ? nullptr : jobs_.job(first);
    // No selection, or Cancel, ends here without touching any other job.
    if (!job || !seams_->RunOptionsWizard(this, *job, focus))
        return;
    ItemCaption(first);
    // kNone copies every option to the other selected rows; a focused setting copies only that one
    // setting.
    if (focus == FocusControl::kNone)
        ItemCaptions(jobs_.CopyPropertiesFromFirst());
    else
        jobs_.CopyFocusedSetting(focus);
}

// Each entry opens the wizard on one setting, and only that setting goes on to the other selected
// rows.
void TPivroDVDMainForm::Setoutputframesize1Click() { WizardForSelected(FocusControl::kFrameSize); }
void TPivroDVDMainForm::Setoutputframerate1Click() { WizardForSelected(FocusControl::kFrameRate); }
void TPivroDVDMainForm::Setoutputaudisosmaplesrate1Click() { WizardForSelected(FocusControl::kSampleRate); }
void TPivroDVDMainForm::PropertiesMenuItemClick() { WizardForSelected(FocusControl::kNone); }

void TPivroDVDMainForm::Gotooutputfolder1Click()
{
    const VobInfo* job = jobs_.SelectedJob();
    // No selection or an empty folder opens nothing.
    const std::string folder = job ? JobList::OutputFolderOf(*job) : std::string();
    // A relative folder is made absolute against the current directory before the URL is built.
    if (!folder.empty())
        OpenUrl(QUrl::fromLocalFile(QDir(QFile::decodeName(folder.c_str())).absolutePath()));
}

void TPivroDVDMainForm::Choosedefaultoutputdirectory1Click()
{
    const std::string folder = dialogs_->ChooseFolder(this, output_folder_);
    if (folder.empty())
        return;
    // The folder is kept in three places: this window, the naming context, and the saved settings.
    output_folder_ = folder;
    OutputNameContext().OutputFolder = folder;
    StoreOutputFolder(folder);
}

void TPivroDVDMainForm::ClipBtnClick()
{
    const int row = jobs_.SelectedRow();
    VobInfo* job = row < 0 ? nullptr : jobs_.job(row);
    if (!job) {
        ShowBox("There is no selected DVD video item to clip and convert! Please select DVD video item!", "WARNING",
                MB_OK);
        return;
    }
    // Only this row stays selected during the clip, even if several were selected before.
    ClearSelection();
    SelectRow(row);
    // Its output may have been made another row's since the row was added.
    if (jobs_.GiveFreeOutputName(row))
        ItemCaption(row);
    // false marks a single conversion, not a batch; the row's captions are read again afterwards,
    // whatever the outcome.
    seams_->RunConversion(this, *job, false, codec_log_);
    ItemCaption(row);
}

void TPivroDVDMainForm::ConvertWizBtnClick()
{
    // Two rows never convert into one file: a later row whose output an
    // earlier one writes too gets a free name, shown in its row.
    ItemCaptions(jobs_.GiveFreeOutputNames());
    const BatchPlan plan = jobs_.PlanBatch();
    // The warning shows only when the plan holds neither rows nor skipped jobs; skipped messages
    // are joined one per line and shown before the rest run.
    if (plan.rows.empty() && plan.skipped.empty()) {
        ShowBox("There is no checked DVD video item to convert! Please check DVD video item!", "WARNING", MB_OK);
        return;
    }
    if (!plan.skipped.empty()) {
        std::string text;
        for (const SkippedJob& skipped : plan.skipped)
            text += (text.empty() ? "" : "\n") + skipped.message;
        ShowBox(text, "WARNING", MB_OK | MB_ICONWARNING);
    }
    // Each call the runner makes converts one row in batch mode and turns its outcome into a
    // result for ReportBatch.
    const std::vector<BatchJobResult> results = RunBatch(plan, [this](int row) {
        const ConversionOutcome outcome = seams_->RunConversion(this, *jobs_.job(row), true, codec_log_);
        return BatchJobResult{row, outcome.stopped, outcome.failed, outcome.error_text};
    });
    const BatchReport report = jobs_.ReportBatch(plan, results);
    // The summary box is optional; its icon is information on success, else warning.
    if (report.show)
        ShowBox(report.text, report.caption.c_str(), MB_OK | (report.success ? MB_ICONINFORMATION : MB_ICONWARNING));
}

// ---- window commands -------------------------------------------------------------

void TPivroDVDMainForm::Skin1Click()
{
    TZorvikSelSkinForm chooser(this);
    chooser.exec();
}

void TPivroDVDMainForm::ViewCodecLogs1Click() { seams_->ShowCodecLog(this, codec_log_); }
void TPivroDVDMainForm::PSPVideoTransfer1Click() { seams_->ShowPspWindow(this, output_folder_); }
void TPivroDVDMainForm::About1Click() { seams_->ShowAbout(this); }
// The help page is written out first, since a browser cannot open a file inside the program's
// resources.
void TPivroDVDMainForm::Help2Click() { OpenUrl(QUrl::fromLocalFile(HelpPageFile())); }
void TPivroDVDMainForm::Support1Click() { OpenUrl(QUrl(kSupportAddress)); }
void TPivroDVDMainForm::Home1Click() { OpenUrl(QUrl(kHomePage)); }

// Folders, pages and mail go to the desktop's handlers, never to a shell; a
// missing handler (no browser, no mail program) is said.
void TPivroDVDMainForm::OpenUrl(const QUrl& url)
{
    // openUrl gives false when no handler could be started; only then the warning names the path
    // or address.
    if (QDesktopServices::openUrl(url))
        return;
    const QString what = url.isLocalFile() ? url.toLocalFile() : url.toString();
    ShowBox("No program could be started to open " + what.toStdString() +
                "! Please install a web browser or set the desktop's default programs.",
            "WARNING", MB_OK | MB_ICONWARNING);
}

int TPivroDVDMainForm::ShowBox(const std::string& text, const char* caption, unsigned flags)
{
    // Every box of the window goes through the host services with this window as owner.
    return HostMessageBox(this, text.c_str(), caption, flags);
}

// ---- menus ---------------------------------------------------------------------

void TPivroDVDMainForm::VobPopupMenuPopup()
{
    // jobs_ works out enabling, marks and track lists from the current selection; this method only
    // applies them to the actions.
    const JobMenuState state = jobs_.VobPopupMenuPopup();
    QAction* const jobEntries[] = {
        ui_->DeleteMenuItem,
        ui_->OutputFileMenuItem,
        ui_->OutputTypeMenu->menuAction(),
        frame_rate_menu_->menuAction(),
        split_mode_menu_->menuAction(),
        ratio_menu_->menuAction(),
        ui_->PropertiesMenuItem,
        ui_->ClipMenuItem,
        ui_->BurnVCDMenuItem,
        ui_->Setoutputframesize1,
        ui_->Setoutputframerate1,
        ui_->Setoutputaudisosmaplesrate1,
        ui_->Gotooutputfolder1,
    };
    for (QAction* entry : jobEntries)
        entry->setEnabled(state.job_entries);
    ui_->AudioMenu->menuAction()->setEnabled(state.track_menus);
    ui_->SubtitleMenu->menuAction()->setEnabled(state.track_menus);
    // With no job to act on, the marks are left as they were.
    if (!state.job_entries)
        return;
    if (state.track_menus)
        FillTrackMenus(state);
    MarkEntry(ui_->OutputTypeMenu, state.profile_mark);
    MarkHiddenMenus(state);
}

void TPivroDVDMainForm::FillTrackMenus(const JobMenuState& state)
{
    ui_->AudioMenu->clear();
    // The track menus are rebuilt on each opening; each entry captures its position i, which goes
    // back to jobs_ as the track number.
    ui_->SubtitleMenu->clear();
    for (std::size_t i = 0; i < state.audio.size(); ++i) {
        QAction* entry = AddRadioEntry(ui_->AudioMenu, audio_group_, QString::fromStdString(state.audio[i].caption),
                                       state.audio[i].checked);
        connect(entry, &QAction::triggered, this, [this, i] { jobs_.SetAudioTrack(static_cast<int>(i)); });
    }
    for (std::size_t i = 0; i < state.subtitles.size(); ++i) {
        QAction* entry = AddRadioEntry(ui_->SubtitleMenu, subtitle_group_,
                                       QString::fromStdString(state.subtitles[i].caption), state.subtitles[i].checked);
        connect(entry, &QAction::triggered, this, [this, i] { jobs_.SetSubtitle(static_cast<int>(i)); });
    }
}

void TPivroDVDMainForm::MarkHiddenMenus(const JobMenuState& state)
{
    MarkEntry(frame_rate_menu_, state.frame_rate_mark);
    MarkEntry(split_mode_menu_, state.split_mode_mark);
    MarkEntry(ratio_menu_, state.ratio_mark);
}

void TPivroDVDMainForm::VobListViewSelectItem()
{
    JobListView* list = ui_->VobListView;
    // While rows are added or removed the tree and jobs_ can differ in count; the selection is
    // copied only when they match.
    if (list->topLevelItemCount() != jobs_.size())
        return;
    for (int row = 0; row < jobs_.size(); ++row)
        jobs_.SetSelected(row, list->topLevelItem(row)->isSelected());
    VobPopupMenuPopup();
    const VobInfo* job = jobs_.SelectedJob();
    if (job) {
        // The box follows the row's profile without applying it to anything.
        if (const OutputProfile* profile = FindOutputProfile(job->opt_block.profile_name.c_str())) {
            const QSignalBlocker quiet(profile_box_);
            // The pointer's offset from OutputProfileTable is the profile's table index, which is
            // also its entry in the box.
            profile_box_->setCurrentIndex(static_cast<int>(profile - OutputProfileTable));
        }
    }
    // Delete, Properties and BurnVCD are enabled just while some job is selected.
    for (QAction* button : {ui_->DeleteBtn, ui_->PropertyBtn, ui_->BurnVCDBtn})
        button->setEnabled(job != nullptr);
}

bool TPivroDVDMainForm::event(QEvent* event)
{
    if (event->type() == QEvent::StatusTip) {
        // Hints show in the status bar's first panel.
        status_panel_->setText(static_cast<QStatusTipEvent*>(event)->tip());
        // Returning true keeps QMainWindow from showing the tip as a status bar message over the
        // panels.
        return true;
    }
    return QMainWindow::event(event);
}
