// Fuzzes the IFO reader: the input is a whole VTS_xx_0.IFO file. Seeds in
// fuzz/corpus/ifo: a synthetic title set and one made by dvdauthor; run with
// -max_len=16384.
#include <cstddef>
#include <cstdint>

#include "engine/disc/ifo.h"
#include "engine/disc/ifo_reader.h"
#include "engine/engine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    const TitleTable* table = IfoOpenSource(IfoMemorySource(data, size), "fuzz.ifo");
    if (table) {
        // Every accessor with indexes past the ends as well.
        IfoFile* file = IfoReaderOpenSource(IfoMemorySource(data, size));
        const int chains = IfoPgcCount(file);
        for (int t = -1; t <= chains && t < 4; ++t) {
            uint8_t time[4];
            CellEntry cells[8];
            IfoPgcTime(file, t, time);
            IfoReadCells(file, t, cells, 8);
            int32_t coding = 0, stream = 0;
            for (int n = -1; n <= 8; ++n)
                IfoAudioDescription(file, n, t, &coding, &stream);
            for (int n = -1; n <= 32; n += 11)
                IfoSubpictureDescription(file, n, t, &stream, nullptr);
            TitleInfo info;
            IfoTitleTimeMap(file, t, &info);
        }
        IfoReaderClose(file);
    }
    IfoFreeTitles();
    return 0;
}
