// The time maps of a title set (VTS_TMAPT): for every program chain, the
// VOBU that plays at each whole time unit, which narrows a search for a time
// to a few VOBUs. Every offset and count is checked against the table read.
#include "engine/disc/ifo_internal.h"

void IfoTitleTimeMap(const IfoFile* file, int title, TitleInfo* info)
{
    info->TimeMapUnit = 0;
    info->TimeMap.clear();
    if (!file || title < 0)
        return;
    const std::vector<uint8_t>& t = file->tmapt;
    if (t.size() < 8)
        return;
    const std::size_t maps = IfoBe16(t.data());  // one map per chain, in chain order
    const std::size_t entry = 8 + 4 * static_cast<std::size_t>(title);
    if (static_cast<std::size_t>(title) >= maps || entry + 4 > t.size())
        return;
    const std::size_t at = IfoBe32(&t[entry]);  // the map's offset from the table's start
    if (at < 8 || at > t.size() || t.size() - at < 4)
        return;
    const unsigned unit = t[at];  // seconds per entry
    const std::size_t count = IfoBe16(&t[at + 2]);
    if (unit == 0 || count == 0 || (t.size() - at - 4) / 4 < count)
        return;
    info->TimeMapUnit = static_cast<int32_t>(unit);
    info->TimeMap.resize(count);
    // Bit 31 marks a VOBU that does not follow the one before (another VOB);
    // the rest is its sector.
    for (std::size_t i = 0; i < count; ++i)
        info->TimeMap[i] = IfoBe32(&t[at + 4 + 4 * i]) & 0x7FFFFFFFu;
}
