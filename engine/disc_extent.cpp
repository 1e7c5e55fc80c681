/*
 * Maps a path on a mounted disc to its medium and finds the file there by UDF lookup on partition
 * 0, handing the device out only when the file's first extent is found.
 */
#include "engine/disc_extent.h"

#include "engine/udf.h"

bool DiscFileExtent(const std::string& path, std::shared_ptr<SectorDevice>* device, uint32_t* first, uint32_t* last,
                    std::string* error, const SystemRoots& roots)
{
    DiscLocation location;
    if (!FindDiscLocation(path, &location, error, roots)) return false;
    std::shared_ptr<SectorDevice> medium = OpenDiscDevice(location, error);
    if (!medium) return false;
    UdfHandle* h = UdfFindFile(*medium, 0, location.pathOnDisc, error);
    const bool found = h && UdfFileExtent(*medium, h, first, last);
    UdfClose(h);
    if (!found) {
        // A null handle keeps the error UdfFindFile already set; only a found file whose extent
        // cannot be read gets this message.
        if (h && error) *error = path + ": the file's entry on the disc is damaged";
        return false;
    }
    *device = std::move(medium);
    return true;
}
