/*
 * Chooses how to read a located disc: optical drives go through the drive opener, and other
 * devices open as images. Failures return null, with the reason in error when one is given.
 */
#include "platform/disc_location.h"
#include "platform/image_device.h"
#include "platform/sg_device.h"

std::unique_ptr<SectorDevice> OpenDiscDevice(const DiscLocation& location, std::string* error)
{
    if (location.devicePath.empty()) {
        if (error)
            *error = "no device for the disc";
        return nullptr;
    }
    if (location.optical)
        return OpenDriveSectorDevice(location.devicePath, error);
    auto image = std::make_unique<ImageSectorDevice>();
    if (!image->Open(location.devicePath)) {
        if (error)
            *error = image->LastError();
        return nullptr;
    }
    return image;
}
