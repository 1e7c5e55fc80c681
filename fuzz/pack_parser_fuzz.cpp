// Fuzzes the pack parser with the cell filter: the data is a program-stream
// file read as a title whose cells (sector ranges, VOB and cell ids) come from
// the first bytes, in small steps or in batches.
#include <cstdint>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

#include "engine/common/engine_state.h"
#include "engine/common/host.h"
#include "engine/disc/title.h"
#include "engine/input/dvd_input.h"
#include "platform/keystore.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    static bool once = [] {
        KeyStoreUseMemory();
        return true;
    }();
    (void)once;
    if (size < 9)
        return 0;
    TitleInfo title;
    title.Scanned = data[0] & 1;
    const int cellCount = 1 + (data[0] >> 5);
    for (int i = 0; i < cellCount; ++i) {
        CellEntry c;
        c.FirstSector = data[1 + (i % 8)] & 0x1F;
        c.LastSector = c.FirstSector + (data[1 + ((i + 3) % 8)] & 0x0F);
        c.VobId = data[1 + ((i + 5) % 8)] & 3;
        c.CellId = data[1 + ((i + 6) % 8)] & 3;
        c.Angle = data[1 + ((i + 7) % 8)];
        title.Cells.push_back(c);
    }
    EngineTitleTable().Titles = {title};
    const uint8_t mode = data[1];
    data += 9;
    size -= 9;

    const int fd = memfd_create("pack-fuzz", MFD_CLOEXEC);
    if (fd < 0)
        return 0;
    if (size > 0 && write(fd, data, size) != ssize_t(size)) {
        close(fd);
        return 0;
    }
    Engine() = EngineShared{};
    const std::string name = "/proc/self/fd/" + std::to_string(fd);
    if (DvdInputOpen(2, {name, name}, {.angle = mode & 3, .titleIndex = 0}) == 1) {
        DvdInputSetBuffered(mode & 4);
        uint8_t buffer[4096];
        for (int i = 0; i < 4096 && DvdInputRead(buffer, sizeof buffer) > 0; ++i) {
        }
        if (DvdInputErrorSector() > 0)
            DvdInputSeek(DvdInputErrorSector());
        DvdInputSeek(mode >> 3);
        DvdInputRead(buffer, sizeof buffer);
    }
    DvdInputClose();
    DvdInputReset();
    close(fd);
    HostClearLastError();
    return 0;
}
