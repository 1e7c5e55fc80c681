// SCSI commands for an optical drive: READ CAPACITY and READ(10) with their
// retry rule, sense data in fixed or descriptor format, and the transport that
// carries one command (SG_IO on Linux, or a scripted fake in tests).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Outcome of one command, in the values callers test for: 1 completed.
constexpr int kScsiCompleted = 1;
constexpr int kScsiAborted = 2;      // timed out or cancelled
constexpr int kScsiError = 4;        // the drive or the host reported an error
constexpr int kScsiNoDevice = 0x82;  // the device could not be reached
constexpr int kScsiInvalid = 0x80;   // the request itself was malformed

constexpr uint8_t kScsiStatusGood = 0x00;
constexpr uint8_t kScsiStatusCheckCondition = 0x02;
constexpr uint8_t kSenseKeyUnitAttention = 0x06;

// Largest transfer of one READ(10) request, in bytes.
constexpr uint32_t kScsiMaxTransfer = 65536;
// Attempts per command.
constexpr int kScsiAttempts = 2;
// Time limits: no command may hang the program.
constexpr unsigned kScsiReadTimeoutMs = 20000;
constexpr unsigned kScsiCapacityTimeoutMs = 10000;

enum class ScsiDirection { None, In };

struct ScsiSense {
    bool valid = false;
    uint8_t key = 0;   // sense key, 4 bits
    uint8_t asc = 0;   // additional sense code
    uint8_t ascq = 0;  // its qualifier
};

// Reads sense data of response code 0x70/0x71 (fixed) or 0x72/0x73
// (descriptor). Fields that lie beyond `length` are taken as absent.
ScsiSense ScsiParseSense(const uint8_t* sense, std::size_t length);

// The result of one command as the transport saw it.
struct ScsiOutcome {
    int status = kScsiError;   // kScsiCompleted when the data arrived whole
    uint8_t targetStatus = 0;  // SCSI status byte from the target
    ScsiSense sense;
};

class ScsiTransport {
public:
    virtual ~ScsiTransport() = default;
    // Sends one command with a time limit. `data` receives dataLength bytes
    // for ScsiDirection::In.
    virtual ScsiOutcome Execute(const uint8_t* cdb, int cdbLength, ScsiDirection direction, uint8_t* data,
                                uint32_t dataLength, unsigned timeoutMs) = 0;
};

// Command descriptor blocks.
void ScsiBuildReadCapacity(uint8_t cdb[10]);
void ScsiBuildRead10(uint8_t cdb[10], uint32_t lba, uint16_t blocks);

// Sends a command up to `attempts` times: a completed run ends the loop, and
// so does a check condition with unit attention (the medium changed: retrying
// would read from another disc). Returns the outcome of the last attempt.
ScsiOutcome ScsiCommand(ScsiTransport& transport, int attempts, ScsiDirection direction, const uint8_t* cdb,
                        int cdbLength, uint8_t* data, uint32_t dataLength, unsigned timeoutMs);

// True when READ CAPACITY completed; block length and last block address out.
bool ScsiReadCapacity(ScsiTransport& transport, uint32_t* blockLength, uint32_t* lastBlock);

// Reads `count` blocks from `first` in requests of at most 64 KiB, stopping at
// the first request that does not complete. Returns kScsiCompleted when all
// were read, else that request's status; `blocksRead` (optional) receives the
// number of blocks read from the start of the range.
int ScsiRead10(ScsiTransport& transport, uint32_t first, uint32_t count, uint32_t blockSize, uint8_t* buffer,
               uint32_t* blocksRead = nullptr);
