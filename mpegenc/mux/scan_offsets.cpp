// SVCD scan information: once the program file is complete, each I-picture's
// scan-information user data (placeholders written by the video encoder) gets
// the sector addresses of the previous and next I-picture and of the
// I-pictures about seven seconds back and ahead, so that a player can jump
// between I-pictures for fast forward and reverse.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/engine.h"
#include "mpegenc/mux/mux_internal.h"
#include "mpegenc/video/video_encoder.h"

namespace {

constexpr uint32_t kUserDataStartCode = 0x000001B2;
constexpr uint32_t kScanInformationTag = 0x10;
constexpr uint32_t kScanInformationLength = 0x0E;
constexpr int kSectorsPerSecond = 75;  // addresses count CD sectors
constexpr int kSectorsPerMinute = 60 * kSectorsPerSecond;
constexpr int kAddressBytes = 3;
constexpr double kScanSeconds = 7.0;           // distance of the backward and forward targets
constexpr int kPulldownFieldsPerTarget = 168;  // 7 s of 3:2 pulldown film in pictures (24 x 7)

uint8_t Bcd(int value) { return static_cast<uint8_t>((value / 10) << 4 | value % 10); }

struct ScanPass {
    const std::string& path;
    const std::vector<uint32_t>& sectors;
    int jump;
    BitReader reader;
};

// Finds the next scan-information block at or after byte `from`; false at the
// end of the file or after a read failure (*failed set, message shown).
bool FindScanInformation(ScanPass& pass, uint64_t from, uint64_t* addressPosition, bool* failed)
{
    BitReader& r = pass.reader;
    while (!BitReaderAtEnd(r)) {
        if (!BitReaderSeekPattern(r, kUserDataStartCode, 32))
            return false;
        uint32_t tag = 0, length = 0;
        if (!BitReaderGetBits(r, &tag, 8) || (tag == kScanInformationTag && !BitReaderGetBits(r, &length, 8))) {
            if (BitReaderAtEnd(r))
                return false;
            HostShowError("MPEGEnc: Unable to read from program file " + pass.path + ".");
            *failed = true;
            return false;
        }
        const uint64_t position = r.bitCount / 8;
        // A match before the I-picture's own sector lies in other data.
        if (tag == kScanInformationTag && length == kScanInformationLength && position >= from) {
            *addressPosition = position;
            return true;
        }
    }
    return false;
}

// previous, next, backward target, forward target of I-picture i of c.
void ScanAddresses(const ScanPass& pass, size_t i, uint8_t out[4 * kAddressBytes])
{
    const size_t c = pass.sectors.size();
    const size_t n = static_cast<size_t>(pass.jump);
    auto address = [&](size_t entry, uint8_t* at) { SvcdScanOffsetBytes(pass.sectors[entry], at); };
    auto none = [](uint8_t* at) { at[0] = at[1] = at[2] = 0xFF; };
    if (i == 0)
        none(out);
    else
        address(i - 1, out);
    if (i + 1 == c)
        none(out + 3);
    else
        address(i + 1, out + 3);
    address(i >= n ? i - n : 0, out + 6);
    address(i + n + 1 < c ? i + n : c - 1, out + 9);
}

void ShowProgress(size_t i, size_t c, int* shown)
{
    if (i % 10)
        HostPumpMessages();
    const int percent = static_cast<int>(static_cast<uint64_t>(i) * 100 / c);
    if (percent == *shown)
        return;
    *shown = percent;
    char text[64];
    std::snprintf(text, sizeof text, "Computing SVCD scan offsets : %3d %%", percent);
    HostProgressStep(text, percent);
}

}  // namespace

double MuxCodedFrameRate(int code)
{
    static constexpr double kRates[6] = {25.0, 24000.0 / 1001, 24.0, 25.0, 30000.0 / 1001, 30.0};
    return kRates[code >= 1 && code <= 5 ? code : 0];
}

void SvcdScanOffsetBytes(uint32_t sector, uint8_t out[3])
{
    constexpr uint32_t kLast = 99 * kSectorsPerMinute + 59 * kSectorsPerSecond + 74;  // 99:59:74
    const uint32_t s = sector < kLast ? sector : kLast;
    out[0] = Bcd(static_cast<int>(s / kSectorsPerMinute));
    out[1] = static_cast<uint8_t>(0x80 | Bcd(static_cast<int>(s % kSectorsPerMinute / kSectorsPerSecond)));
    out[2] = static_cast<uint8_t>(0x80 | Bcd(static_cast<int>(s % kSectorsPerSecond)));
}

int ScanJump(int frameRateCode, bool pulldown)
{
    const double pictures = pulldown ? kPulldownFieldsPerTarget : kScanSeconds * MuxCodedFrameRate(frameRateCode);
    return static_cast<int>(std::ceil(pictures / kEncGopSize));
}

int MuxComputeScanOffsets(const std::string& path, int fd, const std::vector<uint32_t>& sectors, int frameRateCode,
                          bool pulldown, const std::string& shownPath)
{
    char text[160];
    std::snprintf(text, sizeof text, "Calculating %d SVCD user data scan offsets", static_cast<int>(sectors.size()));
    HostLogInfo(" ");
    HostLogInfo(text);
    if (sectors.empty())
        return 1;
    ScanPass pass{shownPath, sectors, ScanJump(frameRateCode, pulldown), BitReader{}};
    if (!BitReaderOpen(pass.reader, path))
        return 0;
    HostProgressBegin("Computing SVCD scan offsets");
    bool failed = false;
    int shown = -1;
    size_t i = 0;
    for (; i < sectors.size() && !failed; ++i) {
        ShowProgress(i, sectors.size(), &shown);
        uint64_t position = 0;
        if (!FindScanInformation(pass, uint64_t{sectors[i]} * kMuxSectorSize, &position, &failed))
            break;
        uint8_t addresses[4 * kAddressBytes];
        ScanAddresses(pass, i, addresses);
        if (!MuxOutputWriteAt(fd, addresses, sizeof addresses, position)) {
            HostShowError("Unable to write to program file. " + shownPath + ": " + std::strerror(errno));
            failed = true;
        }
    }
    HostProgressStep("Scan offset done", 100);
    if (!failed && i == sectors.size()) {
        HostLogInfo("Finished calculating SVCD scan offsets");
    } else if (!failed) {
        std::snprintf(text, sizeof text, "Could not find User Data at I-frame %d in file %s.", static_cast<int>(i),
                      shownPath.c_str());
        HostShowError(text);
        failed = true;
    }
    HostProgressEnd();
    BitReaderClose(pass.reader);
    return failed ? 0 : 1;
}
