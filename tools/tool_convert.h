// What the programs that convert a title (transcode_job, mpeg_write,
// avi_write) check alike before they convert: the output is a file, not
// standard output; the source is one they read; the title, the audio track
// and the subtitle chosen are the source's. Each failure is one line.
#pragma once

#include <string>

#include "app/core/engine_frame_source.h"
#include "engine/engine.h"
#include "tools/tool_host.h"
#include "tools/tool_source.h"

// False (said) when `out` is standard output ("-"), which a converter cannot
// write because `what` ("the file", "its parts") is put in place when
// complete, or when SOURCE is one it does not read (TitleSourceRefusal).
inline bool ConverterPathsAllowed(const std::string& source, const std::string& out, const char* what)
{
    if (out == "-") {
        ToolFail(std::string("the output cannot go to standard output (\"-\"): ") + what +
                 " put in place when complete; give a file name");
        return false;
    }
    if (const std::string refused = TitleSourceRefusal(source); !refused.empty()) {
        ToolFail(refused);
        return false;
    }
    return true;
}

// Opens title `number` of SOURCE on the engine (OpenEngineSource) and checks
// the subtitle the settings choose; false after one line that says why (the
// engine closed), or after a stop signal.
inline bool OpenConverterSource(const std::string& source, int number, const InputSettings& settings,
                                EngineSource* opened, bool audioChosen)
{
    std::string error;
    if (!OpenEngineSource(source, number, settings, opened, &error, audioChosen)) {
        // A stop signal ends the scan of a stream file: the run ends as stopped, with no reason of its own.
        if (!StopSignalled())
            ToolFailUnlessSaid(error);
        return false;
    }
    if (const std::string problem = SubtitleChoiceProblem(*opened); !problem.empty()) {
        ToolFail(problem);
        EngineClose();
        return false;
    }
    return true;
}
