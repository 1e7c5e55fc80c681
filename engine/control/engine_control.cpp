#include "engine/control/engine_control.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/audio/ac3/ac3.h"
#include "engine/audio/resample/resampler.h"
#include "engine/common/engine_state.h"
#include "engine/common/host.h"
#include "engine/common/lang.h"
#include "engine/common/lang_ids.h"
#include "engine/common/settings.h"
#include "engine/demux/bitstream.h"
#include "engine/demux/demux.h"
#include "engine/disc/title.h"
#include "engine/engine.h"
#include "engine/input/dvd_input.h"
#include "engine/input/pack_parser.h"
#include "engine/output/frame_store.h"
#include "engine/subpicture/spu.h"
#include "engine/video/video.h"
#include "engine/video/video_bits.h"
#include "engine/video/video_source.h"
#include "platform/stop_signals.h"

namespace {

EngineControlState g_control;

// Decoding ahead for the subtitles: seconds of pictures, and at most this many
// (below the queue length at which the audio FIFO is forced).
constexpr double kSubtitleLookahead = 0.7;
constexpr int kSubtitleLookaheadFrames = kFrameQueueForceAudio - 8;
// Seconds an I picture's stamp may differ from the picture clock before it re-anchors the clock.
constexpr double kPictureClockSlack = 0.5;

bool Stopped() { return Engine().EngineStatus >= kStatusSoftLimit; }

const char* ErrorText(LangErrorText id) { return LangText(kLangErrorSection, id); }

// A reference picture's header was read (first field or frame): its time
// waits until the decoder hands the picture out.
void NoteReferencePicture()
{
    const VideoDecoderState& v = VideoState();
    if (v.picture_coding_type == kPictureCodingB || v.secondField)
        return;
    EngineControlState& c = g_control;
    const DemuxState& d = Demux();
    const bool stamped = v.picture_coding_type == kPictureCodingI && d.videoPtsSeen;
    if (c.ReferenceCount == kPictureClockReferences) {
        std::memmove(&c.ReferenceTimes[0], &c.ReferenceTimes[1], sizeof(double) * (kPictureClockReferences - 1));
        --c.ReferenceCount;
    }
    c.ReferenceTimes[c.ReferenceCount++] = stamped ? EngineCellTimeBase() + d.VideoPts.Seconds() : std::nan("");
}

void ResetPictureClock()
{
    EngineControlState& c = g_control;
    c.ReferenceCount = 0;
    c.AnchorValid = 0;
    c.AnchorTime = 0;
    c.AnchorNumber = 0;
}

// A title may change its picture size; the decoder then hands over the last
// picture of the old size and sizes its buffers again. Its coded size at each
// hand-over is the size of the planes handed over, and the frame store's
// geometry follows it.
void FollowPictureSize()
{
    const VideoDecoderState& v = VideoState();
    const FrameStoreState& fs = FrameStore();
    if (v.coded_width != fs.Width || v.coded_height != fs.Height || v.chroma_format != fs.ChromaFormat)
        FrameStoreSetGeometry(v.coded_width, v.coded_height, v.chroma_format);
}

// A title may change its frame rate (parts of other standards joined); from
// the picture whose sequence header has another rate on, the frames are timed
// at it. A 29.97 part taken as film stays 23.976.
void FollowPictureRate(const VideoOutputPicture& picture)
{
    double rate = picture.frameRate;
    if (rate <= 0)
        return;
    if (g_control.FilmFlag && std::fabs(rate - 30000.0 / 1001.0) < 0.01)
        rate = 24000.0 / 1001.0;
    if (std::fabs(rate - Engine().StreamFrameRate) >= 0.01)
        FrameStoreFollowRate(picture.displayNumber, rate);
}

void PictureToFrameStore(const VideoOutputPicture& picture, void*)
{
    EngineControlState& c = g_control;
    // References are handed out in decode order; the first stamped I picture
    // anchors the time line at its display number. Later stamps move it only
    // when they leave it by more than the slack (a jump in the time stamps):
    // the stamp seen at a picture header may belong to a nearby picture, a
    // few frames off, while the frame count is exact.
    if (picture.pictureCodingType != kPictureCodingB && c.ReferenceCount > 0) {
        const double t = c.ReferenceTimes[0];
        std::memmove(&c.ReferenceTimes[0], &c.ReferenceTimes[1], sizeof(double) * (c.ReferenceCount - 1));
        --c.ReferenceCount;
        const double rate = Engine().StreamFrameRate > 0 ? Engine().StreamFrameRate : 25.0;
        const double predicted = c.AnchorTime + (picture.displayNumber - c.AnchorNumber) / rate;
        if (!std::isnan(t) && (!c.AnchorValid || std::fabs(t - predicted) > kPictureClockSlack)) {
            c.AnchorTime = t;
            c.AnchorNumber = picture.displayNumber;
            c.AnchorValid = 1;
        }
    }
    FollowPictureSize();
    FollowPictureRate(picture);
    // Shown for as long as its fields last, at its own sequence's rate; a
    // stream the settings call film has its pictures at the film rate.
    const bool forcedFilm = c.Force24 && c.FilmFlag;
    const double seconds =
        !forcedFilm && picture.frameRate > 0 && picture.fields > 0 ? picture.fields / (2.0 * picture.frameRate) : 0;
    OutputPictureBlock(picture.block, picture.handedOver != 0, picture.displayNumber, seconds);
}

// Presentation time of picture n on the title's time line, for the subtitles:
// the anchoring I picture's time plus the pictures since it.
double PictureTime(int32_t n)
{
    const EngineControlState& c = g_control;
    const DemuxState& d = Demux();
    const double rate = Engine().StreamFrameRate > 0 ? Engine().StreamFrameRate : 25.0;
    if (c.AnchorValid)
        return c.AnchorTime + (n - c.AnchorNumber) / rate;
    return EngineCellTimeBase() + d.sync.videoPts.Seconds() + (n - d.sync.pictureCount) / rate;
}

double SubpictureClock() { return EngineCellTimeBase() + Demux().PacketPts.Seconds(); }

void RestartResampler()
{
    ResamplerFlush();
    ResamplerInit();
}

void AudioFifoForced(int32_t valuesChanged) { Demux().sync.delivered += valuesChanged / 2; }

// Passes over the pictures before the first I picture; `passedOver`, when
// given, receives how many frames they make (two fields make one).
int ReadFirstIPicture(int* passedOver = nullptr)
{
    VideoDecoderState& v = VideoState();
    int fields = 0;
    while (DecFindPictureHeader()) {
        if (v.picture_coding_type == kPictureCodingI) {
            NoteReferencePicture();
            if (passedOver)
                *passedOver = (fields + 1) / 2;
            return 1;
        }
        fields += v.picture_structure == kFramePicture ? 2 : 1;
    }
    if (passedOver)
        *passedOver = (fields + 1) / 2;
    return 0;
}

void EnableAudio()
{
    EngineShared& e = Engine();
    const bool noAudio = e.StreamMode == EngineStreamMode::kVideoOnly && e.AudioOutputKind != kAudioOutputAc3Export;
    e.AudioEnabled = noAudio ? 0 : 1;
}

// Decodes the start picture found by ReadFirstIPicture, skips the B pictures
// that follow it and decodes the next picture. False when decoding stopped;
// with `toInputEnd` the input ending on the way is no failure: the pictures
// decoded are all that is left to deliver.
bool DecodeStartPictures(bool toInputEnd)
{
    VideoDecoderState& v = VideoState();
    auto decoding = [toInputEnd] { return !Stopped() || (toInputEnd && Engine().EngineStatus == kStatusEndOfInput); };
    DecDecodePicture();
    if (Stopped())
        return decoding();
    while (DecFindPictureHeader()) {
        if (v.picture_coding_type == kPictureCodingB)
            continue;
        NoteReferencePicture();
        DecDecodePicture();
        break;
    }
    return decoding();
}

// The title that the settings open (the first of a scanned source), or null.
const TitleInfo* OpenedTitle(const InputSettings& st)
{
    const TitleTable& table = EngineTitleTable();
    if (table.Titles.empty())
        return nullptr;
    const int index = st.Pgc >= 0 && st.Pgc < static_cast<int>(table.Titles.size()) ? st.Pgc : 0;
    return &table.Titles[static_cast<std::size_t>(index)];
}

// The title's track of the chosen number in the chosen coding's family, or -1.
int ChosenTrack(const TitleInfo* title, const InputSettings& st)
{
    if (!title)
        return -1;
    const int track = FindAudioTrack(*title, st.AudioStream, st.AudioStreamCoding);
    if (track < 0)
        return -1;
    const int coding = title->AudioCodings[static_cast<std::size_t>(track)];
    return AudioCodingFamily(coding) == AudioCodingFamily(st.AudioStreamCoding) ? track : -1;
}

// Why the chosen audio track cannot be decoded, for the refusal at open; ""
// when it can (or nothing tells otherwise). DTS never is; LPCM is when its
// format, known from the title's attributes or the scan, is one the
// demultiplexer delivers.
std::string UndecodableTrackText(const InputSettings& st)
{
    const TitleInfo* title = OpenedTitle(st);
    const int track = ChosenTrack(title, st);
    std::string why;
    if (st.AudioStreamCoding == kAudioCodingDts) {
        why = "is DTS audio";
    } else if (st.AudioStreamCoding == kAudioCodingLpcm && track >= 0) {
        const int format = title->AudioFormats[static_cast<std::size_t>(track)];
        const char* problem = format == kAudioFormatUnknown ? nullptr : LpcmFormatProblem(format);
        if (!problem)
            return {};
        why = std::string("is LPCM audio with ") + problem;
    } else {
        return {};
    }
    std::string name = track >= 0 ? title->AudioNames[static_cast<std::size_t>(track)] : std::string();
    if (name.empty())
        name = "stream " + std::to_string(st.AudioStream);
    return std::string(ErrorText(kLangAudioNotSupported)) + ": the audio track \"" + name + "\" " + why +
           ", which this program cannot decode. Choose another audio track.";
}

bool PopFrame(QueuedFrame* frame) { return FrameQueuePop(*frame) != 0; }

// Decodes while the delivery needs more data; false when decoding stopped.
bool DecodeWhileNeeded()
{
    while (EngineNeedsMoreData()) {
        if (!EngineDecodeNextPicture())
            return false;
    }
    return true;
}

// The steps of EngineOpen. Each that can fail says so with false, after its
// error box, and closes the engine where the open would leave half a title.

// Whatever an earlier open left is freed first, so repeated opens do not grow.
void ResetForOpen(const InputSettings& st)
{
    EngineShared& e = Engine();
    EngineControlState& c = g_control;
    EngineClose();
    SpuFreeOverlay();
    e.AudioEnabled = 0;
    e.EngineStatus = kStatusRunning;
    e.DecoderStop = 0;
    c.DeliveredFrameCount = 0;
    c.DeliveredSampleCount = 0;
    c.InputEnded = 0;
    c.DeliveryReachedEnd = false;
    Demux().Mpeg2Flag = 0;
    Demux().Ac3FileName = st.AC3File;
    DemuxClearStreams(true);
    EngineConnectComponents();
    VideoReset();
}

// The IDCT setting as the video decoder's choice of prediction and inverse
// transform. kIdctSettingP4 names a transform this engine does not have.
bool SelectInverseTransform(const InputSettings& st)
{
    EngineShared& e = Engine();
    switch (st.iDCT) {
    case kIdctSettingAp922:
        e.IdctChoice = kIdctAp922;
        break;
    case kIdctSettingReference:
        e.IdctChoice = kIdctReference;
        break;
    case kIdctSettingFastDouble:
        e.IdctChoice = kIdctFastDouble;
        break;
    case kIdctSettingAp922ByteAverage:
        e.IdctChoice = kIdctAp922ByteAverage;
        break;
    case kIdctSettingP4:
        HostShowError(ErrorText(kLangIdctP4));
        EngineClose();
        return false;
    default:
        break;
    }
    VideoSelectRoutines(e.IdctChoice);
    return true;
}

// Hands the settings to the shared record and to the stages that keep them.
void StoreSettings(const InputSettings& st)
{
    EngineShared& e = Engine();
    EngineControlState& c = g_control;
    e.AudioStream = st.AudioStream;
    e.SubpictureStream = st.SubpictureStream;
    e.AudioDecodeKind = AudioDecodeKindOf(st.AudioStreamCoding);
    e.AudioOutputKind = st._48To44KHz + 1;
    e.AVSynch = st.AVSynch;
    c.FrameRateIndex = st.FrameRate;
    c.Detect24Fps = st.Detect24Fps;
    c.Force24 = st.Force24;
    c.FilmFlag = 0;
    c.Ac3Export = 0;
    c.TitleIndex = st.Pgc;
    c.FileNames.assign(st.FileNames.begin(), st.FileNames.begin() + std::clamp(st.FileCount, 0, kInputFileLimit));
    c.UseASPI = st.UseASPI;
    c.Angle = st.Angle;
    c.BuffSize = st.BuffSize;
    c.BuffLoc = st.BuffLoc;
    Ac3SetMixing(st.Volume, st.Dolby);
    Spu().SubColor = st.SubColor;
    Spu().SubOffset = st.SubOffset;
    Spu().TitleIndex = st.Pgc;
    FrameStoreState& fs = FrameStore();
    fs.Deinterlace = st.Deinterlace;
    fs.LumFilter = st.LumFilter;
    fs.LumGain = static_cast<int16_t>(std::clamp(st.LumGain, -32768, 32767));
    fs.LumOffset = static_cast<int16_t>(std::clamp(st.LumOffset, -32768, 32767));
    fs.IdctChoice = e.IdctChoice;
}

bool OutputRateKnown()
{
    const EngineControlState& c = g_control;
    if (EngineOutputFrameRate(c.FrameRateIndex) > 0)
        return true;
    char text[160];
    std::snprintf(text, sizeof text, "The output frame rate setting %d is not one of 0 to 4.", c.FrameRateIndex);
    HostShowError(text);
    EngineClose();
    return false;
}

// AC-3 export takes AC-3 tracks only. A track of a coding this engine cannot
// decode, which would come out silent, is refused; for the codings it may
// decode the user decides (false when the answer is no).
bool AudioChoiceAccepted(const InputSettings& st)
{
    EngineShared& e = Engine();
    if (e.AudioOutputKind == kAudioOutputAc3Export) {
        if (st.AudioStreamCoding != kAudioCodingAc3) {
            HostShowError(ErrorText(kLangExportNonAc3));
            EngineClose();
            return false;
        }
        g_control.Ac3Export = 1;
    }
    if (e.StreamMode == EngineStreamMode::kVideoOnly)
        return true;  // pictures only
    const std::string refusal = UndecodableTrackText(st);
    if (!refusal.empty()) {
        HostShowError(refusal);
        EngineClose();
        return false;
    }
    const char* what = nullptr;
    switch (e.AudioDecodeKind) {
    case AudioDecodeKindOf(kAudioCodingReserved1):
    case AudioDecodeKindOf(kAudioCodingReserved5):
        what = "\nContinue ?";
        break;
    case kAudioDecodeMpeg2Ext:
        what = "Mpeg2 Ext\nContinue ?";
        break;
    default:
        break;
    }
    if (!what)
        return true;
    // MPEG-2 extended audio carries MPEG audio of its number, which is
    // decoded; codings of no known family take any stream of the number.
    e.AudioDecodeKind = e.AudioDecodeKind == kAudioDecodeMpeg2Ext ? kAudioDecodeMpeg1 : kAudioDecodeAny;
    std::string text = std::string(ErrorText(kLangAudioNotSupported)) + what;
    return HostMessageBox(HostActiveWindow(), text.c_str(), "Warning", MB_YESNO | MB_ICONWARNING) != IDNO;
}

// Empties the frame store, opens the input and starts the stream flags afresh.
bool OpenInput()
{
    EngineControlState& c = g_control;
    ClearFrameQueue();
    const DvdInputOptions options{.driveMode = c.UseASPI != 0,
                                  .angle = c.Angle,
                                  .titleIndex = c.TitleIndex,
                                  .bufferMegabytes = c.BuffSize,
                                  .bufferInFile = c.BuffLoc != 0};
    if (!DvdInputOpen(static_cast<int>(c.FileNames.size()), c.FileNames, options))
        return false;
    c.Open = 1;
    DemuxClearStreams(true);
    const TitleTable& table = EngineTitleTable();
    c.ScannedTitle = (c.TitleIndex >= 0 && c.TitleIndex < static_cast<int>(table.Titles.size()))
                         ? table.Titles[static_cast<std::size_t>(c.TitleIndex)].Scanned
                         : 1;
    return true;
}

// Reads start codes up to the first sequence header and sizes the pictures
// by it; false when decoding stops first.
bool ReadFirstSequenceHeader()
{
    EngineRestartStream();
    bool sequence = false;
    while (!sequence && !Stopped()) {
        DecNextStartCode();
        if (Stopped())
            break;
        const uint32_t code = DecStartCodeValue();
        DecConsumeStartCode();
        if (code == 0x1B3) {
            DecReadSequenceHeader();
            sequence = !Stopped() && EngineAllocatePictures();
        }
    }
    return sequence && !Stopped();
}

// The resampler, the subtitle overlay and the stream's frame rate; a 29.97
// stream whose first pictures repeat fields (or that the settings call film)
// is taken as 23.976 film.
void StartOutputs()
{
    EngineShared& e = Engine();
    EngineControlState& c = g_control;
    ResamplerInit();
    SpuAllocOverlay();
    const VideoDecoderState& v = VideoState();
    e.StreamFrameRate = EngineSequenceFrameRate(v.frame_rate_code, v.frame_rate_extension_n, v.frame_rate_extension_d);
    Demux().Mpeg2Flag = v.mpeg2;
    if (EngineRateEquals(30000.0 / 1001.0) && c.Detect24Fps) {
        c.FilmFlag = c.Force24;
        for (int i = 0; i < kFilmDetectPictures && !c.FilmFlag; ++i) {
            if (!DecFindPictureHeader())
                break;
            c.FilmFlag = VideoState().repeat_first_field;
        }
        if (c.FilmFlag)
            e.StreamFrameRate = 24000.0 / 1001.0;
    }
    e.EngineStatus = kStatusRunning;
}

// Back to the title's start, then its first I picture, decoded with the
// pictures that delivery starts from, the audio measured from there.
bool StartAtTitleStart()
{
    const EngineControlState& c = g_control;
    const TitleTable& table = EngineTitleTable();
    int64_t start = 0;
    if (!c.ScannedTitle && c.TitleIndex >= 0 && c.TitleIndex < static_cast<int>(table.Titles.size())) {
        const TitleInfo& title = table.Titles[static_cast<std::size_t>(c.TitleIndex)];
        if (!title.Cells.empty())
            start = title.Cells.front().FirstSector;
    }
    DvdInputClearDamage();  // the start is read again: its damage is counted then
    if (DvdInputSeek(start) < 0)
        return false;
    EngineRestartStream();
    // A title starts with an I picture (every group of pictures does):
    // pictures before the first one are damaged (its picture type changed,
    // or its header lost) and cannot be shown.
    int passedOver = 0;
    ReadFirstIPicture(&passedOver);
    if (passedOver > 0)
        DvdInputNoteMissingPictures(passedOver);
    AudioSyncArm(VideoState().decodedFrames);
    EnableAudio();
    // A title whose input ends within its first pictures opens with what
    // decodes of them (a stream file cut short).
    return !Stopped() && DecodeStartPictures(true);
}

}  // namespace

