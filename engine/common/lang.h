// Language texts: the program's messages are entries of a language file,
// addressed by section and index. The built-in file is compiled in; a user's
// copy from the key store replaces it entry by entry.
#pragma once
#if !defined(KESTOMAR_ENGINE_H_INSIDE) && !defined(KESTOMAR_ENGINE_STAGES)
#error "The application includes the engine through engine/engine.h only."
#endif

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
