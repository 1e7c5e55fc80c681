// The fixture of tests that run engine control: the key store in memory, the
// built-in language texts, a closed engine in stream mode 1 without drive
// access installed at the start, and a closed engine at the end. Boxes and
// log lines go to `host`.
#pragma once

#include <gtest/gtest.h>

#include "engine/common/lang.h"
#include "engine/engine.h"
#include "engine/input/vob_file_set.h"
#include "platform/keystore.h"
#include "tests/support/recording_host.h"

class EngineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        KeyStoreUseMemory();
        InitLanguage(kLangUserKey);
        EngineClose();
        EngineSetStreamMode(1);
        VobFileSetInstallDrive(nullptr);
    }
    void TearDown() override
    {
        EngineClose();
        VobFileSetInstallDrive(nullptr);
    }
    RecordingHost host;
};