EngineControlState& EngineControl() { return g_control; }

double EngineOutputFrameRate(int index)
{
    switch (index) {
    case kFrameRate23976:
        return 24000.0 / 1001.0;
    case kFrameRate24:
        return 24.0;
    case kFrameRate25:
        return 25.0;
    case kFrameRate2997:
        return 30000.0 / 1001.0;
    case kFrameRate30:
        return 30.0;
    default:
        return 0.0;
    }
}

double EngineSequenceFrameRate(int code, int extensionN, int extensionD)
{
    static const double kRates[9] = {0, 24000.0 / 1001.0, 24, 25, 30000.0 / 1001.0, 30, 50, 60000.0 / 1001.0, 60};
    if (code < 1 || code > 8)
        return 0.0;
    return kRates[code] * (extensionN + 1) / (extensionD + 1);
}

void EngineConnectComponents()
{
    VideoSetPictureSink(PictureToFrameStore, nullptr);
    FrameStoreHooks& hooks = FrameStore().Hooks;
    hooks.PictureTime = PictureTime;
    hooks.RestartResampler = RestartResampler;
    hooks.AudioFifoForced = AudioFifoForced;
    Spu().TimeBase = SubpictureClock;
    StreamSetSource(DvdInputRead);
    g_streamBits.ProgramStreamFlag = 1;
}

