/*
 * Parses and writes the hive text format, loads hive files, saves them by writing a temporary file
 * and renaming it, and keeps the two process-wide hives behind one mutex. A KeyStore maps key
 * paths to value names to values, with both levels compared ignoring ASCII case. Every free
 * function takes the same lock and calls EnsureLoaded, so the files are read on first use.
 * KeyStoreUseFiles and KeyStoreUseMemory reset the hives, and RegSetValue writes only to the user
 * hive and saves it after each change unless the hives are held in memory.
 */
#include "platform/keystore.h"

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

// Lowercase digits that Serialise uses for binary bytes; HexDigit reads either case back.
const char kHex[] = "0123456789abcdef";

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Escapes exactly the five characters Unquote decodes, so Serialise output parses back; other
// control characters are copied raw. Example: a"b becomes "a\"b".
std::string Quote(std::string_view s)
{
    std::string out = "\"";
    for (char c : s) {
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '"':
            out += "\\\"";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            out += c;
        }
    }
    return out + "\"";
}

// Reads a quoted text starting at s[pos] == '"'; pos ends behind the closing quote.
bool Unquote(std::string_view s, std::size_t& pos, std::string& out)
{
    // Any escape other than the five fails, as does a text with no closing quote; on failure pos
    // and out are left part way through.
    if (pos >= s.size() || s[pos] != '"')
        return false;
    out.clear();
    for (++pos; pos < s.size(); ++pos) {
        char c = s[pos];
        if (c == '"') {
            ++pos;
            return true;
        }
        if (c == '\\') {
            if (++pos >= s.size())
                return false;
            switch (s[pos]) {
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            case '\\':
                out += '\\';
                break;
            case '"':
                out += '"';
                break;
            default:
                return false;
            }
        } else {
            out += c;
        }
    }
    return false;
}

// All fields are guarded by lock. loaded says the files have been read (or need never be); memory
// means no file is ever read or written.
struct Hives {
    std::mutex lock;
    bool loaded = false;
    bool memory = false;
    std::string machinePath;
    std::string userPath;
    KeyStore machine;
    KeyStore user;
};

Hives& TheHives()
{
    // A function-local static: built on the first call and kept for the process, so references
    // into it stay valid.
    static Hives h;
    return h;
}

void EnsureLoaded(Hives& h)
{
    if (h.loaded)
        return;
    // loaded is set before reading, so a hive that fails to load is not read again on every call.
    h.loaded = true;
    if (h.memory)
        return;
    // Empty paths fall back to the standard files, so KeyStoreUseFiles("", "") selects the
    // defaults.
    if (h.machinePath.empty())
        h.machinePath = KeyStoreDefaultPath(Hive::Machine);
    if (h.userPath.empty())
        h.userPath = KeyStoreDefaultPath(Hive::User);
    // A damaged hive reads as empty: every setting then takes its default.
    if (!h.machine.LoadFile(h.machinePath))
        h.machine.Clear();
    if (!h.user.LoadFile(h.userPath))
        h.user.Clear();
}

}  // namespace

// strcasecmp ignores ASCII case only: "Volume" and "VOLUME" are one key, and the map keeps the
// spelling it was first given.
bool KeyStore::NoCase::operator()(const std::string& a, const std::string& b) const
{
    return strcasecmp(a.c_str(), b.c_str()) < 0;
}

