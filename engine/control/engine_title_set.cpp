// Opening a DVD title set: the IFO reader fills the engine's title table and
// the pack parser's stream tables are emptied for the new source. The engine
// control does both, as the stage above the disc and the input.
#include <string>
#include <vector>

#include "engine/common/host.h"
#include "engine/common/lang.h"
#include "engine/common/lang_ids.h"
#include "engine/disc/ifo_reader.h"
#include "engine/engine.h"
#include "engine/input/pack_parser.h"

// Empties the title table and the pack parser's stream tables for a new source.
static void BeginOpen()
{
    IfoFreeTitles();
    PackParserResetTables();
}

TitleTable* IfoOpen(const char* path)
{
    BeginOpen();
    if (!path || !*path)
        return &EngineTitleTable();
    if (!IfoLoadTitles(path)) {
        HostShowError(LangText(kLangErrorSection, kLangIfoParsingFailed));
        return nullptr;
    }
    // The titles are numbered as the disc numbers them when its video
    // manager lies beside the set's file.
    std::vector<DiscTitleEntry> disc;
    const std::string manager = FindDiscManager(path);
    if (!manager.empty() && ReadDiscTitlesFile(manager, &disc))
        NumberDiscTitles(&EngineTitleTable(), TitleSetNumberOfName(path), disc);
    return &EngineTitleTable();
}

TitleTable* IfoOpenSource(const IfoByteSource& source, const std::string& name)
{
    BeginOpen();
    if (!IfoLoadTitlesSource(source, name)) {
        HostShowError(LangText(kLangErrorSection, kLangIfoParsingFailed));
        return nullptr;
    }
    return &EngineTitleTable();
}