void EngineRestartStream()
{
    // The input takes program streams and video elementary streams; only the
    // former have packets to walk.
    g_streamBits.ProgramStreamFlag = PackParserContext().elementary ? 0 : 1;
    ResetPictureClock();
    FrameStoreRestartTimes();
    VideoRestart();
    VideoOpenDemuxReader();
}

int EngineAllocatePictures()
{
    if (!VideoAllocatePictures())
        return 0;
    const VideoDecoderState& v = VideoState();
    FrameStoreSetGeometry(v.coded_width, v.coded_height, v.chroma_format);
    g_control.PictureBuffersAllocated = 1;
    return 1;
}

int EngineRateEquals(double rate) { return std::fabs(Engine().StreamFrameRate - rate) < 0.01 ? 1 : 0; }

void EngineSetStreamMode(EngineStreamMode mode) { Engine().StreamMode = mode; }
EngineStreamMode EngineGetStreamMode() { return Engine().StreamMode; }
int EngineGetWidth() { return VideoState().coded_width; }
int EngineGetHeight() { return VideoState().coded_height; }
int EngineGetChromaFormat() { return FrameStore().ChromaFormat; }

double EngineGetDisplayAspect()
{
    // MPEG-1 sample shapes (height / width of a sample) of codes 1..14.
    static constexpr double kSampleShape[15] = {0,      1.0,    0.6735, 0.7031, 0.7615, 0.8055, 0.8437, 0.8935,
                                                0.9157, 0.9815, 1.0255, 1.0695, 1.0950, 1.1575, 1.2015};
    const VideoDecoderState& v = VideoState();
    const int code = v.aspect_ratio_information;
    if (!v.sequenceValid || v.horizontal_size <= 0 || v.vertical_size <= 0 || code < 1)
        return 0;
    const double picture = double(v.horizontal_size) / v.vertical_size;
    if (!v.mpeg2)
        return code <= 14 ? picture / kSampleShape[code] : 0;
    switch (code) {
    case 1:
        return picture;
    case 2:
        return 4.0 / 3;
    case 3:
        return 16.0 / 9;
    case 4:
        return 2.21;
    default:
        return 0;
    }
}
void EngineSetBuffered(bool on) { DvdInputSetBuffered(on); }
int EnginePcmChannels() { return 2; }

