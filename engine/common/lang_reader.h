// The language file's readers and parser: InitLanguage (engine/common/lang.h)
// reads the built-in file, then the user's copy, through them.
#pragma once

#include <cstddef>

#include "engine/common/lang.h"

struct LangReader;
// Parses a whole source into a new table that replaces the current one on success.
int ParseLanguage(LangReader* reader);
LangReader* OpenLangMemoryReader(const char* data, std::size_t size, int kind);
LangReader* OpenLangResourceReader(int resourceId);
LangReader* OpenLangRegistryReader(const char* keyName);
void CloseLangReader(LangReader* reader);
int LoadLanguageFromResource(int resourceId);
int LoadLanguageFromRegistry(const char* keyName);
// Entry `index` (0..99) of `section` (0..11) by number, as LangText finds it;
// "" out of range. For the language file's own tests, which read entries that
// have no name; the program looks its messages up by name (LangText).
const char* LangEntryText(int section, int index);
