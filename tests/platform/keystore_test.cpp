/*
 * Tests KeyStore, a text store of keys and named values. The tests cover parsing with comments,
 * bracketed key lines, "@" for the default value and quoted value names, and case-insensitive
 * lookup. They also check that damaged input is refused without losing earlier contents, that a
 * save and load round-trips, and that the Reg functions over memory hives refuse writes to the
 * machine hive.
 */
#include "platform/keystore.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

TEST(KeyStore, ParsesTextAndBinaryValuesAndComparesKeysIgnoringCase)
{
    KeyStore s;
    std::string err;
    // The first part ends lines in CRLF and the second in LF, and both are accepted. hex: values
    // come back as raw bytes marked binary; quoted strings take backslash escapes for quote,
    // backslash and newline.
    ASSERT_TRUE(s.Parse("; comment\r\n[SOFTWARE\\Quembrel\\VANTRELO\\Input_Setting\\Volume]\r\n@=\"2.5\"\r\n"
                        "[Software\\Pivrocast\\lang]\n@=hex:23,2a,0d,0a\n\"Named\"=\"a\\\"b\\\\c\\n\"\n",
                        &err))
        << err;
    // Keys and value names match ignoring case, so differently cased spellings find the same
    // entries.
    auto v = s.Get("software\\quembrel\\vantrelo\\input_setting\\VOLUME", "");
    ASSERT_TRUE(v);
    EXPECT_FALSE(v->binary);
    EXPECT_EQ(v->data, "2.5");
    auto b = s.Get("SOFTWARE\\PIVROCAST\\LANG", "");
    ASSERT_TRUE(b);
    EXPECT_TRUE(b->binary);
    EXPECT_EQ(b->data, std::string("#*\r\n"));
    auto n = s.Get("software\\pivrocast\\lang", "named");
    ASSERT_TRUE(n);
    EXPECT_EQ(n->data, "a\"b\\c\n");
    EXPECT_FALSE(s.Get("software\\pivrocast\\lang", "other"));
    EXPECT_FALSE(s.Get("software\\nothing", ""));
}

TEST(KeyStore, RefusesDamagedTextAndKeepsWhatItHeld)
{
    const char* bad[] = {
        "@=\"no key\"\n",
        "[key\n",
        "[k]\n@=hex:2\n",
        "[k]\n@=hex:zz\n",
        "[k]\n@=\"open\n",
        "[k]\n@\"x\"\n",
        "[k]\n@=\"bad \\q escape\"\n",
        "[k]\n\"n=\"v\"\n",
    };
    // Each case starts from a store that holds "keep", so a failed Parse must leave earlier
    // entries intact and report a line in its error.
    for (const char* text : bad) {
        KeyStore s;
        ASSERT_TRUE(s.Parse("[keep]\n@=\"1\"\n"));
        std::string err;
        EXPECT_FALSE(s.Parse(text, &err)) << text;
        EXPECT_NE(err.find("line"), std::string::npos);
        EXPECT_TRUE(s.Get("keep", "")) << text;
    }
}

TEST(KeyStore, SavesAtomicallyAndReadsBack)
{
    auto dir = std::filesystem::temp_directory_path() / ("kestomar-ks-" + std::to_string(getpid()));
    std::filesystem::remove_all(dir);
    std::string path = (dir / "sub" / "user.reg").string();
    KeyStore s;
    // Three raw bytes, including a zero byte, check that binary values survive the save and load.
    std::string bytes("\0\x01\xff", 3);
    s.Set("A\\B", "", {true, bytes});
    // The text value holds "=", quotes and a newline, all of which the saved form must escape to
    // read back unchanged.
    s.Set("A\\B", "text", {false, "x=\"y\"\n"});
    std::string err;
    ASSERT_TRUE(s.SaveFile(path, &err)) << err;
    KeyStore t;
    ASSERT_TRUE(t.LoadFile(path, &err)) << err;
    EXPECT_EQ(t.Get("a\\b", "")->data, bytes);
    EXPECT_EQ(t.Get("a\\b", "TEXT")->data, "x=\"y\"\n");
    // No temporary file is left beside the hive.
    int files = 0;
    // Only regular files count; exactly one means the save left nothing beside user.reg.
    for (auto& e : std::filesystem::directory_iterator(dir / "sub"))
        files += e.is_regular_file();
    EXPECT_EQ(files, 1);
    std::filesystem::remove_all(dir);
}

TEST(KeyStore, MachineHiveIsReadOnlyAndMemoryHivesStartEmpty)
{
    // Switches the Reg functions to in-memory hives, so no files are read or written here.
    KeyStoreUseMemory();
    EXPECT_FALSE(RegSetValue(Hive::Machine, "k", "", {false, "1"}));
    EXPECT_FALSE(RegQueryValue(Hive::Machine, "k", "", nullptr));
    EXPECT_TRUE(RegSetValue(Hive::User, "k", "", {false, "1"}));
    KeyValue v;
    EXPECT_TRUE(RegQueryValue(Hive::User, "K", "", &v));
    EXPECT_EQ(v.data, "1");
}
