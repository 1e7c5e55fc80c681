// Skins: every stored skin draws the main window in its own colours, with
// text that stands out from what it is drawn on; the skin chooser lists them
// and a click reskins the program at once and stores the name; a stored name
// in any case picks its skin at start.
#include <gtest/gtest.h>

#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QDialog>
#include <QHBoxLayout>
#include <QListWidget>
#include <QMainWindow>
#include <QPushButton>
#include <QStatusBar>
#include <QToolButton>
#include <QTest>
#include <QTreeWidget>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>

#include "app/core/user_settings.h"
#include "app/gui/main_window/main_window.h"
#include "app/gui/skin_chooser/skin_chooser.h"
#include "platform/keystore.h"
#include "tests/app/gui/gui_test_support.h"
#include "tests/support/fixtures.h"
#include "tests/support/recording_host.h"
#include "tests/support/temp_folder.h"

namespace {

class SkinTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        KeyStoreUseMemory();
        setup.seams = &seams;
        setup.dialogs = &dialogs;
        setup.default_output_folder = home / "Videos";
        setup.tick = 1;
        setup.roots.mountInfo = home.Write("mountinfo", "");
    }
    std::unique_ptr<TPivroDVDMainForm> OpenWindow()
    {
        auto window = std::make_unique<TPivroDVDMainForm>(setup);
        window->show();
        QApplication::processEvents();
        return window;
    }
    std::string StoredSkin()
    {
        KeyValue value;
        return RegQueryValue(Hive::User, kUserSettingsKey, kSkinNameValue, &value) ? value.data : "<none>";
    }

    RecordingHost host;
    TempFolder home;
    RecordingSeams seams;
    ScriptedDialogs dialogs;
    MainWindowSetup setup;
};

// Mean difference of two pictures of the same size per colour channel, 0..255.
double MeanDifference(const QImage& a, const QImage& b)
{
    double sum = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            sum += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q));
        }
    return sum / (3.0 * a.width() * a.height());
}

TEST_F(SkinTest, EverySkinDrawsTheWindowDifferently)
{
    std::unique_ptr<TPivroDVDMainForm> window = OpenWindow();
    EXPECT_EQ(CurrentSkin(), 1);  // the clock's default, Green Morph
    for (const char* fixture : {"ps_mpeg2.mpg", "dvd_pal/VIDEO_TS/VTS_01_0.IFO"}) {
        ASSERT_TRUE(FixtureExists(fixture));
        window->OpenSource(FixturePath(fixture));
    }
    std::vector<QImage> pictures;
    for (int skin = 0; skin < kStoredSkinCount; ++skin) {
        ASSERT_TRUE(ApplySkin(skin)) << StoredSkinTable[skin].name;
        QApplication::processEvents();
        pictures.push_back(window->grab().toImage().convertToFormat(QImage::Format_RGB32));
        if (skin == 0 || skin == 1 || skin == 4)
            SaveScreen(window.get(),
                       "main_window_skin_" + std::filesystem::path(StoredSkinTable[skin].file).stem().string());
    }
    for (int a = 0; a < kStoredSkinCount; ++a)
        for (int b = a + 1; b < kStoredSkinCount; ++b) {
            ASSERT_EQ(pictures[a].size(), pictures[b].size());
            EXPECT_GT(MeanDifference(pictures[a], pictures[b]), 2.0)
                << StoredSkinTable[a].name << " and " << StoredSkinTable[b].name;
        }
    EXPECT_FALSE(ApplySkin(kStoredSkinCount));
    EXPECT_EQ(CurrentSkin(), kStoredSkinCount - 1);
}

