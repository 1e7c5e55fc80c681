// The encode job on several threads beside the same job on one: the same
// file when every encoder is single-threaded, the same pictures in the same
// order and the same sound with a slice-threaded encoder; both passes of a
// two-pass run the same log and file; Stop at random
// moments keeps every frame taken, and a failing write or a bad picture ends
// every thread with the failure. The queues between the threads on their
// own: each channel in order under back-pressure, and Abort ending every wait.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <set>
#include <thread>

#include "app/core/engine_frame_source.h"
#include "app/core/output_profiles.h"
#include "app/core/transcode_job.h"
#include "app/core/transcode_pipeline.h"
#include "app/core/transcode_queues.h"
#include "tests/support/driver_test_support.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/temp_folder.h"

namespace {

std::string FileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The decoded sound of a file's first audio stream as 16-bit PCM.
std::string DecodedSound(const std::string& file)
{
    std::string pcm;
    RunTool({"ffmpeg", "-v", "error", "-i", file, "-map", "0:a:0", "-f", "s16le", "-"}, &pcm);
    return pcm;
}

// The luma level of every decoded picture (its mean), which a kIndex source
// sets from the frame index.
std::vector<int> DecodedLevels(const std::string& file, int width, int height)
{
    const std::vector<uint8_t> grey = DecodeGrey(file);
    const size_t frameBytes = static_cast<size_t>(width) * height;
    std::vector<int> levels;
    for (size_t off = 0; off + frameBytes <= grey.size(); off += frameBytes) {
        double sum = 0;
        for (size_t i = 0; i < frameBytes; ++i)
            sum += grey[off + i];
        levels.push_back(IndexFromLevel(sum / frameBytes));
    }
    return levels;
}

// What a run changes: the record's options for the case.
using RecordEdit = std::function<void(OPT_BLOCK&)>;

struct JobOutcome {
    OPT_BLOCK record;
    RecordingView view;
    EncodeJobResult result;
};

// Converts `frames` synthetic frames at 25 per second with a profile into
// `output` on `threads` threads.
void Convert(JobOutcome& run, const char* profile, const std::string& output, int threads, SyntheticFrameSource& source,
             const RecordEdit& edit = {})
{
    InitOptBlock(run.record);
    const OutputProfile* p = FindOutputProfile(profile);
    ASSERT_NE(p, nullptr) << profile;
    RunProfileApply(*p, &run.record);
    run.record.output_file = output;
    if (edit)
        edit(run.record);
    EncodeJob job;
    job.record = &run.record;
    job.source = &source;
    job.view = &run.view;
    job.frame_rate_index = 2;
    job.title_seconds = 4.0;
    job.ranges = {ClipRange{0, 0, 4.0}};
    job.threads = threads;
    run.result = RunEncodeJob(job);
}

class TranscodePipelineJob : public ::testing::Test {
protected:
    TempFolder dir;
};

// With single-threaded encoders the streams get the same frames in the same
// order and the muxer the same packets in the same order: the file is the
// same, byte for byte, and so are the counts the record keeps.
TEST_F(TranscodePipelineJob, SameFileAsOneThreadWhenEncodersAreSingleThreaded)
{
    ASSERT_EQ(VideoEncoderThreads(avcodec_find_encoder(AV_CODEC_ID_MPEG2VIDEO), 720, 480, 4), 1);
    struct Case {
        const char* name;
        const char* profile;
        const char* extension;
        int width, height;
        RecordEdit edit;
    } cases[] = {
        {"MPEG-4 and AAC in MP4", "MPEG-4 Video Format", "mp4", 176, 144, {}},
        {"MPEG-1 and layer II, B pictures", "MPEG-1 Video Format", "mpg", 176, 144,
         [](OPT_BLOCK& r) { r.b_frames = 2; }},
        {"VideoCD: 25 to 29.97, repeated frames", "VideoCD Format", "mpg", 176, 144, {}},
        {"AVI with deinterlacing and double volume", "AVI - Audio-Video Interleaved", "avi", 176, 144,
         [](OPT_BLOCK& r) {
             r.do_deinterlace = 1;
             r.audio_volume = 512;
         }},
        {"audio only", "MP3 - MPEG Layer-3 Audio", "mp3", 176, 144, {}},
        // MPEG-2 at 720x480 and AC-3 in a program stream, the PAL frames
        // scaled and repeated up to 29.97: on 4 threads the encoder of a
        // picture this size still has one thread of its own.
        {"DVD: MPEG-2 and AC-3, scaled, repeated frames", "DVD Video Format", "vob", 352, 288, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        JobOutcome one, many;
        const std::string a = dir / (std::string("one.") + c.extension);
        const std::string b = dir / (std::string("many.") + c.extension);
        SyntheticFrameSource sourceA(c.width, c.height, 25, 1, 100);
        SyntheticFrameSource sourceB(c.width, c.height, 25, 1, 100);
        Convert(one, c.profile, a, 1, sourceA, c.edit);
        Convert(many, c.profile, b, 4, sourceB, c.edit);
        ASSERT_EQ(one.result.code, 0) << one.result.text;
        ASSERT_EQ(many.result.code, 0) << many.result.text;
        EXPECT_EQ(many.result.frames, one.result.frames);
        EXPECT_TRUE(many.result.trailer_written);
        const std::string bytes = FileBytes(a);
        EXPECT_GT(bytes.size(), 1000u);
        EXPECT_TRUE(bytes == FileBytes(b)) << "the files differ";
        EXPECT_EQ(many.record.video_size, one.record.video_size);
        EXPECT_EQ(many.record.audio_size, one.record.audio_size);
        EXPECT_EQ(many.record.nb_frames_dup, one.record.nb_frames_dup);
        EXPECT_EQ(many.record.nb_frames_drop, one.record.nb_frames_drop);
        EXPECT_EQ(many.view.last_done, one.view.last_done);
        EXPECT_EQ(many.view.states, one.view.states);
    }
}

// Both passes of a two-pass run on 4 threads: the first pass writes the
// log one thread writes (the stream's encoder writes it as it encodes), and
// the second, reading it, the same file.
TEST_F(TranscodePipelineJob, TwoPassesWriteTheLogAndFileOfOneThread)
{
    std::string logs[2], files[2];
    const int threads[2] = {1, 4};
    for (int k = 0; k < 2; ++k) {
        const std::string base = dir / ("pass" + std::to_string(k));
        const std::string file = dir / ("two" + std::to_string(k) + ".mp4");
        for (const int pass : {1, 2}) {
            SCOPED_TRACE(std::to_string(threads[k]) + " threads, pass " + std::to_string(pass));
            JobOutcome run;
            SyntheticFrameSource source(176, 144, 25, 1, 100);
            Convert(run, "MPEG-4 Video Format", file, threads[k], source, [&](OPT_BLOCK& r) {
                r.pass_logfilename = base;
                r.do_pass = pass;
                r.b_frames = 2;
            });
            ASSERT_EQ(run.result.code, 0) << run.result.text;
            EXPECT_EQ(run.result.frames, 100);
        }
        logs[k] = FileBytes(base + "-0.log");
        files[k] = FileBytes(file);
    }
    EXPECT_NE(logs[0].find("in:0"), std::string::npos);
    EXPECT_TRUE(logs[1] == logs[0]) << "the pass-1 logs differ";
    EXPECT_GT(files[0].size(), 10000u);
    EXPECT_TRUE(files[1] == files[0]) << "the files differ";
    EXPECT_EQ(ProbeFrameCount(dir / "two1.mp4", "v:0"), 100);
}

// Noise at the profile's bit rate with B pictures: the first pass's log asks
// for more bits than the rate gives, and the encoder's rate control refuses
// it when the second pass opens. The run ends like any encoder that does not
// open, with a message that says why, on one thread and on several; the file
// already at the output name is left as it was.
TEST_F(TranscodePipelineJob, SecondPassOverALogTheEncoderRefusesEndsWithItsMessage)
{
    std::set<std::string> expectedFiles;
    for (const int threads : {1, 4}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        const std::string name = "refused" + std::to_string(threads);
        const std::string earlier = "an earlier conversion";
        std::ofstream(dir / (name + ".mp4"), std::ios::binary) << earlier;
        expectedFiles.insert({name + ".mp4", name + "-pass1.mp4", name + "-0.log"});
        for (const int pass : {1, 2}) {
            SCOPED_TRACE("pass " + std::to_string(pass));
            JobOutcome run;
            SyntheticFrameSource source(176, 144, 25, 1, 100);
            source.content = SyntheticPicture::kNoise;
            const std::string output = dir / (name + (pass == 1 ? "-pass1.mp4" : ".mp4"));
            Convert(run, "MPEG-4 Video Format", output, threads, source, [&](OPT_BLOCK& r) {
                r.pass_logfilename = dir / name;
                r.do_pass = pass;
                r.b_frames = 2;
            });
            if (pass == 1) {
                ASSERT_EQ(run.result.code, 0) << run.result.text;
                continue;
            }
            EXPECT_EQ(run.result.code, kOptErrOpenEncoder);
            EXPECT_NE(run.result.text.find("bit rate is too low for a second pass"), std::string::npos)
                << run.result.text;
            ASSERT_EQ(run.view.messages.size(), 1u);
            EXPECT_EQ(run.view.messages[0].text, run.result.text);
            EXPECT_FALSE(run.result.trailer_written);
        }
        EXPECT_EQ(FileBytes(dir / (name + ".mp4")), earlier);
    }
    // The refused pass left no file of its own behind.
    std::set<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        files.insert(entry.path().filename().string());
    EXPECT_EQ(files, expectedFiles);
}

// A picture of DVD size gives the video encoder slice threads on a pipelined
// run: its bytes may differ, but every picture is there in its order, and the
// sound (a single-threaded encoder) is the same.
TEST_F(TranscodePipelineJob, SliceThreadedEncoderKeepsPicturesOrderAndSound)
{
    ASSERT_GT(VideoEncoderThreads(avcodec_find_encoder(AV_CODEC_ID_MPEG2VIDEO), 720, 576, 8), 1);
    EXPECT_EQ(VideoEncoderThreads(avcodec_find_encoder(AV_CODEC_ID_MPEG4), 320, 240, 8), 1);
    EXPECT_EQ(VideoEncoderThreads(avcodec_find_encoder(AV_CODEC_ID_MPEG2VIDEO), 720, 576, 2), 1);
    EXPECT_EQ(VideoEncoderThreads(avcodec_find_encoder(AV_CODEC_ID_PCM_S16LE), 720, 576, 8), 1);
    JobOutcome one, many;
    const std::string a = dir / "one.vob", b = dir / "many.vob";
    SyntheticFrameSource sourceA(720, 576, 25, 1, 40);
    SyntheticFrameSource sourceB(720, 576, 25, 1, 40);
    sourceA.content = sourceB.content = SyntheticPicture::kIndex;
    Convert(one, "MPEG-2 Video Format", a, 1, sourceA);
    Convert(many, "MPEG-2 Video Format", b, 8, sourceB);
    ASSERT_EQ(one.result.code, 0) << one.result.text;
    ASSERT_EQ(many.result.code, 0) << many.result.text;
    const std::vector<int> levels = DecodedLevels(a, 720, 576);
    ASSERT_EQ(levels.size(), 40u);
    for (int n = 0; n < 40; ++n)
        ASSERT_EQ(levels[static_cast<size_t>(n)], n % 28) << "picture " << n;
    EXPECT_EQ(DecodedLevels(b, 720, 576), levels);
    const std::string sound = DecodedSound(a);
    EXPECT_GT(sound.size(), 100000u);
    EXPECT_TRUE(DecodedSound(b) == sound) << "the sound differs";
}

// Stop lands anywhere in the pipeline's depth: every frame the job took
// before it is encoded and written, with the trailer.
TEST_F(TranscodePipelineJob, StopAtRandomMomentsKeepsEveryFrameTaken)
{
    std::mt19937 random(static_cast<unsigned>(::testing::UnitTest::GetInstance()->random_seed()));
    std::uniform_int_distribution<int> frames(1, 60);
    for (int round = 0; round < 5; ++round) {
        const int stopAfter = round == 0 ? 1 : frames(random);
        SCOPED_TRACE("stopped after " + std::to_string(stopAfter) + " frames");
        JobOutcome run;
        run.view.stop_after = stopAfter;
        const std::string file = dir / ("stopped" + std::to_string(round) + ".mp4");
        SyntheticFrameSource source(176, 144, 25, 1, 100);
        Convert(run, "MPEG-4 Video Format", file, 4, source);
        EXPECT_EQ(run.result.code, 0) << run.result.text;
        EXPECT_TRUE(run.result.stopped);
        EXPECT_TRUE(run.result.trailer_written);
        EXPECT_EQ(run.result.frames, stopAfter);
        EXPECT_EQ(ProbeFrameCount(file, "v:0"), stopAfter);
        EXPECT_NEAR(std::atof(ProbeEntry(file, "a:0", "stream=duration").c_str()), stopAfter / 25.0, 2048.0 / 44100);
        ASSERT_FALSE(run.view.states.empty());
        EXPECT_EQ(run.view.states.back().second, "Convert complete");
    }
}

// The muxer's write fails while the streams and the job's thread still run:
// all of them end, the file is closed without its trailer and the failure is
// shown once. With the source's size kept the video stream is one thread;
// scaled to VideoCD size it is two (the picture preparation ahead of the
// encoder), and both must end.
TEST_F(TranscodePipelineJob, FailingWriteEndsEveryThread)
{
    struct Case {
        const char* name;
        const char* profile;
        const char* format;
    } cases[] = {
        {"pictures as they come", "MPEG-1 Video Format", "mpeg"},
        {"pictures scaled on a thread of their own", "VideoCD Format", "vcd"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        JobOutcome run;
        SyntheticFrameSource source(176, 144, 25, 1, 100);
        source.content = SyntheticPicture::kNoise;
        Convert(run, c.profile, "/dev/full", 4, source, [&c](OPT_BLOCK& r) {
            r.file_oformat = av_guess_format(c.format, nullptr, nullptr);
            r.video_qscale = 2;  // large pictures: the file buffer fills early
        });
        EXPECT_EQ(run.result.code, kOptErrWriteFailed);
        EXPECT_FALSE(run.result.trailer_written);
        EXPECT_LT(run.result.frames, 100);
        ASSERT_EQ(run.view.messages.size(), 1u);
        // The catalogue's text, then the file and the system's reason.
        EXPECT_EQ(run.view.messages[0].text, "Could not write to the output file. /dev/full: No space left on device");
        EXPECT_EQ(run.record.nb_output_files, 0);
    }
}

// A source whose picture loses a plane part way.
class BrokenPictureSource : public SyntheticFrameSource {
public:
    BrokenPictureSource(int breakAt) : SyntheticFrameSource(176, 144, 25, 1, 100), break_at_(breakAt) {}
    int NextFrame(SourcePicture& picture, const int16_t** pcm, int* pcmCount) override
    {
        const int state = SyntheticFrameSource::NextFrame(picture, pcm, pcmCount);
        if (++taken_ > break_at_)
            picture.plane[1] = nullptr;
        return state;
    }

private:
    int break_at_;
    int taken_ = 0;
};

// The job's own thread finds the bad picture while the streams still encode
// the frames before it: they stop, and the message says what was wrong.
TEST_F(TranscodePipelineJob, BadPictureEndsTheRunWithItsOwnMessage)
{
    JobOutcome run;
    BrokenPictureSource source(30);
    Convert(run, "MPEG-4 Video Format", dir / "broken.mp4", 4, source);
    EXPECT_EQ(run.result.code, kOptErrParameters);
    EXPECT_EQ(run.result.text, "The source picture size 176x144 cannot be converted.");
    EXPECT_EQ(run.result.frames, 30);
    EXPECT_FALSE(run.result.trailer_written);
    ASSERT_EQ(run.view.messages.size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(dir / "broken.mp4"));
}

// A job over the decoding engine, which copies its host's blocks.
class PipelineEngineJob : public EngineFixture {
protected:
    void SetUp() override
    {
        EngineFixture::SetUp();
        HostInstallCopyRoutine();
    }
    TempFolder dir;
};

// The engine's own planes go to the streams without a copy, held until they
// are done: a clip of the PAL fixture DVD is converted whole, and again with
// Stop part way, every frame taken written.
TEST_F(PipelineEngineJob, EnginePicturesAreReadWhereTheEngineKeepsThem)
{
    InputSettings settings;
    LoadInputSettings(&settings);
    std::string dvd;
    ASSERT_FIXTURE("dvd_pal", &dvd);
    for (const int stopAfter : {0, 17}) {
        SCOPED_TRACE("stop after " + std::to_string(stopAfter));
        EngineSource source;
        std::string error;
        ASSERT_TRUE(OpenEngineSource(dvd, 1, settings, &source, &error)) << error;
        ClipRange range;
        ASSERT_TRUE(TitleClipRange(source.title, 0.0, 2.0, &range));
        EngineFrameSource frames;
        JobOutcome run;
        run.view.stop_after = stopAfter;
        InitOptBlock(run.record);
        RunProfileApply(*FindOutputProfile("MPEG-4 Video Format"), &run.record);
        run.record.output_file = dir / "engine.mp4";
        EncodeJob job;
        job.record = &run.record;
        job.source = &frames;
        job.view = &run.view;
        job.threads = 4;
        SetJobSource(job, source, {range});
        run.result = RunEncodeJob(job);
        EngineClose();
        ASSERT_EQ(run.result.code, 0) << run.result.text;
        const int want = stopAfter ? stopAfter : 50;
        EXPECT_EQ(run.result.frames, want);
        EXPECT_EQ(ProbeFrameCount(dir / "engine.mp4", "v:0"), want);
        EXPECT_TRUE(host.boxes.empty());
    }
}

// A packet that names its stream, frame and place in the frame.
AVPacketPtr TaggedPacket(int64_t tag)
{
    AVPacketPtr packet(av_packet_alloc());
    packet->pts = tag;
    return packet;
}

// Two streams giving 0 to 4 packets a frame and 2 more when drained, at
// uneven speeds, beside a job's thread that pauses now and then, over rings
// from tiny (every wait on every frame) to the run's own sizes (waits in
// batches): the muxer, reading frame by frame in stream order, gets exactly
// the order one thread would give.
TEST(PipelineQueues, MuxerReadsEachFrameInStreamOrder)
{
    constexpr int kFrames = 300, kStreams = 2;
    auto packetsOf = [](int64_t frame, int stream) { return static_cast<int>((frame * 7 + stream * 3) % 5); };
    auto tag = [](int64_t frame, int stream, int j) { return frame * 100 + stream * 10 + j; };
    std::vector<int64_t> expected;
    for (int frame = 0; frame < kFrames; ++frame)
        for (int k = 0; k < kStreams; ++k)
            for (int j = 0; j < packetsOf(frame, k); ++j)
                expected.push_back(tag(frame, k, j));
    for (int k = 0; k < kStreams; ++k)
        for (int j = 0; j < 2; ++j)
            expected.push_back(-1 - tag(0, k, j));

    const struct {
        int slots, entries;
    } rings[] = {{1, 1}, {2, 3}, {8, 5}, {8, 32}, {16, 48}};
    for (const auto& ring : rings) {
        SCOPED_TRACE(std::to_string(ring.slots) + " slots, " + std::to_string(ring.entries) + " entries");
        PipelineQueues queues(ring.slots, std::vector<int>(kStreams, -1), ring.entries);
        ASSERT_TRUE(queues.Valid());
        std::vector<std::thread> threads;
        for (int k = 0; k < kStreams; ++k)
            threads.emplace_back([&, k] {
                while (const FrameSlot* slot = queues.NextFrame(k)) {
                    for (int j = 0; j < packetsOf(slot->frame_index, k); ++j) {
                        AVPacketPtr p = TaggedPacket(tag(slot->frame_index, k, j));
                        ASSERT_TRUE(queues.PostPacket(k, p.get()));
                    }
                    if (slot->frame_index % (k + 3) == 0)
                        std::this_thread::sleep_for(std::chrono::microseconds(200));
                    ASSERT_TRUE(queues.EndFrame(k));
                }
                for (int j = 0; j < 2; ++j) {
                    AVPacketPtr p = TaggedPacket(-1 - tag(0, k, j));
                    ASSERT_TRUE(queues.PostPacket(k, p.get()));
                }
                ASSERT_TRUE(queues.EndStream(k));
            });
        std::vector<int64_t> got;
        threads.emplace_back([&] {
            AVPacketPtr packet(av_packet_alloc());
            int open = kStreams;
            std::vector<bool> ended(kStreams, false);
            while (open > 0)
                for (int k = 0; k < kStreams; ++k) {
                    for (MuxerEntry e; !ended[static_cast<size_t>(k)];) {
                        e = queues.Take(k, packet.get());
                        ASSERT_NE(e, MuxerEntry::kAborted);
                        if (e == MuxerEntry::kPacket) {
                            got.push_back(packet->pts);
                            av_packet_unref(packet.get());
                            continue;
                        }
                        if (e == MuxerEntry::kStreamEnd) {
                            ended[static_cast<size_t>(k)] = true;
                            --open;
                        }
                        break;
                    }
                }
        });
        for (int frame = 0; frame < kFrames; ++frame) {
            FrameSlot* slot = queues.AcquireSlot();
            ASSERT_NE(slot, nullptr);
            slot->frame_index = frame;
            queues.PublishSlot();
            if (frame % 50 == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        queues.CloseFrames();
        for (std::thread& t : threads)
            t.join();
        EXPECT_EQ(got, expected);
    }
}

// A stream fed by another (a video encoder after its picture preparation)
// gets every slot in order once the feeder has finished with it, and the job's
// thread fills a slot again only when both have: what the feeder wrote into a
// slot is there, unchanged, when the fed stream reads it.
TEST(PipelineQueues, FedStreamReadsWhatItsFeederFinished)
{
    constexpr int kFrames = 200;
    for (const int slots : {1, 2, 8}) {
        SCOPED_TRACE(std::to_string(slots) + " slots");
        // Stream 0 prepares, stream 1 reads after it, stream 2 reads alongside.
        PipelineQueues queues(slots, {-1, 0, -1}, 4);
        ASSERT_TRUE(queues.Valid());
        std::vector<int64_t> seen;
        std::thread feeder([&] {
            while (FrameSlot* slot = queues.NextFrame(0)) {
                slot->video.first_pts = slot->frame_index * 3;
                if (slot->frame_index % 7 == 0)
                    std::this_thread::sleep_for(std::chrono::microseconds(300));
                ASSERT_TRUE(queues.FrameDone(0));
            }
        });
        std::thread fed([&] {
            while (const FrameSlot* slot = queues.NextFrame(1)) {
                EXPECT_EQ(slot->video.first_pts, slot->frame_index * 3);
                seen.push_back(slot->frame_index);
                ASSERT_TRUE(queues.EndFrame(1));
            }
            ASSERT_TRUE(queues.EndStream(1));
        });
        std::thread alongside([&] {
            while (queues.NextFrame(2))
                ASSERT_TRUE(queues.EndFrame(2));
            ASSERT_TRUE(queues.EndStream(2));
        });
        std::thread muxer([&] {
            AVPacketPtr packet(av_packet_alloc());
            for (bool ended[2] = {false, false}; !ended[0] || !ended[1];)
                for (int k = 0; k < 2; ++k)
                    while (!ended[k]) {
                        const MuxerEntry e = queues.Take(k + 1, packet.get());
                        ASSERT_NE(e, MuxerEntry::kAborted);
                        ended[k] = e == MuxerEntry::kStreamEnd;
                        if (e != MuxerEntry::kPacket)
                            break;
                    }
        });
        for (int frame = 0; frame < kFrames; ++frame) {
            FrameSlot* slot = queues.AcquireSlot();
            ASSERT_NE(slot, nullptr);
            slot->frame_index = frame;
            slot->video.first_pts = -1;  // the feeder's to fill
            queues.PublishSlot();
        }
        queues.CloseFrames();
        for (std::thread* t : {&feeder, &fed, &alongside, &muxer})
            t->join();
        ASSERT_EQ(seen.size(), static_cast<size_t>(kFrames));
        for (int frame = 0; frame < kFrames; ++frame)
            EXPECT_EQ(seen[static_cast<size_t>(frame)], frame);
    }
}

// A thread blocked in each kind of wait (the job's thread for a slot, a
// stream for room in its channel, another for a slot's frame, the muxer for
// an entry): Abort ends every wait, and nothing more is handed out.
TEST(PipelineQueues, AbortEndsEveryWait)
{
    PipelineQueues queues(1, {-1, -1}, 1);
    ASSERT_TRUE(queues.Valid());
    ASSERT_NE(queues.AcquireSlot(), nullptr);
    queues.PublishSlot();
    std::atomic<int> ended{0};
    bool slotAfterAbort = true, roomAfterAbort = true;
    MuxerEntry muxerEntry = MuxerEntry::kPacket;
    std::vector<std::thread> threads;
    // The job's thread: stream 1 never takes the one slot, so none is free.
    threads.emplace_back([&] {
        slotAfterAbort = queues.AcquireSlot() != nullptr;
        ++ended;
    });
    // Stream 0: its channel holds one entry and the muxer reads stream 1.
    threads.emplace_back([&] {
        ASSERT_NE(queues.NextFrame(0), nullptr);
        AVPacketPtr p = TaggedPacket(1);
        ASSERT_TRUE(queues.PostPacket(0, p.get()));
        p = TaggedPacket(2);
        roomAfterAbort = queues.PostPacket(0, p.get());
        ++ended;
    });
    threads.emplace_back([&] {
        AVPacketPtr packet(av_packet_alloc());
        muxerEntry = queues.Take(1, packet.get());
        ++ended;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(ended.load(), 0) << "every thread waits";
    queues.Abort();
    for (std::thread& t : threads)
        t.join();
    EXPECT_FALSE(slotAfterAbort);
    EXPECT_FALSE(roomAfterAbort);
    EXPECT_EQ(muxerEntry, MuxerEntry::kAborted);
    EXPECT_EQ(queues.NextFrame(1), nullptr);
    EXPECT_TRUE(queues.Aborted());
}

}  // namespace
