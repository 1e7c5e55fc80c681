// The about box (see about_box.h).
#include "app/gui/about_box/about_box.h"

#include <QPainter>
#include <QPixmap>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include "ui_about_box.h"

#ifndef KESTOMAR_VERSION
// Build defines may set these. Without them the version reads "unknown" and no build type is
// added.
#define KESTOMAR_VERSION "unknown"
#endif
#ifndef KESTOMAR_BUILD_TYPE
#define KESTOMAR_BUILD_TYPE ""
#endif

namespace {

// The packed version is split by the AV_VERSION macros into major.minor.micro after the name,
// giving a line such as "libavcodec 59.37.100".
std::string LibraryLine(const char* name, unsigned version)
{
    return std::string(name) + " " + std::to_string(AV_VERSION_MAJOR(version)) + "." +
           std::to_string(AV_VERSION_MINOR(version)) + "." + std::to_string(AV_VERSION_MICRO(version));
}

// The program's picture: a disc on a blue badge.
QPixmap ProgramPicture(int size)
{
    QPixmap picture(size, size);
    picture.fill(Qt::transparent);
    QPainter p(&picture);
    p.setRenderHint(QPainter::Antialiasing);
    // The rectangle is inset by one pixel so the 1.5-pixel outline is not clipped at the pixmap's
    // edges.
    const QRectF all(1, 1, size - 2, size - 2);
    QLinearGradient shade(0, 0, 0, size);
    shade.setColorAt(0, QColor(0x4f, 0x8e, 0xe6));
    shade.setColorAt(1, QColor(0x1d, 0x4f, 0xa8));
    p.setPen(QPen(QColor(0x15, 0x3c, 0x80), 1.5));
    p.setBrush(shade);
    // The corner radius is a fifth of the size, which is 9.6 pixels for the 48-pixel icon.
    p.drawRoundedRect(all, size / 5.0, size / 5.0);
    const QPointF centre(size / 2.0, size / 2.0);
    // The gradient radius of 0.38 is wider than the disc's 0.36, so the last colour stop falls
    // just outside the drawn edge: 18.24 against 17.28 pixels at size 48.
    QRadialGradient disc(centre, size * 0.38);
    disc.setColorAt(0, QColor(0xf4, 0xf6, 0xfa));
    disc.setColorAt(0.7, QColor(0xc9, 0xd6, 0xea));
    disc.setColorAt(1, QColor(0xe8, 0xd9, 0xf2));
    p.setPen(QPen(QColor(0x9a, 0xa8, 0xc0), 1));
    p.setBrush(disc);
    p.drawEllipse(centre, size * 0.36, size * 0.36);
    p.setBrush(QColor(0x1d, 0x4f, 0xa8));
    p.drawEllipse(centre, size * 0.08, size * 0.08);
    return picture;
}

}  // namespace

std::string AboutVersionText()
{
    std::string text = std::string("Version: ") + KESTOMAR_VERSION;
    // An empty build type adds nothing, so the text is then only "Version: " and the version.
    if (*KESTOMAR_BUILD_TYPE)
        text += std::string(" (") + KESTOMAR_BUILD_TYPE + " build)";
    return text;
}

std::vector<std::string> AboutLibraryLines()
{
    // The version functions report the libraries loaded at run time, which may differ from the
    // headers compiled against.
    return {
        std::string("FFmpeg ") + av_version_info(),
        LibraryLine("libavcodec", avcodec_version()),
        LibraryLine("libavformat", avformat_version()),
        LibraryLine("libavutil", avutil_version()),
        LibraryLine("libswscale", swscale_version()),
        LibraryLine("libswresample", swresample_version()),
        std::string("Qt ") + qVersion(),
    };
}

TAboutForm::TAboutForm(QWidget* parent) : QDialog(parent), ui_(std::make_unique<Ui::TAboutForm>())
{
    ui_->setupUi(this);
    // Close ends the dialog through accept, so exec returns Accepted.
    connect(ui_->CloseBtn, &QPushButton::clicked, this, &QDialog::accept);
    FormCreate();
}

TAboutForm::~TAboutForm() = default;

void TAboutForm::FormCreate()
{
    setWindowTitle("Vantrelo");
    ui_->fcLabel3->setText("Vantrelo");
    QFont title = ui_->fcLabel3->font();
    // The title is drawn bold at 1.8 times the label's own point size.
    title.setPointSizeF(title.pointSizeF() * 1.8);
    title.setBold(true);
    ui_->fcLabel3->setFont(title);
    ui_->fcLabel1->setText(QString::fromStdString(AboutVersionText()));
    ui_->ProgramIcon->setPixmap(ProgramPicture(48));
    QString libraries = "Libraries:";
    // Each library gets its own indented line under the heading.
    for (const std::string& line : AboutLibraryLines())
        libraries += "\n    " + QString::fromStdString(line);
    ui_->LibrariesLabel->setText(libraries);
}
