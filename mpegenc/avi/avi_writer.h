// The AVI and WAV writer: pictures of the conversion (32-bit RGB, 24-bit RGB
// or YUY2, as the frame store makes them) and the PCM due with each are
// compressed by the compressor of the AVI codec table into an AVI file
// (libavformat's avi muxer), the PCM either stored in a WAV file beside it or
// compressed into the AVI's audio stream (MP3 through LAME, or a codec of the
// audio codec table). Outputs split into numbered parts on request.
//
//   avi_output.cpp  opening an output and its parts, the frame call, the end
//   avi_video.cpp   the video stream: compressor, picture conversion, passes
//   avi_audio.cpp   the compressed audio stream
//   avi_wav.cpp     the WAV file
//   avi_picture.cpp pictures of the input formats made from planar YUV
//
// Files are written under temporary names beside their final names and take
// those names only when the part is complete (or, holding the parts, when the
// caller puts all of them in place): an existing file stays as it was until
// then, and an output that fails removes its own files. All state
// is process-wide (one output at a time); the calls run on the conversion
// worker's thread. Every refusal and failure shows one box through the host
// services and leaves nothing open.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "mpegenc/avi/avi_audio_choice.h"
#include "mpegenc/avi/avi_codecs.h"

class PartsAtStart;

// What AVIInitEnc opens.
struct AviOutputParams {
    // The output path; the extension of its file name is replaced by ".avi"
    // and ".wav" (a path whose file name has none keeps it whole).
    std::string path;
    int frame_limit = INT_MAX;  // pictures written at most, across parts
    int width = 0, height = 0;  // picture size
    double display_aspect = 0;  // how the pictures are shown (width / height): the stream says so; 0: unknown
    double frame_rate = 25.0;
    int overwrite = 0;                            // OutputSettings OverWrite: replace existing files without asking
    int audio_mode = kAviAudioNone;               // AviAudioKind: none, WAV file, MP3, a chosen codec
    int video = 1;                                // OutputSettings DoAviVideo: write a video stream
    int input_format = kAviInputRgb24;            // OutputSettings ExportYUV: AviInputFormat of the pictures
    int pass = 0;                                 // 0 first, 1 second; a pass of 1 replaces files without asking
    int passes = 1;                               // 2: two-pass video (the first pass only measures)
    uint32_t fcc_type = kAviVideoCompressorType;  // OutputSettings AvifccType (0 taken as "vidc")
    uint32_t fcc_handler = 0;                     // OutputSettings AvifccHandler: the compressor
    SettingsBlock codec_state;                    // the compressor's settings for this pass (null: its defaults)
    // The first pass's statistics, written by the first pass and read by the
    // second; empty: AviPassLogName of the output, kept beside it.
    std::string pass_log;
    // Files of the source: no part (AVI or WAV) is ever written over one.
    std::vector<std::string> protected_files;
    // Completed parts wait under their temporary names for
    // AviPutPartsInPlace instead of taking their names at once.
    bool hold_parts = false;
    // What was at the parts' names when the run began, before its source was
    // read (null: what is there when the output opens): a file that takes a
    // part's place meanwhile is not replaced.
    const PartsAtStart* parts_at_start = nullptr;
};

// Opens the output: 1 when open, 0 when refused (the box said why; nothing
// is open and no existing file has changed).
int AVIInitEnc(const AviOutputParams& params);
// Writes one picture (width x height of the open; 0 x 0 means that size) with
// its PCM (interleaved 16-bit stereo, pcmCount values). 1 = written; 0 = the
// output has ended and is released: the frame limit was reached or the
// writer's stop flag set (the files are complete), or a write failed (the box
// said why and the new files are removed).
int AVIWriteFrame(const uint8_t* picture, int width, int height, const int16_t* pcm, int pcmCount);
// Completes the output: the encoders drained, the AVI's index and the WAV's
// sizes written, the files given their names. 1 on success; 0 when a file
// could not be completed (the box said why; the new files are removed).
int AVIEndEnc();
// Ends the current part and opens the next one ("_02", "_03" ...), with the
// settings of the open. 1 when the next part is open; 0 when it is not (the
// box said why, or the user declined to replace a file; nothing is open).
int AVIOpenNextFile();
// Bytes written to the current part (video and audio) x 2^-20.
double AVIBytesWrittenMB();

// The bytes of one width x height picture of an input format (0 for an
// unknown format).
std::size_t AviPictureBytes(int inputFormat, int width, int height);
// A picture of the input format made from planar YUV as the frame store makes
// its own (RGB bottom-up): what the conversion hands to AVIWriteFrame. False
// for an unknown format or planes that do not hold the size.
bool AviMakePicture(const FramePlanes& planes, int width, int height, int inputFormat, uint8_t* picture);

// The sampling rate of the PCM handed in (44100 or 48000); kept across outputs.
void AviSetSampleRate(int rate);

// Whether an output is open.
bool AviWriterIsOpen();
// Whether the last output ended by a failure or refusal, and its text.
bool AviWriterFailed();
const std::string& AviWriterErrorText();
// Bytes of the finished parts of the current output plus the current part's.
uint64_t AviOutputBytes();
// Number of the current (or last) part, 1 for the first file.
int AviPartNumber();

// The file names of an output: the path without its file name's extension.
std::string AviBasePath(const std::string& path);
// "%s.avi" of the base for part 1, "%s_%02d.avi" for later parts; the same with ".wav".
std::string AviPartFileName(const std::string& base, int part, const char* extension);
// The first pass's statistics of a two-pass output, read by the second pass.
std::string AviPassLogName(const std::string& base);

// The most PCM bytes a WAV file holds: its RIFF sizes are 32-bit, so a WAV
// part ends (and the output goes on in the next part) before passing it.
constexpr uint64_t kAviWavDataLimit = 0xFFFFFFFFull - 36 - 3;
// Tests lower the limit to see the split; 0 restores kAviWavDataLimit.
void AviSetWavDataLimit(uint64_t bytes);

// With hold_parts, after AVIEndEnc: puts the files of every completed part in
// place together (CommitTogether: a file at one of their names is replaced
// only with `replace` and only when it was there when the part was begun;
// another one fails them all). False with the reason in *error: then none is
// in place and all are removed.
bool AviPutPartsInPlace(bool replace, std::string* error);
// Removes the completed parts held (a run that failed or was stopped).
void AviDropParts();

// Forgets every output and returns the writer to its start state (tests).
void AviWriterReset();
