// Damaged copies of a fixture DVD, made in a test's own folder: the VOB's
// bytes zeroed or changed, the VOB cut into parts as a disc splits its title
// set (VTS_01_1.VOB, VTS_01_2.VOB ...), a part removed or cut short.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/fixtures.h"

namespace damaged {

inline std::vector<uint8_t> ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    std::vector<uint8_t> bytes(in ? static_cast<std::size_t>(in.tellg()) : 0);
    in.seekg(0);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

inline void WriteBytes(const std::string& path, const uint8_t* data, std::size_t size)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

// A folder of the test's own, removed with what it holds.
class Folder {
public:
    explicit Folder(const std::string& tag)
    {
        std::string pattern = ::testing::TempDir() + "kestomar_" + tag + "_XXXXXX";
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back(0);
        if (::mkdtemp(buf.data()))
            path_ = buf.data();
    }
    ~Folder()
    {
        std::error_code ec;
        if (!path_.empty())
            std::filesystem::remove_all(path_, ec);
    }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// A copy of the fixture DVD's VIDEO_TS in `folder`/`name`, writable, with the
// title set's VOB as `vob` (bytes) to damage; WriteParts puts it back.
struct DvdCopy {
    std::string root;  // the DVD folder (holds VIDEO_TS)
    std::vector<uint8_t> vob;
    std::string VideoTs() const { return root + "/VIDEO_TS"; }
    std::string Part(int n) const { return VideoTs() + "/VTS_01_" + std::to_string(n) + ".VOB"; }

    // Writes the VOB as parts cut at the given sectors (none: one file).
    void WriteParts(const std::vector<std::size_t>& cutSectors = {}) const
    {
        std::size_t from = 0;
        int n = 1;
        for (std::size_t cut : cutSectors) {
            WriteBytes(Part(n++), vob.data() + from, cut * 2048 - from);
            from = cut * 2048;
        }
        WriteBytes(Part(n), vob.data() + from, vob.size() - from);
    }
};

inline DvdCopy CopyDvd(const std::string& fixture, const Folder& folder, const std::string& name)
{
    DvdCopy copy;
    copy.root = folder / name;
    const std::string from = FixturePath(fixture + "/VIDEO_TS");
    std::filesystem::create_directories(copy.VideoTs());
    for (const auto& entry : std::filesystem::directory_iterator(from)) {
        const std::string target = copy.VideoTs() + "/" + entry.path().filename().string();
        std::filesystem::copy_file(entry.path(), target, std::filesystem::copy_options::overwrite_existing);
        std::filesystem::permissions(target, std::filesystem::perms::owner_write, std::filesystem::perm_options::add);
    }
    copy.vob = ReadBytes(copy.Part(1));
    return copy;
}

}  // namespace damaged
