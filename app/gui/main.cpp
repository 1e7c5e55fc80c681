// Kestomar: starts the application and its main window.
#include <cstdio>
#include <exception>

#include <QTimer>

#include "app/gui/application.h"
#include "app/gui/host_qt.h"
#include "app/gui/main_window/main_window.h"
#include "app/gui/skins.h"
#include "platform/stop_signals.h"

namespace {
constexpr int kSignalPollMs = 200;
}  // namespace

int main(int argc, char** argv)
{
    if (!HasDisplay()) {
        std::fprintf(stderr, "kestomar: no display to show the window on (DISPLAY and WAYLAND_DISPLAY are not set)\n");
        return 1;
    }
    KestomarApplication app(argc, argv);
    QApplication::setApplicationName("Kestomar");
    InitGui();
    // Boxes of the engine and the encoders are shown by the window thread.
    QtHostServices host;
    HostInstall(&host);
    // The default setup: the program's own windows and file dialogs.
    MainWindowSetup setup;
    // SIGINT, SIGTERM and SIGHUP stop a running conversion as Stop does (the
    // run polls the flag) and then close the windows: the program ends through
    // its own quit path and leaves no temporary file behind.
    InstallStopSignals();
    QTimer signalWatch;
    QObject::connect(&signalWatch, &QTimer::timeout, [] {
        if (StopSignalled())
            QApplication::closeAllWindows();
    });
    signalWatch.start(kSignalPollMs);
    int result = 0;
    try {
        TPivroDVDMainForm window(setup);
        window.show();
        result = app.exec();
    } catch (const std::exception& e) {
        ShowException(e.what());
        result = 1;
    } catch (...) {
        ShowException("");
        result = 1;
    }
    HostInstall(nullptr);
    return result;
}
