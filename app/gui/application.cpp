// The application object (see application.h).
#include "app/gui/application.h"

#include <QMessageBox>

#include <cstdlib>
#include <exception>

namespace {
// This returns true only when the variable is set and not empty; an empty value counts as unset.
bool NotEmpty(const char* name)
{
    const char* value = std::getenv(name);
    return value && *value;
}
}  // namespace

KestomarApplication::KestomarApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool KestomarApplication::notify(QObject* receiver, QEvent* event)
{
    // The exception is caught here so it does not unwind through Qt's event loop. After the box,
    // the event is reported as not handled.
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
        ShowException(e.what());
    } catch (...) {
        // An exception that is not a std::exception carries no message, so its box is empty.
        ShowException("");
    }
    return false;
}

void ShowException(const char* message)
{
    QMessageBox::critical(QApplication::activeWindow(), QApplication::applicationName(),
                          QString::fromUtf8(message ? message : ""));
}

bool HasDisplay() { return NotEmpty("QT_QPA_PLATFORM") || NotEmpty("DISPLAY") || NotEmpty("WAYLAND_DISPLAY"); }
