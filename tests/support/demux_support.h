// Helpers of the input and demultiplexer tests: fixture paths, tool runs,
// synthetic pack sectors, a recording host, and the cells of a VOB found by
// reading its navigation packs directly.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "engine/engine.h"
#include "engine/input/dvd_input.h"
#include "engine/input/vob_file_set.h"
#include "platform/keystore.h"

namespace demuxtest {

inline std::string FixtureDir()
{
    const char* env = std::getenv("KESTOMAR_FIXTURES");
    return env && *env ? env : KESTOMAR_FIXTURES;
}

// The path of a shared fixture; the test fails (not skips) when it is missing.
inline std::string Fixture(const std::string& name)
{
    const std::string path = FixtureDir() + "/" + name;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        ADD_FAILURE() << "fixture missing: " << path << " (run tests/fixtures/make_fixtures.sh)";
    return path;
}

inline std::vector<uint8_t> ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline void WriteAll(const std::string& path, const std::vector<uint8_t>& data)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

// A private scratch directory, removed with its files at the end.
class ScratchDir {
public:
    ScratchDir()
    {
        const char* base = std::getenv("TMPDIR");
        std::string templ = std::string(base && *base ? base : "/tmp") + "/kestomar-demux-XXXXXX";
        std::vector<char> name(templ.begin(), templ.end());
        name.push_back('\0');
        path_ = ::mkdtemp(name.data()) ? name.data() : "";
    }
    ~ScratchDir()
    {
        if (!path_.empty())
            std::system(("rm -rf '" + path_ + "'").c_str());
    }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Runs an ffmpeg or ffprobe command line built from our own paths; true on success.
inline bool RunTool(const std::string& command) { return std::system((command + " 2>/dev/null").c_str()) == 0; }

inline std::string ToolOutput(const std::string& command)
{
    std::string out;
    if (FILE* p = ::popen((command + " 2>/dev/null").c_str(), "r")) {
        char buf[4096];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
            out.append(buf, n);
        ::pclose(p);
    }
    return out;
}

// One 2048-byte MPEG-2 pack holding a padding packet whose first four payload
// bytes carry `index`, the rest a pattern of it.
inline std::vector<uint8_t> PackSector(uint32_t index)
{
    std::vector<uint8_t> s(2048, 0);
    const uint8_t pack[14] = {0x00, 0x00, 0x01, 0xBA, 0x44, 0x00, 0x04, 0x00, 0x04, 0x01, 0x01, 0x89, 0xC3, 0xF8};
    std::copy(std::begin(pack), std::end(pack), s.begin());
    const uint32_t length = 2048 - 20;
    const uint8_t head[6] = {0x00, 0x00, 0x01, 0xBE, uint8_t(length >> 8), uint8_t(length & 0xFF)};
    std::copy(std::begin(head), std::end(head), s.begin() + 14);
    for (int i = 0; i < 4; ++i)
        s[20 + i] = uint8_t(index >> (24 - 8 * i));
    for (std::size_t i = 24; i < 2048; ++i)
        s[i] = uint8_t(index * 7 + i);
    return s;
}

inline std::vector<uint8_t> PackSectors(uint32_t first, uint32_t count)
{
    std::vector<uint8_t> all;
    for (uint32_t i = 0; i < count; ++i) {
        const auto s = PackSector(first + i);
        all.insert(all.end(), s.begin(), s.end());
    }
    return all;
}

inline uint32_t SectorIndex(const uint8_t* sector)
{
    return uint32_t(sector[20]) << 24 | uint32_t(sector[21]) << 16 | uint32_t(sector[22]) << 8 | sector[23];
}

// Records boxes and log lines.
class RecordingHost : public HostServices {
public:
    int MessageBox(HostWindow, const char* text, const char*, unsigned flags) override
    {
        boxes.emplace_back(text ? text : "");
        return answer;
    }
    void LogInfo(const char* text) override { info.emplace_back(text ? text : ""); }
    std::vector<std::string> boxes;
    std::vector<std::string> info;
    int answer = IDOK;
};

// Fresh host, key store, input, title table and engine fields for a test.
inline void ResetInputForTest(HostServices* host)
{
    HostReset();
    HostInstall(host);
    KeyStoreUseMemory();
    DvdInputReset();
    EngineTitleTable().Titles.clear();
    Engine() = EngineShared{};
    VobFileSetInstallPread(nullptr);
    VobFileSetInstallDrive(nullptr);
}

// The cells of a title set's VOB file, found from the data search information
// of its navigation packs (VOB id and cell id of each VOBU).
inline std::vector<CellEntry> CellsFromNavPacks(const std::vector<uint8_t>& vob)
{
    std::vector<CellEntry> cells;
    const std::size_t sectors = vob.size() / 2048;
    for (std::size_t i = 0; i < sectors; ++i) {
        const uint8_t* s = vob.data() + i * 2048;
        for (std::size_t at = 14; at + 40 < 2048; ++at) {
            if (s[at] == 0 && s[at + 1] == 0 && s[at + 2] == 1 && s[at + 3] == 0xBF && s[at + 6] == 1) {
                const uint16_t vobId = uint16_t(s[at + 6 + 25] << 8 | s[at + 6 + 26]);
                const uint8_t cellId = s[at + 6 + 28];
                if (cells.empty() || cells.back().VobId != vobId || cells.back().CellId != cellId) {
                    CellEntry c;
                    c.FirstSector = uint32_t(i);
                    c.VobId = vobId;
                    c.CellId = cellId;
                    c.PlaybackSeconds = 1;
                    cells.push_back(c);
                }
                break;
            }
        }
        if (!cells.empty())
            cells.back().LastSector = uint32_t(i);
    }
    return cells;
}

}  // namespace demuxtest
