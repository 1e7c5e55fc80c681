#include "engine/lang.h"

// Placeholder until the parser lands.
int InitLanguage(const char*) { return 0; }
const char* LangText(int, int) { return ""; }
const char* LangSectionTitle(int section) { return section == 11 ? "Larnith Error" : ""; }
void FreeLanguageTable() {}
