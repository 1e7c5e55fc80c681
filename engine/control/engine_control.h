// Engine control: opens a title or a list of stream files, delivers decoded
// frames with the PCM due with each, seeks, scans stream files into a title and
// closes. The public entry points are declared in engine/engine.h; this
// header holds the state they share and the steps they take, for tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/input/time_stamp.h"

constexpr int kHandoffSamples = 4096;  // stereo samples of one frame's PCM, at most
constexpr int kResyncAttempts = 20;
constexpr int kResyncStepSectors = 512;
constexpr int kFilmDetectPictures = 10;
constexpr int kScanProgressPictures = 50;
constexpr int kPictureClockReferences = 4;  // reference pictures decoded and not yet handed out, at most

struct EngineControlState {
    int32_t Open = 0;  // a title is open
    int32_t PictureBuffersAllocated = 0;
    int32_t DeliveredFrameCount = 0;        // since the last open or seek
    int64_t DeliveredSampleCount = 0;       // stereo samples, since the last open or seek
    int32_t FrameRateIndex = kFrameRate25;  // output rate, the settings' kFrameRate...
    int32_t Detect24Fps = 0;
    int32_t Force24 = 0;
    int32_t FilmFlag = 0;
    int32_t Ac3Export = 0;
    int32_t TitleIndex = 0;
    int32_t ScannedTitle = 0;
    int32_t InputEnded = 0;  // end of input met: queued frames are still delivered
    // Since the last open, prepare or seek, delivery has come to where the
    // input ended: no frame was left, the frame handed out was one of its
    // last two pictures, or the PCM due ran short after the end.
    bool DeliveryReachedEnd = false;
    // What EngineReinit needs to open the input again.
    std::vector<std::string> FileNames;
    int32_t UseASPI = 0, Angle = 1, BuffSize = 0, BuffLoc = 0;
    int16_t Handoff[2 * kHandoffSamples] = {};
    // Picture clock for the subtitles. Reference pictures wait here, in
    // decode order, with the time of their I picture's stamp (cell time base
    // + video time stamp; NaN for a P picture or an I picture without one)
    // until the decoder hands them out; an I picture then anchors the time
    // line at its display number.
    double ReferenceTimes[kPictureClockReferences] = {};
    int32_t ReferenceCount = 0;
    double AnchorTime = 0;  // seconds of picture AnchorNumber
    int32_t AnchorNumber = 0;
    int32_t AnchorValid = 0;
    int32_t QuietDecoding = 0;  // no window events while set (a seek decodes to its time)
    // The seek by time: whether the warning that the source's clocks could
    // not place a time was said (once for each opening of the input), and
    // why the last seek found no picture ("" when it did).
    bool SeekWarned = false;
    EngineSeekFailure SeekFailure;
};

EngineControlState& EngineControl();
// The frame rate of a sequence header's frame_rate_code (1..8), with the
// MPEG-2 extension factors; 0 for any other code.
double EngineSequenceFrameRate(int frameRateCode, int extensionN, int extensionD);
// Binds the video reader to the demultiplexer, the decoder to the frame store
// and the clocks of the subpicture overlay (done by every open and scan).
void EngineConnectComponents();
// Starts reading at the input's current position: demultiplexer buffer, video
// window and the decoder's reference pictures.
void EngineRestartStream();
int EngineDecodeNextPicture();
// Positions the input at `sector` and decodes the start pictures there, as
// MPEG2Seek does; an error box only when `report` is set (the engine's own
// resynchronisation after a read error seeks without one). It fails when the
// input ends before the picture after the first I picture decodes, unless
// `toInputEnd` is set: then what decodes up to the input's end is delivered.
int EngineSeekLba(uint32_t sector, int report, bool toInputEnd = false);
// EngineSeekLba without a box, the damage counted so far forgotten first, so
// that the damage counted afterwards is what this seek met (one of several
// tried when a position is searched for); 0 for a sector out of range.
int EngineSeekAfresh(int64_t sector, bool toInputEnd = false);
// MPEG2Seek, with the error box only when `report` is set.
int EngineSeekSector(uint32_t sector, bool report);
// Stereo samples of PCM due with the next frame at the output frame rate.
int EngineAudioSamplesDue();
// 1 when the stream's frame rate is `rate` (within 0.01).
int EngineRateEquals(double rate);
int EngineNeedsMoreData();
int EngineAllocatePictures();

// The window's Stop (the input stop flag) or a stop signal of the program:
// a seek, or the scan of a stream file, ends where it stands.
bool EngineSeekStopRequested();

// Where a time of the open title is decoded from (engine_seek_time.cpp).
struct EngineTimePosition {
    int64_t sector = -1;         // the VOBU or pack of the I picture at or before the time; -1 none
    double pictureSeconds = -1;  // title seconds at which that picture is shown; -1: the sector is an estimate
    TimeStamp picturePts;        // its time stamp, unknown for an estimate
    int64_t sectorsRead = 0;     // sectors the search read
    // The time lies past what the input holds (a title whose files are cut
    // short): no sector; the input ends in this sector.
    int64_t inputEndSector = -1;
};
// The position of `seconds` of the open title by its clocks, else estimated
// in proportion within its cell (one warning line per source).
EngineTimePosition EngineLocateSeconds(double seconds);
