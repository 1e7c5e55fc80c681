// Loading and applying the skins (see skins.h).
#include "app/gui/skins.h"

#include <QApplication>
#include <QFile>
#include <QStyleFactory>

#include "app/core/user_settings.h"

namespace {
int g_currentSkin = -1;
}

// The resource file is compiled into a static library, so the program must
// register it by name.
static void InitResources() { Q_INIT_RESOURCE(kestomar); }

void InitGui()
{
    InitResources();
    // Style sheets draw over the style; Fusion draws the same on every desktop.
    QApplication::setStyle(QStyleFactory::create("Fusion"));
}

QString SkinStyleSheet(int index)
{
    if (index < 0 || index >= kStoredSkinCount)
        return {};
    QFile file(QString(":/skins/") + StoredSkinTable[index].file);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

bool ApplySkin(int index)
{
    const QString sheet = SkinStyleSheet(index);
    if (sheet.isEmpty())
        return false;
    qApp->setStyleSheet(sheet);
    g_currentSkin = index;
    return true;
}

int CurrentSkin() { return g_currentSkin; }
