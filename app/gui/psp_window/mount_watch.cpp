// The mount table watch (see mount_watch.h).
#include "app/gui/psp_window/mount_watch.h"

#include <fcntl.h>
#include <unistd.h>

#include <QSocketNotifier>

MountTableWatch::MountTableWatch(const std::string& mountInfo, QObject* parent) : QObject(parent)
{
    fd_ = ::open(mountInfo.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0)
        return;
    notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Exception, this);
    connect(notifier_, &QSocketNotifier::activated, this, &MountTableWatch::Marked);
}

MountTableWatch::~MountTableWatch()
{
    delete notifier_;  // before its descriptor goes
    if (fd_ >= 0)
        ::close(fd_);
}

void MountTableWatch::Marked()
{
    // Reading the table to its end is what the kernel expects of a watcher
    // before the next mark; the contents are read again by whoever listens.
    char buffer[4096];
    ::lseek(fd_, 0, SEEK_SET);
    while (::read(fd_, buffer, sizeof buffer) > 0) {
    }
    emit Changed();
}
