// What the clip-and-convert window reports to the window that opened it.
#pragma once

#include <string>

// How one conversion of the clip-and-convert window ended.
struct ConversionOutcome {
    bool stopped = false;    // the user pressed Stop: a batch ends here
    bool failed = false;     // the job did not produce its output
    std::string error_text;  // why, for the batch's closing box
};
