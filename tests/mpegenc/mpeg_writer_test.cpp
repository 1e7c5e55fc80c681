// The MPEG writer with synthetic pictures and PCM: what the open refuses and
// asks, pulldown, the frame limit, every PCM value coded, Stop, the close
// that keeps the last pictures and the end codes, numbered parts, write
// failures that leave the user's file as it was, and calls out of order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "engine/engine.h"
#include "mpegenc/mpeg_writer.h"
#include "mpegenc/mux/mux.h"
#include "tests/support/mux_checks.h"
#include "tests/support/recording_host.h"
#include "tests/support/tool_capture.h"

namespace {

// Moving pictures (a gradient that slides) and a 440 Hz tone, at a rate.
class Source {
public:
    // Only the luma plane changes between pictures; the 4:2:0 chroma planes are quarter size and
    // keep the constant values 100 and 150.
    Source(int width, int height, double rate) : w_(width), h_(height), rate_(rate)
    {
        y_.resize(size_t(w_) * h_);
        u_.assign(size_t(w_ / 2) * (h_ / 2), 100);
        v_.assign(size_t(w_ / 2) * (h_ / 2), 150);
    }
    QueuedFrame Next()
    {
        // Luma stays within 16 to 235, and the term 5 * frame_ shifts the gradient each picture:
        // the top-left sample is 16 in picture 0 and 21 in picture 1.
        for (int r = 0; r < h_; ++r)
            for (int c = 0; c < w_; ++c)
                y_[size_t(r) * w_ + c] = uint8_t(16 + (3 * c + 2 * r + 5 * frame_) % 220);
        // The frame points into the Source's own buffers, so the next call to Next rewrites the
        // luma of a frame taken earlier.
        QueuedFrame f;
        f.Y = y_.data();
        f.U = u_.data();
        f.V = v_.data();
        f.FrameNumber = frame_++;
        return f;
    }
    // The stereo values due with the next picture.
    const std::vector<int16_t>& Pcm()
    {
        // end is the total number of sample pairs due after frame_ pictures, and only the
        // difference from samples_ is produced, so rounding never accumulates; after the first
        // picture at 25 Hz end is 1764.
        const int64_t end = std::llround(frame_ * 44100 / rate_);
        pcm_.clear();
        for (; samples_ < end; ++samples_) {
            // Each sample is pushed twice, once per stereo channel, giving interleaved left and
            // right values.
            const int16_t s = int16_t(8000 * std::sin(2 * M_PI * 440 * double(samples_) / 44100));
            pcm_.push_back(s);
            pcm_.push_back(s);
        }
        return pcm_;
    }
    // Takes one picture with its PCM: the writer's result.
    int Write()
    {
        // Next must come before Pcm: Pcm reads the already advanced frame_, so it returns the
        // audio that covers the picture just taken.
        const QueuedFrame f = Next();
        const std::vector<int16_t>& pcm = Pcm();
        // The count handed in is the number of int16 values, twice the number of stereo pairs.
        return MpegWriterWriteFrame(f, w_, h_, pcm.data(), int(pcm.size()));
    }

private:
    int w_, h_;
    double rate_;
    std::vector<uint8_t> y_, u_, v_;
    std::vector<int16_t> pcm_;
    int frame_ = 0;
    int64_t samples_ = 0;
};

class Writer : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Each test gets a fresh folder, so FolderNames sees only what that test wrote.
        folder = MakeTempFolder("kestomar_writer");
        ASSERT_FALSE(folder.empty());
        HostClearLastError();
        // The stop flag lives in the engine and outlives a test, so it is cleared before and after
        // each one.
        Engine().MpegWriterStop = 0;
    }
    void TearDown() override
    {
        // A failed assertion can leave the output open; closing it here keeps the next test's open
        // from being refused as a second output.
        if (MpegWriterIsOpen())
            MpegWriterClose();
        // Restores the default file functions after tests that install a failing write.
        MuxSetFileIo({});
        Engine().MpegWriterStop = 0;
        RemoveTempFolder(folder);
    }
    MpegWriterOptions Options(int type = kMpegWriterVcd, int width = 64, int height = 48, double rate = 25)
    {
        MpegWriterOptions o;
        o.path = folder + "/film.mpg";
        o.type = type;
        o.width = width;
        o.height = height;
        o.frameRate = rate;
        // These sizes match the ones the writer recommends for each type, so the open asks no
        // question about the buffer size.
        o.vbvBufferSize = type == kMpegWriterVcd ? 20 : 112;
        o.videoKbps = type == kMpegWriterVcd ? 1150 : 2500;
        o.muxRateFactor = 1.014;
        // With overWrite set, an existing file is replaced without asking.
        o.overWrite = 1;
        return o;
    }
    // Opens, writes `pictures` pictures and closes; the close's result.
    int Make(const MpegWriterOptions& o, int pictures)
    {
        // EXPECT instead of ASSERT, so the close still runs and its result is returned when a
        // write fails.
        EXPECT_EQ(MpegWriterOpen(o), 1);
        Source source(o.width, o.height, o.frameRate);
        for (int i = 0; i < pictures; ++i)
            EXPECT_EQ(source.Write(), 1);
        return MpegWriterClose();
    }
    std::vector<std::string> FolderNames()
    {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(folder))
            names.push_back(e.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }
    std::string FirstLine(const std::string& path)
    {
        std::ifstream in(path);
        std::string line;
        std::getline(in, line);
        return line;
    }

    RecordingHost host;
    std::string folder;
};

