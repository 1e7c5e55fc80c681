// Owning holders for the FFmpeg objects that the application keeps: every
// holder frees its object exactly once, and copies are deep where copying
// makes sense.
#pragma once

#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
}

struct AVDictionaryDeleter {
    void operator()(AVDictionary* dict) const { av_dict_free(&dict); }
};
using AVDictionaryPtr = std::unique_ptr<AVDictionary, AVDictionaryDeleter>;

struct AVCodecContextDeleter {
    void operator()(AVCodecContext* ctx) const { avcodec_free_context(&ctx); }
};
using AVCodecContextPtr = std::unique_ptr<AVCodecContext, AVCodecContextDeleter>;

// An output container: the file is closed (unless the format writes none),
// then the context with its streams is freed.
struct AVOutputContextDeleter {
    void operator()(AVFormatContext* ctx) const
    {
        if (ctx->oformat && !(ctx->oformat->flags & AVFMT_NOFILE))
            avio_closep(&ctx->pb);
        avformat_free_context(ctx);
    }
};
using AVOutputContextPtr = std::unique_ptr<AVFormatContext, AVOutputContextDeleter>;

// A codec option dictionary with value semantics: a copy owns its own entries.
class OwnedDictionary {
public:
    OwnedDictionary() = default;
    OwnedDictionary(const OwnedDictionary& other) { CopyFrom(other); }
    OwnedDictionary& operator=(const OwnedDictionary& other)
    {
        if (this != &other) {
            dict_.reset();
            CopyFrom(other);
        }
        return *this;
    }
    OwnedDictionary(OwnedDictionary&&) noexcept = default;
    OwnedDictionary& operator=(OwnedDictionary&&) noexcept = default;

    AVDictionary* get() const { return dict_.get(); }
    // Hands the dictionary to a call that may replace it (av_dict_set and the like).
    template <typename Fn> int Edit(Fn&& fn)
    {
        AVDictionary* raw = dict_.release();
        int ret = fn(&raw);
        dict_.reset(raw);
        return ret;
    }
    int Count() const { return av_dict_count(dict_.get()); }
    const char* Get(const char* key) const
    {
        const AVDictionaryEntry* e = av_dict_get(dict_.get(), key, nullptr, AV_DICT_MATCH_CASE);
        return e ? e->value : nullptr;
    }
    void Clear() { dict_.reset(); }

private:
    void CopyFrom(const OwnedDictionary& other)
    {
        AVDictionary* raw = nullptr;
        if (av_dict_copy(&raw, other.dict_.get(), 0) < 0) {
            av_dict_free(&raw);
            raw = nullptr;
        }
        dict_.reset(raw);
    }
    AVDictionaryPtr dict_;
};

// An input container opened with avformat_open_input; closing frees it.
struct AVInputContextDeleter {
    void operator()(AVFormatContext* ctx) const { avformat_close_input(&ctx); }
};
using AVInputContextPtr = std::unique_ptr<AVFormatContext, AVInputContextDeleter>;
