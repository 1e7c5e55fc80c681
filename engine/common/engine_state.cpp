#include "engine/common/engine_state.h"
#include "engine/common/status.h"

EngineShared& Engine()
{
    static EngineShared shared;
    return shared;
}

void EngineSetStatus(int32_t code)
{
    EngineShared& e = Engine();
    if (code > 0 && code < kStatusSoftLimit && e.EngineStatus >= kStatusSoftLimit)
        return;
    // The end of the input met after a decode or read error keeps that error:
    // a read error must lead to a resynchronisation, not a clean end.
    if (code == kStatusEndOfInput && (e.EngineStatus == kStatusDecodeError || e.EngineStatus == kStatusReadError))
        return;
    e.EngineStatus = code;
}