TEST_F(Writer, RefusedOpensShowOneBoxAndLeaveNothing)
{
    const std::string protectedFile = folder + "/source.vob";
    std::ofstream(protectedFile) << "source";
    std::filesystem::create_directory(folder + "/folder.mpg");
    const struct {
        const char* what;
        std::function<void(MpegWriterOptions&)> change;
        std::string text;
    } cases[] = {
        {"chroma 2", [](MpegWriterOptions& o) { o.chromaFormat = 2; },
         "MPEGEnc: Invalid chroma format (Only 444 or 420 allowed)"},
        {"width 360", [](MpegWriterOptions& o) { o.width = 360; },
         "MPEGEnc: Invalid dimension (must be multiple of 16)"},
        {"height 290", [](MpegWriterOptions& o) { o.height = 290; },
         "MPEGEnc: Invalid dimension (must be multiple of 16)"},
        {"cpu 2", [](MpegWriterOptions& o) { o.cpuKind = 2; }, "MPEGEnc: Execute P4 release of Tolvex"},
        {"cpu 4", [](MpegWriterOptions& o) { o.cpuKind = 4; }, "MPEGEnc: Invalid CPU kind 4 (0, 1 or 3)."},
        {"cpu -1", [](MpegWriterOptions& o) { o.cpuKind = -1; }, "MPEGEnc: Invalid CPU kind -1 (0, 1 or 3)."},
        {"23.95 Hz", [](MpegWriterOptions& o) { o.frameRate = 23.95; }, "MPEGEnc: Invalid frame rate."},
        {"26 Hz", [](MpegWriterOptions& o) { o.frameRate = 26; }, "MPEGEnc: Invalid frame rate."},
        {"50 Hz", [](MpegWriterOptions& o) { o.frameRate = 50; }, "MPEGEnc: Invalid frame rate."},
        {"rate factor 0", [](MpegWriterOptions& o) { o.muxRateFactor = 0; },
         "MPEGEnc: Invalid multiplexer rate factor 0 (1 or more)."},
        {"type 3", [](MpegWriterOptions& o) { o.type = 3; }, "MPEGEnc: Invalid MPEG stream type 3."},
        {"a folder", [this](MpegWriterOptions& o) { o.path = folder + "/folder.mpg"; },
         "MPEGEnc: Unable to open program file " + folder + "/folder.mpg."},
        {"a source file", [&](MpegWriterOptions& o) { o.path = protectedFile, o.protectedFiles = {protectedFile}; },
         "MPEGEnc: " + protectedFile + " is a file of the source; it is never replaced."},
    };
    // Each case changes one option of an otherwise valid set, so the box shown belongs to that
    // option alone.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MpegWriterOptions o = Options();
        c.change(o);
        // Boxes and the last error are cleared so that exactly one box is counted per case.
        host.boxes.clear();
        HostClearLastError();
        EXPECT_EQ(MpegWriterOpen(o), 0);
        ASSERT_EQ(host.boxes.size(), 1u);
        EXPECT_EQ(host.boxes[0].text, c.text);
        EXPECT_FALSE(MpegWriterIsOpen());
        // A refused open leaves nothing to close, so the close returns 0.
        EXPECT_EQ(MpegWriterClose(), 0);
    }
    // Only the two prepared entries remain: no refused open left an output file behind, and the
    // source file was not replaced.
    EXPECT_EQ(FolderNames(), (std::vector<std::string>{"folder.mpg", "source.vob"}));
    EXPECT_EQ(FirstLine(protectedFile), "source");
}

