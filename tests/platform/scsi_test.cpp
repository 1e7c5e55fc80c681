/*
 * Tests the SCSI layer: building command blocks, parsing sense data, classifying SG_IO results,
 * splitting and retrying READ(10), the drive-backed sector device and a fault-injecting memory
 * device. A scripted transport records each command and replays queued outcomes, so each test
 * checks both what was sent and how failures reach the caller. The last test runs only when a
 * /dev/sr* drive with a readable medium is present, and skips otherwise.
 */
#include "platform/scsi.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <vector>

#include "platform/disc_location.h"
#include "platform/image_device.h"
#include "platform/sg_device.h"

namespace {

// Records every command and answers from a script (default: completed,
// filling READ(10) data with the low byte of each block address).
class FakeTransport : public ScsiTransport {
public:
    // Copies of each command's CDB, requested length and timeout, kept so tests can inspect them
    // after the call.
    struct Sent {
        std::vector<uint8_t> cdb;
        uint32_t length;
        unsigned timeoutMs;
    };
    std::vector<Sent> sent;
    // Outcomes are consumed front-first, one per Execute; once the queue is empty, every command
    // completes.
    std::deque<ScsiOutcome> script;
    // The test at 215 sets byte 6 to 0x02, making the big-endian block length 0x0200 = 512.
    uint8_t capacity[8] = {0, 0, 0x0F, 0xFF, 0, 0, 0x08, 0};  // last block 4095, 2048 bytes

    ScsiOutcome Execute(const uint8_t* cdb, int cdbLength, ScsiDirection, uint8_t* data, uint32_t dataLength,
                        unsigned timeoutMs) override
    {
        // Recorded before the script is consulted, so failed attempts and retries also count in
        // sent.size().
        sent.push_back({std::vector<uint8_t>(cdb, cdb + cdbLength), dataLength, timeoutMs});
        ScsiOutcome o;
        o.status = kScsiCompleted;
        if (!script.empty()) {
            o = script.front();
            script.pop_front();
        }
        // Data is written only for completed outcomes; failed commands leave the buffer untouched.
        if (o.status == kScsiCompleted) {
            if (cdb[0] == 0x25)
                std::memcpy(data, capacity, 8);
            if (cdb[0] == 0x28) {
                // The LBA is big-endian in bytes 2-5; widening to uint32_t first keeps the shift
                // by 24 out of signed int.
                const uint32_t lba = uint32_t{cdb[2]} << 24 | cdb[3] << 16 | cdb[4] << 8 | cdb[5];
                // Fills dataLength/2048 blocks, each with the low byte of its own address, e.g.
                // block 1099 gets 0x4B.
                for (uint32_t i = 0; i < dataLength / 2048; ++i)
                    std::memset(data + 2048 * i, (lba + i) & 0xFF, 2048);
            }
        }
        return o;
    }
};

ScsiOutcome Outcome(int status)
{
    ScsiOutcome o;
    o.status = status;
    return o;
}

// Produces a check-condition error with a valid sense key, the shape that the retry and
// unit-attention logic inspect.
ScsiOutcome Failure(uint8_t senseKey)
{
    ScsiOutcome o;
    o.status = kScsiError;
    o.targetStatus = kScsiStatusCheckCondition;
    o.sense.valid = true;
    o.sense.key = senseKey;
    return o;
}

}  // namespace

// READ(10) expects opcode 0x28, the LBA big-endian in bytes 2-5 and the count in bytes 7-8. READ
// CAPACITY(10) must clear all ten bytes, because the buffer still holds the READ(10).
TEST(Scsi, BuildsCommandBlocks)
{
    uint8_t cdb[10];
    ScsiBuildRead10(cdb, 0x12345678, 0x9ABC);
    const uint8_t read10[10] = {0x28, 0, 0x12, 0x34, 0x56, 0x78, 0, 0x9A, 0xBC, 0};
    EXPECT_EQ(0, std::memcmp(cdb, read10, 10));
    ScsiBuildReadCapacity(cdb);
    const uint8_t capacity[10] = {0x25};
    EXPECT_EQ(0, std::memcmp(cdb, capacity, 10));
}

