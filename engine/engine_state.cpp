/*
 * Function-local singletons hold engine state and titles; a positive status below kStatusSoftLimit
 * never overwrites one at or above it.
 */
#include "engine/engine_api.h"

EngineShared& Engine()
{
    static EngineShared shared;
    return shared;
}

void EngineSetStatus(int32_t code)
{
    EngineShared& e = Engine();
    if (code > 0 && code < kStatusSoftLimit && e.EngineStatus >= kStatusSoftLimit) return;
    e.EngineStatus = code;
}

#include "engine/title.h"

TitleTable& EngineTitleTable()
{
    static TitleTable table;
    return table;
}
