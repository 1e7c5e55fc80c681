// A seek by time stops where it stands when the window's Stop (the input
// stop flag) or a stop signal of the program comes: it returns at once
// without the frames it would have dropped, and the next seek after the
// flag is cleared lands as any other. The signal is recorded for the rest of
// the process, so this suite is a program of its own.
#include <gtest/gtest.h>

#include <csignal>

#include "engine/control/engine_control.h"
#include "engine/engine.h"
#include "platform/stop_signals.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/fixtures.h"

namespace {

class SeekStop : public EngineFixture {
protected:
    void Open()
    {
        ASSERT_TRUE(FixtureExists("dvd_cells_ntsc"));
        InputSettings in = TitleSetSettings(FixturePath("dvd_cells_ntsc") + "/VIDEO_TS/VTS_01_0.IFO", 0);
        in.FrameRate = kFrameRate2997;
        ASSERT_EQ(EngineOpen(&in), 1);
    }
    // A time a dozen pictures after its I picture: the seek drops them.
    static constexpr double kTime = 130.5;
};

TEST_F(SeekStop, TheWindowsStopEndsTheSeekThenASeekLands)
{
    ASSERT_NO_FATAL_FAILURE(Open());
    Engine().InputStop = 1;
    double shown = 0;
    EXPECT_EQ(EngineSeekSeconds(kTime, &shown), 0);
    EXPECT_EQ(EngineControl().DeliveredFrameCount, 0);
    EXPECT_EQ(EngineLastSeekFailure().text, "");
    Engine().InputStop = 0;
    ASSERT_EQ(EngineSeekSeconds(kTime, &shown), 1);
    EXPECT_LE(shown, kTime);
    EXPECT_GT(shown, kTime - 1.001 / 30);
    EXPECT_GT(EngineControl().DeliveredFrameCount, 0);  // the pictures before the time, dropped
}

TEST_F(SeekStop, AStopSignalEndsTheSeek)
{
    ASSERT_NO_FATAL_FAILURE(Open());
    InstallStopSignals();
    ASSERT_EQ(std::raise(SIGTERM), 0);
    ASSERT_TRUE(StopSignalled());
    double shown = 0;
    EXPECT_EQ(EngineSeekSeconds(kTime, &shown), 0);
    EXPECT_EQ(EngineControl().DeliveredFrameCount, 0);
}

}  // namespace
