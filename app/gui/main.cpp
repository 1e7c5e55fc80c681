// Kestomar: starts the application and its main window.
#include <cstdio>
#include <exception>

#include "app/gui/application.h"
#include "app/gui/host_qt.h"
#include "app/gui/main_window/main_window.h"
#include "app/gui/skins.h"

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
