// Feeding the video decoder from a file without the rest of the engine: the
// input (DvdInputOpen), the demultiplexer and the decoder's bit reader, with
// audio off. Used by the decoding tool in tools/ and by the tests.
//
// Use:
//   VideoReset(); VideoSelectRoutines(n); VideoSetPictureSink(fn, user);
//   if (VideoOpenFile(path)) while (DecFindPictureHeader()) DecDecodePicture();
//   VideoCloseFile();
#pragma once

struct VideoBitReader;

// The video reader's refill: the next run of video payload bytes from the
// demultiplexer. False at the end of the input or after a read error.
bool VideoRefillFromDemux(VideoBitReader& reader);

// Starts the decoder's reader on the demultiplexer from the current input
// position (empties the demultiplexer's buffer first).
void VideoOpenDemuxReader();

// Kind of a file told by its first start code.
constexpr int kVideoFileUnknown = 0, kVideoFileProgramStream = 1, kVideoFileElementary = 2;

// Opens a program stream (VOB/MPG, first start code a pack header) or a video
// elementary stream (first start code a sequence header) for the decoder and
// starts its reader. The file is read once, so an elementary stream may come
// through a pipe or FIFO; a program stream must be a regular file. Returns
// the kind, or kVideoFileUnknown when the file cannot be read or is neither
// (EngineStatus is then 100 or 102).
int VideoOpenFile(const char* path);
void VideoCloseFile();