TEST(Scsi, ParsesFixedAndDescriptorSense)
{
    struct Case {
        std::vector<uint8_t> sense;
        bool valid;
        uint8_t key, asc, ascq;
    };
    // Fixed formats (0x70/0x71) take the key from the low nibble of byte 2 and ASC/ASCQ from bytes
    // 12-13, so 0xF1/0x23 gives key 3. Descriptor formats (0x72/0x73) use bytes 1-3. Other
    // response codes and empty input are invalid.
    const Case cases[] = {
        {{0x70, 0, 0x06, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x28, 0x00}, true, 6, 0x28, 0},  // fixed, unit attention
        {{0xF1, 0, 0x23, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x11, 0x05}, true, 3, 0x11, 5},  // deferred, valid bit set
        {{0x70, 0, 0x02}, true, 2, 0, 0},                                             // cut short: key only
        {{0x72, 0x05, 0x24, 0x00, 0, 0, 0, 0}, true, 5, 0x24, 0},                     // descriptor format
        {{0x73, 0x06}, true, 6, 0, 0},
        {{0x70, 0}, false, 0, 0, 0},  // too short for the key
        {{0x00, 0x06, 0x28}, false, 0, 0, 0},
        {{}, false, 0, 0, 0},
    };
    // Fields not present in short input are expected to stay zero.
    for (const Case& c : cases) {
        ScsiSense s = ScsiParseSense(c.sense.data(), c.sense.size());
        EXPECT_EQ(s.valid, c.valid);
        EXPECT_EQ(s.key, c.key);
        EXPECT_EQ(s.asc, c.asc);
        EXPECT_EQ(s.ascq, c.ascq);
    }
}

TEST(Scsi, InterpretsWhatSgioReports)
{
    const uint8_t unitAttention[] = {0x70, 0, 0x06, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x28, 0};
    const uint8_t recovered[] = {0x72, 0x01, 0x17, 0x01};
    struct Case {
        uint8_t status;
        uint16_t host, driver;
        int resid;
        const uint8_t* sense;
        std::size_t senseLength;
        int expected;
    };
    // Each case gives target status, host status, driver status, residual byte count and sense. A
    // nonzero residual fails even with good status, and timeouts map to aborted rather than error.
    const Case cases[] = {
        {0x00, 0, 0, 0, nullptr, 0, kScsiCompleted},
        {0x00, 0, 0x08, 0, recovered, sizeof recovered, kScsiCompleted},  // recovered error: data good
        {0x00, 0, 0, 2048, nullptr, 0, kScsiError},                       // short transfer
        {0x02, 0, 0x08, 0, unitAttention, sizeof unitAttention, kScsiError},
        {0x00, 0x03, 0, 0, nullptr, 0, kScsiAborted},  // host: timed out
        {0x00, 0, 0x06, 0, nullptr, 0, kScsiAborted},  // driver: timed out
        {0x00, 0x01, 0, 0, nullptr, 0, kScsiError},    // host: no connection
        {0x08, 0, 0, 0, nullptr, 0, kScsiError},       // busy
    };
    for (const Case& c : cases) {
        ScsiOutcome o = SgioInterpret(c.status, c.host, c.driver, c.resid, c.sense, c.senseLength);
        EXPECT_EQ(o.status, c.expected) << int(c.status) << " " << c.host << " " << c.driver << " " << c.resid;
        // targetStatus echoes the raw status byte whatever the classification.
        EXPECT_EQ(o.targetStatus, c.status);
    }
    // Sense is decoded even when the outcome is an error, so callers can see the unit attention.
    ScsiOutcome o = SgioInterpret(0x02, 0, 0x08, 0, unitAttention, sizeof unitAttention);
    EXPECT_TRUE(o.sense.valid);
    EXPECT_EQ(o.sense.key, kSenseKeyUnitAttention);
    EXPECT_EQ(o.sense.asc, 0x28);
}

