// What each command-line program loads, as ldd lists it: a program of the
// engine alone (the decoders of raw streams, the title lister, the decoder of
// a title to raw pictures and PCM) loads neither Qt nor FFmpeg's libraries,
// so that it starts and decodes as lean as the peer decoders it is measured
// against; the built-in encoders' programs load no Qt. Both follow from what tools/CMakeLists.txt links: a program given
// the application's library for one of its functions loads all of them.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/fixtures.h"

namespace {

// The libraries ldd lists for `program`: the first word of each line
// ("libQt6Core.so.6", "linux-vdso.so.1", "/lib64/ld-linux-x86-64.so.2").
std::vector<std::string> LoadedLibraries(const std::string& program)
{
    std::string listing, errors;
    EXPECT_EQ(RunToolStatus({"ldd", ToolPath(program)}, &listing, &errors), 0) << errors;
    std::vector<std::string> names;
    std::istringstream in(listing);
    for (std::string name; in >> name;) {
        names.push_back(name);
        in.ignore(1 << 16, '\n');
    }
    return names;
}

bool StartsWithAny(const std::string& name, const std::set<std::string>& prefixes)
{
    for (const std::string& prefix : prefixes)
        if (name.rfind(prefix, 0) == 0)
            return true;
    return false;
}

const std::set<std::string> kQt = {"libQt"};
const std::set<std::string> kFfmpeg = {"libavcodec.",    "libavformat.", "libavutil.",   "libswscale.",
                                       "libswresample.", "libavfilter.", "libavdevice.", "libpostproc."};

TEST(ProgramLibraries, EachProgramLoadsOnlyTheLayersItUses)
{
    // The names the rows look for are the names ldd gives: a converter loads
    // both kinds, and every program the C library.
    const std::vector<std::string> converter = LoadedLibraries("transcode_job");
    EXPECT_TRUE(std::any_of(converter.begin(), converter.end(), [](const auto& n) { return StartsWithAny(n, kQt); }));
    EXPECT_TRUE(
        std::any_of(converter.begin(), converter.end(), [](const auto& n) { return StartsWithAny(n, kFfmpeg); }));

    const struct {
        const char* program;
        bool ffmpeg;  // may load FFmpeg's libraries (Qt is never allowed here)
    } rows[] = {
        {"video_decode", false},
        {"ac3_decode", false},
        {"mpa_decode", false},
        {"dvd_titles", false},
        {"engine_decode", false},
        // The built-in encoders' library, mpegenc, uses FFmpeg in its AVI
        // writer and its second-pass probe.
        {"mpa_encode", true},
        {"mpeg_video_encode", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.program);
        const std::vector<std::string> loaded = LoadedLibraries(row.program);
        EXPECT_TRUE(std::find(loaded.begin(), loaded.end(), "libc.so.6") != loaded.end());
        for (const std::string& name : loaded) {
            EXPECT_FALSE(StartsWithAny(name, kQt)) << name;
            EXPECT_FALSE(!row.ffmpeg && StartsWithAny(name, kFfmpeg)) << name;
        }
    }
}

}  // namespace
