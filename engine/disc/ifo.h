// Opening a DVD title set: every program chain of its information file
// (VTS_xx_0.IFO) becomes one title of the engine's title table.
#pragma once
#if !defined(KESTOMAR_ENGINE_H_INSIDE) && !defined(KESTOMAR_ENGINE_STAGES)
#error "The application includes the engine through engine/engine.h only."
#endif

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/disc/title.h"

// Positioned reads of an IFO file: `read` returns the bytes read (fewer at
// the end of the file) or -1 on an error.
struct IfoByteSource {
    std::function<int64_t(uint64_t offset, uint8_t* buffer, std::size_t length)> read;
};
// Reads from a block of memory (an IFO taken from a disc image, fuzzing).
IfoByteSource IfoMemorySource(const uint8_t* data, std::size_t size);

// One title of a disc as its video manager (VIDEO_TS.IFO) lists it in the
// title table (TT_SRPT): entry n is title n + 1, as players and lsdvd number
// titles.
struct DiscTitleEntry {
    int32_t TitleSet = 0;  // the title set that holds it (VTS_nn_0.IFO)
    int32_t SetTitle = 0;  // its number within that set (VTS_TTN), from 1
    int32_t Chapters = 0;
    int32_t Angles = 0;
};
// Reads the title table of a video manager (VIDEO_TS.IFO); false when the
// bytes are no video manager or hold no title table. Entries that do not fit
// the table as read are left out.
bool ReadDiscTitles(const IfoByteSource& vmg, std::vector<DiscTitleEntry>* titles);
// The same from a file.
bool ReadDiscTitlesFile(const std::string& path, std::vector<DiscTitleEntry>* titles);
// VIDEO_TS.IFO of the disc that `path` belongs to: beside a title set's IFO,
// or in a DVD folder or its VIDEO_TS folder (found ignoring case); "" when
// there is none.
std::string FindDiscManager(const std::string& path);
// The number of the title set an IFO or BUP file's name gives (VTS_07_0.IFO:
// 7); 0 for another name.
int TitleSetNumberOfName(const std::string& path);
// Gives the titles of `table`, the chains of title set `titleSet`, their
// numbers on the disc (TitleInfo::DiscTitle) from the disc's title table.
void NumberDiscTitles(TitleTable* table, int titleSet, const std::vector<DiscTitleEntry>& disc);
// The IFO file of title set `titleSet` in the DVD folder `folder` (the
// folder itself or its VIDEO_TS), found ignoring case; "" when none.
std::string FindTitleSetIfo(const std::string& folder, int titleSet);

// The title VOB files of the title set whose IFO is `ifoPath` (VTS_xx_1.VOB
// onwards, found ignoring case, up to the first missing one).
std::vector<std::string> IfoTitleSetFiles(const std::string& ifoPath);
// The files of the DVD title set that `file` belongs to, in its folder (itself
// included when it exists), found by name ignoring case: VTS_01_0.IFO,
// VTS_01_0.BUP and VTS_01_1.VOB ... are one set, VIDEO_TS.* another; empty
// when its name is no title-set name.
std::vector<std::string> TitleSetFilesBeside(const std::string& file);
// The IFO, BUP and VOB files of `folder` (by extension, ignoring case),
// sorted: every file a DVD folder is read from; none when it cannot be listed.
std::vector<std::string> DiscFolderFiles(const std::string& folder);
// `files` and, for each of them that belongs to a DVD title set, the other
// files of its DVD folder (DiscFolderFiles): a VOB or IFO named as the source
// belongs with the disc's VIDEO_TS files and its other title sets as the
// folder does. These are every file a source is read from or belongs with,
// which an output must never replace.
std::vector<std::string> WithTitleSetFiles(const std::vector<std::string>& files);
// Empties a title table and gives its memory back.
void FreeTitleTable(TitleTable* table);