TEST(Scsi, SplitsReadsAtTheTransferLimitAndStopsAtTheFirstFailure)
{
    FakeTransport t;
    std::vector<uint8_t> buffer(100 * 2048);
    uint32_t done = 0;
    EXPECT_EQ(ScsiRead10(t, 1000, 100, 2048, buffer.data(), &done), kScsiCompleted);
    EXPECT_EQ(done, 100u);
    ASSERT_EQ(t.sent.size(), 4u);
    // 100 blocks of 2048 go out as 32+32+32+4: at most 32*2048 = 64 KiB per request.
    const uint32_t counts[] = {32, 32, 32, 4};
    uint32_t lba = 1000;
    for (int i = 0; i < 4; ++i) {
        const auto& c = t.sent[i].cdb;
        EXPECT_EQ(uint32_t{c[2]} << 24 | c[3] << 16 | c[4] << 8 | c[5], lba);
        EXPECT_EQ(uint32_t{c[7]} << 8 | c[8], counts[i]);
        EXPECT_EQ(t.sent[i].length, counts[i] * 2048);
        EXPECT_GT(t.sent[i].timeoutMs, 0u);  // every command has a time limit
        lba += counts[i];
    }
    // The last block, address 1099, holds 1099 & 0xFF, which shows the fourth chunk landed at
    // offset 99*2048.
    EXPECT_EQ(buffer[99 * 2048], (1000 + 99) & 0xFF);

    // The second request fails on both attempts: nothing further is sent.
    FakeTransport f;
    // The first chunk completes and the second fails twice, so done stays at 32 and the remaining
    // chunks are never sent.
    f.script = {Outcome(kScsiCompleted), Failure(3), Failure(3)};
    EXPECT_EQ(ScsiRead10(f, 0, 100, 2048, buffer.data(), &done), kScsiError);
    EXPECT_EQ(done, 32u);
    EXPECT_EQ(f.sent.size(), 3u);

    // Other block sizes change the request size: 512-byte blocks go 128 at a time.
    FakeTransport s;
    std::vector<uint8_t> small(300 * 512);
    // With 512-byte blocks the same 64 KiB limit gives 128 blocks, so 300 goes out as 128+128+44.
    EXPECT_EQ(ScsiRead10(s, 0, 300, 512, small.data()), kScsiCompleted);
    ASSERT_EQ(s.sent.size(), 3u);
    EXPECT_EQ(s.sent[0].cdb[8], 128);
    EXPECT_EQ(ScsiRead10(s, 0, 1, 0, small.data()), kScsiInvalid);
    // A start of UINT32_MAX plus two blocks runs past the 32-bit LBA range.
    EXPECT_EQ(ScsiRead10(s, UINT32_MAX, 2, 2048, small.data()), kScsiInvalid);
}

TEST(Scsi, RetriesOnceButNotAfterUnitAttention)
{
    uint8_t cdb[10];
    uint8_t data[2048];
    ScsiBuildRead10(cdb, 0, 1);
    FakeTransport retry;
    retry.script = {Failure(3)};
    // A retry count of 2 allows one retry: the first attempt fails, the second completes.
    EXPECT_EQ(ScsiCommand(retry, 2, ScsiDirection::In, cdb, 10, data, 2048, 1000).status, kScsiCompleted);
    EXPECT_EQ(retry.sent.size(), 2u);

    FakeTransport attention;
    attention.script = {Failure(kSenseKeyUnitAttention), Outcome(kScsiCompleted)};
    // A unit attention is returned at once, and the queued success is never consumed.
    ScsiOutcome o = ScsiCommand(attention, 2, ScsiDirection::In, cdb, 10, data, 2048, 1000);
    EXPECT_EQ(o.status, kScsiError);
    EXPECT_EQ(attention.sent.size(), 1u);

    FakeTransport timedOut;
    timedOut.script = {Outcome(kScsiAborted), Outcome(kScsiAborted)};
    // Aborted attempts are retried too, and the final attempt's status is returned.
    EXPECT_EQ(ScsiCommand(timedOut, 2, ScsiDirection::In, cdb, 10, data, 2048, 1000).status, kScsiAborted);
    EXPECT_EQ(timedOut.sent.size(), 2u);
}