int EnginePcmRate()
{
    // The resampler takes 48 kHz audio to 44.1 kHz for the three filter kinds;
    // every other stream reaches the FIFO at its own rate.
    const int kind = Engine().AudioOutputKind;
    const int rate = Demux().StreamSampleRate > 0 ? Demux().StreamSampleRate : 48000;
    const bool filtered =
        kind == kAudioOutputFilterShort || kind == kAudioOutputFilterMedium || kind == kAudioOutputFilterLong;
    const bool resampled = rate == 48000 && filtered;
    return resampled ? 44100 : rate;
}

int EngineAudioSamplesDue()
{
    const EngineControlState& c = g_control;
    const double rate = EnginePcmRate();
    const double fps = EngineOutputFrameRate(c.FrameRateIndex);
    if (fps <= 0)
        return 0;
    int due;
    if (c.FrameRateIndex == kFrameRate25) {
        due = static_cast<int>(rate / 25.0);
    } else {
        // Halves round down, so the samples per frame alternate and the total stays exact.
        const double exact = (c.DeliveredFrameCount + 1) * rate / fps;
        due = static_cast<int>(std::ceil(exact - 0.5) - c.DeliveredSampleCount);
    }
    return std::clamp(due, 0, kHandoffSamples);
}

int EngineNeedsMoreData()
{
    const EngineShared& e = Engine();
    const FrameStoreState& fs = FrameStore();
    // The fill target never exceeds what the FIFO can hold.
    const int audioTarget = std::min(2 * EngineAudioSamplesDue(), kAudioFifoValues);
    // With a subpicture stream chosen, pictures are decoded this far ahead of
    // delivery, so that the subtitle unit of a picture's time (multiplexed up
    // to about half a second after the picture) is read before the picture
    // is handed out and blended.
    int queueTarget = 1;
    if (e.SubpictureStream >= 0 && e.StreamFrameRate > 0)
        queueTarget = std::clamp(static_cast<int>(std::ceil(kSubtitleLookahead * e.StreamFrameRate)), 1,
                                 kSubtitleLookaheadFrames);
    const bool queueShort = fs.Queue.Count < queueTarget;
    // A video elementary stream carries no audio to wait for.
    const bool audioShort = g_streamBits.ProgramStreamFlag && fs.AudioFifoCount < audioTarget;
    switch (e.StreamMode) {
    case EngineStreamMode::kVideoAndAudio:
        return g_control.Ac3Export ? queueShort : (queueShort || audioShort);
    case EngineStreamMode::kAudioOnly:
        return audioShort;
    default:
        return queueShort;
    }
}

