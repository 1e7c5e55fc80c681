// Pictures of the AVI writer's input formats made from planar YUV with the
// frame store's own conversions (see avi_writer.h).
#include "mpegenc/avi/avi_writer.h"

std::size_t AviPictureBytes(int inputFormat, int width, int height)
{
    if (width <= 0 || height <= 0)
        return 0;
    const std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    switch (inputFormat) {
    case kAviInputRgb32:
        return pixels * 4;
    case kAviInputRgb24:
        return pixels * 3;
    case kAviInputYuy2:
        return pixels * 2;
    default:
        return 0;
    }
}

bool AviMakePicture(const FramePlanes& planes, int width, int height, int inputFormat, uint8_t* picture)
{
    switch (inputFormat) {
    case kAviInputRgb32:
        return ConvertFrameRgb32(planes, width, height, picture);
    case kAviInputRgb24:
        return ConvertFrameRgb24(planes, width, height, picture);
    case kAviInputYuy2:
        return ConvertFrameYuy2(planes, width, height, false, picture);
    default:
        return false;
    }
}
