// libFuzzer target: the video decoder over an elementary stream in memory.
// The first byte picks the IdctChoice (including unknown values).
#include <cstddef>
#include <cstdint>

#include "engine/common/engine_state.h"
#include "engine/common/host.h"
#include "engine/video/video.h"
#include "engine/video/video_bits.h"

static void CountPicture(const VideoOutputPicture& picture, void* user)
{
    // Touch the corners of every plane so that a picture handed over with
    // bad pointers is caught.
    auto* sum = static_cast<unsigned*>(user);
    for (int i = 0; i < 3; i++) {
        int h = i ? (picture.height + 1) / 2 : picture.height;
        int w = i ? (picture.width + 1) / 2 : picture.width;
        *sum += picture.planes[i][0] + picture.planes[i][size_t(h - 1) * picture.strides[i] + size_t(w - 1)];
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    static unsigned sum = 0;
    VideoReset();
    VideoSelectRoutines(data[0] % 6);
    VideoSetPictureSink(CountPicture, &sum);
    Engine().EngineStatus = 0;
    BitsOpenMemory(data + 1, size - 1);
    for (int guard = 0; guard < 10000 && DecFindPictureHeader(); guard++)
        DecDecodePicture();
    VideoFreePictures();
    HostClearLastError();
    return 0;
}
