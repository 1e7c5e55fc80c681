// The program-stream multiplexer of the built-in MPEG path: coded pictures of
// the video encoder and coded layer II frames of the audio encoder are
// interleaved into 2324-byte sectors, an ISO/IEC 11172-1 system stream for a
// VideoCD or an ISO/IEC 13818-1 program stream for a Super VideoCD.
//
// Stage to file (all in mpegenc/mux/):
//   time stamps and their marker-bit coding ........ mux_timestamp.cpp
//   pack, system and PES headers, padding, end ...... mux_sector.cpp
//   access-unit queues and decoder buffer models .... mux_units.cpp
//   program file: 1 MB write buffer, commit ......... mux_output.cpp
//   rates, the sector scheduler, packet filling ..... mux_schedule.cpp
//   SVCD scan offsets in the finished file .......... scan_offsets.cpp
//
// One process-wide multiplexer (MuxContext in mux_internal.h), driven by the
// MPEG writer: MuxInit at every part, the encoders queue their units, MuxFeed
// after every picture, MuxFlush once both encoders are finished. Every unit's
// bytes are taken from the encoder's bit writer as packets are filled. The
// program file is written under a temporary name beside the output and put in
// place only when it is complete, so a failed part never replaces a file.
// Errors go to the host services; nothing here exits or prints.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "mpegenc/common/bit_writer.h"
#include "platform/pending_file.h"

struct VideoUnit;  // mpegenc/video/video_encoder.h
struct AudioUnit;  // mpegenc/audio/audio_enc.h

constexpr int kMuxSectorSize = 2324;     // every sector of a VCD or SVCD program file
constexpr int64_t kMuxClock = 27000000;  // system clock: time stamps are ticks of it
constexpr int kMuxUnitQueueSize = 100;   // units each encoder may have queued

enum MuxType : int32_t {
    kMuxVcd = 1,   // MPEG-1 system stream
    kMuxSvcd = 3,  // MPEG-2 program stream
};

// What the MPEG writer fills before MuxInit. One packet per pack throughout.
struct MuxSettings {
    int32_t muxType = kMuxVcd;
    int32_t sectorsDelay = 30;   // sectors of SCR before the first data sector's time
    int32_t videoDelayMs = 364;  // added to every video time stamp (with the SCR start)
    int32_t audioDelayMs = 364;
    int32_t videoBufferKb = 46;  // decoder buffer sizes (1 KB = 1024 bytes)
    int32_t audioBufferKb = 4;
    int32_t vcdAudioPad = 1;        // 20 zero bytes end every VCD audio sector
    int32_t alignIPictures = 0;     // an I-picture always starts a video packet (SVCD)
    double rateFactor = 1.0;        // mux rate = data rate x this (at least 1)
    double videoBitRate = 1150000;  // bit/s
    int32_t audioBitrateIndex = 11;
    int32_t frameRateCode = 3;  // of the video stream: the scan-offset jump distance
    int32_t pulldown = 0;
    int32_t unitQueueLimit = kMuxUnitQueueSize;  // units each queue takes (1..kMuxUnitQueueSize; tests lower it)
    std::string path;                            // the program file
    // A complete program file stays under its temporary name and is handed
    // over by MuxTakeFinishedFile, for the caller to put in place.
    bool holdFile = false;
    // The files at the names of the output's parts when its run began: the
    // one a part's commit may replace (none: the one there when it opens).
    const PartsAtStart* partsAtStart = nullptr;
    BitWriter* video = nullptr;  // where the units' bytes wait
    BitWriter* audio = nullptr;
};

// The values of a VCD or an SVCD (everything but the rates, the path and the
// bit writers).
void MuxPreset(MuxSettings& s, MuxType type);

// The process-wide settings, read by MuxInit.
MuxSettings& MuxConfig();

