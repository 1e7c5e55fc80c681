// The decoding engine as the application sees it: open a title or MPEG
// files, scan, seek, take decoded frames with their PCM, close; open a title
// of a source by its number, with the checks of the title, audio track and
// subtitle chosen; the title table and its records; the settings records; the host services the
// application installs; the language texts; the frame conversions.
//
// The application, the encoders and the tools include this header and
// nothing else of the engine: the build shows them no other engine header
// (engine/CMakeLists.txt), and the headers included here refuse to be
// included on their own outside the engine.
#pragma once

#define KESTOMAR_ENGINE_H_INSIDE
#include "engine/common/engine_state.h"    // status word, stop flags, Engine()
#include "engine/common/host.h"            // host services and their installation
#include "engine/common/lang.h"            // language texts
#include "engine/common/settings.h"        // InputSettings, OutputSettings
#include "engine/control/engine_source.h"  // OpenEngineSource, the checks of a chosen title
#include "engine/disc/ifo.h"               // IfoByteSource, IfoTitleSetFiles
#include "engine/disc/title.h"             // TitleTable, TitleInfo, CellEntry
#include "engine/input/input_damage.h"     // InputDamage, EngineInputDamage
#include "engine/output/frame_convert.h"   // ConvertFrameRgb32 and the other conversions
#include "engine/output/queued_frame.h"    // QueuedFrame
#undef KESTOMAR_ENGINE_H_INSIDE

#include <cstdint>
#include <string>

// Engine control (engine/control/). One title is open at a time.

// Opens a title set: empties the engine's title table and the input's stream
// tables, and fills the table with the chains of `path`. Null (after the
// error boxes) when the file is no IFO; the empty table for a null or empty
// path. With the disc's VIDEO_TS.IFO beside it, the titles get their numbers
// on the disc (TitleInfo::DiscTitle).
TitleTable* IfoOpen(const char* path);
// The same from any byte source; `name` is the path shown in messages.
TitleTable* IfoOpenSource(const IfoByteSource& source, const std::string& name);

// Opens the title or stream files that `settings` names, with every option it
// holds; writes OutFrameRate, OutChromaFormat, OutWidth and OutHeight back.
// 1 when the title is open and positioned at its start.
int EngineOpen(InputSettings* settings);
// Prepares the input for a conversion run and allocates the pictures again.
int EngineReinit();
// The next frame (planes owned by the engine until the next call, seek or
// close) and the PCM due with it (interleaved s16, `pcmCount` values).
// Width and height are the frame's own coded size (QueuedFrame::Width and
// Height): a title may change its picture size. 0 when decoding has ended;
// the engine is then closed.
int EngineNextFrame(QueuedFrame* frame, int* width, int* height, const int16_t** pcm, int* pcmCount);
// Holds the planes of a frame EngineNextFrame delivered, so that they stay
// as they are after the next call, a seek or close, until EngineReleaseFrame;
// a frame delivered twice (repeated for the output rate) may be held twice.
// Both are called on the thread that drives the engine. 0 for no planes.
int EngineHoldFrame(const QueuedFrame* frame);
void EngineReleaseFrame(const QueuedFrame* frame);
// The frame EngineNextFrame delivers next, for the preview, as it will be
// delivered (with its subtitle), and its size; 0 when none is queued.
int EngineCurrentFrame(QueuedFrame* frame, int* width, int* height);
// Positions the open title at `sector` (of the title set, or of the scanned
// files) and decodes from the first I picture there; 1 on success, else 0
// after an error box.
int MPEG2Seek(uint32_t sector);
// Positions the open title so that the next frame is the picture shown at
// `seconds` of the title, with its PCM: decoding starts at the I picture at
// or before that time (found by the title set's time map and navigation
// packs, or by the time stamps of a stream file's packs and pictures) and the
// frames before it are dropped. Where the source's clocks cannot be used the
// position is estimated from the cell's sectors, as MPEG2Seek takes it (one
// warning line). Where the first picture that decodes there is shown after
// the time (a cell whose first pictures lean on a cell not played before it)
// a warning line says how many pictures are missing. 1 on success; 0 after
// an error box, or without one when the time lies past what the input holds
// (EngineLastSeekFailure says so) or a stop flag or stop signal came during
// the seek. *shownSeconds (when given): the title seconds at which the next
// frame is shown by its own clock; -1 when the position was estimated.
int EngineSeekSeconds(double seconds, double* shownSeconds = nullptr);
// Why the last EngineSeekSeconds found no picture without an error box: the
// time lies past the end of what the input holds. `text` says so ("The input
// ends at sector N, before X s of the title: ..."), "" when that was not why.
// With no text and an input end sector, the input ended (its files cut short
// or gone since they were opened) before a picture at the place decoded.
struct EngineSeekFailure {
    std::string text;
    int64_t inputEndSector = -1;  // the sector the input ends in; -1 when it did not end
};
EngineSeekFailure EngineLastSeekFailure();
// The sector at which decoding starts to show `seconds` of the title (what
// EngineSeekSeconds seeks): by the clocks when `title` is the title the
// engine has open, else (and past what the input holds) in proportion within
// its cell. -1 beyond the title.
int64_t EngineTitleSecondsToSector(const TitleInfo& title, double seconds);
// What the input lost as far as it concerns the frames EngineNextFrame has
// delivered since the last open, prepare or seek: EngineInputDamage, but an
// early end of the input, and a picture it cut short, that reading ahead of
// the frames met count only once delivery comes to them (the last two
// pictures before the end, or PCM that runs short there, or no frame left).
// A run that stops before them has lost nothing there.
InputDamage EngineDeliveryDamage();
// Scans MPEG/VOB stream files into a one-title table (one cell per file)
// with its length, frame rate and streams; 0 when a file holds no sequence
// header or the scan was stopped.
int EngineScanInput(int fileCount, const std::string* fileNames, bool useAspi, bool detect24Fps, bool force24);
void EngineClose();
// The output frame rate of an InputSettings FrameRate value (kFrameRate...);
// 0 for an unknown value.
double EngineOutputFrameRate(int index);
// Seconds from the title's start of the position being decoded.
int EnginePositionSeconds(int* seconds);
// kVideoAndAudio decodes pictures and audio, kVideoOnly pictures only,
// kAudioOnly audio only; kScan is the scan's (EngineScanInput).
void EngineSetStreamMode(EngineStreamMode mode);
EngineStreamMode EngineGetStreamMode();
// Coded picture size and chroma format (1 4:2:0, 2 4:2:2, 3 4:4:4) of the
// open title's pictures.
int EngineGetWidth();
int EngineGetHeight();
int EngineGetChromaFormat();
// How the open title's pictures are shown, as width / height of the display,
// from their sequence header: 4/3, 16/9 or 2.21 (MPEG-2 display codes), or
// the picture size over the sample shape (square samples, MPEG-1 sample
// shapes); 0 before a sequence header or for a code the syntax does not define.
double EngineGetDisplayAspect();
// The rate and channel count of the PCM that EngineNextFrame hands out.
int EnginePcmRate();
int EnginePcmChannels();
// Reads the input in large batches (memory or temporary file, as the
// settings chose) while on, for a conversion run; in small steps while off,
// for the preview.
void EngineSetBuffered(bool on);
