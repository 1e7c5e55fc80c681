// What every AVI writer test starts from: the key store in memory, the
// language texts the writer's boxes show, the engine's copy routine, and the
// writer and its audio choice in their start state.
#pragma once

#include "engine/engine.h"
#include "mpegenc/avi/avi_writer.h"
#include "platform/keystore.h"

inline void StartAviWriterTest()
{
    KeyStoreUseMemory();
    InitLanguage(kLangUserKey);
    HostInstallCopyRoutine();
    AviWriterReset();
    AviChooseAudioFormat(kAviAudioNone, 0, 0, 0, 0, 0);
    Engine().AviWriterStop = 0;
}