TEST_F(Writer, TheFiveRatesSizesAndCpuKindsOpen)
{
    const struct {
        int type, width, height;
        double rate;
        int cpu;
    } cases[] = {
        {kMpegWriterVcd, 64, 48, 23.976, 0},
        {kMpegWriterVcd, 64, 48, 24, 0},
        {kMpegWriterVcd, 352, 288, 25, 0},
        {kMpegWriterVcd, 64, 48, 29.97, 1},
        {kMpegWriterVcd, 64, 48, 30, 3},
        {kMpegWriterSvcd, 480, 576, 25, 0},
        {kMpegWriterSvcdNoPadding, 64, 48, 29.97003, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        MpegWriterOptions o = Options(c.type, c.width, c.height, c.rate);
        o.cpuKind = c.cpu;
        EXPECT_EQ(MpegWriterOpen(o), 1);
        EXPECT_TRUE(host.boxes.empty());
        // Closed without a picture: nothing is written.
        EXPECT_EQ(MpegWriterClose(), 1);
        EXPECT_TRUE(FolderNames().empty());
    }
}

// The frame_rate_code of the sequence header and whether any picture coding
// extension repeats its first field.
void ReadPulldown(const std::vector<uint8_t>& es, int* rateCode, bool* repeats)
{
    *rateCode = -1;
    *repeats = false;
    // Looks for the 00 00 01 prefix; the bound keeps the read of es[i + 7] inside the buffer.
    for (size_t i = 0; i + 8 < es.size(); ++i) {
        if (es[i] || es[i + 1] || es[i + 2] != 1)
            continue;
        // The low four bits of byte 7 of a sequence header are frame_rate_code; only the first
        // header is read.
        if (es[i + 3] == 0xB3 && *rateCode < 0)
            *rateCode = es[i + 7] & 15;
        // Extension start code 0xB5 with extension id 8 in the high nibble is the picture coding
        // extension of the MPEG-2 syntax.
        if (es[i + 3] == 0xB5 && es[i + 4] >> 4 == 8)
            *repeats = *repeats || (es[i + 7] & 0x02);  // repeat_first_field
    }
}

TEST_F(Writer, PulldownNeedsFilmRateAndAnMpeg2Stream)
{
    const struct {
        int type;
        double rate;
        const char* warning;  // nullptr: pulldown stays on
        int rateCode;
    } cases[] = {
        {kMpegWriterSvcd, 25, "MPEGEnc: Pulldown 3:2 cannot be performed, check frame rate.", 3},
        {kMpegWriterVcd, 23.976, "MPEGEnc: Pulldown 3:2 cannot be performed in an MPEG-1 stream.", 1},
        {kMpegWriterSvcd, 23.976, nullptr, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        host.boxes.clear();
        MpegWriterOptions o = Options(c.type, 64, 48, c.rate);
        o.pulldown = 1;
        // A warning does not stop the output: the file is still made, without pulldown.
        ASSERT_EQ(Make(o, 12), 1);
        if (c.warning) {
            ASSERT_EQ(host.boxes.size(), 1u);
            EXPECT_EQ(host.boxes[0].text, c.warning);
            EXPECT_EQ(host.boxes[0].caption, "Warning");
            EXPECT_EQ(host.boxes[0].flags, MB_OK | MB_ICONWARNING);
        } else {
            EXPECT_TRUE(host.boxes.empty());
        }
        const PsWalk walk = WalkProgramStream(ReadWholeFile(o.path));
        ASSERT_TRUE(walk.ok) << walk.error;
        int rateCode = 0;
        bool repeats = false;
        ReadPulldown(walk.video, &rateCode, &repeats);
        EXPECT_EQ(rateCode, c.rateCode);
        // repeat_first_field must appear exactly when no warning was shown, that is when pulldown
        // stayed on.
        EXPECT_EQ(repeats, c.warning == nullptr);
    }
}

TEST_F(Writer, AnUnusualVbvSizeIsAskedAbout)
{
    const struct {
        int type, vbv, answer, result;
        const char* text;
    } cases[] = {
        {kMpegWriterVcd, 40, IDNO, 0,
         "20 is recommended for vbv buffer size when encoding MPEG1 VCD.\nWatch out for vbv underflow ! Continue ?"},
        {kMpegWriterVcd, 40, IDYES, 1,
         "20 is recommended for vbv buffer size when encoding MPEG1 VCD.\nWatch out for vbv underflow ! Continue ?"},
        {kMpegWriterSvcd, 100, IDNO, 0,
         "112 is recommended for vbv buffer size when encoding MPEG2 SVCD.\nWatch out for vbv underflow ! Continue ?"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.vbv);
        host.boxes.clear();
        // The recording host answers the next question box with this value.
        host.answers = {c.answer};
        MpegWriterOptions o = Options(c.type);
        o.vbvBufferSize = c.vbv;
        EXPECT_EQ(MpegWriterOpen(o), c.result);
        ASSERT_EQ(host.boxes.size(), 1u);
        EXPECT_EQ(host.boxes[0].text, c.text);
        EXPECT_EQ(host.boxes[0].caption, "Select Output");
        EXPECT_EQ(host.boxes[0].flags, MB_YESNO | MB_ICONQUESTION);
        // Only the yes answer leaves the output open.
        EXPECT_EQ(MpegWriterIsOpen(), c.result == 1);
        MpegWriterClose();
        // The folder stays empty in every case, since the close follows no picture.
        EXPECT_TRUE(FolderNames().empty());
    }
}

TEST_F(Writer, AnExistingFileIsReplacedOnlyWhenTheUserSaysYes)
{
    for (int answer : {IDNO, IDYES}) {
        SCOPED_TRACE(answer);
        const std::string path = folder + "/film.mpg";
        std::ofstream(path) << "the user's film";
        host.boxes.clear();
        host.questions.clear();
        host.answers = {answer};
        MpegWriterOptions o = Options();
        // With overWrite off, the existing file makes the open ask.
        o.overWrite = 0;
        const int opened = MpegWriterOpen(o);
        ASSERT_EQ(host.boxes.size(), 1u);
        EXPECT_EQ(host.boxes[0].text, path + " already exists\nOverwrite ?");
        EXPECT_EQ(host.boxes[0].caption, "Select Output");
        // Asked by its name: a host answers it whatever its words.
        ASSERT_EQ(host.questions.size(), 1u);
        EXPECT_EQ(host.questions[0].question, HostQuestion::kReplaceFile);
        EXPECT_EQ(host.questions[0].subject, path);
        EXPECT_EQ(opened, answer == IDYES ? 1 : 0);
        Source source(64, 48, 25);
        // Pictures are written only after a yes, since a refused open leaves nothing to write
        // into.
        for (int i = 0; opened && i < 6; ++i)
            ASSERT_EQ(source.Write(), 1);
        // Until the close the user's file keeps its bytes.
        EXPECT_EQ(FirstLine(path), "the user's film");
        // The close succeeds only for an output that opened.
        EXPECT_EQ(MpegWriterClose(), opened);
        // After a yes the file is a whole program stream; after a no it still holds the text,
        // which fails the walk.
        EXPECT_EQ(WalkProgramStream(ReadWholeFile(path)).ok, answer == IDYES);
        // The output was written under a name of its own until the close, yet nothing but film.mpg
        // remains in the folder.
        EXPECT_EQ(FolderNames(), std::vector<std::string>{"film.mpg"});
    }
}

// The limit counts the pictures after the first: FrameLimit + 1 are taken.
TEST_F(Writer, FrameLimitTenTakesElevenPictures)
{
    MpegWriterOptions o = Options();
    o.frameLimit = 10;
    ASSERT_EQ(MpegWriterOpen(o), 1);
    Source source(64, 48, 25);
    for (int i = 0; i < 11; ++i)
        EXPECT_EQ(source.Write(), 1) << i;
    // The twelfth picture is refused and the output closes by itself, which is not counted as a
    // failure.
    EXPECT_EQ(source.Write(), 0);
    EXPECT_FALSE(MpegWriterIsOpen());
    EXPECT_FALSE(MpegWriterFailed());
    const PsWalk walk = WalkProgramStream(ReadWholeFile(o.path));
    const MuxCheckResult r = CheckMultiplex(walk, {false, 25, 46, 4096});
    EXPECT_TRUE(r.faults.empty()) << ::testing::PrintToString(r.faults);
    EXPECT_EQ(r.pictures, 11);
}

// Every PCM value handed in is coded, whatever is left when the output
// closes: frames until the last sample has left the filter bank's delay.
TEST_F(Writer, EveryPcmValueIsCodedAtTheClose)
{
    // 671 and 672 sit on either side of a unit boundary in the formula below: 671 gives (671 +
    // 1632) / 1152 = 1 unit, 672 gives 2304 / 1152 = 2.
    for (int pairs : {671, 672, 1153, 3000}) {
        SCOPED_TRACE(pairs);
        ASSERT_EQ(MpegWriterOpen(Options()), 1);
        Source source(64, 48, 25);
        // Every value is 1000; all the audio goes in with a single picture, so the close must code
        // whatever remains.
        const std::vector<int16_t> pcm(size_t(pairs) * 2, 1000);
        ASSERT_EQ(MpegWriterWriteFrame(source.Next(), 64, 48, pcm.data(), int(pcm.size())), 1);
        ASSERT_EQ(MpegWriterClose(), 1);
        const PsWalk walk = WalkProgramStream(ReadWholeFile(folder + "/film.mpg"));
        ASSERT_TRUE(walk.ok) << walk.error;
        const PsUnits audio = AudioUnits(walk);
        EXPECT_TRUE(audio.whole);
        // Integer division makes this a ceiling: 3000 pairs give 4632 / 1152 = 4 units.
        EXPECT_EQ(int(audio.units.size()), (pairs + 481 + 1151) / 1152);
    }
}

// Stop during a group: the group is coded, both streams finished, the file
// complete with its end sector; not a failure.
TEST_F(Writer, StopFinishesACompleteFile)
{
    ASSERT_EQ(MpegWriterOpen(Options()), 1);
    Source source(64, 48, 25);
    for (int i = 0; i < 20; ++i)
        ASSERT_EQ(source.Write(), 1);
    // The stop is set after 20 pictures; the 21st write returns 0, yet the file holds 21 pictures,
    // so the picture handed in with the flag set is still coded.
    Engine().MpegWriterStop = 1;
    EXPECT_EQ(source.Write(), 0);
    EXPECT_FALSE(MpegWriterIsOpen());
    EXPECT_FALSE(MpegWriterFailed());
    const PsWalk walk = WalkProgramStream(ReadWholeFile(folder + "/film.mpg"));
    const MuxCheckResult r = CheckMultiplex(walk, {false, 25, 46, 4096});
    EXPECT_TRUE(r.faults.empty()) << ::testing::PrintToString(r.faults);
    EXPECT_EQ(r.pictures, 21);
}

// The close codes the pictures still waiting, sends every byte and then the
// end codes: the last picture is whole, the video ends with the sequence end
// code, the file with the program end code.
TEST_F(Writer, TheCloseKeepsTheLastPicturesAndEndsWithTheEndCodes)
{
    for (int type : {kMpegWriterVcd, kMpegWriterSvcd}) {
        SCOPED_TRACE(type);
        ASSERT_EQ(Make(Options(type), 17), 1);
        const PsWalk walk = WalkProgramStream(ReadWholeFile(folder + "/film.mpg"));
        const MuxCheckResult r =
            CheckMultiplex(walk, {type != kMpegWriterVcd, 25, type == kMpegWriterVcd ? 46 : 230, 4096});
        EXPECT_TRUE(r.faults.empty()) << ::testing::PrintToString(r.faults);
        EXPECT_EQ(r.pictures, 17);
        ASSERT_GE(walk.video.size(), 4u);
        // The last four bytes of the video elementary stream must be 00 00 01 B7, the sequence end
        // code.
        EXPECT_EQ(std::vector<uint8_t>(walk.video.end() - 4, walk.video.end()), (std::vector<uint8_t>{0, 0, 1, 0xB7}));
        std::string errors;
        // ffmpeg prints only errors at this level, so empty output means the whole file decoded
        // cleanly.
        EXPECT_TRUE(RunToolCapture({"ffmpeg", "-nostdin", "-v", "error", "-i", folder + "/film.mpg", "-f", "null", "-"},
                                   "", &errors));
        EXPECT_EQ(errors, "");
    }
}

// Parts are named from the output's file name, not from a dot in a folder;
// each part is a whole program stream and the byte count restarts.
TEST_F(Writer, NextFileNamesPartsAfterTheFileName)
{
    // The folder name has a dot in every case; a file without an extension, or with .mpeg, gets
    // parts ending in _NN.mpg.
    const struct {
        const char* base;
        const char* second;
        const char* third;
    } cases[] = {
        {"dir.v2/film.mpg", "dir.v2/film_02.mpg", "dir.v2/film_03.mpg"},
        {"dir.v2/film", "dir.v2/film_02.mpg", "dir.v2/film_03.mpg"},
        {"dir.v2/film.part.mpeg", "dir.v2/film.part_02.mpg", "dir.v2/film.part_03.mpg"},
    };
    std::filesystem::create_directory(folder + "/dir.v2");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.base);
        MpegWriterOptions o = Options();
        o.path = folder + "/" + c.base;
        ASSERT_EQ(MpegWriterOpen(o), 1);
        Source source(64, 48, 25);
        int pictures = 0;
        for (const char* next : {c.second, c.third}) {
            for (int i = 0; i < 9; ++i, ++pictures)
                ASSERT_EQ(source.Write(), 1);
            // Bytes are counted per part: above zero before NextFile and zero right after it.
            EXPECT_GT(MpegWriterBytesWrittenMB(), 0);
            ASSERT_EQ(MpegWriterNextFile(), 1);
            EXPECT_EQ(MpegWriterCurrentPath(), folder + "/" + next);
            EXPECT_EQ(MpegWriterBytesWrittenMB(), 0);
        }
        for (int i = 0; i < 9; ++i, ++pictures)
            ASSERT_EQ(source.Write(), 1);
        ASSERT_EQ(MpegWriterClose(), 1);
        // Two NextFile calls leave part 3, and the frame total counts all 27 pictures across the
        // parts.
        EXPECT_EQ(MpegWriterPartNumber(), 3);
        EXPECT_EQ(MpegWriterFramesTotal(), pictures);
        for (const char* part : {c.base, c.second, c.third}) {
            const PsWalk walk = WalkProgramStream(ReadWholeFile(folder + "/" + part));
            const MuxCheckResult r = CheckMultiplex(walk, {false, 25, 46, 4096});
            EXPECT_TRUE(r.faults.empty()) << part << ::testing::PrintToString(r.faults);
            EXPECT_EQ(r.pictures, 9) << part;
            // Parts are removed so the next case starts in a folder without them.
            std::filesystem::remove(folder + "/" + part);
        }
    }
}