int EngineDecodeNextPicture()
{
    EngineShared& e = Engine();
    VideoDecoderState& v = VideoState();
    if (!DecFindPictureHeader())
        return 0;
    // An I picture is measured at its place in display order: the pictures
    // decoded before its group, and the B pictures of its group shown before it.
    if (v.picture_coding_type == kPictureCodingI)
        AudioSyncArm(v.decodedFrames + v.temporal_reference);
    NoteReferencePicture();
    DecDecodePicture();
    if (g_control.DeliveredFrameCount % 5 == 0 && !g_control.QuietDecoding)
        HostPumpMessages();
    return (e.DecoderStop || Stopped()) ? 0 : 1;
}

void EngineClose()
{
    EngineControlState& c = g_control;
    FreeFrameQueue();
    FreeCurrentFrame();
    DvdInputClose();
    DemuxCloseExport();
    if (c.PictureBuffersAllocated)
        VideoFreePictures();
    FreeSpareBlocks(FrameStore());  // after the decoder has let go of its blocks
    c.PictureBuffersAllocated = 0;
    c.Open = 0;
    c.SeekWarned = false;
}

int EngineOpen(InputSettings* st)
{
    ResetForOpen(*st);
    if (!SelectInverseTransform(*st))
        return 0;
    StoreSettings(*st);
    if (!OutputRateKnown() || !AudioChoiceAccepted(*st) || !OpenInput())
        return 0;
    if (!ReadFirstSequenceHeader()) {
        HostShowError(ErrorText(kLangDecoderInit));
        EngineClose();
        return 0;
    }
    StartOutputs();
    if (!StartAtTitleStart()) {
        HostShowError(ErrorText(kLangDecoderInit));
        return 0;
    }
    const VideoDecoderState& v = VideoState();
    st->OutFrameRate = Engine().StreamFrameRate;
    st->OutChromaFormat = v.chroma_format;
    st->OutWidth = v.coded_width;
    st->OutHeight = v.coded_height;
    return 1;
}

