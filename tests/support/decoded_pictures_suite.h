// A suite of cases (by index) that run titles through the engine as the
// encode job does, with the pictures as decoded (neither deinterlaced nor
// luma-filtered) so that they can be compared with ffmpeg's.
#pragma once

#include <gtest/gtest.h>

#include "engine/engine.h"
#include "platform/keystore.h"
#include "tests/support/recording_host.h"

class DecodedPicturesSuite : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override
    {
        KeyStoreUseMemory();
        InitLanguage(kLangUserKey);
        HostInstallCopyRoutine();
        LoadInputSettings(&settings_);
        settings_.Deinterlace = 0;
        settings_.LumFilter = 0;
    }
    void TearDown() override { EngineClose(); }

    RecordingHost host_;
    InputSettings settings_;
};
