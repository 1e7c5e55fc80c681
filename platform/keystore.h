// The key store: settings kept as keys with named text or binary values, in two
// hives. The machine hive is read-only (/etc/kestomar/machine.reg; absent means
// built-in defaults everywhere), the user hive is writable
// ($XDG_CONFIG_HOME/kestomar/user.reg). Key paths compare ignoring case. A hive
// file is text:
//
//   [SOFTWARE\Quembrel\VANTRELO\Input_Setting\Volume]
//   @="2.5"                       the key's default (unnamed) value, as text
//   "SkinName"="Aqua"             a named text value
//   @=hex:23,2a,4d                a binary value
//
// In texts, \\ \" \n \r and \t are escapes. Lines starting with ';' are comments.
#pragma once

#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

enum class Hive { Machine, User };

struct KeyValue {
    bool binary = false;
    std::string data;  // the text, or the raw bytes of a binary value
};

class KeyStore {
public:
    // Largest hive file read; a larger one is refused as damaged.
    static constexpr std::size_t kMaxFileSize = 16u << 20;

    // Replaces the contents with a parsed hive text. On a syntax error returns
    // false with a message naming the line, and keeps what it held before.
    bool Parse(std::string_view text, std::string* error = nullptr);
    std::string Serialise() const;
    // Reads a hive file; a missing file leaves the store empty and succeeds.
    bool LoadFile(const std::string& path, std::string* error = nullptr);
    // Writes atomically: a temporary file beside the target, then rename.
    bool SaveFile(const std::string& path, std::string* error = nullptr) const;

    // name "" is the key's default value.
    std::optional<KeyValue> Get(std::string_view key, std::string_view name) const;
    bool HasKey(std::string_view key) const;
    void Set(std::string_view key, std::string_view name, KeyValue value);
    void Clear();

private:
    struct NoCase {
        bool operator()(const std::string& a, const std::string& b) const;
    };
    using Values = std::map<std::string, KeyValue, NoCase>;
    std::map<std::string, Values, NoCase> keys_;
};

// Process-wide hives. By default they load from the standard files on first
// use; KeyStoreUseMemory() makes both empty in-memory hives (tests).
void KeyStoreUseFiles(const std::string& machinePath, const std::string& userPath);
void KeyStoreUseMemory();
KeyStore& KeyStoreHive(Hive hive);
std::string KeyStoreDefaultPath(Hive hive);

// Reads a value. Returns false when the key or value does not exist.
bool RegQueryValue(Hive hive, std::string_view key, std::string_view name, KeyValue* out);
// Writes a value into the user hive and saves it at once. The machine hive is
// read-only: writing there fails.
bool RegSetValue(Hive hive, std::string_view key, std::string_view name, KeyValue value);
