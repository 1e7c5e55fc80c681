/*
 * Loads the program's texts from a language source into a table of twelve sections of up to 100
 * entries, and answers lookups by section and index. A LangReader walks one source byte by byte.
 * SeekLanguageSection finds each '#*NAME*' header in the order of kSections, and ReadSectionBody
 * fills that section according to its kind; both work through the one shared line buffer in
 * LangState. ParseLanguage builds a whole new table and swaps it in only when every section was
 * found. InitLanguage keeps the built-in file's table as a fallback, and LangEntryText looks in
 * the current table first, then in that copy.
 */
#include "engine/common/lang.h"
#include "engine/common/lang_reader.h"

#include <array>
#include <memory>
#include <optional>
#include <string>

#include "engine/common/host.h"
#include "platform/keystore.h"

extern const unsigned char BuiltinLanguageFile[];
extern const std::size_t BuiltinLanguageFile_size;

namespace {

constexpr int kBuiltinResourceId = 103;
constexpr std::size_t kLineLimit = 255;        // characters kept of one line
constexpr std::size_t kJoinedLimit = 65535;    // characters kept of a joined text
constexpr std::size_t kUserCopyLimit = 65536;  // bytes of a user's copy at most
constexpr std::size_t kSectionNameLimit = 64;  // longer header names never match

enum class SectionKind { Ordinary, Help, Error };

struct SectionSpec {
    const char* name;
    SectionKind kind;
};

// Entry s names the header sought for section s and picks how its body is read. Headers must occur
// in this order, because each search continues forward from where the previous section ended.
constexpr std::array<SectionSpec, kLangSectionCount> kSections{{
    {"MENU_SECTION", SectionKind::Ordinary},
    {"CONTROL_SECTION", SectionKind::Ordinary},
    {"INPUTSETTING_CONTROL_SECTION", SectionKind::Ordinary},
    {"INPUTSETTING_HELP_SECTION", SectionKind::Help},
    {"OUTPUTSETTING_CONTROL_SECTION", SectionKind::Ordinary},
    {"OUTPUTSETTING_HELP_SECTION", SectionKind::Help},
    {"SPLITDLG_CONTROL_SECTION", SectionKind::Ordinary},
    {"SPLITDLG_HELP_SECTION", SectionKind::Help},
    {"TIMEDLG_CONTROL_SECTION", SectionKind::Ordinary},
    {"LAMEDLG_CONTROL_SECTION", SectionKind::Ordinary},
    {"NORMALIZEDLG_CONTROL_SECTION", SectionKind::Ordinary},
    {"ERROR_SECTION", SectionKind::Error},
}};

// count is the next free entry index for ordinary and error sections. An entry left as nullopt
// falls back to the built-in table in LangEntryText.
struct LangSection {
    std::optional<std::string> title;
    std::array<std::optional<std::string>, kLangEntryLimit> entries;
    int32_t count = 0;
};
using LangTable = std::array<LangSection, kLangSectionCount>;

struct LangState {
    LangTable current;
    LangTable builtin;
    std::string line;  // the line last delivered by LangReadLine
};

LangState& Lang()
{
    static LangState state;
    return state;
}

// Caps the joined text at kJoinedLimit characters. With 65530 already held, appending 10 keeps
// only the first 5; once the text is full, nothing more is added.
void Append(std::string& text, std::string_view more)
{
    if (text.size() < kJoinedLimit)
        text.append(more.substr(0, kJoinedLimit - text.size()));
}

void ParseFailed(const char* name, bool first)
{
    std::string text = std::string("Failed to parse lang file [") + name + "]";
    if (first)
        text += "\nTry to load an other language file";
    HookedMessageBox(HostActiveWindow(), text.c_str(), "Error", MB_OK);
}

}  // namespace

// A sequential reader over one language source in memory.
struct LangReader {
    int kind = 0;       // 0 the built-in file, 1 the user's copy
    std::string owned;  // the user's copy (the built-in file is read in place)
    const unsigned char* data = nullptr;
    std::size_t size = 0;
    std::size_t pos = 0;
    int current = -1;  // the character last read; -1 before the first read
};

static bool LangReadChar(LangReader* r)
{
    if (r->pos >= r->size)
        return false;
    r->current = r->data[r->pos++];
    return true;
}

// Delivers the line that starts at the current character into the shared line.
// A line starting with '#' ends a section and is not delivered; a line is only
// delivered when at least one character follows its CR LF.
static bool LangReadLine(LangReader* r)
{
    // The '#' stays as current, so the next SeekLanguageSection finds the following header at
    // once.
    if (r->current == '#')
        return false;
    std::string& line = Lang().line;
    line.clear();
    bool have = r->current >= 0;
    while (have && r->current != '\r') {
        if (line.size() < kLineLimit)
            line += static_cast<char>(r->current);
        have = LangReadChar(r);
    }
    if (!have)
        return false;
    if (!LangReadChar(r))
        return false;        // the LF
    return LangReadChar(r);  // the first character of the next line
}

// On a match, the rest of the header line is consumed through LangReadLine, so the next line read
// is the section's title. Returns false at the end of the source.
static bool SeekLanguageSection(LangReader* r, const char* name)
{
    for (;;) {
        while (r->current != '#')
            if (!LangReadChar(r))
                return false;
        if (!LangReadChar(r))
            return false;
        // A '#' without a following '*' starts no header. The outer loop resumes from the current
        // byte, so '##*NAME*' still matches at its second '#'.
        if (r->current != '*')
            continue;
        std::string found;
        bool have;
        while ((have = LangReadChar(r)) && r->current != '*' && r->current != '#') {
            // At most 65 characters are kept, one more than kSectionNameLimit, so a longer name
            // cannot equal any name in kSections.
            if (found.size() <= kSectionNameLimit)
                found += static_cast<char>(r->current);
        }
        if (!have)
            return false;
        if (r->current == '#')
            continue;  // a '#' inside the name starts a new header
        if (found == name)
            return LangReadLine(r);
    }
}

