/*
 * Tests for the host layer, each run through a RecordingHost that the fixture installs so that
 * message boxes and message pumps are captured instead of shown. The tests cover the aligned
 * allocator's block table and its limit, error boxes that skip repeated text, the message-box
 * hook, the warning list's cap, progress calls that reach only the registered gauge and label, and
 * the copy routine. Host state is shared across tests, so the fixture resets it before and after
 * each test, and every test starts with no blocks, no last error and nothing registered.
 */
#include "engine/common/host.h"

#include <gtest/gtest.h>

#include <cstring>

#include "engine/common/lang.h"
#include "platform/keystore.h"
#include "tests/support/recording_host.h"

namespace {

class HostTest : public ::testing::Test {
protected:
    // HostReset comes first so nothing left by an earlier test survives. The key store is switched
    // to memory before InitLanguage, so the language load reads only the in-memory store. The
    // recorder is installed last.
    void SetUp() override
    {
        HostReset();
        KeyStoreUseMemory();
        InitLanguage(kLangUserKey);
        HostInstall(&host);
    }
    // Resetting here keeps this test's aligned blocks and registrations from reaching the next
    // test.
    void TearDown() override { HostReset(); }
    RecordingHost host;
};

TEST_F(HostTest, AlignedAllocatorTracksBlocksInOrder)
{
    // A zero-size block still gets a real, aligned pointer. Its recorded size of 0 looks the same
    // as the answer for a pointer the table does not know.
    void* zero = HostAlignedAlloc(0);
    ASSERT_NE(zero, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(zero) % 16, 0u);
    EXPECT_EQ(HostAlignedSize(zero), 0);

    void* a = HostAlignedAlloc(100);
    void* b = HostAlignedAlloc(200);
    void* c = HostAlignedAlloc(300);
    for (void* p : {a, b, c})
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
    std::memset(c, 0x5a, 300);  // the whole size fits behind the aligned pointer
    // Freeing b removes its entry, and later entries move down in order. The table becomes zero,
    // a, c at indexes 0, 1, 2, as the checks below confirm.
    HostAlignedFree(b);
    EXPECT_EQ(HostAlignedSize(a), 100);
    EXPECT_EQ(HostAlignedSize(b), 0);
    EXPECT_EQ(HostAlignedSize(c), 300);
    // A repeat free, a null pointer and a pointer the allocator never returned are all not found
    // in the table, so each does nothing.
    HostAlignedFree(b);  // a second free finds nothing
    HostAlignedFree(nullptr);
    int local;
    HostAlignedFree(&local);
    EXPECT_EQ(HostAlignedSize(&local), 0);
    EXPECT_EQ(HostContext().AlignedAllocTable.size(), 3u);
    EXPECT_EQ(HostContext().AlignedAllocTable[1].aligned, a);
    EXPECT_EQ(HostContext().AlignedAllocTable[2].aligned, c);
    // A negative size is refused with null, and no entry is added to the table.
    EXPECT_EQ(HostAlignedAlloc(-1), nullptr);
}

TEST_F(HostTest, AlignedAllocatorRefusesTheTenThousandFirstBlock)
{
    for (int i = 0; i < kAlignedAllocLimit; ++i)
        ASSERT_NE(HostAlignedAlloc(1), nullptr) << i;
    EXPECT_EQ(HostAlignedAlloc(1), nullptr);
    EXPECT_EQ(HostContext().AlignedAllocTable.size(), static_cast<size_t>(kAlignedAllocLimit));
    // Freeing one block from the middle makes room again, so the limit counts live blocks, not
    // calls made.
    HostAlignedFree(HostContext().AlignedAllocTable[5000].aligned);
    EXPECT_NE(HostAlignedAlloc(1), nullptr);
}

TEST_F(HostTest, ErrorBoxIsNotRepeatedForTheSameText)
{
    // Only the last shown text is compared. A, A, B, A gives three boxes: the second A is skipped,
    // and the third A follows B, so it is shown.
    HostShowError("A");
    HostShowError("A");
    HostShowError("B");
    HostShowError("A");
    ASSERT_EQ(host.boxes.size(), 3u);
    EXPECT_EQ(host.boxes[0].caption, "Larnith Error");
    EXPECT_EQ(host.boxes[0].flags, MB_ICONERROR);
    EXPECT_EQ(host.boxes[1].text, "B");
    // Clearing the last text makes the next A count as new, which raises the box count to 4.
    HostClearLastError();
    HostShowError("A");
    EXPECT_EQ(host.boxes.size(), 4u);
}

TEST_F(HostTest, LongErrorTextsAreComparedInTheirKeptForm)
{
    std::string longA(1000, 'a');
    std::string longB = longA + "different tail";
    HostShowError(longA.c_str());
    EXPECT_EQ(host.boxes.back().text, longA);  // the box shows the whole text
    HostShowError(longB.c_str());              // same first 299 characters
    EXPECT_EQ(host.boxes.size(), 1u);
    // The kept copy is cut to kLastErrorTextSize - 1 characters plus its terminator. Two texts
    // that differ only past that point count as the same, so longB shows no box.
    EXPECT_EQ(std::strlen(HostContext().LastErrorText.data()), kLastErrorTextSize - 1);
}

TEST_F(HostTest, MessageBoxHookTakesBoxesWhenInstalled)
{
    // With no hook set, the box goes to the recorder, which answers with the first queued reply.
    host.answers = {IDYES};
    EXPECT_EQ(HostMessageBox(nullptr, "q", "c", MB_YESNO), IDYES);
    int hooked = 0;
    HostContext().MessageBoxHook = [&](HostWindow, const char* text, const char*, unsigned) {
        ++hooked;
        return std::strcmp(text, "q") == 0 ? IDNO : IDOK;
    };
    // With a hook set, the hook answers instead and the recorder gets no box, so the count stays
    // at 1.
    EXPECT_EQ(HostMessageBox(nullptr, "q", "c", MB_YESNO), IDNO);
    EXPECT_EQ(hooked, 1);
    EXPECT_EQ(host.boxes.size(), 1u);
}

TEST_F(HostTest, WarningListKeepsFourHundredTexts)
{
    for (int i = 0; i < 450; ++i)
        HostLogWarning(std::to_string(i).c_str());
    const auto& list = HostContext().HostMessageList;
    // The list keeps the first 400 texts and drops later ones; the oldest are not pushed out.
    ASSERT_EQ(list.size(), 400u);
    EXPECT_EQ(list.front(), "0");
    EXPECT_EQ(list.back(), "399");
}

struct FakeGauge : HostGauge {
    void SetRange(int lo, int hi) override { min = lo, max = hi; }
    void SetValue(int v) override { value = v; }
    void SetProgressText(const char* t) override { text = t; }
    void SetShowPercent(bool on) override { percent = on; }
    // Starting at -1 shows which values a progress call never set.
    int min = -1, max = -1, value = -1;
    std::string text;
    bool percent = false;
};
struct FakeLabel : HostLabel {
    void SetText(const char* t) override { text = t; }
    std::string text = "untouched";
};

TEST_F(HostTest, ProgressDrivesWhatIsRegistered)
{
    // With no gauge or label registered, all three progress calls must simply return.
    HostProgressBegin("x");  // nothing registered: nothing happens
    HostProgressStep("y", 5);
    HostProgressEnd();
    FakeGauge gauge;
    FakeLabel label;
    HostRegisterProgress(&gauge, nullptr);
    // Begin sets the range to 0..100, turns the percent display on and writes its own start text,
    // which is not the title passed in.
    HostProgressBegin("Scanning");
    EXPECT_EQ(gauge.max, 100);
    EXPECT_EQ(gauge.text, "Scan... ");
    EXPECT_TRUE(gauge.percent);
    HostRegisterProgress(&gauge, &label);
    HostProgressStep("Scanning 40%", 40);
    EXPECT_EQ(gauge.value, 40);
    EXPECT_EQ(label.text, "Scanning 40%");
    // End puts everything back to idle: value 0, empty gauge and label text, percent display off.
    HostProgressEnd();
    EXPECT_EQ(gauge.value, 0);
    EXPECT_EQ(gauge.text, "");
    EXPECT_FALSE(gauge.percent);
    EXPECT_EQ(label.text, "");
    // Unregistering matters because gauge and label are locals that are destroyed when the test
    // returns.
    HostRegisterProgress(nullptr, nullptr);
}

TEST_F(HostTest, CopyRoutineCopiesOddBytesThenWords)
{
    EXPECT_EQ(HostContext().EngineCopyRoutine, nullptr);
    HostInstallCopyRoutine();
    ASSERT_EQ(HostContext().EngineCopyRoutine, &HostCopyMemory);
    // The sizes cover zero, remainders below and just past a word, exact word multiples and a
    // large count.
    for (size_t n : {0u, 1u, 3u, 4u, 7u, 8u, 1001u}) {
        // dst has one extra byte set to 0xEE, and it must stay unchanged after the copy of n
        // bytes.
        std::vector<unsigned char> src(n + 1), dst(n + 1, 0xEE);
        for (size_t i = 0; i < n; ++i)
            src[i] = static_cast<unsigned char>(i * 7 + 1);
        EXPECT_EQ(HostContext().EngineCopyRoutine(dst.data(), src.data(), n), dst.data());
        EXPECT_TRUE(std::equal(src.begin(), src.begin() + n, dst.begin())) << n;
        EXPECT_EQ(dst[n], 0xEE) << n;  // nothing past the count
    }
    // Pumping returns 0, and the recorder counts exactly one pump.
    EXPECT_EQ(HostPumpMessages(), 0);
    EXPECT_EQ(host.pumps, 1);
}

}  // namespace
