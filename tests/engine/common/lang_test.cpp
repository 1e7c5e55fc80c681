/*
 * Tests for the language catalogue, which is built from the built-in language file or from a user
 * copy stored in the key store under kLangUserKey. InitLanguage returns 1 when a user copy is
 * parsed and taken. It returns 0 and keeps the built-in texts when there is no copy, when a parse
 * fails (one box captioned "Error") or when the copy is over 64 KiB (no box). The helpers build
 * user copies by editing the built-in file's text, which uses CRLF line ends. Each test switches
 * the key store to memory, so a user copy exists only when a test stores one.
 */
#include "engine/common/lang.h"
#include "engine/common/lang_ids.h"
#include "engine/common/lang_reader.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "platform/keystore.h"
#include "tests/support/recording_host.h"

namespace {

// The file is read in binary mode so its CRLF line ends stay byte for byte, which the edits below
// depend on.
std::string BuiltinFile()
{
    std::ifstream in(KESTOMAR_SOURCE_DIR "/resources/lang/builtin.lng", std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Replaces the first occurrence of `from` in the built-in file.
std::string Edited(const std::string& from, const std::string& to)
{
    std::string f = BuiltinFile();
    // If `from` is missing, the EXPECT fails the test and the file is returned unchanged.
    auto at = f.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos)
        f.replace(at, from.size(), to);
    return f;
}

// The built-in sections 0..10 followed by an error section made of `errorBody`.
std::string WithErrorSection(const std::string& errorBody)
{
    std::string f = BuiltinFile();
    // If the error header is missing, find gives npos, substr keeps the whole file, and a second
    // error section is appended.
    return f.substr(0, f.find("#*ERROR_SECTION*")) + "#*ERROR_SECTION*\r\n" + errorBody;
}

int InitWithUserCopy(const std::string& copy)
{
    KeyStoreUseMemory();
    // The copy is stored as the key's default value, then the language is loaded, which returns 1
    // if the copy was taken and 0 if not.
    RegSetValue(Hive::User, kLangUserKey, "", {true, copy});
    return InitLanguage(kLangUserKey);
}

class LangTest : public ::testing::Test {
protected:
    // No user copy is stored here, so a bare InitLanguage uses the built-in texts and returns 0.
    void SetUp() override { KeyStoreUseMemory(); }
    RecordingHost host;
};

TEST_F(LangTest, BuiltinFileHoldsEveryShownMessageAtItsIndex)
{
    // With no user copy the built-in file is used silently: the result is 0 and no box appears.
    EXPECT_EQ(InitLanguage(kLangUserKey), 0);
    EXPECT_TRUE(host.boxes.empty());
    struct {
        int index;
        const char* text;
    } shown[] = {
        {kLangInvalidDimension, "Invalid output Dimension\nCannot initialise resize filter"},
        {kLangFileExists, "already exists\nOverwrite the file ?"},
        {kLangCannotOpenAvi,
         "Cannot open AVI file. Check that the directory exists and\nthat the file is not used by another program."},
        {kLangLameInitFailed, "Failed to initialise Lame"},
        {kLangAudioCodecFailed, "Failed to open audio codec"},
        {kLangAudioNotSelected, "Audio codec not selected"},
        {kLangVideoNotSelected, "Video codec not selected"},
        {40, "Lame internal error"},
        {kLangLameMissing, "Lame library not loaded"},
        {kLangUnableToRead, "Unable to read from"},
        {kLangUnableToOpen, "Unable to open for input"},
        {kLangNotAnIfo, "Unable to parse as an IFO-File"},
        {kLangIfoParsingFailed, "IFO parsing failed"},
        {kLangTempFileOpen, "Cannot open temporary file"},
        {kLangTempBufferMemory, "Cannot allocate memory for the temporary buffer :("},
        {kLangTempFileWrite, "Cannot write to temporary file"},
        {kLangAudioNotSupported, "Audio format not supported"},
        {kLangNoSequenceHeader, "Failed to parse file, no sequence header found"},
        {kLangIdctP4, "Please run the P4 release for IDCT P4"},
        {kLangExportNonAc3, "Cannot export non AC3 track"},
        {kLangDecoderInit, "ZAVA2Rod: Error during decoder initialisation"},
        {kLangReadError, "ZAVA2Rod: Error during reading input file"},
        {kLangSeekError, "ZAVA2Rod: Error during seeking input file"},
        {kLangTooManyFrames, "ZAVA2Rod: too much frames"},
        {kLangScanning, "Scanning"},
        {kLangBufferingOnDisk, "Buffering vob file on HDD"},
        {kLangBufferingInMemory, "Buffering vob file in RAM"},
        {kLangWav48k, "Cannot output 48KHz wave file. (Use 44.1KHz conversion)"},
        {kLangTwoPassSplit,
         "Size splitting doesn't work in \"2 pass AVI\" mode. Nevertheless you can\nsplit by chapters."},
        {kLangVideoInitFailed, "Failed to initialise video codec. Check export format (YUY2,RGB)."},
        {kLangWrongAviSettings,
         "Wrong settings block for AVI video codec.\nThis happens when you don't configure the video codec.\nContinue ?"},
    };
    // LangEntryText looks up by raw index, and LangText by catalogue name. The second loop checks
    // that every name in kLangErrorTexts has text.
    for (const auto& m : shown)
        EXPECT_STREQ(LangEntryText(kLangErrorSection, m.index), m.text) << m.index;
    // Every named entry of the catalogue is in the built-in file.
    for (LangErrorText id : kLangErrorTexts)
        EXPECT_STRNE(LangText(kLangErrorSection, id), "") << id;
    std::string aspi = LangText(kLangErrorSection, kLangNoAspi);
    // Error-section blocks are joined with a newline and keep trailing spaces, so this four-line
    // message has three newlines and ends with a space.
    EXPECT_EQ(std::count(aspi.begin(), aspi.end(), '\n'), 3);
    EXPECT_TRUE(aspi.ends_with("\nDo you want to continue without ASPI ? "));
    EXPECT_STRNE(LangText(kLangErrorSection, kLangWrongAviSettings), "");
    EXPECT_STREQ(LangEntryText(11, 88), "");
    const char* titles[] = {"Menu",
                            "",
                            "Input Settings",
                            "Help on input settings",
                            "Output Settings",
                            "Help on output settings",
                            "Custom splitting",
                            "Help on split settings",
                            "Jump to",
                            "Lame settings",
                            "Audio normalizer",
                            "Larnith Error"};
    // There are twelve sections (0 to 11), and section 1 has an empty title.
    for (int s = 0; s < 12; ++s)
        EXPECT_STREQ(LangSectionTitle(s), titles[s]) << s;
    // Out-of-range look-ups answer an empty text.
    EXPECT_STREQ(LangEntryText(12, 0), "");
    EXPECT_STREQ(LangEntryText(11, -1), "");
    EXPECT_STREQ(LangEntryText(11, 100), "");
    EXPECT_STREQ(LangSectionTitle(-1), "");
}

TEST_F(LangTest, HelpSectionJoinsLinesWithCrLf)
{
    ASSERT_EQ(InitWithUserCopy(Edited("Help on split settings\r\nThe output is cut into parts of the given size.\r\n",
                                      "Help on split settings\r\nfirst\r\nsecond\r\n")),
              1);
    // Help sections keep the CRLF between joined lines, while error-section blocks are joined with
    // a newline alone (see the "three-line block" case).
    EXPECT_STREQ(LangEntryText(7, 0), "first\r\nsecond\r\n");
}

// One user copy to load and what it should leave in the error section (section 11).
struct UserCopyCase {
    const char* name;
    std::string copy;
    int taken;            // InitLanguage's result
    std::string box;      // the failure box expected, empty for none
    int index;            // an error-section message to check
    std::string text;     // its expected text
    std::string caption;  // expected title of the error section
};

TEST_F(LangTest, UserCopyReplacesBuiltinEntryByEntry)
{
    std::string bigLine(5000, 'x');
    // A user copy replaces texts entry by entry. In "only messages 0 to 9", message 67 keeps its
    // built-in text while the section title becomes "Short". A "@n" line with no text still takes
    // its number, so "two" lands at 2 and 1 is empty. Without a closing "#" the last line is lost.
    // A parse failure, or a copy over 64 KiB, leaves the built-in texts in place.
    const UserCopyCase cases[] = {
        {"one changed message", Edited("ZAVA2Rod: Error during reading input file", "Lesefehler"), 1, "", 67,
         "Lesefehler", "Larnith Error"},
        {"other section title", Edited("Larnith Error", "Fehler"), 1, "", 53, "IFO parsing failed", "Fehler"},
        {"only messages 0 to 9",
         WithErrorSection(
             "Short\r\n@0\r\nzero\r\n@1\r\none\r\n@2\r\n@3\r\n@4\r\n@5\r\n@6\r\n@7\r\n@8\r\n@9\r\nnine\r\n#\r\n"),
         1, "", 67, "ZAVA2Rod: Error during reading input file", "Short"},
        {"three-line block", WithErrorSection("E\r\n@0\r\na\r\nb\r\nc\r\n@1\r\nd\r\n#\r\n"), 1, "", 0, "a\nb\nc", "E"},
        {"empty block keeps numbering", WithErrorSection("E\r\n@0\r\nzero\r\n@1\r\n@2\r\ntwo\r\n#\r\n"), 1, "", 2,
         "two", "E"},
        {"empty block is empty", WithErrorSection("E\r\n@0\r\nzero\r\n@1\r\n@2\r\ntwo\r\n#\r\n"), 1, "", 1, "", "E"},
        {"no closing line loses the last line", WithErrorSection("E\r\n@0\r\nzero\r\n@1\r\nlast\r\nlost\r\n"), 1, "", 1,
         "last", "E"},
        {"control before menu", "#*CONTROL_SECTION*\r\n\r\n#*MENU_SECTION*\r\nMenu\r\n#\r\n", 0,
         "Failed to parse lang file [CONTROL_SECTION]", 67, "ZAVA2Rod: Error during reading input file",
         "Larnith Error"},
        {"nothing parsable", "garbage\r\n", 0,
         "Failed to parse lang file [MENU_SECTION]\nTry to load an other language file", 53, "IFO parsing failed",
         "Larnith Error"},
        {"missing error section", BuiltinFile().substr(0, BuiltinFile().find("#*ERROR_SECTION*")) + "#\r\n", 0,
         "Failed to parse lang file [ERROR_SECTION]", 53, "IFO parsing failed", "Larnith Error"},
        {"oversized line is cut", WithErrorSection("E\r\n@0\r\n" + bigLine + "\r\n#\r\n"), 1, "", 0,
         std::string(255, 'x'), "E"},
        {"copy over 64 KiB is ignored", BuiltinFile() + std::string(70000, ' '), 0, "", 67,
         "ZAVA2Rod: Error during reading input file", "Larnith Error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Boxes are cleared for each case so every case's box count is its own.
        host.boxes.clear();
        EXPECT_EQ(InitWithUserCopy(c.copy), c.taken);
        if (c.box.empty()) {
            EXPECT_TRUE(host.boxes.empty());
        } else {
            ASSERT_EQ(host.boxes.size(), 1u);
            EXPECT_EQ(host.boxes[0].text, c.box);
            // A failure box uses the plain caption "Error", not the error section's title.
            EXPECT_EQ(host.boxes[0].caption, "Error");
        }
        EXPECT_EQ(LangEntryText(11, c.index), c.text);
        EXPECT_EQ(LangSectionTitle(11), c.caption);
    }
}

TEST_F(LangTest, HostileCopiesAreBoundedNotFatal)
{
    // Many entries, a huge joined message and a header name without its end.
    std::string many;
    for (int i = 0; i < 500; ++i)
        many += "entry\r\n";
    std::string huge;
    for (int i = 0; i < 400; ++i)
        huge += std::string(250, 'y') + "\r\n";
    std::string f = BuiltinFile();
    // The 500 extra lines go in just before the control header, which places them in section 0.
    // The copy is still taken, and entry 99 reads "entry".
    f.insert(f.find("#*CONTROL_SECTION*"), many);
    EXPECT_EQ(InitWithUserCopy(f), 1);
    EXPECT_STREQ(LangEntryText(0, 99), "entry");
    // A joined text over 64 KiB cannot come from the key store; parse it directly.
    std::string hugeFile = WithErrorSection("E\r\n@0\r\n" + huge + "#\r\n");
    // ParseLanguage reads the memory reader directly, with no 64 KiB key-store limit. 400 lines of
    // 250 characters plus 399 newlines make 100399 characters, which are cut to 65535.
    EXPECT_EQ(ParseLanguage(OpenLangMemoryReader(hugeFile.data(), hugeFile.size(), 1)), 1);
    EXPECT_EQ(std::string(LangEntryText(11, 0)).size(), 65535u);
    // A header whose name never closes is rejected, and the result is 0.
    EXPECT_EQ(InitWithUserCopy("#*MENU_SECTION" + std::string(10000, 'z') + "\r\n"), 0);
    // A header made of "#*", a NUL byte and "*" is also rejected, with result 0.
    EXPECT_EQ(InitWithUserCopy(std::string("#*\0*\r\n", 6)), 0);
}

}  // namespace
