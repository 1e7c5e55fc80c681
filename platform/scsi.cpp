/*
 * Builds the READ CAPACITY and READ(10) command blocks, decodes sense data, and sends commands
 * through a ScsiTransport with a bounded retry. ScsiReadCapacity and ScsiRead10 each build a
 * block, pass it to ScsiCommand, then read the returned data or status. ScsiRead10 splits a long
 * range into requests of at most kScsiMaxTransfer bytes and stops at the first one that fails.
 */
#include "platform/scsi.h"

#include <cstring>

ScsiSense ScsiParseSense(const uint8_t* sense, std::size_t length)
{
    ScsiSense s;
    // A null or empty buffer yields the default result, with valid false and every field zero.
    if (!sense || length < 1)
        return s;
    // The mask drops the top bit, so 0xF0 reads as fixed format 0x70; any other response code
    // leaves valid false.
    const uint8_t code = sense[0] & 0x7F;
    if (code == 0x70 || code == 0x71) {
        // Fixed format: key in byte 2, ASC/ASCQ in bytes 12 and 13.
        if (length < 3)
            return s;
        s.valid = true;
        s.key = sense[2] & 0x0F;
        // Each later field needs the length to reach its byte: with length 13 the ASC is read but
        // the ASCQ stays zero.
        if (length > 12)
            s.asc = sense[12];
        if (length > 13)
            s.ascq = sense[13];
    } else if (code == 0x72 || code == 0x73) {
        // Descriptor format: key, ASC and ASCQ in bytes 1 to 3.
        if (length < 2)
            return s;
        s.valid = true;
        s.key = sense[1] & 0x0F;
        if (length > 2)
            s.asc = sense[2];
        if (length > 3)
            s.ascq = sense[3];
    }
    return s;
}

void ScsiBuildReadCapacity(uint8_t cdb[10])
{
    std::memset(cdb, 0, 10);
    cdb[0] = 0x25;
}

void ScsiBuildRead10(uint8_t cdb[10], uint32_t lba, uint16_t blocks)
{
    std::memset(cdb, 0, 10);
    cdb[0] = 0x28;
    // The block address fills bytes 2 to 5 and the count fills bytes 7 and 8, both most
    // significant byte first; lba 0x00012345 gives the bytes 00 01 23 45.
    cdb[2] = static_cast<uint8_t>(lba >> 24);
    cdb[3] = static_cast<uint8_t>(lba >> 16);
    cdb[4] = static_cast<uint8_t>(lba >> 8);
    cdb[5] = static_cast<uint8_t>(lba);
    cdb[7] = static_cast<uint8_t>(blocks >> 8);
    cdb[8] = static_cast<uint8_t>(blocks);
}

ScsiOutcome ScsiCommand(ScsiTransport& transport, int attempts, ScsiDirection direction, const uint8_t* cdb,
                        int cdbLength, uint8_t* data, uint32_t dataLength, unsigned timeoutMs)
{
    ScsiOutcome outcome;
    // A rejected request returns this status without calling the transport, and so does an
    // attempts count of zero or less.
    outcome.status = kScsiInvalid;
    if (!cdb || cdbLength < 6 || cdbLength > 16 || (dataLength && !data))
        return outcome;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        outcome = transport.Execute(cdb, cdbLength, direction, data, dataLength, timeoutMs);
        if (outcome.status == kScsiCompleted)
            break;
        // Any other failure is retried until the attempts run out.
        if (outcome.targetStatus == kScsiStatusCheckCondition && outcome.sense.valid &&
            outcome.sense.key == kSenseKeyUnitAttention)
            break;
    }
    return outcome;
}

static uint32_t BigEndian32(const uint8_t* p)
{
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

bool ScsiReadCapacity(ScsiTransport& transport, uint32_t* blockLength, uint32_t* lastBlock)
{
    uint8_t cdb[10];
    uint8_t data[8] = {};
    ScsiBuildReadCapacity(cdb);
    ScsiOutcome r =
        ScsiCommand(transport, kScsiAttempts, ScsiDirection::In, cdb, 10, data, sizeof data, kScsiCapacityTimeoutMs);
    if (r.status != kScsiCompleted)
        return false;
    // The returned data holds the last block address in bytes 0 to 3 and the block length in bytes
    // 4 to 7, most significant byte first.
    if (lastBlock)
        *lastBlock = BigEndian32(data);
    if (blockLength)
        *blockLength = BigEndian32(data + 4);
    return true;
}

int ScsiRead10(ScsiTransport& transport, uint32_t first, uint32_t count, uint32_t blockSize, uint8_t* buffer,
               uint32_t* blocksRead)
{
    if (blocksRead)
        *blocksRead = 0;
    if (blockSize == 0 || blockSize > kScsiMaxTransfer || (count && !buffer))
        return kScsiInvalid;
    // Rejects a range whose last block would pass UINT32_MAX: with first at UINT32_MAX, a count of
    // 2 fails and a count of 1 passes.
    if (count > 0 && count - 1 > UINT32_MAX - first)
        return kScsiInvalid;  // past the last address
    // With 2048-byte blocks this is 32, so a count of 100 goes out as requests of 32, 32, 32 and 4
    // blocks.
    const uint32_t perRequest = kScsiMaxTransfer / blockSize;
    uint32_t done = 0;
    while (done < count) {
        const uint32_t n = count - done < perRequest ? count - done : perRequest;
        uint8_t cdb[10];
        ScsiBuildRead10(cdb, first + done, static_cast<uint16_t>(n));
        ScsiOutcome r =
            ScsiCommand(transport, kScsiAttempts, ScsiDirection::In, cdb, 10,
                        buffer + static_cast<std::size_t>(done) * blockSize, n * blockSize, kScsiReadTimeoutMs);
        if (r.status != kScsiCompleted)
            return r.status;
        // blocksRead is raised only after a request completes, so on failure it counts the blocks
        // before the failing request.
        done += n;
        if (blocksRead)
            *blocksRead = done;
    }
    return kScsiCompleted;
}
