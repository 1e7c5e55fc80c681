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
    if (name.size() < 12) return files;
    const std::string stem = name.substr(0, 7);
    for (int part = 1; part <= 9; ++part) {
        const std::string found = FindPathNoCase(dir, stem + std::to_string(part) + ".VOB");
        if (found.empty()) break;
        files.push_back(found);
    }
    return files;
}