int EngineReinit()
{
    EngineControlState& c = g_control;
    if (!DvdInputPrepare())
        return 0;
    c.Open = 1;
    c.SeekWarned = false;
    c.DeliveryReachedEnd = false;
    return EngineAllocatePictures();
}

int EngineSeekLba(uint32_t sector, int report, bool toInputEnd)
{
    EngineShared& e = Engine();
    EngineControlState& c = g_control;
    e.AudioEnabled = 0;
    e.EngineStatus = kStatusRunning;
    e.DecoderStop = 0;
    FreeCurrentFrame();
    DemuxClearStreams(false);
    FreeFrameQueue();
    c.DeliveredFrameCount = 0;
    c.DeliveredSampleCount = 0;
    c.InputEnded = 0;
    c.DeliveryReachedEnd = false;
    SpuAllocOverlay();
    ResamplerInit();
    if (sector == 0 && c.ScannedTitle) {
        Demux().ScanTimeBase = TimeStamp{};
        Demux().ScanTimeCarried = 0;
    }

    bool ok = DvdInputSeek(sector) >= 0;
    if (ok) {
        EngineRestartStream();
        ReadFirstIPicture();
        ok = !Stopped();
    }
    if (ok) {
        AudioSyncArm(VideoState().decodedFrames);
        EnableAudio();
        ok = DecodeStartPictures(toInputEnd);
    }
    if (!ok && report)
        HostShowError(ErrorText(kLangSeekError));
    return ok ? 1 : 0;
}

int EngineSeekAfresh(int64_t sector, bool toInputEnd)
{
    if (sector < 0 || sector > UINT32_MAX)
        return 0;
    DvdInputClearDamage();
    return EngineSeekLba(static_cast<uint32_t>(sector), 0, toInputEnd);
}

