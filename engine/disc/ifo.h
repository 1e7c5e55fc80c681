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

// The title VOB files of the title set whose IFO is `ifoPath` (VTS_xx_1.VOB
// onwards, found ignoring case, up to the first missing one).
std::vector<std::string> IfoTitleSetFiles(const std::string& ifoPath);
// The files of the DVD title set that `file` belongs to, in its folder (itself
// included when it exists), found by name ignoring case: VTS_01_0.IFO,
// VTS_01_0.BUP and VTS_01_1.VOB ... are one set, VIDEO_TS.* another; empty
// when its name is no title-set name.
std::vector<std::string> TitleSetFilesBeside(const std::string& file);
// `files` and, for each of them that belongs to a DVD title set, the other
// files of that set beside it: every file a source is read from or belongs
// with, which an output must never replace.
std::vector<std::string> WithTitleSetFiles(const std::vector<std::string>& files);
// Empties a title table and gives its memory back.
void FreeTitleTable(TitleTable* table);
