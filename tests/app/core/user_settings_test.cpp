// The user's settings in the key store: the skin chosen at start (stored
// name in any case, else a default by the clock, written back) and the
// output folder (stored value, else the default folder, made when missing).
#include <gtest/gtest.h>

#include <filesystem>

#include "app/core/user_settings.h"
#include "platform/keystore.h"
#include "tests/support/temp_folder.h"

namespace {

std::string StoredText(const char* name)
{
    KeyValue value;
    return RegQueryValue(Hive::User, kUserSettingsKey, name, &value) ? value.data : "<none>";
}

TEST(SkinSetting, StoredNameElseDefaultByTheClockAndWrittenBack)
{
    // Matching ignores case, and the table's own spelling is both chosen and written back; an
    // unknown ("Aqua") or empty stored name gets the same default as no value for that tick.
    const struct {
        const char* stored;  // null: no value
        uint64_t tick;
        const char* chosen;
    } cases[] = {
        {nullptr, 0, "Morden"},         {nullptr, 1, "Green Morph"},       {nullptr, 2, "Morden"},
        {nullptr, 1000, "Green Morph"}, {"green morph", 0, "Green Morph"}, {"CHROME", 1, "Chrome"},
        {"Ampix #2", 0, "Ampix #2"},    {"Aqua", 1, "Green Morph"},        {"", 0, "Morden"},
    };
    for (const auto& c : cases) {
        KeyStoreUseMemory();
        if (c.stored) {
            ASSERT_TRUE(StoreSkinName(c.stored));
        }
        const int skin = LoadSkinName(c.tick);
        ASSERT_GE(skin, 0);
        EXPECT_STREQ(StoredSkinTable[skin].name, c.chosen) << (c.stored ? c.stored : "none") << " " << c.tick;
        EXPECT_EQ(StoredText(kSkinNameValue), c.chosen);
    }
}

TEST(SkinSetting, TableHoldsThirteenNamedSkins)
{
    int count = 0;
    // The table ends at the first entry with a null name.
    while (StoredSkinTable[count].name)
        ++count;
    EXPECT_EQ(count, kStoredSkinCount);
    // Lookup ignores case; "Modern" is not a table name, so it gives -1.
    EXPECT_EQ(FindStoredSkin("MORDEN"), 0);
    EXPECT_EQ(FindStoredSkin("Exclusive"), 12);
    EXPECT_EQ(FindStoredSkin("Modern"), -1);
}

TEST(SkinSetting, FirstStartWritesTheUserHiveFile)
{
    TempFolder home;
    // With no stored skin, a load at tick 1 must leave "Green Morph" in the user file, read back
    // through a separate KeyStore.
    KeyStoreUseFiles(home / "machine.reg", home / "kestomar/user.reg");
    LoadSkinName(1);
    KeyStore written;
    ASSERT_TRUE(written.LoadFile(home / "kestomar/user.reg"));
    const auto value = written.Get(kUserSettingsKey, kSkinNameValue);
    ASSERT_TRUE(value);
    EXPECT_EQ(value->data, "Green Morph");
    // Back to the memory store, so later tests don't use this test's files.
    KeyStoreUseMemory();
}

TEST(OutputFolderSetting, DefaultFolderMadeWhenMissingStoredValueWins)
{
    KeyStoreUseMemory();
    TempFolder home;
    const std::string movies = home / "Videos";
    // The default folder is returned and made on disk, but is not stored.
    EXPECT_EQ(LoadOutputFolder(movies), movies);
    EXPECT_TRUE(std::filesystem::is_directory(movies));
    EXPECT_EQ(StoredText(kOutputFolderValue), "<none>");  // nothing written back

    const std::string file = home.Write("NotAFolder");
    // A path naming a file, or an empty path, gives an empty folder.
    EXPECT_EQ(LoadOutputFolder(file), "");
    EXPECT_EQ(LoadOutputFolder(""), "");

    ASSERT_TRUE(StoreOutputFolder("/srv/films"));
    // A stored folder is returned in place of the default passed in.
    EXPECT_EQ(LoadOutputFolder(movies), "/srv/films");
}

}  // namespace