// A seek from `sector` that failed because the input ended before an I
// picture: the position lies after the last one (in the last group of
// pictures). Returns the latest sector of its cell from which a seek
// succeeds (the engine positioned there, the damage met by that seek
// counted), or -1: steps back in doubling steps until a seek succeeds, then
// halves the distance to the failed one.
static int64_t SeekBeforeLastGroup(int64_t sector)
{
    const int64_t floor = DvdInputCellStart(sector);
    int64_t failed = sector, found = -1;
    for (int64_t back = 16;
         found < 0 && failed > floor && Engine().EngineStatus == kStatusEndOfInput && !EngineSeekStopRequested();
         back *= 2) {
        const int64_t at = std::max(floor, sector - back);
        if (EngineSeekAfresh(at))
            found = at;
        else
            failed = at;
    }
    if (found < 0)
        return -1;
    bool positioned = true;
    while (failed - found > 1 && !EngineSeekStopRequested()) {
        const int64_t middle = found + (failed - found) / 2;
        positioned = EngineSeekAfresh(middle) != 0;
        (positioned ? found : failed) = middle;
    }
    if (!positioned && !EngineSeekAfresh(found))
        return -1;
    return found;
}

int EngineSeekSector(uint32_t sector, bool report)
{
    DvdInputSetBuffered(false);
    // Damage is counted from the application's position on: what the seek
    // that positions the engine meets (its start pictures) is the position's.
    if (EngineSeekAfresh(sector))
        return 1;
    // A position in the last group of pictures starts at its I picture, the
    // last one before the position; where the cell has no earlier one, the
    // last group is delivered as far as the input holds it.
    const bool ended = Engine().EngineStatus == kStatusEndOfInput;
    const bool found =
        ended && !EngineSeekStopRequested() && (SeekBeforeLastGroup(sector) >= 0 || EngineSeekAfresh(sector, true));
    if (!found && report)
        HostShowError(ErrorText(kLangSeekError));
    return found ? 1 : 0;
}

int MPEG2Seek(uint32_t sector) { return EngineSeekSector(sector, true); }

bool EngineSeekStopRequested() { return Engine().InputStop != 0 || StopSignalled(); }

InputDamage EngineDeliveryDamage()
{
    InputDamage damage = EngineInputDamage();
    if (!g_control.DeliveryReachedEnd) {
        damage.EarlyEndSector = -1;
        damage.CutPictures = 0;
    }
    return damage;
}

int EngineHoldFrame(const QueuedFrame* frame) { return frame ? FrameHold(*frame) : 0; }

void EngineReleaseFrame(const QueuedFrame* frame)
{
    // After close the block is not wanted for the next pictures: freed.
    if (frame)
        FrameRelease(*frame, g_control.Open != 0);
}

int EngineCurrentFrame(QueuedFrame* frame, int* width, int* height)
{
    if (!FrameQueuePeek(*frame))
        return 0;
    *width = frame->Width;
    *height = frame->Height;
    return 1;
}

int EnginePositionSeconds(int* seconds)
{
    const DemuxState& d = Demux();
    const EngineControlState& c = g_control;
    double position;
    if (d.Mpeg2Flag && g_streamBits.ProgramStreamFlag) {
        position = c.ScannedTitle ? DemuxScanSeconds() : EngineCellTimeBase() + d.PacketPts.Seconds();
    } else {
        // MPEG-1 and elementary streams: the pictures delivered.
        const double rate = Engine().StreamFrameRate > 0 ? Engine().StreamFrameRate : 25.0;
        position = EngineCellTimeBase() + c.DeliveredFrameCount / rate;
    }
    const int result = static_cast<int>(position);
    if (seconds)
        *seconds = result;
    return result;
}

// After a read error: skip ahead in growing steps until a seek succeeds. The
// sectors skipped count as damaged; when no seek succeeds the input has ended
// early at the failed sector.
static bool Resynchronise()
{
    const int64_t failed = DvdInputErrorSector();
    int64_t sector = failed;
    int64_t lost = 0;
    HostLogWarning("Your DVD may be damaged");
    for (int attempt = 1; attempt <= kResyncAttempts; ++attempt) {
        char line[128];
        std::snprintf(line, sizeof line, "Lost packets on DVD at lba %u, resync [Attemp %d]",
                      static_cast<unsigned>(sector), attempt);
        HostLogWarning(line);
        sector += int64_t(attempt) * kResyncStepSectors;
        lost += int64_t(attempt) * kResyncStepSectors * 2048;
        if (sector > UINT32_MAX)
            break;
        if (EngineSeekLba(static_cast<uint32_t>(sector), 0)) {
            std::snprintf(line, sizeof line, "Resync sucesfully done. [%lld bytes lost].",
                          static_cast<long long>(lost));
            HostLogWarning(line);
            DvdInputNoteSkipped(failed, sector - failed);
            return true;
        }
    }
    DvdInputNoteEarlyEnd(failed);
    HostShowError(ErrorText(kLangReadError));
    EngineClose();
    return false;
}

// Decoding stopped before the end of the input: on an error it cannot get
// past, what was not decoded is lost, so the input counts as ended early
// where it was read.
static void EndBeforeInputEnd(bool showError)
{
    if (Engine().EngineStatus >= kStatusSoftLimit)
        DvdInputNoteEarlyEnd(DvdInputSector());
    if (showError)
        HostShowError(ErrorText(kLangReadError));
    EngineClose();
}