// Number of writes still allowed before FailingWrite fails; at 0 the first write fails.
int g_writesLeft = 0;
ssize_t FailingWrite(int fd, const void* data, size_t size)
{
    // Post-decrement: with 0 left the test 0 <= 0 holds, so the write fails with ENOSPC and the
    // counter goes on below zero.
    if (g_writesLeft-- <= 0) {
        errno = ENOSPC;
        return -1;
    }
    // Any other call goes through to the real write.
    return ::write(fd, data, size);
}

// A full disk: the output ends with a message and no success; the user's
// file of that name keeps its bytes and no temporary file stays behind.
TEST_F(Writer, AWriteFailureClaimsNoSuccessAndLeavesTheUsersFile)
{
    for (int pictures : {10, 200}) {  // the failing write at the close, or of the first megabyte
        SCOPED_TRACE(pictures);
        const std::string path = folder + "/film.mpg";
        std::ofstream(path) << "the user's film";
        g_writesLeft = 0;
        MuxFileIo io;
        io.write = FailingWrite;
        MuxSetFileIo(io);
        host.boxes.clear();
        HostClearLastError();
        // 352x288 pictures make the stream grow fast enough for the longer run to fill its first
        // megabyte.
        ASSERT_EQ(MpegWriterOpen(Options(kMpegWriterVcd, 352, 288)), 1);
        Source source(352, 288, 25);
        int result = 1;
        // Writing stops at the first refused picture.
        for (int i = 0; i < pictures && result; ++i)
            result = source.Write();
        // If every picture was taken, the failure surfaces at the close instead.
        if (result)
            result = MpegWriterClose();
        EXPECT_EQ(result, 0);
        EXPECT_TRUE(MpegWriterFailed());
        EXPECT_FALSE(MpegWriterIsOpen());
        EXPECT_FALSE(host.boxes.empty());
        // The user's file keeps its text, so the output never wrote into that name.
        EXPECT_EQ(FirstLine(path), "the user's film");
        EXPECT_EQ(FolderNames(), std::vector<std::string>{"film.mpg"});
        // The default file functions are restored before the next round opens again.
        MuxSetFileIo({});
    }
}