static void ReadSectionBody(LangReader* r, SectionKind kind, LangSection& section)
{
    const std::string& line = Lang().line;
    switch (kind) {
    case SectionKind::Ordinary:
        while (LangReadLine(r)) {
            // Entries beyond the limit are read and ignored.
            if (section.count < kLangEntryLimit)
                section.entries[section.count++] = line;
        }
        break;
    // All help lines become entry 0, each followed by CR LF. For example, lines 'A' and 'B' give
    // "A\r\nB\r\n".
    case SectionKind::Help: {
        std::string joined;
        while (LangReadLine(r)) {
            Append(joined, line);
            Append(joined, "\r\n");
        }
        section.entries[0] = std::move(joined);
        section.count = 1;
        break;
    }
    case SectionKind::Error: {
        if (!LangReadLine(r))
            break;  // the "@0" line, skipped unread
        std::string message;
        bool empty = true;
        auto store = [&] {
            if (section.count < kLangEntryLimit)
                section.entries[section.count++] = message;
            message.clear();
            empty = true;
        };
        // The number after '@' is never read: each '@' line stores the text gathered since the
        // previous one at the next free index. With '@0', 'Open', 'failed', '@1', 'Done', entry 0
        // is "Open\nfailed" and entry 1 is "Done".
        while (LangReadLine(r)) {
            if (!line.empty() && line[0] == '@') {
                // Two '@' lines in a row store an empty entry. LangEntryText treats it as present
                // and returns it instead of the built-in text.
                store();
            } else {
                if (!empty)
                    Append(message, "\n");
                Append(message, line);
                empty = false;
            }
        }
        store();
        break;
    }
    }
}

// Returns 1 and replaces the current table only when all sections are found. On failure it shows
// an error box and leaves the current table as it was. The reader is closed on both paths; a null
// reader returns 0.
int ParseLanguage(LangReader* reader)
{
    if (!reader)
        return 0;
    auto table = std::make_unique<LangTable>();
    for (int s = 0; s < kLangSectionCount; ++s) {
        if (!SeekLanguageSection(reader, kSections[s].name)) {
            ParseFailed(kSections[s].name, s == 0);
            CloseLangReader(reader);
            return 0;
        }
        LangSection& section = (*table)[s];
        // A title line that cannot be delivered, such as a '#' line or the end of the source,
        // gives an empty title.
        section.title = LangReadLine(reader) ? Lang().line : std::string();
        ReadSectionBody(reader, kSections[s].kind, section);
    }
    FreeLanguageTable();
    Lang().current = std::move(*table);
    CloseLangReader(reader);
    return 1;
}

// Copies the bytes into the reader, so the caller's buffer may be released once this returns.
LangReader* OpenLangMemoryReader(const char* data, std::size_t size, int kind)
{
    auto* r = new LangReader;
    r->kind = kind;
    r->owned.assign(data, size);
    r->data = reinterpret_cast<const unsigned char*>(r->owned.data());
    r->size = size;
    return r;
}

LangReader* OpenLangResourceReader(int resourceId)
{
    if (resourceId != kBuiltinResourceId)
        return nullptr;
    auto* r = new LangReader;
    r->data = BuiltinLanguageFile;
    r->size = BuiltinLanguageFile_size;
    return r;
}

LangReader* OpenLangRegistryReader(const char* keyName)
{
    KeyValue value;
    if (!keyName || !RegQueryValue(Hive::User, keyName, "", &value))
        return nullptr;
    if (value.data.size() > kUserCopyLimit)
        return nullptr;
    return OpenLangMemoryReader(value.data.data(), value.data.size(), 1);
}

void CloseLangReader(LangReader* reader) { delete reader; }

int LoadLanguageFromResource(int resourceId)
{
    LangReader* r = OpenLangResourceReader(resourceId);
    if (!r) {
        HookedMessageBox(HostActiveWindow(), "Failed to load lang file", "Error", MB_OK);
        return 0;
    }
    return ParseLanguage(r);
}

int LoadLanguageFromRegistry(const char* keyName)
{
    LangReader* r = OpenLangRegistryReader(keyName);
    return r ? ParseLanguage(r) : 0;
}

void FreeLanguageTable() { Lang().current = LangTable{}; }

// The order matters. The built-in file is parsed into current and copied into builtin before the
// user's copy is parsed over current. If the built-in parse fails, both tables stay empty; if the
// user's copy fails, current keeps the built-in texts.
int InitLanguage(const char* keyName)
{
    LangState& s = Lang();
    FreeLanguageTable();
    s.builtin = LangTable{};
    LoadLanguageFromResource(kBuiltinResourceId);
    s.builtin = s.current;
    return LoadLanguageFromRegistry(keyName);
}

// The returned pointer stays valid until the table that holds the entry is replaced or freed.
const char* LangEntryText(int section, int index)
{
    if (section < 0 || section >= kLangSectionCount || index < 0 || index >= kLangEntryLimit)
        return "";
    const LangState& s = Lang();
    if (const auto& e = s.current[section].entries[index])
        return e->c_str();
    if (const auto& e = s.builtin[section].entries[index])
        return e->c_str();
    return "";
}

const char* LangText(int section, LangErrorText id) { return LangEntryText(section, id); }

// Unlike entries, a title has no built-in fallback.
const char* LangSectionTitle(int section)
{
    if (section < 0 || section >= kLangSectionCount)
        return "";
    const auto& title = Lang().current[section].title;
    return title ? title->c_str() : "";
}