TEST(Scsi, DriveDeviceNeedsCapacityAnd2048ByteBlocks)
{
    FakeTransport t;
    ScsiSectorDevice drive(t);
    ASSERT_TRUE(drive.Open());
    // Last block 4095 plus one gives 4096 sectors.
    EXPECT_EQ(drive.SectorCount(), 4096u);
    EXPECT_EQ(t.sent[0].cdb[0], 0x25);
    std::vector<uint8_t> buffer(40 * 2048);
    // 4090 + 10 runs past 4096, so only 6 are read; a start at 4096 is past the end.
    EXPECT_EQ(drive.ReadSectors(4090, 10, buffer.data()), 6);  // clipped to the medium
    EXPECT_EQ(drive.ReadSectors(4096, 1, buffer.data()), -1);
    // 40 sectors go out as 32 + 8. The second request fails twice, so 32 is returned and the error
    // names the first unread sector.
    t.script = {Outcome(kScsiCompleted), Failure(3), Failure(3)};
    EXPECT_EQ(drive.ReadSectors(0, 40, buffer.data()), 32);  // the first request arrived
    EXPECT_NE(drive.LastError().find("sector 32"), std::string::npos) << drive.LastError();

    FakeTransport small;
    small.capacity[6] = 0x02;  // 512-byte blocks
    ScsiSectorDevice other(small);
    EXPECT_FALSE(other.Open());
    EXPECT_NE(other.LastError().find("512"), std::string::npos);

    FakeTransport none;
    // Open retries READ CAPACITY once, so two not-ready failures send two commands.
    none.script = {Failure(2), Failure(2)};  // not ready
    ScsiSectorDevice empty(none);
    EXPECT_FALSE(empty.Open());
    EXPECT_EQ(none.sent.size(), 2u);
}

TEST(Scsi, FaultDeviceFailsChosenReads)
{
    // 20485 bytes round up to 11 sectors, the last one partial.
    std::vector<uint8_t> bytes(10 * 2048 + 5, 7);
    MemorySectorDevice memory(bytes);
    EXPECT_EQ(memory.SectorCount(), 11u);
    FaultSectorDevice device(memory);
    // Reads stop before the bad sector: 0-7 returns 4, a read starting at 4 fails, and a read
    // starting at 9 is clipped to 2.
    device.badSectors = {4};
    std::vector<uint8_t> buffer(11 * 2048);
    EXPECT_EQ(device.ReadSectors(0, 8, buffer.data()), 4);
    EXPECT_EQ(device.ReadSectors(4, 1, buffer.data()), -1);
    EXPECT_EQ(device.ReadSectors(9, 5, buffer.data()), 2);
    // Offset 2048+4 in the buffer is byte 20484 of the image, its last real byte.
    EXPECT_EQ(buffer[2048 + 4], 7);
    EXPECT_EQ(buffer[2048 + 5], 0);  // the partial last sector is padded
    // Three requests have been made, so the fourth fails, and requests records it too.
    device.failAfterRequests = 3;
    EXPECT_EQ(device.ReadSectors(0, 1, buffer.data()), -1);
    EXPECT_EQ(device.requests.size(), 4u);
}

// The real drive path, where this machine has one.
TEST(Scsi, ReadsFromARealDriveWhenPresent)
{
    const auto drives = ListOpticalDrives();
    if (drives.empty())
        GTEST_SKIP() << "no /dev/sr* drive on this machine: the SG_IO path is not exercised";
    std::string error;
    // Opening runs the same capacity and block-size checks as ScsiSectorDevice, and failures go to
    // error.
    auto device = OpenDriveSectorDevice("/dev/" + drives[0], &error);
    if (!device)
        GTEST_SKIP() << "/dev/" << drives[0] << " has no readable medium: " << error;
    std::vector<uint8_t> sector(2048);
    EXPECT_EQ(device->ReadSectors(16, 1, sector.data()), 1) << device->LastError();
}