TEST_F(Writer, CallsOutOfOrderAreRefusedQuietly)
{
    Source source(64, 48, 25);
    const QueuedFrame f = source.Next();
    // Before any open, close, write and next-part calls all return 0 and show no box.
    EXPECT_EQ(MpegWriterClose(), 0);
    EXPECT_EQ(MpegWriterWriteFrame(f, 64, 48, nullptr, 0), 0);
    EXPECT_EQ(MpegWriterNextFile(), 0);
    EXPECT_TRUE(host.boxes.empty());
    ASSERT_EQ(MpegWriterOpen(Options()), 1);
    EXPECT_EQ(MpegWriterOpen(Options()), 0);  // one output at a time
    EXPECT_TRUE(MpegWriterIsOpen());
    EXPECT_EQ(MpegWriterClose(), 1);
    // A second close after a successful one returns 0.
    EXPECT_EQ(MpegWriterClose(), 0);
}

TEST_F(Writer, BadPicturesAndTooMuchAudioEndTheOutputAsFailed)
{
    const struct {
        const char* what;
        bool planes;
        int values;
        const char* text;
    } cases[] = {
        {"no planes", false, 100, "MPEGEnc: A picture without its planes or PCM was handed to the writer."},
        {"negative count", true, -2, "MPEGEnc: A picture without its planes or PCM was handed to the writer."},
        {"too much audio", true, 100002, "MPEGEnc: Too much audio samples."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        host.boxes.clear();
        HostClearLastError();
        ASSERT_EQ(MpegWriterOpen(Options()), 1);
        Source source(64, 48, 25);
        QueuedFrame f = source.Next();
        // Taking away the U plane is enough for a picture to count as without its planes.
        if (!c.planes)
            f.U = nullptr;
        // The vector is never given a negative size; for the negative case it is empty while -2 is
        // still passed as the count.
        const std::vector<int16_t> pcm(size_t(std::max(c.values, 0)), 0);
        EXPECT_EQ(MpegWriterWriteFrame(f, 64, 48, pcm.data(), c.values), 0);
        EXPECT_TRUE(MpegWriterFailed());
        EXPECT_FALSE(MpegWriterIsOpen());
        ASSERT_FALSE(host.boxes.empty());
        EXPECT_EQ(host.boxes.back().text, c.text);
        // A failure on the first picture leaves no file in the folder.
        EXPECT_TRUE(FolderNames().empty());
    }
}

}  // namespace

