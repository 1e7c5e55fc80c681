#include <string>
#include <vector>

#include "engine/disc/ifo.h"
#include "platform/file_lookup.h"

std::vector<std::string> IfoTitleSetFiles(const std::string& ifoPath)
{
    std::vector<std::string> files;
    const std::size_t slash = ifoPath.find_last_of("/\\");
    const std::string dir = slash == std::string::npos ? "." : ifoPath.substr(0, slash);
    const std::string name = slash == std::string::npos ? ifoPath : ifoPath.substr(slash + 1);
    // VTS_xx_0.IFO names the title set xx; its VOBs are VTS_xx_1.VOB to VTS_xx_9.VOB.
    if (name.size() < 12)
        return files;
    const std::string stem = name.substr(0, 7);
    // A part missing before the last one present stays in the list (by the
    // name it would have), so that the input can keep the parts after it in
    // their place.
    std::size_t present = 0;
    for (int part = 1; part <= 9; ++part) {
        const std::string expected = stem + std::to_string(part) + ".VOB";
        const std::string found = FindPathNoCase(dir, expected);
        files.push_back(found.empty() ? dir + "/" + expected : found);
        if (!found.empty())
            present = files.size();
    }
    files.resize(present);
    return files;
}
