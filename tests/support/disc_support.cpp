/*
 * Implements the fixture lookup, the shell helpers and the two synthetic disc builders declared in
 * disc_support.h. UdfTestImage builds a zeroed image sector by sector: anchors at 256 and at the
 * last sector point to main and reserve descriptor sequences, each naming the partition at 260.
 * That partition holds the file set, the root and VIDEO_TS directories, one file entry per file,
 * and then the file data. IfoTestFile keeps a program chain table at byte 2048; AddChain places
 * each chain after the earlier ones, and Finish must run after the last AddChain so the count and
 * end address match.
 */
#include "tests/support/disc_support.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

std::string DiscFixture(const std::string& name)
{
    const char* env = std::getenv("KESTOMAR_FIXTURES");
    // An empty KESTOMAR_FIXTURES counts as unset, so the built-in default is used.
    const std::string dir = env && *env ? env : KESTOMAR_FIXTURES;
    const std::string path = dir + "/" + name;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        ADD_FAILURE() << "fixture missing: " << path
                      << " (made by tests/fixtures/make_fixtures.sh; run the make_fixtures test first)";
        // On a missing fixture the caller gets both a recorded test failure and an empty path.
        return {};
    }
    return path;
}

std::string ShellQuote(const std::string& text)
{
    std::string q = "'";
    // Each single quote closes the quoting, adds an escaped quote and reopens it, so it's becomes
    // 'it'\''s'.
    for (char c : text)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

std::string ShellOutput(const std::string& command)
{
    std::string out;
    // Unlike ToolOutput, stderr is not redirected and the exit status is ignored; whatever was
    // read before the command ended is returned.
    FILE* p = ::popen(command.c_str(), "r");
    if (!p)
        return out;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    ::pclose(p);
    return out;
}

// --- UDF ---------------------------------------------------------------------

namespace {
// UDF fields are little-endian; the IFO builder below writes big-endian instead.
void Le16(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
void Le32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void Le64(uint8_t* p, uint64_t v)
{
    Le32(p, static_cast<uint32_t>(v));
    Le32(p + 4, static_cast<uint32_t>(v >> 32));
}

// Writes a file identifier descriptor; returns its padded length.
std::size_t PutFid(uint8_t* p, uint8_t characteristics, const std::string& name, bool wide, uint32_t icbBlock)
{
    // Identifier: compression id 8, or 16 with a zero high byte before each character; an empty
    // name stays zero-length, as the parent entry needs.
    std::vector<uint8_t> id;
    if (!name.empty()) {
        id.push_back(wide ? 16 : 8);
        for (char c : name) {
            if (wide)
                id.push_back(0);
            id.push_back(static_cast<uint8_t>(c));
        }
    }
    UdfTestImage::PutTag(p, 257, 0);
    Le16(p + 16, 1);
    p[18] = characteristics;
    p[19] = static_cast<uint8_t>(id.size());
    Le32(p + 20, 2048);
    Le32(p + 24, icbBlock);
    Le16(p + 36, 0);
    if (!id.empty())
        std::memcpy(p + 38, id.data(), id.size());
    // The 38-byte header plus identifier, rounded up to a multiple of 4: "VIDEO_TS" gives 38 + 9 =
    // 47, padded to 48.
    return (38 + id.size() + 3) & ~std::size_t{3};
}

// Writes a file entry with short allocation descriptors.
void PutEntry(uint8_t* p, uint8_t fileType, uint64_t length, const std::vector<std::pair<uint32_t, uint32_t>>& extents,
              unsigned adType = 0)
{
    UdfTestImage::PutTag(p, 261, 0);
    Le16(p + 20, 4);  // strategy type
    p[27] = fileType;
    Le16(p + 34, adType);
    Le64(p + 56, length);
    Le32(p + 168, 0);  // L_EA
    // Type 3 stores the data inside the entry, so the allocation length is the file length and no
    // extents follow.
    if (adType == 3) {
        Le32(p + 172, static_cast<uint32_t>(length));
        return;
    }
    // Short descriptors are 8 bytes each (length, then block), starting at 176 because the
    // extended attribute length is 0.
    Le32(p + 172, static_cast<uint32_t>(8 * extents.size()));
    for (std::size_t i = 0; i < extents.size(); ++i) {
        Le32(p + 176 + 8 * i, extents[i].first);
        Le32(p + 180 + 8 * i, extents[i].second);
    }
}
}  // namespace

// The checksum covers only the 16 tag bytes, so body fields written after PutTag do not change it.
void UdfTestImage::PutTag(uint8_t* p, uint16_t id, uint32_t location)
{
    Le16(p, id);
    Le16(p + 2, 2);
    Le32(p + 12, location);
    uint8_t sum = 0;
    for (int i = 0; i < 16; ++i)
        if (i != 4)
            sum = static_cast<uint8_t>(sum + p[i]);
    p[4] = sum;
}

UdfTestImage::UdfTestImage(std::vector<UdfTestFile> files, uint32_t totalSectors)
{
    uint32_t dataBlock = 20;  // partition-relative; file data from here on
    // Space for the partition start, 20 reserved blocks, each file's blocks, one gap per extra
    // extent and a spare. Example: one 5000-byte file needs 260 + 20 + 3 + 0 + 1 = 284, plus 1 for
    // the last anchor.
    uint32_t need = kPartition + dataBlock;
    for (const auto& f : files)
        need += (f.size + 2047) / 2048 + f.extraExtents + 1;
    if (totalSectors < need + 1)
        totalSectors = need + 1;
    bytes.assign(static_cast<std::size_t>(totalSectors) * 2048, 0);

    // Anchors and the two descriptor sequences.
    for (uint32_t at : {kAnchor, totalSectors - 1}) {
        uint8_t* a = Sector(at);
        PutTag(a, 2, at);
        Le32(a + 16, 16 * 2048);
        Le32(a + 20, kMainSequence);
        Le32(a + 24, 16 * 2048);
        Le32(a + 28, kReserveSequence);
    }
    for (uint32_t seq : {kMainSequence, kReserveSequence}) {
        uint8_t* pd = Sector(seq);
        PutTag(pd, 5, seq);
        Le16(pd + 22, 0);
        Le32(pd + 188, kPartition);
        uint8_t* lvd = Sector(seq + 1);
        PutTag(lvd, 6, seq + 1);
        // The identifier is a dstring: compression 8, "KESTOMAR", and the used length 9 in its
        // last byte.
        lvd[84] = 8;
        std::memcpy(lvd + 85, "KESTOMAR", 8);
        lvd[84 + 127] = 9;
        Le32(lvd + 212, 2048);
        Le32(lvd + 248, 2048);
        Le32(lvd + 252, 0);  // file set at block 0
        Le16(lvd + 256, 0);
        PutTag(Sector(seq + 2), 8, seq + 2);
    }
    // Partition: 0 file set, 1 root entry, 2 root dir, 3 VIDEO_TS entry, 4 its dir, 5.. file entries.
    fileSetSector = kPartition;
    rootEntrySector = kPartition + 1;
    rootDirSector = kPartition + 2;
    videoTsEntrySector = kPartition + 3;
    videoTsDirSector = kPartition + 4;
    uint8_t* fsd = Sector(fileSetSector);
    PutTag(fsd, 256, 0);
    Le32(fsd + 400, 2048);
    Le32(fsd + 404, 1);
    Le16(fsd + 408, 0);

    // Flags 0x0A mark the parent entry, which points back to the root entry at block 1; VIDEO_TS
    // (0x02, a directory) points to entry block 3.
    std::size_t rootLen = PutFid(Sector(rootDirSector), 0x0A, "", false, 1);
    rootLen += PutFid(Sector(rootDirSector) + rootLen, 0x02, "VIDEO_TS", false, 3);
    PutEntry(Sector(rootEntrySector), 4, rootLen, {{static_cast<uint32_t>(rootLen), 2}});

    uint8_t* dir = Sector(videoTsDirSector);
    std::size_t dirLen = PutFid(dir, 0x0A, "", false, 1);
    for (std::size_t i = 0; i < files.size(); ++i) {
        const UdfTestFile& f = files[i];
        const uint32_t entryBlock = 5 + static_cast<uint32_t>(i);
        videoTsFids.push_back(dirLen);
        dirLen += PutFid(dir + dirLen, 0x00, f.name, f.wideName, entryBlock);
        fileEntrySectors.push_back(kPartition + entryBlock);
        fileDataSectors.push_back(kPartition + dataBlock);
        const uint32_t blocks = (f.size + 2047) / 2048;
        std::vector<std::pair<uint32_t, uint32_t>> extents;
        if (f.extraExtents == 0) {
            // lengthTypeBits goes into the top two bits of the extent length; with 0 the extent is
            // recorded and allocated.
            extents.push_back({f.size | f.lengthTypeBits << 30, dataBlock});
            dataBlock += blocks;
        } else {
            // The first extent holds one block; each further one the next block after a gap.
            uint32_t left = f.size;
            for (uint32_t e = 0; e <= f.extraExtents; ++e) {
                const uint32_t len = e == f.extraExtents ? left : 2048;
                extents.push_back({len, dataBlock});
                left -= len;
                dataBlock += (len + 2047) / 2048 + 1;
            }
        }
        PutEntry(Sector(kPartition + entryBlock), 5, f.size, extents, f.embedded ? 3 : 0);
        // Only contiguous, non-embedded files get data, filled with i + 1 (the first file 0x01) so
        // tests can tell the files apart.
        for (uint32_t b = 0; b < blocks && !f.embedded && f.extraExtents == 0; ++b)
            std::memset(Sector(fileDataSectors.back() + b), static_cast<int>(i + 1), 2048);
    }
    // Written last because the directory length is known only after every identifier is added.
    PutEntry(Sector(videoTsEntrySector), 4, dirLen, {{static_cast<uint32_t>(dirLen), 4}});
}

// --- IFO -------------------------------------------------------------------------

void IfoTestFile::Put16(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

void IfoTestFile::Put32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

IfoTestFile::IfoTestFile()
{
    // A header sector plus one sector for the chain table, which the pointer at 0xCC places at
    // sector 1.
    bytes.assign(2 * kPgci, 0);
    std::memcpy(bytes.data(), "DVDVIDEO-VTS", 12);
    Put32(At(0xCC), 1);  // VTS_PGCI at sector 1
}

std::size_t IfoTestFile::AddChain(int cells, int programs)
{
    // Chains are laid out one after another from 0x100 of the table on.
    const std::size_t size = 0xEC + static_cast<std::size_t>(programs) + 1 + 24 * cells + 4 * cells;
    std::size_t rel = 0x100;
    for (std::size_t c : chains) {
        const std::size_t pgcStart = c - kPgci;
        // Earlier chains' ends come from their stored program and cell counts, rounded up to 4: a
        // chain at 0x100 with 2 programs and 3 cells ends at 579, so the next starts at 580.
        const std::size_t s = pgcStart + 0xEC + bytes[c + 2] + 1 + 28 * bytes[c + 3];
        if (s > rel)
            rel = (s + 3) & ~std::size_t{3};
    }
    const std::size_t at = kPgci + rel;
    if (bytes.size() < at + size)
        bytes.resize(at + size, 0);
    uint8_t* p = At(at);
    p[2] = static_cast<uint8_t>(programs);
    p[3] = static_cast<uint8_t>(cells);
    const std::size_t map = 0xEC, play = map + programs + 1, pos = play + 24 * cells;
    // A zero offset is written when the chain has no programs or no cells.
    Put16(p + 0xE6, programs ? static_cast<uint32_t>(map) : 0);
    Put16(p + 0xE8, cells ? static_cast<uint32_t>(play) : 0);
    Put16(p + 0xEA, cells ? static_cast<uint32_t>(pos) : 0);
    for (int k = 0; k < programs; ++k)
        p[map + k] = static_cast<uint8_t>(k + 1);
    for (int i = 0; i < cells; ++i) {
        uint8_t* c = p + play + 24 * i;
        c[4] = 0x00;
        c[5] = 0x00;
        // BCD 00:00:02; each cell i covers sectors 100i to 100i+99 and maps to VOB id 1, cell id i
        // + 1.
        c[6] = 0x02;  // 2 s
        c[7] = 0x40;  // 25 fps, 0 frames
        Put32(c + 0x08, 100 * i);
        Put32(c + 0x14, 100 * i + 99);
        Put16(p + pos + 4 * i, 1);
        p[pos + 4 * i + 3] = static_cast<uint8_t>(i + 1);
    }
    chains.push_back(at);
    return at;
}

void IfoTestFile::SetAudio(int count, const std::vector<std::vector<uint8_t>>& attributes)
{
    Put16(At(0x202), static_cast<uint32_t>(count));
    // At most 8 audio attribute records of 8 bytes; a shorter vector copies only its own bytes.
    for (std::size_t i = 0; i < attributes.size() && i < 8; ++i)
        std::memcpy(At(0x204 + 8 * i), attributes[i].data(), std::min<std::size_t>(8, attributes[i].size()));
}

void IfoTestFile::SetSubpictures(int count, const std::vector<std::vector<uint8_t>>& attributes)
{
    Put16(At(0x254), static_cast<uint32_t>(count));
    for (std::size_t i = 0; i < attributes.size() && i < 32; ++i)
        std::memcpy(At(0x256 + 6 * i), attributes[i].data(), std::min<std::size_t>(6, attributes[i].size()));
}

void IfoTestFile::Finish()
{
    Put16(At(kPgci), static_cast<uint32_t>(chains.size()));
    // The end address is inclusive, hence the -1; each search pointer keeps its chain offset 4
    // bytes into its 8-byte entry.
    Put32(At(kPgci + 4), static_cast<uint32_t>(bytes.size() - kPgci - 1));
    for (std::size_t i = 0; i < chains.size(); ++i)
        Put32(At(kPgci + 8 + 8 * i + 4), static_cast<uint32_t>(chains[i] - kPgci));
}
