// Running one of this build's programs (tools/) and reading its summary line.
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/fixtures.h"

struct ProgramRun {
    int status = -1;
    std::string out, err;
};

// Runs tools/TOOL with its arguments (no shell), both outputs kept.
inline ProgramRun RunProgram(const std::string& tool, std::vector<std::string> args)
{
    args.insert(args.begin(), ToolPath(tool));
    ProgramRun run;
    run.status = RunToolStatus(args, &run.out, &run.err);
    return run;
}

// A value of the programs' summary lines ("frames=25 ..."); -1 when absent.
inline long Value(const std::string& summary, const std::string& key)
{
    const std::size_t at = summary.find(key + "=");
    return at == std::string::npos ? -1 : std::strtol(summary.c_str() + at + key.size() + 1, nullptr, 10);
}
