// The application object: shows an exception that escapes an event handler
// in a box, and the program goes on.
#pragma once

#include <QApplication>

class KestomarApplication : public QApplication {
public:
    KestomarApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};

// The box for an exception: its message (may be empty), the program's name as caption.
void ShowException(const char* message);

// Whether a window can be shown: a platform is chosen (QT_QPA_PLATFORM), or
// an X11 or Wayland display is there.
bool HasDisplay();