// The end of the input was met: what is queued is still delivered, and the
// resampler's tail belongs to the last frames.
static void NoteEndOfInput()
{
    EngineControlState& c = g_control;
    if (c.InputEnded)
        return;
    c.InputEnded = 1;
    ResamplerFlush();
}

// Decoding stopped while frames were wanted: resynchronise after a read error,
// note the end of the input, or give up. False when nothing more comes.
static bool HandleStop()
{
    EngineShared& e = Engine();
    switch (e.EngineStatus) {
    case kStatusReadError:
        if (!Resynchronise())
            return false;
        // Decode again before delivering, so that no frame comes from an empty queue.
        return DecodeWhileNeeded() || HandleStop();
    case kStatusEndOfInput:
        NoteEndOfInput();
        return true;
    default:
        EndBeforeInputEnd(true);
        return false;
    }
}

// The frame of the next output picture at the output frame rate F from a
// stream of rate f: the oldest queued frame when the rates agree; with F above
// f the last frame again while the oldest one's time is still ahead; with F
// below f a frame whose time has passed is dropped and the next one taken.
// False when decoding stopped for good during the refill after a drop (the
// engine is then closed).
static bool TakeFrameForOutputRate(QueuedFrame* frame)
{
    const EngineShared& e = Engine();
    const EngineControlState& c = g_control;
    const FrameStoreState& fs = FrameStore();
    const double F = EngineOutputFrameRate(c.FrameRateIndex);
    // The rate of the oldest frame: a title may change its rate while frames
    // of the old one are still queued.
    const double f = fs.Queue.Count > 0 && fs.Queue.Slots[0].Rate > 0 ? fs.Queue.Slots[0].Rate : e.StreamFrameRate;
    const double t = (c.DeliveredFrameCount + 1) / F;
    if (std::fabs(F - f) < 0.01 || fs.Queue.Count == 0) {
        PopFrame(frame);
    } else if (F > f) {
        if (fs.Queue.Slots[0].Time >= t && fs.CurrentFrame.Y)
            *frame = fs.CurrentFrame;  // a repeat
        else
            PopFrame(frame);
    } else if (t >= fs.Queue.Slots[0].Time + 1.0 / f) {
        PopFrame(frame);  // dropped
        if (!c.InputEnded && !DecodeWhileNeeded()) {
            const int32_t status = e.EngineStatus;
            if (status != kStatusEndOfInput) {
                EndBeforeInputEnd(status > kStatusSoftLimit);
                return false;
            }
            NoteEndOfInput();
        }
        if (fs.Queue.Count > 0)
            PopFrame(frame);
    } else {
        PopFrame(frame);
    }
    return true;
}

int EngineNextFrame(QueuedFrame* frame, int* width, int* height, const int16_t** pcm, int* pcmCount)
{
    EngineShared& e = Engine();
    EngineControlState& c = g_control;
    FrameStoreState& fs = FrameStore();
    *pcm = nullptr;
    *pcmCount = 0;
    if (!c.Open)
        return 0;

    // Decode until a frame and its audio are due; a read error resynchronises.
    if (!c.InputEnded && !DecodeWhileNeeded() && !HandleStop()) {
        c.DeliveryReachedEnd = true;
        return 0;
    }
    // After the end of the input what is queued is still delivered.
    const bool wantFrames = e.StreamMode != EngineStreamMode::kAudioOnly;
    if (c.InputEnded && ((wantFrames && fs.Queue.Count == 0) || (!wantFrames && fs.AudioFifoCount == 0))) {
        c.DeliveryReachedEnd = true;
        EngineClose();
        return 0;
    }

    *width = EngineGetWidth();
    *height = EngineGetHeight();
    if (wantFrames && !TakeFrameForOutputRate(frame)) {
        c.DeliveryReachedEnd = true;
        return 0;
    }
    // A picture the input's end cut is at most the second to last handed out
    // (a B picture, then the reference picture decoded before it).
    if (c.InputEnded && wantFrames && fs.Queue.Count <= 1)
        c.DeliveryReachedEnd = true;

    // The PCM due, never more than the FIFO holds.
    if (e.StreamMode != EngineStreamMode::kVideoOnly) {
        const int due = EngineAudioSamplesDue();
        int taken = AudioFifoTake(c.Handoff, 2 * due);
        // A video elementary stream has no audio: its frames come with
        // silence, as those of a program stream without an audio track do,
        // so that an output's audio track lasts as long as its video.
        if (!g_streamBits.ProgramStreamFlag && taken < 2 * due) {
            std::memset(c.Handoff + taken, 0, static_cast<std::size_t>(2 * due - taken) * sizeof c.Handoff[0]);
            taken = 2 * due;
        }
        if (c.InputEnded && taken < 2 * due)
            c.DeliveryReachedEnd = true;
        *pcm = c.Handoff;
        *pcmCount = taken;
        c.DeliveredSampleCount += due;
    }

    // A frame carries its own size: a title may change its picture size while
    // frames of the old size are still queued.
    if (wantFrames && frame->Y) {
        *width = frame->Width;
        *height = frame->Height;
    }
    c.DeliveredFrameCount += 1;
    return 1;
}
