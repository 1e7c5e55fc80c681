// The MPEG writer: the front of the built-in MPEG path. The caller hands it
// decoded pictures with the PCM due with each, one call per picture; the
// writer feeds the video encoder (mpegenc/video), the layer II encoder
// (mpegenc/audio) and the program-stream multiplexer (mpegenc/mux), which
// write a VideoCD (MPEG-1) or Super VideoCD (MPEG-2) program stream. It checks
// the output's parameters, fills the three components' settings, splits the
// output into numbered parts "_02.mpg", "_03.mpg" ... on request, and reports
// the bytes written so that the caller can split by size.
//
// One process-wide writer, one output at a time, run on the conversion
// worker's thread; the window only sets the engine's MpegWriterStop flag.
// Each part is written beside its name and put in place when it is complete:
// a part that fails leaves an existing file of that name as it was. With
// holdParts the completed parts wait under their temporary names and are put
// in place together by MpegWriterPutPartsInPlace (a command-line run: all its
// parts or none). Messages go through the host services; nothing here exits
// or prints.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct QueuedFrame;  // engine/frame_store.h

// The stream types of the open (OutputSettings MpegStream).
enum MpegWriterType : int32_t {
    kMpegWriterVcd = 0,            // VideoCD: MPEG-1 system stream
    kMpegWriterSvcd = 1,           // Super VideoCD: MPEG-2 program stream
    kMpegWriterSvcdNoPadding = 2,  // the same stream without the padding range
};

// What MpegWriterOpen takes, in the order of the settings it comes from.
class PartsAtStart;

struct MpegWriterOptions {
    std::string path;  // the output (the first part)
    int32_t type = kMpegWriterVcd;
    int32_t frameLimit = 2147483647;  // pictures after the first that are still taken
    int32_t width = 352;              // multiples of 16
    int32_t height = 288;
    int32_t searchLevel = 0;         // motion search (OutputSettings MotionSearch)
    int32_t cpuKind = 0;             // 0, 1 or 3 (OutputSettings Cpu)
    int32_t idctKind = 0;            // OutputSettings Dct
    int32_t vbvBufferSize = 20;      // units of 16 kbit (OutputSettings Vbv)
    int32_t chromaFormat = 1;        // of the pictures: 1 4:2:0, 3 4:4:4
    int32_t videoKbps = 1150;        // constant video bit rate
    int32_t maxVideoKbps = 1150;     // kept with the settings; the encoder is constant-rate
    int32_t audioBitrateIndex = 11;  // layer II bitrate index (11 = 224 kbit/s)
    double frameRate = 25.0;         // 23.976, 24, 25, 29.97 or 30
    int32_t paddMin = 0;             // kept with the settings; nothing reads them
    int32_t paddMax = 0;
    double muxRateFactor = 1.0;      // OutputSettings MuxRate x 0.01 + 1
    int32_t overWrite = 0;           // 1: an existing file is replaced without asking
    int32_t pulldown = 0;            // 3:2 pulldown of 23.976 film (SVCD only)
    int32_t flatNonIntraMatrix = 0;  // OutputSettings QuantMat
    int32_t widescreen = 0;          // 1: the pictures are anamorphic 16:9; the headers say so
    // Files the output must never replace (the source's files).
    std::vector<std::string> protectedFiles;
    // Completed parts wait for MpegWriterPutPartsInPlace instead of taking
    // their names at once; a part that fails then keeps nothing.
    bool holdParts = false;
    // What was at the parts' names when the caller first looked at them (at
    // its start, before it read its input): a file that comes to a name
    // after that is never replaced. Without it they are looked at here.
    const PartsAtStart* partsAtStart = nullptr;
};

// Checks the options, asks before replacing a file (OverWrite 0) and sets up
// the encoders and the multiplexer. 1 when all three are ready; 0 after a
// refusal (one box) or the user's No, with nothing left open.
int MpegWriterOpen(const MpegWriterOptions& options);
// Takes one picture (its Y, U and V planes at the size of the open; width and
// height are not used) and `count` interleaved 16-bit stereo values of PCM.
// 1 when taken; 0 when the output has ended: stopped, past the frame limit or
// failed. The writer has then finished and closed everything;
// MpegWriterFailed() tells a failure from an end.
int MpegWriterWriteFrame(const QueuedFrame& frame, int width, int height, const int16_t* pcm, int count);
// Codes what is left (the last pictures, all PCM still held), writes every
// unit, the end sector and the scan offsets, and puts the part in place. 1
// when the output is complete; 0 after a failure or with no output open.
int MpegWriterClose();
// Ends the output without finishing it (a run stopped by a signal): the part
// being written is removed, parts completed before it stay (held parts are
// removed too).
void MpegWriterAbandon();
// With holdParts, after MpegWriterClose: puts every completed part in place
// together (CommitTogether: a file at a part's name is replaced only with
// `replace` and only when it was there when the part was begun; another one
// fails them all). False with the reason in *error: then no part is in place
// and all are removed.
bool MpegWriterPutPartsInPlace(bool replace, std::string* error);
// The name of part `part` (from 1) of an output: the output itself, then its
// extension replaced by "_%02d.mpg".
std::string MpegWriterPartPath(const std::string& output, int part);
// Finishes the current part and opens the next, named from the output with
// its extension replaced by "_%02d.mpg" (movie.mpg, movie_02.mpg, ...). 1 when
// the next part is ready.
int MpegWriterNextFile();
// Bytes written to the current part x 2^-20.
double MpegWriterBytesWrittenMB();
// The size in MB the current part reaches at least when it is closed after
// the next group of pictures: what is written, what is queued, the pictures
// still to be coded at the largest size seen, and the end sector. A caller
// that splits by size opens the next part when this reaches the size.
double MpegWriterProjectedMB();

// The part being written (or last written) and its number from 1.
const std::string& MpegWriterCurrentPath();
int MpegWriterPartNumber();
// Pictures taken since the open (all parts).
int MpegWriterFramesTotal();
bool MpegWriterIsOpen();
// True when the last output ended by a failure (its message was shown):
// the part being written is complete only up to the failure, or absent.
bool MpegWriterFailed();
// How far the output strayed from the decoder's buffer model since the open,
// over all parts: pictures larger than the video buffer allows, video delays
// that over- or underflowed, the multiplexer's video and audio buffer
// underflows, and whether its queue of video or audio units overflowed (the
// failure of a part). A program that says them in its own words reads them here.
struct MpegWriterBufferCounts {
    int32_t oversizedPictures = 0;
    int32_t vbvOverflows = 0;
    int32_t vbvUnderflows = 0;
    int32_t videoUnderflows = 0;
    int32_t audioUnderflows = 0;
    bool videoQueueFull = false;
    bool audioQueueFull = false;
};
MpegWriterBufferCounts MpegWriterBufferStatistics();
// After a failure: the part being written was closed with the pictures and
// audio coded before it and put in place (its path is MpegWriterCurrentPath()).
bool MpegWriterPartKept();
