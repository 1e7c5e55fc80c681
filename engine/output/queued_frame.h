// A decoded picture as the frame store queues it and engine control hands it
// to the application and the writers.
#pragma once
#if !defined(KESTOMAR_ENGINE_H_INSIDE) && !defined(KESTOMAR_ENGINE_STAGES)
#error "The application includes the engine through engine/engine.h only."
#endif

#include <cstdint>

// One queued picture; passed by value between the engine, the application and the writers.
struct QueuedFrame {
    uint8_t* Y = nullptr;
    uint8_t* U = nullptr;
    uint8_t* V = nullptr;
    int32_t EngineSpare = 0;  // not used by the engine
    int32_t FrameNumber = 0;  // pictures since the last open or seek, from 0
    double Time = 0;          // seconds from frame 0, each frame timed at the rate in force for it
    double Rate = 0;          // the stream frame rate in force for this frame (a title may change it)
    int32_t AppWord1 = 0;     // the application's own words
    int32_t AppWord2 = 0;
    // Coded size of this frame's planes (the chroma planes follow the store's
    // chroma format). A title may change its picture size, so frames of two
    // sizes can be queued at once: readers take the size from the frame.
    int32_t Width = 0;
    int32_t Height = 0;
};
