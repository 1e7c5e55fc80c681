#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <type_traits>

#include "engine/common/engine_state.h"
#include "engine/common/status.h"

TEST(EngineStatus, StopCodesAreNotHiddenByLaterCodes)
{
    struct {
        int32_t before, code, after;
    } cases[] = {
        {0, 7, 7},
        {7, 0, 0},
        {kStatusDecodeError, 7, kStatusDecodeError},
        {kStatusEndOfInput, 12, kStatusEndOfInput},
        {kStatusReadError, kStatusEndOfInput, kStatusReadError},
        {kStatusDecodeError, kStatusEndOfInput, kStatusDecodeError},
        {kStatusEndOfInput, kStatusReadError, kStatusReadError},
        {kStatusReadError, 0, 0},  // open and seek start again
    };
    for (const auto& c : cases) {
        Engine().EngineStatus = c.before;
        EngineSetStatus(c.code);
        EXPECT_EQ(Engine().EngineStatus, c.after) << c.before << " then " << c.code;
    }
}

// The Stop button sets the stop flags on the window thread while the worker
// polls them in its loops: each is an atomic, so the poll sees the write and
// neither side races. A whole-state reset (open, tests) copies their values.
TEST(EngineStopFlags, ASetFromAnotherThreadIsSeenByThePoll)
{
    static_assert(std::is_base_of_v<std::atomic<int32_t>, decltype(EngineShared::DecoderStop)>);
    static_assert(std::is_base_of_v<std::atomic<int32_t>, decltype(EngineShared::InputStop)>);
    static_assert(std::is_base_of_v<std::atomic<int32_t>, decltype(EngineShared::MpegWriterStop)>);
    static_assert(std::is_base_of_v<std::atomic<int32_t>, decltype(EngineShared::AviWriterStop)>);
    EngineShared& e = Engine();
    e = EngineShared{};
    std::thread stopButton([&e] {
        e.MpegWriterStop = 1;
        e.AviWriterStop = 1;
        e.InputStop = 1;
    });
    while (e.InputStop == 0)
        std::this_thread::yield();  // the worker's poll
    stopButton.join();
    EXPECT_EQ(e.MpegWriterStop + e.AviWriterStop, 2);
    const EngineShared saved = e;
    e = EngineShared{};
    EXPECT_EQ(e.InputStop + e.MpegWriterStop + e.AviWriterStop + e.DecoderStop, 0);
    EXPECT_EQ(saved.InputStop, 1);
}
