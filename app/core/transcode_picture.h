// Where the video stage makes one source picture into the encoder's picture,
// and what the frame-rate rule made of that source frame. A run on one thread
// has one (in the stream's state); a pipelined run has one per frame slot, so
// that the next picture is prepared while the encoder still reads this one.
#pragma once

#include <cstdint>
#include <vector>

#include "mpegenc/common/ffmpeg_run_holders.h"

struct VideoPicture {
    AVFramePtr work;                    // encoder size: the scaled, cropped or padded picture
    AVFramePtr converted;               // encoder size and format, when that differs from work's
    AVFramePtr wrapped;                 // the source planes themselves, without a copy
    std::vector<uint8_t> deinterlaced;  // the blended picture when deinterlacing

    // The frame-rate rule's verdict: the source frame is encoded `copies`
    // times (0: dropped), the first with the time stamp `first_pts`.
    int64_t copies = 0;
    int64_t first_pts = 0;
    const AVFrame* final = nullptr;  // the picture to encode (one of the above)
};
