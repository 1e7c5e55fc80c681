// The IFO reader: the open information file of a title set and the tables
// read from it, the steps that fill the engine's title table (IfoOpen of the
// engine control runs them) and the names of languages and codings.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/disc/ifo.h"
#include "engine/disc/title.h"

constexpr std::size_t kIfoSectorSize = 2048;
constexpr int kIfoMaxAudio = 8;
constexpr int kIfoMaxSubpictures = 32;
// Largest program chain table read; the rest of a larger one is left out.
constexpr uint64_t kIfoMaxPgciSize = 16u << 20;
constexpr std::size_t kIfoPgcHeaderSize = 0xEC;

// The open IFO: the VTSI_MAT and the whole VTS_PGCI table as far as the file
// holds it.
struct IfoFile {
    std::array<uint8_t, kIfoSectorSize> vtsiMat{};
    std::vector<uint8_t> pgci;
    std::vector<uint8_t> tmapt;    // the time map table (VTS_TMAPT) as far as the file holds it; empty: none
    std::vector<uint8_t> pttSrpt;  // the set's title table (VTS_PTT_SRPT) as far as the file holds it; empty: none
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

// The time map table of the title set (VTSI_MAT 0xD4 names its sector), read
// into file->tmapt; a title set without one, or one the file does not hold,
// leaves it empty.
void IfoReadTimeMapTable(const IfoByteSource& source, IfoFile* file);
// Chain `title`'s time map into the title (unit and entries); nothing when the
// table has no map for the chain or the map does not fit the table.
void IfoTitleTimeMap(const IfoFile* file, int title, TitleInfo* info);

// The title of the set (VTS_TTN, from 1) whose first chapter lies in chain
// `title`, by the set's title table; 0 when none does. A set without that
// table numbers its chains as its titles.
int IfoSetTitleOfChain(const IfoFile* file, int title);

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
    bool TitlesSetUp = false;     // the engine's title table was set up once
    std::string DescriptionText;  // the buffer the description calls return
};
IfoContext& IfoState();

// The steps of IfoOpen and IfoOpenSource: the titles of a file into the
// engine's title table, and emptying it.
bool IfoLoadTitles(const char* path);
bool IfoLoadTitlesSource(const IfoByteSource& source, const std::string& name);
void IfoFreeTitles();
