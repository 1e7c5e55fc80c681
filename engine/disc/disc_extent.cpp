/*
 * Finds a mounted disc file's run of sectors on its drive. DiscFileExtent resolves the path to a
 * disc location, opens that medium and looks the file up in its UDF file system. DiscDriveOpener
 * returns a closure that does the same for optical discs only, through an injected device opener.
 * When that fails, it warns once per device and reason and returns false so the name is read
 * through the file system.
 */
#include "engine/disc/disc_extent.h"

#include <set>

#include "engine/common/host.h"
#include "engine/disc/udf.h"

namespace {

// The file's run of sectors on a medium already open.
bool ExtentOnMedium(SectorDevice& medium, const DiscLocation& location, const std::string& path, uint32_t* first,
                    uint32_t* last, std::string* error)
{
    UdfHandle* h = UdfFindFile(medium, 0, location.pathOnDisc, error);
    const bool found = h && UdfFileExtent(medium, h, first, last);
    UdfClose(h);
    // Only a file that was found but whose extent cannot be read gets this message; a failed
    // lookup keeps UdfFindFile's own error.
    if (!found && h && error)
        *error = path + ": the file's entry on the disc is damaged";
    return found;
}

}  // namespace

bool DiscFileExtent(const std::string& path, std::shared_ptr<SectorDevice>* device, uint32_t* first, uint32_t* last,
                    std::string* error, const SystemRoots& roots)
{
    DiscLocation location;
    if (!FindDiscLocation(path, &location, error, roots))
        return false;
    std::shared_ptr<SectorDevice> medium = OpenDiscDevice(location, error);
    if (!medium || !ExtentOnMedium(*medium, location, path, first, last, error))
        return false;
    *device = std::move(medium);
    return true;
}

DriveExtentOpener DiscDriveOpener(const SystemRoots& roots, DiscDeviceOpener openDevice)
{
    // Shared by every copy of the returned closure, so copies do not repeat one another's
    // warnings.
    auto warned = std::make_shared<std::set<std::string>>();
    return [roots, openDevice = std::move(openDevice),
            warned](const std::string& name, std::shared_ptr<SectorDevice>* device, uint32_t* first, uint32_t* last) {
        DiscLocation location;
        // No error text here: a name that is not on an optical disc is not a fault, just left to
        // the file system.
        if (!FindDiscLocation(name, &location, nullptr, roots) || !location.optical)
            return false;
        std::string error;
        std::shared_ptr<SectorDevice> medium = openDevice(location, &error);
        if (medium && ExtentOnMedium(*medium, location, name, first, last, &error)) {
            *device = std::move(medium);
            return true;
        }
        // Reading goes on through the file system; the line is not repeated
        // for every file of the drive.
        if (error.empty())
            error = "no readable medium";
        // The key joins device and reason, so the same drive warns again when it fails for a
        // different reason.
        if (warned->insert(location.devicePath + "\n" + error).second) {
            const std::string line = "Drive mode: " + location.devicePath + " cannot be read (" + error +
                                     "); reading " + location.mountPoint + " through the file system";
            HostLogWarning(line.c_str());
        }
        return false;
    };
}
