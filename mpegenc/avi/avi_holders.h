// Owners of the FFmpeg objects the AVI writer keeps: each frees its object
// exactly once, whichever way an output ends.
#pragma once

#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/frame.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

struct AviCodecFree {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct AviFrameFree {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct AviPacketFree {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct AviSwsFree {
    void operator()(SwsContext* s) const { sws_freeContext(s); }
};
struct AviSwrFree {
    void operator()(SwrContext* s) const { swr_free(&s); }
};
struct AviFifoFree {
    void operator()(AVAudioFifo* f) const { av_audio_fifo_free(f); }
};
struct AviBlockFree {
    void operator()(char* p) const { av_free(p); }
};
// The container: its file closed (when it has one), then its streams freed.
struct AviContainerFree {
    void operator()(AVFormatContext* c) const
    {
        if (c->pb)
            avio_closep(&c->pb);
        avformat_free_context(c);
    }
};

using AviCodecPtr = std::unique_ptr<AVCodecContext, AviCodecFree>;
using AviFramePtr = std::unique_ptr<AVFrame, AviFrameFree>;
using AviPacketPtr = std::unique_ptr<AVPacket, AviPacketFree>;
using AviSwsPtr = std::unique_ptr<SwsContext, AviSwsFree>;
using AviSwrPtr = std::unique_ptr<SwrContext, AviSwrFree>;
using AviFifoPtr = std::unique_ptr<AVAudioFifo, AviFifoFree>;
using AviBlockPtr = std::unique_ptr<char, AviBlockFree>;
using AviContainerPtr = std::unique_ptr<AVFormatContext, AviContainerFree>;