bool KeyStore::Parse(std::string_view text, std::string* error)
{
    // The parse fills a fresh map and moves it into keys_ only at the end, so a syntax error
    // leaves the store unchanged.
    std::map<std::string, Values, NoCase> keys;
    Values* current = nullptr;
    std::size_t lineNo = 0;
    auto fail = [&](const char* what) {
        if (error)
            *error = "line " + std::to_string(lineNo) + ": " + what;
        return false;
    };
    std::size_t start = 0;
    // <= lets a last line without a newline be read; empty text gives one empty line and stops.
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        ++lineNo;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        // Only leading blanks are dropped; a trailing blank after ']' makes the key line bad.
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
            line.remove_prefix(1);
        if (line.empty() || line.front() == ';') {
            if (end == text.size())
                break;
            continue;
        }
        if (line.front() == '[') {
            // The size check refuses "[]", so a key path has at least one character.
            if (line.back() != ']' || line.size() < 3)
                return fail("bad key line");
            // A key line creates the key even when it gets no values, and a repeated key line, in
            // any case, continues the same key.
            current = &keys[std::string(line.substr(1, line.size() - 2))];
        } else {
            if (!current)
                return fail("value outside a key");
            std::string name;
            std::size_t pos = 0;
            // '@' stands for the default value, stored under the empty name; any other name must
            // be quoted, with no blanks before or after '='.
            if (line.front() == '@') {
                pos = 1;
            } else if (!Unquote(line, pos, name)) {
                return fail("bad value name");
            }
            if (pos >= line.size() || line[pos] != '=')
                return fail("missing '='");
            ++pos;
            KeyValue value;
            std::string_view rest = line.substr(pos);
            // Two hex digits per byte, separated by commas: "hex:23,2a" gives two bytes, "hex:" an
            // empty binary value, and a trailing comma as in "hex:23," is accepted.
            if (rest.substr(0, 4) == "hex:") {
                value.binary = true;
                rest.remove_prefix(4);
                while (!rest.empty()) {
                    if (rest.size() < 2)
                        return fail("bad hex byte");
                    int hi = HexDigit(rest[0]), lo = HexDigit(rest[1]);
                    if (hi < 0 || lo < 0)
                        return fail("bad hex byte");
                    value.data += static_cast<char>(hi * 16 + lo);
                    rest.remove_prefix(2);
                    if (!rest.empty()) {
                        if (rest.front() != ',')
                            return fail("bad hex list");
                        rest.remove_prefix(1);
                    }
                }
            } else {
                std::size_t p = 0;
                // The check on p rejects anything after the closing quote.
                if (!Unquote(rest, p, value.data) || p != rest.size())
                    return fail("bad text value");
            }
            (*current)[name] = std::move(value);
        }
        if (end == text.size())
            break;
    }
    keys_ = std::move(keys);
    return true;
}

// Keys and names come out in the maps' case-insensitive order, the empty name as @ and binary data
// as lowercase hex, in the form Parse reads; a key without values still gets its header line.
std::string KeyStore::Serialise() const
{
    std::string out;
    for (const auto& [key, values] : keys_) {
        out += "[" + key + "]\n";
        for (const auto& [name, value] : values) {
            out += name.empty() ? std::string("@") : Quote(name);
            out += '=';
            if (value.binary) {
                out += "hex:";
                for (std::size_t i = 0; i < value.data.size(); ++i) {
                    if (i)
                        out += ',';
                    auto b = static_cast<unsigned char>(value.data[i]);
                    out += kHex[b >> 4];
                    out += kHex[b & 15];
                }
            } else {
                out += Quote(value.data);
            }
            out += '\n';
        }
    }
    return out;
}

bool KeyStore::LoadFile(const std::string& path, std::string* error)
{
    std::ifstream in(path, std::ios::binary);
    // Any file that cannot be opened, not only a missing one, leaves the store empty and succeeds.
    if (!in) {
        keys_.clear();
        return true;
    }
    std::string text;
    char buf[65536];
    // Reads 64 KiB at a time; the last short read sets failbit but gcount() still holds its bytes,
    // so they are appended before the loop ends. Reading stops once the text passes kMaxFileSize.
    while (in.read(buf, sizeof buf) || in.gcount() > 0) {
        text.append(buf, static_cast<std::size_t>(in.gcount()));
        if (text.size() > kMaxFileSize) {
            if (error)
                *error = path + ": file too large";
            return false;
        }
    }
    std::string why;
    // On a parse error the store keeps its earlier contents, as Parse does.
    if (!Parse(text, &why)) {
        if (error)
            *error = path + ": " + why;
        return false;
    }
    return true;
}

