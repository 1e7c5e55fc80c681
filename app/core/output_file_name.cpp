// The output path rule (see output_file_name.h).
#include "app/core/output_file_name.h"

#include "app/core/opt_block.h"
#include "app/core/output_profiles.h"

OutputNameState& OutputNameContext()
{
    // A function-local static, so every caller shares one state, created on the first call.
    static OutputNameState state;
    return state;
}

void MakeOutputFileName(OPT_BLOCK& record, const OutputProfile& profile)
{
    std::string folder = OutputNameContext().OutputFolder;
    std::string name;
    if (!record.output_file.empty()) {
        name = record.output_file;
        std::size_t slash = name.rfind('/');
        // The folder comes from output_file's own path; a slash at position 0 keeps "/" as the
        // folder, as in "/clip.avi". No slash gives an empty folder, so the name has no folder
        // part.
        folder = slash == std::string::npos ? std::string() : name.substr(0, slash == 0 ? 1 : slash);
    } else {
        name = record.source_file;
    }
    std::size_t slash = name.rfind('/');
    std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
    // Only the last dot of the base is cut, so "clip.v1.avi" becomes "clip.v1". Dots in folder
    // names do not count.
    std::size_t dot = base.rfind('.');
    if (dot != std::string::npos)
        base.resize(dot);

    std::string out = folder;
    // This check means a folder of "/" gives "/clip.mp4", not "//clip.mp4".
    if (!out.empty() && out.back() != '/')
        out += '/';
    out += base;
    out += '.';
    out += profile.extension;
    record.output_file = std::move(out);
}