// Empties both queues, forgets a previous part and checks the settings: 1, or
// 0 after a message (a rate factor below 1, an unknown type or bit rate).
int MuxInit();
// The encoders' sinks: 1, or 0 after the "unit buffer full" message when
// kMuxUnitQueueSize units wait already.
int MuxQueueVideoUnit(const VideoUnit& unit);
int MuxQueueAudioUnit(const AudioUnit& unit);
// Opens the program file once both streams have a unit, then writes every
// sector the queues allow while keeping one packet of each stream in reserve.
// 1 to go on, 0 after a failure (the part is abandoned, its message shown).
int MuxFeed();
// Writes everything still queued, the end sector and (SVCD) the scan offsets,
// and puts the file in place (with holdFile: keeps it for MuxTakeFinishedFile).
// Call after both encoders have finished: video bytes beyond the last unit
// (the sequence end code) are sent with it.
// 1 when the file is complete, 0 after a failure (nothing put in place).
int MuxFlush();
// After a component failed: writes the units queued so far as a complete
// file (end sector, SVCD scan offsets) and puts it in place; bytes coded
// after the last queued unit are left out. 1 when a file was put in place,
// 0 when there was nothing to write or the writing failed (nothing kept).
int MuxFlushWhatWasQueued();
// Drops the part being written: the temporary file is removed (and so is a
// finished file held and not taken).
void MuxAbandon();
// With holdFile: the file MuxFlush or MuxFlushWhatWasQueued completed, under
// its temporary name (inactive when none was).
PendingFile MuxTakeFinishedFile();

// Bytes of the current part handed to the write buffer so far.
uint64_t MuxBytesWritten();
// Bytes the current part will hold at least once closed now, with
// `extraBytes` more payload and `extraTicks` more time still to come: the
// sectors already written, those the queued units need (by size and by the
// time their stamps reach) and the end sector.
uint64_t MuxProjectedBytes(uint64_t extraBytes, int64_t extraTicks);

struct MuxCounts {
    uint32_t sectors = 0;  // sectors written, the end sector included
    int32_t videoUnderflows = 0;
    int32_t audioUnderflows = 0;
    // A unit came when the stream's queue was full (a failure): the coded
    // units outran what the multiplex rate carries.
    bool videoQueueFull = false;
    bool audioQueueFull = false;
    int32_t muxRate = 0;                    // in units of 50 bytes/s
    std::vector<uint32_t> iPictureSectors;  // sector where each I-picture begins
};
// The counts of the part being written or last written.
const MuxCounts& MuxStatistics();

// Time stamps: 33 bits of a 90 kHz count and (MPEG-2 syntax) a 9-bit 27 MHz
// extension, made from 27 MHz ticks.
struct MuxTimeStamp {
    uint32_t bit32 = 0;      // bit 32 of the 90 kHz count
    uint32_t low = 0;        // its low 32 bits
    uint32_t extension = 0;  // 0..299; 0 in MPEG-1 syntax
};
MuxTimeStamp MuxMakeTimeStamp(int64_t ticks, bool mpeg2);
int64_t MuxTimeStampValue(const MuxTimeStamp& t);

// File I/O of the program file, replaceable so that tests can make a write
// fail as a full disk does. Null entries keep the system calls.
struct MuxFileIo {
    ssize_t (*write)(int fd, const void* data, size_t size) = nullptr;
    ssize_t (*pwrite)(int fd, const void* data, size_t size, off_t offset) = nullptr;
};
void MuxSetFileIo(const MuxFileIo& io);

// SVCD scan information: the 3-byte address of sector s (minutes, seconds and
// sectors within the second in BCD at 75 sectors per second, the seconds and
// sectors with bit 7 set), saturated at 99:59:74.
void SvcdScanOffsetBytes(uint32_t sector, uint8_t out[3]);
// I-pictures between an I-picture and its backward and forward scan targets
// (about seven seconds).
int ScanJump(int frameRateCode, bool pulldown);
// Writes the addresses into the scan-information user data of every
// I-picture of the finished program file at `path` (open as `fd`);
// `sectors` lists the sector where each I-picture begins. Messages name the
// file as `shownPath` (the output's name while it is written beside it).
// 1, or 0 after a message.
int MuxComputeScanOffsets(const std::string& path, int fd, const std::vector<uint32_t>& sectors, int frameRateCode,
                          bool pulldown, const std::string& shownPath);
