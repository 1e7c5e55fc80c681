// The user's own settings in the key store's user hive: the default output
// folder and the skin, under SOFTWARE\Quembrel\VANTRELO.
#pragma once

#include <cstdint>
#include <string>

constexpr const char* kUserSettingsKey = "SOFTWARE\\Quembrel\\VANTRELO";
constexpr const char* kOutputFolderValue = "outputing_path";
constexpr const char* kSkinNameValue = "SkinName";

// One stored skin: the name kept under SkinName and its style sheet's file.
struct StoredSkin {
    const char* name;
    const char* file;  // resources/skins/<file>
};
constexpr int kStoredSkinCount = 13;
// The skins in the order the skin chooser lists them, ended by a null name.
extern const StoredSkin StoredSkinTable[kStoredSkinCount + 1];

// The table entry whose name equals the text ignoring case, or -1.
int FindStoredSkin(const std::string& name);

// The skin to start with: the stored name when it is one of the table (any
// case), else "Morden" or "Green Morph" by `tick` modulo 3 (0 and 2 give
// "Morden"). The choice is stored back, so a random default stays.
int LoadSkinName(uint64_t tick);
// Writes SkinName; false when the user hive cannot be written.
bool StoreSkinName(const std::string& name);

// The output folder: the stored value when there is one, else `defaultFolder`,
// created when missing ("" when it exists but is no folder, or cannot be
// made). Nothing is written back.
std::string LoadOutputFolder(const std::string& defaultFolder);
bool StoreOutputFolder(const std::string& folder);