// Relative luminance of a pixel (sRGB, as the contrast formula of WCAG 2 takes it).
double Luminance(QRgb p)
{
    auto channel = [](int v) {
        const double c = v / 255.0;
        return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(qRed(p)) + 0.7152 * channel(qGreen(p)) + 0.0722 * channel(qBlue(p));
}

// How far a widget's text stands out from what it is drawn on (WCAG contrast,
// 1 to 21): the widget drawn without and with a text; of the pixels the text
// changed, the one that differs most from the blank drawing there.
double TextContrast(QWidget* widget, const std::function<void(const QString&)>& setText)
{
    setText("");
    const QImage blank = widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
    setText("MMMMMMMM");
    const QImage text = widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
    double contrast = 1;
    for (int y = 0; y < std::min(blank.height(), text.height()); ++y)
        for (int x = 0; x < std::min(blank.width(), text.width()); ++x) {
            const double a = Luminance(blank.pixel(x, y)), b = Luminance(text.pixel(x, y));
            contrast = std::max(contrast, (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05));
        }
    return contrast;
}

// In every skin the texts of buttons, the status bar and list headers keep a
// contrast of at least 3 to what they are drawn on.
TEST_F(SkinTest, EverySkinsTextsStandOut)
{
    for (int i = 0; i < kStoredSkinCount; ++i) {
        SCOPED_TRACE(StoredSkinTable[i].name);
        ASSERT_TRUE(ApplySkin(i));
        QMainWindow window;
        auto* page = new QWidget;
        auto* button = new QPushButton("Convert", page);
        button->setGeometry(10, 10, 160, 30);
        auto* tree = new QTreeWidget(page);
        tree->setGeometry(10, 50, 300, 80);
        window.setCentralWidget(page);
        auto* label = new QLabel("Convert complete");
        window.statusBar()->addWidget(label, 1);
        window.resize(340, 280);
        window.show();
        QApplication::processEvents();
        EXPECT_GE(TextContrast(button, [&](const QString& t) { button->setText(t); }), 3.0) << "button";
        EXPECT_GE(TextContrast(window.statusBar(), [&](const QString& t) { label->setText(t); }), 3.0) << "status bar";
        EXPECT_GE(TextContrast(tree->header(), [&](const QString& t) { tree->setHeaderLabels({t}); }), 3.0)
            << "list header";
    }
    ApplySkin(0);
}

// In every skin a disabled button looks disabled: its picture differs clearly
// from the same button enabled, in colour and in how far its text stands out,
// and its text is muted, below the contrast of 4.5 that readable text needs
// (a strong text on a light face looks picked out rather than off).
TEST_F(SkinTest, EverySkinShowsDisabledButtons)
{
    for (int i = 0; i < kStoredSkinCount; ++i) {
        const std::string skin = StoredSkinTable[i].name;
        SCOPED_TRACE(skin);
        ASSERT_TRUE(ApplySkin(i));
        QDialog dialog;  // the wizard's and the PSP window's buttons live in dialogs
        auto* row = new QHBoxLayout(&dialog);
        auto* enabled = new QPushButton("Next >");
        auto* disabled = new QPushButton("< Back");
        auto* tool = new QToolButton;
        auto* toolOff = new QToolButton;
        tool->setText("...");
        toolOff->setText("...");
        for (QWidget* w : std::initializer_list<QWidget*>{enabled, disabled, tool, toolOff})
            row->addWidget(w);
        disabled->setFixedSize(120, 32);
        enabled->setFixedSize(120, 32);
        tool->setFixedSize(32, 24);
        toolOff->setFixedSize(32, 24);
        disabled->setEnabled(false);
        toolOff->setEnabled(false);
        dialog.show();
        QApplication::processEvents();
        SaveScreen(&dialog, "disabled_buttons_skin_" + std::filesystem::path(StoredSkinTable[i].file).stem().string());
        // The same text on both, so that only the state differs.
        for (QPushButton* b : {enabled, disabled})
            b->setText("Convert");
        QApplication::processEvents();
        const QImage on = enabled->grab().toImage().convertToFormat(QImage::Format_RGB32);
        const QImage off = disabled->grab().toImage().convertToFormat(QImage::Format_RGB32);
        EXPECT_GT(MeanDifference(on, off), 9.0) << "push button";
        const double onContrast = TextContrast(enabled, [&](const QString& t) { enabled->setText(t); });
        const double offContrast = TextContrast(disabled, [&](const QString& t) { disabled->setText(t); });
        EXPECT_LT(offContrast, onContrast * 0.75) << "push button text " << onContrast << " " << offContrast;
        EXPECT_LT(offContrast, 4.5) << "disabled push button text";
        EXPECT_GT(MeanDifference(tool->grab().toImage().convertToFormat(QImage::Format_RGB32),
                                 toolOff->grab().toImage().convertToFormat(QImage::Format_RGB32)),
                  3.0)
            << "tool button in a dialog";
    }
    ApplySkin(0);
}

TEST_F(SkinTest, ChooserAppliesAndStoresTheClickedSkin)
{
    std::unique_ptr<TPivroDVDMainForm> window = OpenWindow();
    TZorvikSelSkinForm chooser(window.get());
    chooser.show();
    QApplication::processEvents();
    auto* list = chooser.findChild<QListWidget*>("SkinListBox");
    ASSERT_TRUE(list);
    ASSERT_EQ(list->count(), kStoredSkinCount);
    for (int i = 0; i < kStoredSkinCount; ++i)
        EXPECT_EQ(list->item(i)->text().toStdString(), StoredSkinTable[i].name);
    EXPECT_TRUE(list->selectedItems().isEmpty());
    SaveScreen(&chooser, "skin_chooser");

    const QImage before = window->grab().toImage();
    QListWidgetItem* chrome = list->item(FindStoredSkin("Chrome"));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(chrome).center());
    EXPECT_EQ(CurrentSkin(), FindStoredSkin("Chrome"));
    EXPECT_EQ(StoredSkin(), "Chrome");
    EXPECT_GT(MeanDifference(before.convertToFormat(QImage::Format_RGB32),
                             window->grab().toImage().convertToFormat(QImage::Format_RGB32)),
              2.0);
    SaveScreen(&chooser, "skin_chooser_chrome");

    // A click below the last entry changes nothing.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, QPoint(5, list->viewport()->height() - 2));
    EXPECT_EQ(CurrentSkin(), FindStoredSkin("Chrome"));
    EXPECT_EQ(StoredSkin(), "Chrome");
}

TEST_F(SkinTest, StoredNameInAnyCasePicksItsSkinAtStart)
{
    ASSERT_TRUE(StoreSkinName("green morph"));
    setup.tick = 0;  // the clock alone would give Morden
    std::unique_ptr<TPivroDVDMainForm> window = OpenWindow();
    EXPECT_EQ(CurrentSkin(), FindStoredSkin("Green Morph"));
    EXPECT_EQ(StoredSkin(), "Green Morph");
}

}  // namespace
