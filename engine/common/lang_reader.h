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
