// Language texts: the program's messages are entries of a language file,
// addressed by section and index. The built-in file is compiled in; a user's
// copy from the key store replaces it entry by entry.
#pragma once

#include <cstddef>

constexpr int kLangSectionCount = 12;
constexpr int kLangEntryLimit = 100;
constexpr int kLangErrorSection = 11;
constexpr const char* kLangUserKey = "Software\\Pivrocast\\lang";

// Loads the built-in texts, then the user's copy stored under keyName in the
// user hive. Returns 1 when the user's copy was taken, else 0.
int InitLanguage(const char* keyName);
// Entry `index` (0..99) of `section` (0..11): the current table's entry, else the
// built-in one; never null ("" when neither has it).
const char* LangText(int section, int index);
// The current table's title of a section; never null.
const char* LangSectionTitle(int section);
// Empties the current table.
void FreeLanguageTable();

struct LangReader;
// Parses a whole source into a new table that replaces the current one on success.
int ParseLanguage(LangReader* reader);
LangReader* OpenLangMemoryReader(const char* data, std::size_t size, int kind);
LangReader* OpenLangResourceReader(int resourceId);
LangReader* OpenLangRegistryReader(const char* keyName);
void CloseLangReader(LangReader* reader);
int LoadLanguageFromResource(int resourceId);
int LoadLanguageFromRegistry(const char* keyName);
