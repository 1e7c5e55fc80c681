// Opening sources into jobs: a title set's IFO file or a program-stream file
// becomes one job record with its row texts and default output names.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/core/job.h"
#include "platform/disc_location.h"

struct OutputProfile;

// What the main window holds for every new job: its engine settings (each job
// copies them) and where optical discs are looked up.
struct SourceOpenContext {
    InputSettings input;
    OutputSettings output;
    SystemRoots roots;
};

// An IFO file when the text after the last "." of the path is "ifo" in any
// case; every other path, one without a "." too, is a stream file.
SourceKind SourceKindOf(const std::string& path);

// The title VOB files of a title set: base := the IFO path without its last
// "." and the one character before it (…/VTS_01_0.IFO gives …/VTS_01_), then
// base + n + ".vob" for n = 1, 2, ... while such a file exists (found ignoring
// case). The list stops at the engine's file limit; `truncated` tells whether
// more files were there.
struct TitleFileList {
    std::vector<std::string> files;
    bool truncated = false;
};
TitleFileList BuildTitleFileList(const std::string& ifoPath);

// The bit rate in bit/s of an MPEG audio layer II bit-rate index (1..14 give
// 32 to 384 kbit/s); 0 for the free-format index 0 and indexes out of range.
int LayerIIBitRate(int index);

// The default name of the built-in writers' output (LastOutput) of a source:
// the source's name with the extension in place of its own, in the output
// folder where the job's other output goes. Never beside the source: a disc
// cannot be written, a DVD folder is not the place for it, and a clip.mpg
// would be given its own source's name.
std::string BuildOutputFileName(const std::string& path, const std::string& extension, const std::string& outputFolder);

// Whole seconds as "hh:mm:ss" (fraction dropped).
std::string FormatHms(double seconds);

// The four texts of a job's row.
struct RowTexts {
    std::string caption;      // "DVD File name": the source's file name, " (disc)" for a disc
    std::string target;       // "Target": the profile's name
    std::string duration;     // "Duration": hh:mm:ss, or "N/A" without a length
    std::string destination;  // "Destination File name": the output's file name
};
RowTexts ItemCaption(const VobInfo& job);

// Reads one source and makes its job: the title table is taken over from the
// engine, the options record gets `profile` (the first profile of the table
// when null) and its output name. Null when the source cannot be read: the
// engine has reported why. The engine stays open on the source. Output names
// go to the output folder of OutputNameContext() where they need a folder.
std::unique_ptr<VobInfo> AddSourceJob(SourceOpenContext& context, const std::string& path,
                                      const OutputProfile* profile);