bool KeyStore::SaveFile(const std::string& path, std::string* error) const
{
    std::size_t slash = path.rfind('/');
    // Each folder of the chain is made in turn with mode 0700 and errors ignored: for /a/b/c.reg
    // it makes /a, then /a/b. A path directly under / skips this.
    if (slash != std::string::npos && slash > 0) {
        // Make the folder chain; existing folders are fine.
        std::string dir = path.substr(0, slash);
        for (std::size_t p = 1; p <= dir.size(); ++p)
            if (p == dir.size() || dir[p] == '/')
                ::mkdir(dir.substr(0, p).c_str(), 0700);
    }
    // The temporary file sits in the target's folder, so the rename stays on one file system;
    // mkstemp replaces the X's in tmp.
    std::string tmp = path + ".XXXXXX";
    int fd = ::mkstemp(tmp.data());
    if (fd < 0) {
        if (error)
            *error = "cannot create " + tmp;
        return false;
    }
    std::string text = Serialise();
    const char* p = text.data();
    std::size_t left = text.size();
    // write may take fewer bytes than asked, so the loop continues from where it stopped; any
    // error, EINTR included, removes the temporary file and fails.
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n <= 0) {
            ::close(fd);
            ::unlink(tmp.c_str());
            if (error)
                *error = "cannot write " + tmp;
            return false;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    // fsync comes before the rename so that the name never points at unwritten data; on any
    // failure the temporary file is removed and the target is left as it was.
    if (::fsync(fd) != 0 || ::close(fd) != 0 || std::rename(tmp.c_str(), path.c_str()) != 0) {
        ::unlink(tmp.c_str());
        if (error)
            *error = "cannot replace " + path;
        return false;
    }
    return true;
}

// Returns a copy of the value; key and name are both looked up ignoring case.
std::optional<KeyValue> KeyStore::Get(std::string_view key, std::string_view name) const
{
    auto k = keys_.find(std::string(key));
    if (k == keys_.end())
        return std::nullopt;
    auto v = k->second.find(std::string(name));
    if (v == k->second.end())
        return std::nullopt;
    return v->second;
}

bool KeyStore::HasKey(std::string_view key) const { return keys_.count(std::string(key)) != 0; }

// Creates the key when it is absent and overwrites a value of the same name.
void KeyStore::Set(std::string_view key, std::string_view name, KeyValue value)
{
    keys_[std::string(key)][std::string(name)] = std::move(value);
}

void KeyStore::Clear() { keys_.clear(); }

// The user path comes from XDG_CONFIG_HOME, else from HOME plus /.config, else ./.config:
// HOME=/home/u with no XDG_CONFIG_HOME gives /home/u/.config/kestomar/user.reg.
std::string KeyStoreDefaultPath(Hive hive)
{
    if (hive == Hive::Machine)
        return "/etc/kestomar/machine.reg";
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    std::string base;
    if (xdg && *xdg) {
        base = xdg;
    } else {
        const char* home = std::getenv("HOME");
        base = std::string(home && *home ? home : ".") + "/.config";
    }
    return base + "/kestomar/user.reg";
}

void KeyStoreUseFiles(const std::string& machinePath, const std::string& userPath)
{
    Hives& h = TheHives();
    std::lock_guard<std::mutex> g(h.lock);
    h.memory = false;
    // Marked unloaded, so the next use reads the given files.
    h.loaded = false;
    h.machinePath = machinePath;
    h.userPath = userPath;
    h.machine.Clear();
    h.user.Clear();
}

void KeyStoreUseMemory()
{
    Hives& h = TheHives();
    std::lock_guard<std::mutex> g(h.lock);
    h.memory = true;
    // loaded is set so EnsureLoaded never reads a file, and RegSetValue never saves.
    h.loaded = true;
    h.machine.Clear();
    h.user.Clear();
}

KeyStore& KeyStoreHive(Hive hive)
{
    Hives& h = TheHives();
    std::lock_guard<std::mutex> g(h.lock);
    EnsureLoaded(h);
    return hive == Hive::Machine ? h.machine : h.user;
}

bool RegQueryValue(Hive hive, std::string_view key, std::string_view name, KeyValue* out)
{
    Hives& h = TheHives();
    std::lock_guard<std::mutex> g(h.lock);
    EnsureLoaded(h);
    // out may be null, to ask only whether the value exists.
    auto v = (hive == Hive::Machine ? h.machine : h.user).Get(key, name);
    if (!v)
        return false;
    if (out)
        *out = std::move(*v);
    return true;
}

bool RegSetValue(Hive hive, std::string_view key, std::string_view name, KeyValue value)
{
    // Refused before taking the lock; the machine hive is never changed here.
    if (hive == Hive::Machine)
        return false;
    Hives& h = TheHives();
    std::lock_guard<std::mutex> g(h.lock);
    EnsureLoaded(h);
    h.user.Set(key, name, std::move(value));
    // The value stays set in memory even when the save fails and false is returned; in memory mode
    // nothing is saved and the result is true.
    return h.memory || h.user.SaveFile(h.userPath);
}
