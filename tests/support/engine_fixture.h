// What tests that run the engine share: a fixture with a fresh key store, the
// language texts, a closed engine in stream mode 1, a closed engine at the end
// and a recording host; the settings that open a DVD title or a scanned stream
// file. Suites that install drive access reset it themselves.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/engine.h"
#include "platform/keystore.h"
#include "tests/support/recording_host.h"

class EngineFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        KeyStoreUseMemory();
        InitLanguage(kLangUserKey);
        EngineClose();
        EngineSetStreamMode(EngineStreamMode::kVideoAndAudio);
    }
    void TearDown() override { EngineClose(); }
    RecordingHost host;
};

// Settings that open `files` (in the title table already) at title `title`,
// audio stream 0 of `coding` and no subtitle, pictures untouched (deinterlace 0).
inline InputSettings TitleSettings(const std::vector<std::string>& files, int title, int coding)
{
    InputSettings in;
    LoadInputSettings(&in);
    in.FileCount = static_cast<int>(files.size());
    for (std::size_t i = 0; i < files.size() && i < in.FileNames.size(); ++i)
        in.FileNames[i] = files[i];
    in.Pgc = title;
    in.AudioStream = 0;
    in.AudioStreamCoding = coding;
    in.SubpictureStream = -1;
    in.Deinterlace = 0;
    return in;
}

// A stream file scanned into the title table, opened with MPEG audio stream 0.
inline InputSettings ScannedStreamSettings(const std::string& file)
{
    EXPECT_EQ(EngineScanInput(1, &file, false, false, false), 1) << file;
    EngineSetStreamMode(EngineStreamMode::kVideoAndAudio);
    return TitleSettings({file}, 0, 2);
}

// A DVD title set read from its IFO, title `title` with AC-3 audio stream 0.
inline InputSettings TitleSetSettings(const std::string& ifo, int title)
{
    EXPECT_NE(IfoOpen(ifo.c_str()), nullptr) << ifo;
    return TitleSettings(IfoTitleSetFiles(ifo), title, 0);
}
