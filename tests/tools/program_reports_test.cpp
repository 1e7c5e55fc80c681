// What the programs say and how they end, as a user meets it: a value
// outside an option's documented set is a usage error; a failure names the
// file and the system's reason; a summary line that standard output cannot
// take still says that the files are in place; an encoder given less than a
// sample fails; the file written is the one the program names; an image cut
// before a title set's IFO lists what it holds; a pipe as a title's source
// is refused at once, while the decoders of raw streams read one.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/fixtures.h"
#include "tests/support/temp_folder.h"

namespace {

namespace fs = std::filesystem;

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::size_t LineCount(const std::string& text)
{
    std::size_t lines = 0;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        ++lines;
    return lines;
}

std::set<std::string> Names(const std::string& folder)
{
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

// argv with its first word, a program of tools/, made its path.
std::vector<std::string> Program(std::vector<std::string> argv)
{
    argv[0] = ToolPath(argv[0]);
    return argv;
}

// A value outside the set an option documents, or options that do not go
// together, end the program at once with exit status 2, the reason and the
// usage line; nothing is written.
TEST(ProgramReports, ValuesOutsideTheDocumentedSetsAreUsageErrors)
{
    const TempFolder dir;
    std::string stream, ac3, raw;
    ASSERT_FIXTURE("subs2.mpg", &stream);
    ASSERT_FIXTURE("ac3_stereo_48_192.ac3", &ac3);
    ASSERT_FIXTURE("mpa_ffmpeg_48000_stereo_64.raw", &raw);
    const std::string yuv = dir.Write("in.yuv", std::string(64 * 48 * 3 / 2 * 2, '\x80'));
    const std::string out = dir / "out";
    const std::vector<std::string> encodeVideo = {"mpeg_video_encode", "--yuv", yuv, "--out", out};
    auto video = [&](std::vector<std::string> more) {
        std::vector<std::string> argv = encodeVideo;
        argv.insert(argv.end(), more.begin(), more.end());
        return argv;
    };
    auto audio = [&](const std::string& rate, const std::string& kbits) {
        return std::vector<std::string>{"mpa_encode", "--pcm", raw, "--rate", rate, "--bitrate", kbits, "--out", out};
    };
    auto job = [&](std::vector<std::string> more) {
        std::vector<std::string> argv = {"transcode_job", stream, "--profile", "WAV Format", "--out", out};
        argv.insert(argv.end(), more.begin(), more.end());
        return argv;
    };
    const struct {
        std::vector<std::string> argv;
        std::string says;
    } cases[] = {
        {{"engine_decode", stream, "--audio-kind", "3"}, "\"3\" is not a value of --audio-kind K"},
        {{"engine_decode", stream, "--audio-kind", "9"}, "\"9\" is not a value of --audio-kind K"},
        {{"engine_decode", stream, "--audio-kind", "0"}, "\"0\" is not a value of --audio-kind K"},
        {video({"--size", "64x48", "--rate", "24"}), "\"24\" is not a value of --rate 25|29.97"},
        {video({"--size", "64x48", "--rate", "30"}), "\"30\" is not a value of --rate 25|29.97"},
        {video({"--size", "0x0", "--rate", "25"}), "\"0x0\" is not a value of --size WxH"},
        {video({"--size", "63x48", "--rate", "25"}), "\"63x48\" is not a value of --size WxH"},
        {video({"--size", "4096x48", "--rate", "25"}), "\"4096x48\" is not a value of --size WxH"},
        {video({"--size", "64x48x2", "--rate", "25"}), "\"64x48x2\" is not a value of --size WxH"},
        {video({"--size", "-64x-48", "--rate", "25"}), "\"-64x-48\" is not a value of --size WxH"},
        {video({"--rate", "25"}), "missing --size WxH"},
        {video({"--size", "64x48", "--rate", "29.97", "--format", "vcd", "--pulldown"}),
         "--pulldown is for --format svcd only"},
        {video({"--size", "64x48", "--rate", "25", "--format", "svcd", "--pulldown"}),
         "--pulldown shows film at --rate 29.97 only"},
        {audio("22050", "192"), "\"22050\" is not a value of --rate 32000|44100|48000"},
        {audio("48000", "100"), "\"100\" is not a value of --bitrate KBITS"},
        {audio("48000", "0x40"), "\"0x40\" is not a value of --bitrate KBITS"},
        {audio("48000", "32"), "--bitrate 32 is not one of layer II's for two channels: 64, 96, "},
        {[&] {
             std::vector<std::string> argv = audio("48000", "384");
             argv.push_back("--mono");
             return argv;
         }(),
         "--bitrate 384 is not one of layer II's for one channel (--mono): 32, 48, "},
        {job({"--from", "0x10"}), "\"0x10\" is not a value of --from SECONDS"},
        {job({"--from", "1", "--to", "inf"}), "\"inf\" is not a value of --to SECONDS"},
        {job({"--from", "nan"}), "\"nan\" is not a value of --from SECONDS"},
        {job({"--from", " 1"}), "\" 1\" is not a value of --from SECONDS"},
        {job({"--threads", " 1"}), "\" 1\" is not a value of --threads N"},
        {job({"--from", "1e400"}), "\"1e400\" is not a value of --from SECONDS"},
        {job({"--from", "1,5"}), "\"1,5\" is not a value of --from SECONDS"},
        {{"mpeg_write", stream, "--format", "vcd", "--out", out, "--split-mb", "0x10"},
         "\"0x10\" is not a value of --split-mb N"},
        {{"ac3_decode", ac3, "--volume", "0x2"}, "\"0x2\" is not a value of --volume GAIN"},
    };
    for (const auto& c : cases) {
        const std::string program = c.argv[0];
        SCOPED_TRACE(program + " " + c.says);
        std::string said, err;
        EXPECT_EQ(RunToolStatus(Program(c.argv), &said, &err), 2) << err;
        EXPECT_EQ(err.rfind(program + ": ", 0), 0u) << err;
        EXPECT_NE(err.find(c.says), std::string::npos) << err;
        EXPECT_NE(err.find("usage: " + program), std::string::npos) << err;
        EXPECT_TRUE(said.empty()) << said;
    }
    EXPECT_EQ(Names(dir.path()), std::set<std::string>{"in.yuv"});
}

// The documented values are taken and do what they say, as ffprobe reads
// the outputs: the picture rates 25 and 29.97, each layer II rate and the
// highest bit rate, the 44.1 kHz filters and 48 kHz of --audio-kind.
TEST(ProgramReports, TheDocumentedValuesAreTaken)
{
    const TempFolder dir;
    std::string stream, raw;
    ASSERT_FIXTURE("subs2.mpg", &stream);
    ASSERT_FIXTURE("mpa_ffmpeg_48000_stereo_64.raw", &raw);
    std::string ignored;
    const std::string yuv = dir / "in.yuv";
    ASSERT_TRUE(RunTool({"ffmpeg", "-v", "error", "-nostdin", "-f", "lavfi", "-i", "testsrc2=size=64x48:rate=25",
                         "-frames:v", "6", "-pix_fmt", "yuv420p", "-f", "rawvideo", yuv},
                        &ignored));
    auto probe = [](const std::string& file, const std::string& entry) {
        std::string value;
        RunTool({"ffprobe", "-v", "error", "-show_entries", "stream=" + entry, "-of", "csv=p=0", file}, &value);
        value = value.substr(0, value.find('\n'));
        while (!value.empty() && value.back() == ',')  // csv ends some lines with an empty field
            value.pop_back();
        return value;
    };
    for (const auto& [rate, expected] : {std::pair<std::string, std::string>{"25", "25/1"}, {"29.97", "30000/1001"}}) {
        SCOPED_TRACE("--rate " + rate);
        const std::string out = dir / ("rate" + rate + ".m2v");
        std::string err;
        ASSERT_EQ(RunToolStatus(Program({"mpeg_video_encode", "--yuv", yuv, "--size", "64x48", "--rate", rate,
                                         "--format", "svcd", "--out", out}),
                                &ignored, &err),
                  0)
            << err;
        EXPECT_EQ(probe(out, "r_frame_rate"), expected);
    }
    for (const std::string rate : {"32000", "44100", "48000"}) {
        SCOPED_TRACE("--rate " + rate);
        const std::string out = dir / ("rate" + rate + ".mp2");
        std::string err;
        ASSERT_EQ(RunToolStatus(Program({"mpa_encode", "--pcm", raw, "--rate", rate, "--bitrate", "384", "--out", out}),
                                &ignored, &err),
                  0)
            << err;
        EXPECT_EQ(probe(out, "sample_rate,bit_rate"), rate + ",384000");
    }
    for (const auto& [kind, pcmRate] :
         {std::pair<std::string, std::string>{"1", "44100"}, {"2", "44100"}, {"4", "44100"}, {"5", "48000"}}) {
        SCOPED_TRACE("--audio-kind " + kind);
        std::string said, err;
        ASSERT_EQ(RunToolStatus(Program({"engine_decode", stream, "--audio-kind", kind}), &said, &err), 0) << err;
        EXPECT_NE(said.find(" pcm_rate=" + pcmRate + " "), std::string::npos) << said;
    }
}

// The system's reason for a failure follows the program's text and the
// file's name: a file that cannot grow (a file-size limit, which fails a
// write as a full disk does: "File too large"), a source that is not there,
// a folder, a file that may not be read. One line, exit status 1, and no
// file of the run's left.
TEST(ProgramReports, AFailureSaysTheFileAndTheSystemsReason)
{
    const TempFolder dir;
    std::string stream, m2v;
    ASSERT_FIXTURE("subs2.mpg", &stream);
    ASSERT_FIXTURE("video_m2_prog.m2v", &m2v);
    const std::string outputs = dir / "out", folder = dir / "folder", missing = dir / "missing.m2v";
    fs::create_directories(outputs);
    fs::create_directories(folder);
    const std::string locked = dir.Write("locked.m2v", ReadAll(m2v));
    ::chmod(locked.c_str(), 0);
    // Files of at most 64 KiB: every run below writes more.
    const std::vector<std::string> small = {"prlimit", "--fsize=65536"};
    auto limited = [&](std::vector<std::string> argv) {
        argv = Program(argv);
        argv.insert(argv.begin(), small.begin(), small.end());
        return argv;
    };
    // The superuser reads every file: the locked one is tried as "nobody".
    std::vector<std::string> asNobody;
    if (::geteuid() == 0)
        asNobody = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
    std::vector<std::string> lockedRun = Program({"video_decode", locked});
    lockedRun.insert(lockedRun.begin(), asNobody.begin(), asNobody.end());
    const struct {
        std::vector<std::string> argv;
        std::string says;
    } cases[] = {
        {limited({"transcode_job", stream, "--profile", "WAV Format", "--out", outputs + "/job.wav"}),
         "transcode_job: Could not write to the output file. " + outputs + "/job.wav: File too large"},
        {limited({"transcode_job", stream, "--profile", "WAV Format", "--out", outputs + "/one.wav", "--threads", "1"}),
         "transcode_job: Could not write to the output file. " + outputs + "/one.wav: File too large"},
        {limited({"mpeg_write", stream, "--format", "vcd", "--out", outputs + "/film.mpg"}),
         outputs + "/film.mpg: File too large"},
        {limited({"avi_write", stream, "--fourcc", "MJPG", "--audio", "none", "--out", outputs + "/film.avi"}),
         outputs + "/film.avi: File too large"},
        {limited({"avi_write", stream, "--fourcc", "MJPG", "--audio", "wav", "--size", "64x48", "--out",
                  outputs + "/sound.avi"}),
         outputs + "/sound.wav: File too large"},
        {Program({"video_decode", missing}), "video_decode: cannot read " + missing + ": No such file or directory"},
        {Program({"video_decode", folder}), "video_decode: cannot read " + folder + ": Is a directory"},
        {lockedRun, "video_decode: cannot read " + locked + ": Permission denied"},
        {Program({"mpa_decode", folder}), "mpa_decode: cannot read " + folder + ": Is a directory"},
        {Program(
             {"mpa_encode", "--pcm", folder, "--rate", "48000", "--bitrate", "192", "--out", outputs + "/folder.mp2"}),
         "mpa_encode: cannot read " + folder + ": Is a directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.says);
        std::string said, err;
        EXPECT_EQ(RunToolStatus(c.argv, &said, &err), 1) << err;
        EXPECT_NE(err.find(c.says), std::string::npos) << err;
        EXPECT_EQ(LineCount(err), 1u) << err;
        EXPECT_TRUE(said.empty()) << said;
        EXPECT_TRUE(fs::is_empty(outputs)) << "a file of the run was left";
    }
}

// Standard output that cannot take the summary line (a full device) fails
// the run, but the files were put in place before it: the line says so, and
// they hold what a run with a summary writes, byte for byte.
TEST(ProgramReports, ALostSummaryLineSaysTheFilesAreInPlace)
{
    const TempFolder dir;
    std::string stream, ac3, m2v;
    ASSERT_FIXTURE("subs2.mpg", &stream);
    ASSERT_FIXTURE("ac3_stereo_48_192.ac3", &ac3);
    ASSERT_FIXTURE("video_m2_prog.m2v", &m2v);
    const struct {
        std::string program;
        std::vector<std::string> args;  // the output file last
    } cases[] = {
        {"ac3_decode", {ac3, "--pcm"}},
        {"video_decode", {m2v, "--yuv"}},
        {"transcode_job", {stream, "--profile", "WAV Format", "--out"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        const std::string full = dir / (c.program + ".full"), whole = dir / (c.program + ".whole");
        std::vector<std::string> argv = {"sh", "-c", "exec \"$@\" > /dev/full", "sh", ToolPath(c.program)};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        argv.push_back(full);
        std::string said, err;
        EXPECT_EQ(RunToolStatus(argv, &said, &err), 1) << err;
        EXPECT_EQ(err, c.program +
                           ": cannot write standard output: No space left on device (the summary line was "
                           "lost; " +
                           full + " is complete and in place)\n");
        std::vector<std::string> again = {c.program};
        again.insert(again.end(), c.args.begin(), c.args.end());
        again.push_back(whole);
        ASSERT_EQ(RunToolStatus(Program(again), &said, &err), 0) << err;
        EXPECT_NE(said.find("frames="), std::string::npos) << said;
        const std::string written = ReadAll(full);
        EXPECT_FALSE(written.empty());
        EXPECT_TRUE(written == ReadAll(whole)) << written.size() << " bytes against " << fs::file_size(whole);
    }
}

// The layer II encoder codes whole stereo samples (4 bytes): an input with
// less than one is refused and makes no stream; a part sample after whole
// ones is said in a warning, and the stream holds the two frames ffprobe
// needs to find it.
TEST(ProgramReports, AnEncoderGivenLessThanOneSampleFails)
{
    const TempFolder dir;
    const struct {
        int bytes;
        int status;
        std::string says;  // on standard error; "" for nothing
    } cases[] = {
        {1, 1, "holds 1 byte, less than one whole sample (4 bytes of s16le stereo): there is nothing to encode"},
        {2, 1, "holds 2 bytes, less than one whole sample"},
        {3, 1, "holds 3 bytes, less than one whole sample"},
        {4, 0, ""},
        {5, 0, "warning: the last byte of the input is half a value and was left over"},
        {6, 0, "warning: the last sample of the input has its left channel only: its right one is silence"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.bytes) + " bytes");
        const std::string pcm = dir.Write("in" + std::to_string(c.bytes) + ".pcm", std::string(c.bytes, '\x11'));
        const std::string out = dir / ("out" + std::to_string(c.bytes) + ".mp2");
        std::string said, err;
        EXPECT_EQ(
            RunToolStatus(Program({"mpa_encode", "--pcm", pcm, "--rate", "48000", "--bitrate", "192", "--out", out}),
                          &said, &err),
            c.status)
            << err;
        if (c.says.empty())
            EXPECT_TRUE(err.empty()) << err;
        else
            EXPECT_NE(err.find("mpa_encode: " + (c.status ? pcm + " " : std::string()) + c.says), std::string::npos)
                << err;
        if (c.status) {
            EXPECT_FALSE(fs::exists(out));
            EXPECT_TRUE(said.empty()) << said;
        } else {
            EXPECT_EQ(said.rfind("frames=2 ", 0), 0u) << said;
            EXPECT_EQ(ProbeFrameCount(out, "a:0"), 2);
        }
    }
}

// The extent (first sector) of a file of an ISO 9660 image, as isoinfo lists
// it ("[    305 02]  VTS_02_0.IFO;1"); -1 when it is not listed.
long ImageFileSector(const std::string& image, const std::string& name)
{
    std::string listing;
    if (!RunTool({"isoinfo", "-i", image, "-l"}, &listing))
        return -1;
    const std::regex line("\\[ *([0-9]+) [0-9]+\\] +" + name + ";1");
    std::smatch found;
    return std::regex_search(listing, found, line) ? std::stol(found[1]) : -1;
}

// The chapters lsdvd gives each title of an image, by title number.
std::vector<int> LsdvdChapters(const std::string& image)
{
    std::string listing;
    RunTool({"lsdvd", image}, &listing);
    std::vector<int> chapters;
    const std::regex title("Title: ([0-9]+), .*Chapters: ([0-9]+)");
    for (auto it = std::sregex_iterator(listing.begin(), listing.end(), title); it != std::sregex_iterator(); ++it)
        chapters.push_back(std::stoi((*it)[2]));
    return chapters;
}

// An image cut before its last title set's IFO (at the IFO's first sector,
// as isoinfo places it): the titles of the sets it holds are listed as from
// the whole image, those of the last set as what cannot be read, with the
// chapters lsdvd finds on the whole image; the listing succeeds.
TEST(ProgramReports, AnImageCutBeforeAnIfoListsWhatItHolds)
{
    const TempFolder dir;
    std::string whole;
    ASSERT_FIXTURE("disc_two_sets.iso", &whole);
    const long ifo = ImageFileSector(whole, "VTS_02_0.IFO");
    ASSERT_GT(ifo, 0);
    const std::string cut = dir / "cut.iso";
    fs::copy_file(whole, cut);
    fs::resize_file(cut, static_cast<std::uintmax_t>(ifo) * 2048);
    const std::vector<int> chapters = LsdvdChapters(whole);
    ASSERT_EQ(chapters.size(), 3u);

    std::string listed, wholeListed, err;
    ASSERT_EQ(RunToolStatus(Program({"dvd_titles", whole}), &wholeListed, &err), 0) << err;
    EXPECT_EQ(RunToolStatus(Program({"dvd_titles", cut}), &listed, &err), 0) << err;
    const std::string titleOne = wholeListed.substr(0, wholeListed.find("title=2 "));
    EXPECT_EQ(listed.rfind(titleOne, 0), 0u) << listed;
    for (int title : {2, 3}) {
        const std::string line = "title=" + std::to_string(title) +
                                 " seconds=0.000 chapters=" + std::to_string(chapters[title - 1]) +
                                 " cells=0 audio=0 subpictures=0 bad_ifo=1\n"
                                 "  title set 2 cannot be read: its VTS_02_0.IFO lies past the end of the image";
        EXPECT_NE(listed.find(line), std::string::npos) << listed;
    }
}

// avi_write names the file it writes: another ending than .avi is replaced
// and said; --out naming a file of the source is refused (the file it
// would write is beside it), and the summary's bytes are the file's.
TEST(ProgramReports, AviWriteNamesTheFileItWrites)
{
    const TempFolder dir;
    std::string dvd;
    ASSERT_FIXTURE("dvd_subs2", &dvd);
    const std::string copy = dir / "dvd";
    fs::copy(dvd, copy, fs::copy_options::recursive);
    const std::string vob = copy + "/VIDEO_TS/VTS_01_1.VOB";
    const std::string vobBytes = ReadAll(vob);
    const std::set<std::string> before = Names(copy + "/VIDEO_TS");

    std::string said, err;
    EXPECT_EQ(
        RunToolStatus(Program({"avi_write", copy, "--fourcc", "MJPG", "--audio", "none", "--out", vob, "--overwrite"}),
                      &said, &err),
        1)
        << err;
    EXPECT_NE(err.find(vob + " is a file of the source"), std::string::npos) << err;
    EXPECT_EQ(Names(copy + "/VIDEO_TS"), before);
    EXPECT_TRUE(ReadAll(vob) == vobBytes);

    const std::string named = dir / "film.xyz", written = dir / "film.avi";
    ASSERT_EQ(
        RunToolStatus(Program({"avi_write", copy, "--fourcc", "MJPG", "--audio", "none", "--out", named}), &said, &err),
        0)
        << err;
    EXPECT_EQ(err, "avi_write: warning: the AVI file is written as " + written + " (its name ends in .avi), not as " +
                       named + "\n");
    EXPECT_FALSE(fs::exists(named));
    ASSERT_TRUE(fs::exists(written));
    EXPECT_NE(said.find(" bytes=" + std::to_string(fs::file_size(written)) + " "), std::string::npos) << said;
    EXPECT_NE(said.find("frames=" + std::to_string(ProbeFrameCount(written, "v:0")) + " "), std::string::npos) << said;

    // With a WAV file beside it, both files' bytes.
    const std::string withWav = dir / "sound.avi";
    ASSERT_EQ(RunToolStatus(Program({"avi_write", copy, "--fourcc", "MJPG", "--audio", "wav", "--size", "64x48",
                                     "--out", withWav}),
                            &said, &err),
              0)
        << err;
    EXPECT_TRUE(err.empty()) << err;
    const auto bytes = fs::file_size(withWav) + fs::file_size(dir / "sound.wav");
    EXPECT_NE(said.find(" bytes=" + std::to_string(bytes) + " "), std::string::npos) << said;
}

// Zeroes the playback time of the first cell of the first program chain in a
// title set's IFO (and its BUP), as the DVD-Video tables place it: the
// pointer to the chain table at 0xCC (in sectors), the first chain's offset
// behind the table's 8-byte head, the cell playback table's offset at 0xE8
// of the chain, the time in bytes 4 to 7 of the entry (frame byte 0x40: 25
// frames a second).
void ZeroFirstCellTime(const std::string& videoTs)
{
    for (const char* name : {"/VTS_01_0.IFO", "/VTS_01_0.BUP"}) {
        std::string bytes = ReadAll(videoTs + name);
        auto be = [&](std::size_t at, int size) {
            std::size_t value = 0;
            for (int i = 0; i < size; ++i)
                value = value << 8 | static_cast<uint8_t>(bytes.at(at + i));
            return value;
        };
        const std::size_t table = be(0xCC, 4) * 2048;
        const std::size_t chain = table + be(table + 8 + 4, 4);
        const std::size_t cell = chain + be(chain + 0xE8, 2);
        bytes.replace(cell + 4, 4, std::string("\0\0\0\x40", 4));
        std::ofstream(videoTs + name, std::ios::binary) << bytes;
    }
}

// A cell whose IFO time is 0 (damaged) is read by the converters: dvd_titles
// leaves it out of the length, as lsdvd does, and says why in a line.
TEST(ProgramReports, ACellWithoutItsTimeIsNamed)
{
    const TempFolder dir;
    std::string dvd;
    ASSERT_FIXTURE("cut/dvd_one_track", &dvd);
    const std::string copy = dir / "dvd";
    fs::copy(dvd, copy, fs::copy_options::recursive);
    ZeroFirstCellTime(copy + "/VIDEO_TS");
    std::string lsdvd;
    ASSERT_TRUE(RunTool({"lsdvd", "-c", copy}, &lsdvd));
    EXPECT_NE(lsdvd.find("Chapter: 01, Length: 00:00:00.000"), std::string::npos) << lsdvd;

    std::string listed, err;
    ASSERT_EQ(RunToolStatus(Program({"dvd_titles", copy}), &listed, &err), 0) << err;
    EXPECT_NE(listed.find("title=1 seconds=0.600 chapters=2 cells=2 audio=1 subpictures=0\n"), std::string::npos)
        << listed;
    EXPECT_NE(listed.find("  cell 1: its playback time in the IFO is 0, which cannot be right: the length leaves it "
                          "out, but its pictures are read (sectors 0 to "),
              std::string::npos)
        << listed;
    std::string decoded;
    ASSERT_EQ(RunToolStatus(Program({"engine_decode", copy}), &decoded, &err), 0) << err;
    EXPECT_EQ(
        decoded.rfind("frames=" + std::to_string(ProbeFrameCount(copy + "/VIDEO_TS/VTS_01_1.VOB", "v:0")) + " ", 0), 0u)
        << decoded;
}

// A range that starts on B pictures leaning on a picture that does not play
// (the third cell of dvd_open_chapters, a VOB of its own from 30.16 s) says
// how many pictures it starts after its time, in words that fit the count.
TEST(ProgramReports, TheRangesMissingPicturesAreCounted)
{
    const TempFolder dir;
    std::string dvd;
    ASSERT_FIXTURE("dvd_open_chapters", &dvd);
    const struct {
        const char* from;
        const char* says;
    } cases[] = {
        {"30.16", "warning: the range starts 2 pictures after 30.16 s: "},
        {"30.2", "warning: the range starts 1 picture after 30.2 s: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.from);
        std::string said, err;
        EXPECT_EQ(RunToolStatus(Program({"transcode_job", dvd, "--profile", "MPEG-2 Video Format", "--from", c.from,
                                         "--to", "31", "--out", dir / "range.mpg", "--overwrite"}),
                                &said, &err),
                  0)
            << err;
        EXPECT_EQ(err.rfind(std::string("transcode_job: ") + c.says, 0), 0u) << err;
    }
}

// dvd_titles --image of a DVD folder says that it is a folder (which it
// lists without --image), not that a file of it is missing.
TEST(ProgramReports, AFolderIsNoImage)
{
    std::string dvd;
    ASSERT_FIXTURE("dvd_subs2", &dvd);
    std::string said, err;
    EXPECT_EQ(RunToolStatus(Program({"dvd_titles", dvd, "--image"}), &said, &err), 1) << err;
    EXPECT_EQ(err, "dvd_titles: " + dvd + " is a folder, not a disc image or device: list it without --image\n");
    EXPECT_EQ(RunToolStatus(Program({"dvd_titles", dvd}), &said, &err), 0) << err;
}

// A writer that fills a FIFO with a file and waits for it to be read: a
// child of the test, ended by its id.
class FifoWriter {
public:
    FifoWriter(const std::string& file, const std::string& fifo)
    {
        pid_ = ::fork();
        if (pid_ == 0) {
            ::signal(SIGPIPE, SIG_DFL);
            ::execlp("sh", "sh", "-c", "exec cat \"$0\" > \"$1\"", file.c_str(), fifo.c_str(), nullptr);
            ::_exit(127);
        }
    }
    ~FifoWriter()
    {
        if (pid_ <= 0)
            return;
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    FifoWriter(const FifoWriter&) = delete;
    FifoWriter& operator=(const FifoWriter&) = delete;

private:
    pid_t pid_ = -1;
};

// A FIFO as the source: the programs that read titles refuse it at once in
// one line (they would read it twice, and wait for ever on the second open
// when the writer is gone); the decoders of raw streams read it as they
// read the file. Each run is bounded (timeout's status 137 is a hang).
TEST(ProgramReports, APipeAsATitlesSourceIsRefusedAtOnce)
{
    const TempFolder dir;
    std::string stream, m2v, ac3, mp2;
    ASSERT_FIXTURE("ps_mpeg2.mpg", &stream);
    ASSERT_FIXTURE("video_m2_prog.m2v", &m2v);
    ASSERT_FIXTURE("ac3_stereo_48_192.ac3", &ac3);
    ASSERT_FIXTURE("mpa_ffmpeg_48000_stereo_64.mp2", &mp2);
    // Less than a pipe holds: the writer is done before a second open.
    const std::string small = dir.Write("small.mpg", ReadAll(stream).substr(0, 60000));
    const std::string out = dir / "out";
    const struct {
        std::string file;               // what the writer puts into the FIFO
        std::vector<std::string> argv;  // "FIFO" stands for the FIFO
        int status;
        std::string says;  // on standard error ("" for nothing)
    } cases[] = {
        {small, {"dvd_titles", "FIFO"}, 1, ""},
        {small, {"engine_decode", "FIFO"}, 1, ""},
        {small, {"transcode_job", "FIFO", "--profile", "WAV Format", "--out", out + ".wav"}, 1, ""},
        {small, {"mpeg_write", "FIFO", "--format", "vcd", "--out", out + ".mpg"}, 1, ""},
        {small, {"avi_write", "FIFO", "--fourcc", "MJPG", "--out", out + ".avi"}, 1, ""},
        {stream, {"transcode_job", "FIFO", "--profile", "WAV Format", "--out", out + ".wav"}, 1, ""},
        {m2v, {"video_decode", "FIFO"}, 0, "frames"},
        {ac3, {"ac3_decode", "FIFO"}, 0, "frames"},
        {mp2, {"mpa_decode", "FIFO"}, 0, "frames"},
    };
    int n = 0;
    for (const auto& c : cases) {
        const std::string fifo = dir / ("source" + std::to_string(n++) + ".fifo");
        SCOPED_TRACE(c.argv[0] + " reading " + c.file);
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        std::vector<std::string> argv = {"timeout", "-s", "KILL", "120", ToolPath(c.argv[0])};
        for (std::size_t i = 1; i < c.argv.size(); ++i)
            argv.push_back(c.argv[i] == "FIFO" ? fifo : c.argv[i]);
        std::string said, err;
        int status = 0;
        {
            const FifoWriter writer(c.file, fifo);
            status = RunToolStatus(argv, &said, &err);
        }
        EXPECT_EQ(status, c.status) << err;
        if (c.status == 1) {
            EXPECT_EQ(err, c.argv[0] + ": " + fifo +
                               " is a pipe, which can be read only once: a title's source is read more than once "
                               "(scanned, then converted); save the stream to a file and give that\n");
            EXPECT_TRUE(said.empty()) << said;
        } else {
            // The same summary as from the file itself, but for the time it took.
            std::string fromFile;
            ASSERT_EQ(RunToolStatus(Program({c.argv[0], c.file}), &fromFile, &err), 0) << err;
            EXPECT_EQ(said.substr(0, said.find(" seconds=")), fromFile.substr(0, fromFile.find(" seconds=")));
            EXPECT_EQ(said.rfind(c.says, 0), 0u) << said;
        }
    }
    EXPECT_EQ(fs::exists(out + ".wav") || fs::exists(out + ".mpg") || fs::exists(out + ".avi"), false);
}

}  // namespace
