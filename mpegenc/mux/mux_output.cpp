// The program file: created under a temporary name beside the output, filled
// through a 1 MB write buffer (one write per megabyte), put in place by a
// rename when the part is complete (or held for the caller to put in place),
// removed when it fails. The system calls
// go through a table that tests replace to make a write fail.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "engine/engine.h"
#include "mpegenc/mux/mux_internal.h"

namespace {

constexpr size_t kWriteBufferSize = 1u << 20;

MuxFileIo g_muxIo;

ssize_t SystemWrite(int fd, const void* data, size_t size)
{
    return g_muxIo.write ? g_muxIo.write(fd, data, size) : ::write(fd, data, size);
}

ssize_t SystemWriteAt(int fd, const void* data, size_t size, off_t offset)
{
    return g_muxIo.pwrite ? g_muxIo.pwrite(fd, data, size, offset) : ::pwrite(fd, data, size, offset);
}

// Writes every byte (a write may be cut short by a signal or take part of
// the bytes); false when the file takes no more.
bool WriteAll(int fd, const uint8_t* data, size_t bytes)
{
    while (bytes > 0) {
        const ssize_t n = SystemWrite(fd, data, bytes);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = EIO;  // a write that takes nothing and says no reason
            return false;
        }
        data += n;
        bytes -= static_cast<size_t>(n);
    }
    return true;
}

void CloseFd(MuxState& st)
{
    if (st.fd >= 0)
        ::close(st.fd);
    st.fd = -1;
}

}  // namespace

void MuxSetFileIo(const MuxFileIo& io) { g_muxIo = io; }

std::string MuxWriteFailureText(const MuxState& st, const char* text, int error)
{
    return std::string(text) + " " + st.settings.path + ": " + std::strerror(error ? error : EIO);
}

bool MuxOutputCreate(MuxState& st)
{
    const std::string& path = st.settings.path;
    std::string error;
    const auto open = [&st](const std::string& name) {
        return (st.fd = ::open(name.c_str(), O_WRONLY | O_CLOEXEC)) >= 0;
    };
    if (!st.file.Create(path, &error, st.settings.partsAtStart) || !st.file.Open(open, &error)) {
        st.file.Discard();
        HostShowError("MPEGEnc: Unable to open program file " + path + "." + (error.empty() ? "" : " " + error));
        return false;
    }
    if (!st.file.Leftovers().empty())
        HostLogWarning(st.file.Leftovers().c_str());
    try {
        if (st.writeBuffer.size() != kWriteBufferSize)
            st.writeBuffer.assign(kWriteBufferSize, 0);
    } catch (const std::bad_alloc&) {
        MuxOutputDiscard(st);
        HostShowError("MPEGEnc: Unable to allocate memory for the write buffer.");
        return false;
    }
    st.writeFill = 0;
    st.bytesWritten = 0;
    return true;
}

bool MuxOutputFlushBuffer(MuxState& st)
{
    const bool written = WriteAll(st.fd, st.writeBuffer.data(), st.writeFill);
    st.writeFill = 0;
    return written;
}

bool MuxOutputWrite(MuxState& st, const uint8_t* data, size_t bytes)
{
    st.bytesWritten += bytes;
    if (st.writeFill + bytes > st.writeBuffer.size() && !MuxOutputFlushBuffer(st))
        return false;
    std::memcpy(st.writeBuffer.data() + st.writeFill, data, bytes);
    st.writeFill += bytes;
    return true;
}

bool MuxOutputWriteAt(int fd, const uint8_t* data, size_t bytes, uint64_t offset)
{
    while (bytes > 0) {
        const ssize_t n = SystemWriteAt(fd, data, bytes, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            return false;
        }
        data += n;
        bytes -= static_cast<size_t>(n);
        offset += static_cast<uint64_t>(n);
    }
    return true;
}

bool MuxOutputCommit(MuxState& st)
{
    const bool closed = ::close(st.fd) == 0;
    st.fd = -1;
    // A close that fails (the last bytes not written) says why.
    std::string error = closed ? "" : std::strerror(errno);
    if (closed && st.settings.holdFile) {
        st.finished = std::move(st.file);
        return true;
    }
    if (!closed || !st.file.Commit(&error)) {
        HostShowError("MPEGEnc: Unable to write to program file " + st.settings.path + "." +
                      (error.empty() ? "" : " " + error));
        st.file.Discard();
        return false;
    }
    return true;
}

void MuxOutputDiscard(MuxState& st)
{
    CloseFd(st);
    st.file.Discard();
    st.writeFill = 0;
}
