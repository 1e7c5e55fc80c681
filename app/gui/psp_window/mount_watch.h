// Watches the mount table for changes: the kernel marks /proc/self/mountinfo
// with POLLPRI whenever something is mounted or unmounted, which a
// QSocketNotifier of the Exception kind hears on the GUI thread. Tests give
// a plain file, which never signals, and call Trigger() after rewriting it.
#pragma once

#include <QObject>

#include <string>

class QSocketNotifier;

class MountTableWatch : public QObject {
    Q_OBJECT

public:
    // Without a readable file there is no watch (Watching() is false).
    explicit MountTableWatch(const std::string& mountInfo, QObject* parent = nullptr);
    ~MountTableWatch() override;

    bool Watching() const { return notifier_ != nullptr; }
    // Announces a change as the kernel's mark does.
    void Trigger() { emit Changed(); }

signals:
    void Changed();

private:
    void Marked();

    int fd_ = -1;
    QSocketNotifier* notifier_ = nullptr;
};
