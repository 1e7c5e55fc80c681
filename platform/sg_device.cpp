/*
 * Carries SCSI commands to a Linux device node through the SG_IO ioctl and turns the kernel's
 * reply into a ScsiOutcome, then builds a sector device on top of that. SgioTransport owns the
 * file descriptor. ScsiSectorDevice learns the medium size from READ CAPACITY in Open and serves
 * reads through ScsiRead10, clamped to that size. OpenDriveSectorDevice opens the node, then the
 * device, and hands back an object that owns its transport.
 */
#include "platform/sg_device.h"

#include <fcntl.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

ScsiOutcome SgioInterpret(uint8_t status, uint16_t hostStatus, uint16_t driverStatus, int resid, const uint8_t* sense,
                          std::size_t senseLength)
{
    ScsiOutcome out;
    out.targetStatus = status;
    out.sense = ScsiParseSense(sense, senseLength);
    constexpr uint16_t kDidTimeOut = 0x03;     // host status after the time limit
    constexpr uint16_t kDriverTimeout = 0x06;  // driver status, low bits
    // A timeout is tested first, so it wins over any other status the kernel set at the same time.
    if (hostStatus == kDidTimeOut || (driverStatus & 0x07) == kDriverTimeout) {
        out.status = kScsiAborted;
    } else if (status == kScsiStatusGood && hostStatus == 0 && (driverStatus & 0x07) == 0 && resid == 0) {
        // Good status with all data; sense data alone (driver byte 0x08) may
        // report a recovered error and does not spoil the transfer.
        out.status = kScsiCompleted;
    } else {
        // Any other target, host or driver status, or a short transfer with resid above zero,
        // counts as an error.
        out.status = kScsiError;
    }
    return out;
}

SgioTransport::~SgioTransport() { Close(); }

bool SgioTransport::Open(const std::string& devicePath)
{
    // Closing first lets Open be called again on the same object without leaving the earlier
    // descriptor open.
    Close();
    fd_ = ::open(devicePath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) {
        error_ = devicePath + ": " + std::strerror(errno);
        return false;
    }
    int version = 0;
    // SG_IO with sg_io_hdr_t needs the version 3 interface, which reports 30000 or more.
    if (::ioctl(fd_, SG_GET_VERSION_NUM, &version) < 0 || version < 30000) {
        error_ = devicePath + ": not a SCSI generic capable device";
        Close();
        return false;
    }
    return true;
}

void SgioTransport::Close()
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

ScsiOutcome SgioTransport::Execute(const uint8_t* cdb, int cdbLength, ScsiDirection direction, uint8_t* data,
                                   uint32_t dataLength, unsigned timeoutMs)
{
    ScsiOutcome out;
    if (fd_ < 0) {
        out.status = kScsiNoDevice;
        return out;
    }
    if (!cdb || cdbLength < 1 || cdbLength > 16 || (dataLength && !data)) {
        out.status = kScsiInvalid;
        return out;
    }
    uint8_t cdbCopy[16] = {};
    // The header takes a non-const command pointer, so the caller's block is copied into a local
    // buffer of the largest allowed length.
    std::memcpy(cdbCopy, cdb, static_cast<std::size_t>(cdbLength));
    uint8_t sense[32] = {};
    sg_io_hdr_t io{};
    io.interface_id = 'S';
    io.cmdp = cdbCopy;
    io.cmd_len = static_cast<unsigned char>(cdbLength);
    // Data flows only for direction In with a nonzero length; otherwise the transfer is marked as
    // none.
    io.dxfer_direction = direction == ScsiDirection::In && dataLength ? SG_DXFER_FROM_DEV : SG_DXFER_NONE;
    io.dxferp = data;
    io.dxfer_len = direction == ScsiDirection::In ? dataLength : 0;
    io.sbp = sense;
    io.mx_sb_len = sizeof sense;
    io.timeout = timeoutMs ? timeoutMs : kScsiReadTimeoutMs;  // never wait without a limit
    int rc;
    // An ioctl interrupted by a signal is reissued, so only a failure other than EINTR leaves the
    // loop with rc below zero.
    do
        rc = ::ioctl(fd_, SG_IO, &io);
    while (rc < 0 && errno == EINTR);
    if (rc < 0) {
        error_ = std::strerror(errno);
        out.status = errno == ENODEV || errno == ENXIO ? kScsiNoDevice : kScsiError;
        return out;
    }
    // sb_len_wr limits the parse to the sense bytes the kernel wrote.
    out = SgioInterpret(io.status, io.host_status, io.driver_status, io.resid, sense, io.sb_len_wr);
    if (out.status == kScsiAborted)
        error_ = "command timed out";
    return out;
}

bool ScsiSectorDevice::Open()
{
    uint32_t blockLength = 0, lastBlock = 0;
    if (!ScsiReadCapacity(transport_, &blockLength, &lastBlock)) {
        error_ = "the drive did not report its capacity (no medium?)";
        return false;
    }
    if (blockLength != static_cast<uint32_t>(kSectorSize)) {
        error_ = "the medium's block length is " + std::to_string(blockLength) + ", not 2048";
        return false;
    }
    // The count is the last address plus one, held at UINT32_MAX when that sum would wrap to zero.
    sectors_ = lastBlock == UINT32_MAX ? UINT32_MAX : lastBlock + 1;
    return true;
}

int ScsiSectorDevice::ReadSectors(uint32_t lba, int count, uint8_t* buffer)
{
    if (count <= 0 || !buffer || lba >= sectors_)
        return -1;
    uint32_t n = static_cast<uint32_t>(count);
    // Reads are clamped to the end of the medium: with 1000 sectors, lba 990 and count 20 read 10
    // sectors.
    if (n > sectors_ - lba)
        n = sectors_ - lba;
    uint32_t done = 0;
    int status = ScsiRead10(transport_, lba, n, kSectorSize, buffer, &done);
    if (status != kScsiCompleted) {
        error_ = "READ(10) failed at sector " + std::to_string(lba + done) + " (status " + std::to_string(status) + ")";
        // A partial read still returns its count, with error_ naming the failing sector; only a
        // failure at the first sector returns -1.
        if (done == 0)
            return -1;
    }
    return static_cast<int>(done);
}

namespace {
// Keeps the transport alive as long as the device that uses it.
class OwnedDrive : public ScsiSectorDevice {
public:
    // The base is bound to *t before the member takes ownership; the move only changes which
    // pointer holds the transport, so the reference stays valid.
    explicit OwnedDrive(std::unique_ptr<SgioTransport> t) : ScsiSectorDevice(*t), transport(std::move(t)) {}
    std::unique_ptr<SgioTransport> transport;
};
}  // namespace

std::unique_ptr<SectorDevice> OpenDriveSectorDevice(const std::string& devicePath, std::string* error)
{
    auto transport = std::make_unique<SgioTransport>();
    if (!transport->Open(devicePath)) {
        if (error)
            *error = transport->LastError();
        return nullptr;
    }
    auto device = std::make_unique<OwnedDrive>(std::move(transport));
    // On failure device goes out of scope, and its transport's destructor closes the descriptor.
    if (!device->Open()) {
        if (error)
            *error = devicePath + ": " + device->LastError();
        return nullptr;
    }
    return device;
}
