// IFO reader: turns every program chain of a DVD title set's information file
// (VTS_xx_0.IFO) into one title of the engine's title table.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/disc/title.h"

constexpr std::size_t kIfoSectorSize = 2048;
constexpr int kIfoMaxAudio = 8;
constexpr int kIfoMaxSubpictures = 32;
// Largest program chain table read; the rest of a larger one is left out.
constexpr uint64_t kIfoMaxPgciSize = 16u << 20;
constexpr std::size_t kIfoPgcHeaderSize = 0xEC;

// Positioned reads of an IFO file: `read` returns the bytes read (fewer at
// the end of the file) or -1 on an error.
struct IfoByteSource {
    std::function<int64_t(uint64_t offset, uint8_t* buffer, std::size_t length)> read;
};
// Reads from a block of memory (an IFO taken from a disc image, fuzzing).
IfoByteSource IfoMemorySource(const uint8_t* data, std::size_t size);

// The open IFO: the VTSI_MAT and the whole VTS_PGCI table as far as the file
// holds it.
struct IfoFile {
    std::array<uint8_t, kIfoSectorSize> vtsiMat{};
    std::vector<uint8_t> pgci;
};

IfoFile* IfoReaderOpen(const char* path);
IfoFile* IfoReaderOpenSource(const IfoByteSource& source);
void IfoReaderClose(IfoFile* file);

// Number of program chains whose search entries lie inside the table.
int IfoPgcCount(const IfoFile* file);
// Chain `title`'s header, or null when it does not exist or does not fit the
// table; `room` receives the bytes from its start to the end of the table.
const uint8_t* IfoPgc(const IfoFile* file, int title, std::size_t* room = nullptr);
// The chain's cell count (0 when its cell tables are missing or do not fit)
// and its playback time as hours, minutes, seconds, frames.
int IfoPgcTime(const IfoFile* file, int title, uint8_t time[4]);
// Fills `count` zeroed cells; true when the chain and its cell tables exist.
bool IfoReadCells(const IfoFile* file, int title, CellEntry* cells, int count);

int IfoAudioCount(const IfoFile* file, int title);
int IfoSubpictureCount(const IfoFile* file, int title);
// Audio streams are listed one per stream number and coding family, by
// ascending number. Text of the n-th audio stream, or null; the text lives
// until the next call. `format` receives the attributes' sample format byte.
const char* IfoAudioDescription(const IfoFile* file, int n, int title, int32_t* coding, int32_t* stream,
                                int32_t* format = nullptr);
// Text of the n-th subpicture stream, or null; copies the chain's colour table
// into `palette` (when given) first.
const char* IfoSubpictureDescription(const IfoFile* file, int n, int title, int32_t* stream,
                                     std::array<std::array<uint8_t, 3>, 16>* palette);

const char* LanguageName(const uint8_t code[2]);
const char* CodingModeName(int codingMode);
std::string AudioStreamIdText(int codingMode, int streamNumber);

// Process-wide state of the IFO reader.
struct IfoContext {
    bool TitlesSetUp = false;      // the engine's title table was set up once
    std::string DescriptionText;   // the buffer the description calls return
};
IfoContext& IfoState();

// Opens a title set: empties the engine's title table and fills it with the
// chains of `path`. Null (after the error boxes) when the file is no IFO; the
// empty table for a null or empty path.
TitleTable* IfoOpen(const char* path);
// The title VOB files of the title set whose IFO is `ifoPath` (VTS_xx_1.VOB
// onwards, found ignoring case, up to the first missing one).
std::vector<std::string> IfoTitleSetFiles(const std::string& ifoPath);
// The same from any byte source; `name` is the path shown in messages.
TitleTable* IfoOpenSource(const IfoByteSource& source, const std::string& name);
bool IfoLoadTitles(const char* path);
bool IfoLoadTitlesSource(const IfoByteSource& source, const std::string& name);
void IfoFreeTitles();
void FreeTitleTable(TitleTable* table);
