// Language texts: the program's messages are entries of a language file,
// addressed by section and index. The built-in file is compiled in; a user's
// copy from the key store replaces it entry by entry.
#pragma once
#if !defined(KESTOMAR_ENGINE_H_INSIDE) && !defined(KESTOMAR_ENGINE_STAGES)
#error "The application includes the engine through engine/engine.h only."
#endif

#include "engine/common/lang_ids.h"

constexpr int kLangSectionCount = 12;
constexpr int kLangEntryLimit = 100;
constexpr int kLangErrorSection = 11;
constexpr const char* kLangUserKey = "Software\\Pivrocast\\lang";

// Loads the built-in texts, then the user's copy stored under keyName in the
// user hive. Returns 1 when the user's copy was taken, else 0.
int InitLanguage(const char* keyName);
// Message `id` of `section` (kLangErrorSection): the current table's entry,
// else the built-in one; never null ("" when neither has it). Messages are
// looked up by name only; a bare number does not compile.
const char* LangText(int section, LangErrorText id);
// The current table's title of a section; never null.
const char* LangSectionTitle(int section);
// Empties the current table.
void FreeLanguageTable();
