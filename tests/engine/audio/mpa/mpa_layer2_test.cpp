// Layer II decoding keeps its samples bit for bit: fixture streams decode to
// the samples the decoder gave before its sample-code loop and synthesis were
// rewritten for speed (hashes recorded then). A fixture made by another
// version of its tool is other bytes: its hash tells, and it is passed over.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/audio/mpa/mpa.h"
#include "tests/support/mpa_fixture_util.h"

namespace {

uint64_t Fnv1a(const uint8_t* data, std::size_t size)
{
    uint64_t h = 0xcbf29ce484222325u;
    for (std::size_t i = 0; i < size; i++) {
        h ^= data[i];
        h *= 0x100000001b3u;
    }
    return h;
}

struct Recorded {
    const char* name;
    uint64_t stream;  // hash of the fixture's bytes
    uint64_t pcm;     // hash of its s16le samples
};

const Recorded kRecorded[] = {
    {"mpa_ffmpeg_48000_stereo_384.mp2", 0xd0ee59bf3d6ce518u, 0x20340c0b3390fec1u},
    {"mpa_ffmpeg_22050_mono_48.mp2", 0x5069481d759420dfu, 0xf1ffff87cbe3e1edu},
    {"mpa_twolame_44100_joint_160_crc.mp2", 0x9ea00987cf71e3c3u, 0x9952a7606b8c3c76u},
    {"mpa_twolame_48000_dual_256.mp2", 0x24e67494a0a6a618u, 0xfec66d208984907au},
    {"mpa_twolame_24000_joint_64_crc.mp2", 0x981d6fc0f4340930u, 0x800a4ab010075aafu},
    {"mpa_ffmpeg_32000_mono_128.mp2", 0xe0a042a523b14b93u, 0x08c7969e228a8be9u},
};

TEST(MpaLayerTwo, FixturesGiveTheRecordedSamples)
{
    int compared = 0;
    for (const Recorded& r : kRecorded) {
        SCOPED_TRACE(r.name);
        const std::vector<uint8_t> stream = MpaReadFile(MpaFixtureDir() + "/" + r.name);
        ASSERT_FALSE(stream.empty()) << "fixture missing";
        if (Fnv1a(stream.data(), stream.size()) != r.stream)
            continue;  // made by another tool version
        MpaReset();
        std::vector<uint8_t> pcm;
        int rate = 0;
        for (std::size_t pos = 0; pos < stream.size(); pos += 3000) {
            const int length = static_cast<int>(std::min<std::size_t>(3000, stream.size() - pos));
            const int bytes = MpaDecodeBuffer(stream.data() + pos, length, &rate, nullptr);
            const auto* out = reinterpret_cast<const uint8_t*>(MpaOutput());
            pcm.insert(pcm.end(), out, out + bytes);
        }
        EXPECT_EQ(Fnv1a(pcm.data(), pcm.size()), r.pcm);
        ++compared;
    }
    if (compared == 0)
        GTEST_SKIP() << "every fixture was made by another tool version";
}

}  // namespace
