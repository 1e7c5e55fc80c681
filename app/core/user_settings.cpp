// The user's settings in the key store (see user_settings.h).
#include "app/core/user_settings.h"

#include <strings.h>

#include <filesystem>

#include "platform/keystore.h"

// The null entry ends the table and FindStoredSkin stops on it, so the named rows must stay before
// it.
const StoredSkin StoredSkinTable[kStoredSkinCount + 1] = {
    {"Morden", "modern.qss"},
    {"Green Morph", "green_morph.qss"},
    {"WinAqua", "win_aqua.qss"},
    {"Blue Morph", "blue_morph.qss"},
    {"X Factor", "x_factor.qss"},
    {"Progressive Blue", "progressive_blue.qss"},
    {"Sky", "sky.qss"},
    {"Ampix", "ampix.qss"},
    {"Ampix #2", "ampix2.qss"},
    {"Chrome", "chrome.qss"},
    {"Sport", "sport.qss"},
    {"Cloud", "cloud.qss"},
    {"Exclusive", "exclusive.qss"},
    {nullptr, nullptr},
};

namespace {

constexpr int kMordenSkin = 0;
constexpr int kGreenMorphSkin = 1;

// Returns "" when the value is missing, unreadable or binary, so callers cannot tell these apart
// from a stored empty text.
std::string ReadUserText(const char* name)
{
    KeyValue value;
    if (!RegQueryValue(Hive::User, kUserSettingsKey, name, &value) || value.binary)
        return {};
    return value.data;
}

bool WriteUserText(const char* name, const std::string& text)
{
    return RegSetValue(Hive::User, kUserSettingsKey, name, KeyValue{false, text});
}

}  // namespace

int FindStoredSkin(const std::string& name)
{
    // A linear scan with strcasecmp, so "sky" finds index 6; if names repeat, the first match
    // wins.
    for (int i = 0; StoredSkinTable[i].name; ++i)
        if (strcasecmp(StoredSkinTable[i].name, name.c_str()) == 0)
            return i;
    return -1;
}

int LoadSkinName(uint64_t tick)
{
    // A tick of 4 gives 4 % 3 = 1, the Green Morph row; a tick of 3 or 5 gives row 0.
    int skin = tick % 3 == 1 ? kGreenMorphSkin : kMordenSkin;
    const int stored = FindStoredSkin(ReadUserText(kSkinNameValue));
    if (stored >= 0)
        skin = stored;
    // This writes back the table's spelling, so a stored "SKY" becomes "Sky"; a failed write is
    // ignored.
    StoreSkinName(StoredSkinTable[skin].name);
    return skin;
}

bool StoreSkinName(const std::string& name) { return WriteUserText(kSkinNameValue, name); }

std::string LoadOutputFolder(const std::string& defaultFolder)
{
    std::string folder = defaultFolder;
    std::error_code ec;
    // Errors go to ec instead of throwing; an empty default also fails is_directory and yields "".
    if (!folder.empty() && !std::filesystem::exists(folder, ec))
        std::filesystem::create_directories(folder, ec);
    if (!std::filesystem::is_directory(folder, ec))
        folder.clear();
    const std::string stored = ReadUserText(kOutputFolderValue);
    // A stored folder wins without any check that it exists.
    return stored.empty() ? folder : stored;
}

bool StoreOutputFolder(const std::string& folder) { return WriteUserText(kOutputFolderValue, folder); }
