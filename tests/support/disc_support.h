// Test helpers for disc access and title sets: fixture paths, running the
// oracle tools, and builders of small synthetic UDF images and IFO files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Path of a fixture in KESTOMAR_FIXTURES; "" (with a test failure naming the
// fixture script) when it is missing.
std::string DiscFixture(const std::string& name);
// Standard output of a shell command, or "" when it could not run.
std::string ShellOutput(const std::string& command);
// Quotes a path for the shell.
std::string ShellQuote(const std::string& text);

// A UDF volume laid out as genisoimage does, small: anchor at 256 (and at the
// last sector), main sequence at 32, reserve at 48, partition at 260 holding
// the file set, the root, VIDEO_TS and its files. Tests corrupt sectors at the
// locations it reports.
struct UdfTestFile {
    std::string name;
    uint32_t size = 0;
    bool wideName = false;        // 16-bit file identifier
    bool embedded = false;        // allocation descriptor type 3
    uint32_t extraExtents = 0;    // further extents after the first
    uint32_t lengthTypeBits = 0;  // extent type in the top two bits of the length
};

class UdfTestImage {
public:
    explicit UdfTestImage(std::vector<UdfTestFile> files, uint32_t totalSectors = 400);
    std::vector<uint8_t> bytes;
    static constexpr uint32_t kAnchor = 256;
    static constexpr uint32_t kMainSequence = 32;
    static constexpr uint32_t kReserveSequence = 48;
    static constexpr uint32_t kPartition = 260;
    // Absolute sectors of the pieces.
    uint32_t fileSetSector = 0, rootEntrySector = 0, rootDirSector = 0, videoTsEntrySector = 0, videoTsDirSector = 0;
    std::vector<uint32_t> fileEntrySectors;  // one per file
    std::vector<uint32_t> fileDataSectors;   // first data sector of each file (absolute)
    uint8_t* Sector(uint32_t lba) { return bytes.data() + static_cast<std::size_t>(lba) * 2048; }
    // Offset of the n-th file identifier descriptor in VIDEO_TS's directory sector.
    std::vector<std::size_t> videoTsFids;

    static void PutTag(uint8_t* p, uint16_t id, uint32_t location);
};

// A title-set IFO in memory, built field by field.
class IfoTestFile {
public:
    IfoTestFile();
    std::vector<uint8_t> bytes;
    // Chain offsets are from the VTS_PGCI start (sector 1 of the file).
    static constexpr std::size_t kPgci = 2048;
    // Adds a chain of `cells` cells with `programs` programs (entry cells
    // 1, 2, ... unless set later) and returns its offset in the file.
    std::size_t AddChain(int cells, int programs);
    void SetAudio(int count, const std::vector<std::vector<uint8_t>>& attributes);
    void SetSubpictures(int count, const std::vector<std::vector<uint8_t>>& attributes);
    void Finish();  // writes the chain count and the table's end address
    uint8_t* At(std::size_t offset) { return bytes.data() + offset; }
    std::vector<std::size_t> chains;
    static void Put16(uint8_t* p, uint32_t v);
    static void Put32(uint8_t* p, uint32_t v);
};
