// A host for tests: records every box and log line and answers boxes from a script.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "engine/engine.h"

struct RecordedBox {
    std::string text;
    std::string caption;
    unsigned flags;
};

class RecordingHost : public HostServices {
public:
    RecordingHost() { HostInstall(this); }
    ~RecordingHost() override { HostInstall(nullptr); }

    int MessageBox(HostWindow, const char* text, const char* caption, unsigned flags) override
    {
        boxes.push_back({text ? text : "", caption ? caption : "", flags});
        if (answers.empty())
            return (flags & 0x0F) == MB_YESNO ? IDNO : IDOK;
        int a = answers.front();
        answers.pop_front();
        return a;
    }
    void LogInfo(const char* text) override { info.emplace_back(text); }
    void PumpMessages() override { ++pumps; }

    std::vector<RecordedBox> boxes;
    std::vector<std::string> info;
    std::deque<int> answers;  // scripted buttons, used in order
    int pumps = 0;
};
