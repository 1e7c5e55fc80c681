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
struct RecordedQuestion {
    HostQuestion question;
    std::string subject;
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
    // A named question is recorded by its name and subject, and shown as its box.
    int Ask(HostWindow owner, HostQuestion question, const char* subject, const char* text, const char* caption,
            unsigned flags) override
    {
        questions.push_back({question, subject ? subject : ""});
        return MessageBox(owner, text, caption, flags);
    }
    void LogInfo(const char* text) override { info.emplace_back(text); }
    void PumpMessages() override { ++pumps; }

    std::vector<RecordedBox> boxes;
    std::vector<RecordedQuestion> questions;
    std::vector<std::string> info;
    std::deque<int> answers;  // scripted buttons, used in order
    int pumps = 0;
};
