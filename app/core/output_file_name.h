// The output path rule: a job's output file is named after its source (or its
// current output file) in the output folder, with the profile's extension.
#pragma once

#include <string>

struct OPT_BLOCK;
struct OutputProfile;

// The main window's default output folder, base of every new output file name.
struct OutputNameState {
    std::string OutputFolder;
};
OutputNameState& OutputNameContext();

// output_file := folder + "/" + base name + "." + the profile's extension, where
// folder and base come from output_file when it is set, else from the output
// folder and source_file.
void MakeOutputFileName(OPT_BLOCK& record, const OutputProfile& profile);