namespace {

// A component that fails in the middle of a part (here the multiplexer's unit
// queue, made tiny, refuses a unit): the part is closed with everything coded
// before the failure, stays on disk and plays; the messages say why it ended
// and what it holds.
TEST_F(Writer, AFailedComponentKeepsThePartWrittenSoFar)
{
    // The destructor puts the queue limit back even when an ASSERT below ends the test early, so
    // later tests see the normal size.
    struct Restore {
        ~Restore() { MuxConfig().unitQueueLimit = kMuxUnitQueueSize; }
    } restore;
    // A queue of only 12 units makes the multiplexer refuse a unit within the first 500 pictures.
    MuxConfig().unitQueueLimit = 12;
    ASSERT_EQ(MpegWriterOpen(Options(kMpegWriterVcd, 352, 288)), 1);
    Source source(352, 288, 25);
    int written = 0;
    // The loop ends at the first write the writer refuses.
    while (written < 500 && source.Write())
        ++written;
    ASSERT_LT(written, 500) << "the tiny queue never filled";
    EXPECT_TRUE(MpegWriterFailed());
    // The part is kept despite the failure, unlike the write failure above, which leaves no part.
    EXPECT_TRUE(MpegWriterPartKept());
    EXPECT_FALSE(MpegWriterIsOpen());
    const std::string path = folder + "/film.mpg";
    EXPECT_EQ(FolderNames(), std::vector<std::string>{"film.mpg"});
    std::string texts;
    for (const auto& box : host.boxes)
        texts += box.text + "\n";
    EXPECT_NE(texts.find("unit buffer full"), std::string::npos) << texts;
    EXPECT_NE(texts.find("The output stopped early; " + path + " keeps the "), std::string::npos) << texts;
    int kept = 0;
    // The count of kept pictures follows " keeps the ", whose 11 characters are skipped; atoi
    // reads the digits after them.
    const size_t at = texts.find(" keeps the ");
    ASSERT_NE(at, std::string::npos);
    kept = std::atoi(texts.c_str() + at + 11);
    EXPECT_GT(kept, 0);

    std::string probe, errors;
    // ffprobe decodes the video stream and writes the count of frames it read into probe.txt.
    ASSERT_TRUE(RunToolCapture({"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v", "-show_entries",
                                "stream=nb_read_frames", "-of", "csv=p=0", path},
                               folder + "/probe.txt", &errors))
        << errors;
    std::ifstream in(folder + "/probe.txt");
    int decoded = 0;
    in >> decoded;
    // The decoder must find exactly the number of pictures the message claims the part keeps.
    EXPECT_EQ(decoded, kept);
    // A full decode of the kept part must print no error.
    EXPECT_TRUE(RunToolCapture({"ffmpeg", "-nostdin", "-v", "error", "-i", path, "-f", "null", "-"}, "", &errors));
    EXPECT_EQ(errors, "");
    std::filesystem::remove(folder + "/probe.txt");
}

}  // namespace
