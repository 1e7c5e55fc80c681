// Video output: frame duplication and dropping for the output rate, cropping,
// padding and resizing, encoding, and the per-frame statistics file.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>

#include "app/core/picture_shape.h"
#include "app/core/transcode_state.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

namespace {

// Chroma format 2 gives 4:2:2 and 3 gives 4:4:4. Every other value, including any unexpected one,
// falls back to planar 4:2:0.
AVPixelFormat SourcePixelFormat(int chromaFormat)
{
    switch (chromaFormat) {
    case 2:
        return AV_PIX_FMT_YUV422P;
    case 3:
        return AV_PIX_FMT_YUV444P;
    default:
        return AV_PIX_FMT_YUV420P;
    }
}

// Alignment 0 lets libavutil choose the buffer alignment. If the frame or its buffers cannot be
// allocated, the result is null, and the smart pointer frees a frame whose buffers failed.
AVFramePtr NewPicture(int width, int height, AVPixelFormat format)
{
    AVFramePtr frame(av_frame_alloc());
    if (!frame)
        return nullptr;
    frame->width = width;
    frame->height = height;
    frame->format = format;
    if (av_frame_get_buffer(frame.get(), 0) < 0)
        return nullptr;
    return frame;
}

// The per-frame statistics file, opened once per process and kept.
struct VideoStatsFile {
    FILE* file = nullptr;
    // Set on the first attempt whether or not the open succeeds, so a file that cannot be created
    // is not retried for every frame.
    bool tried = false;
};
// A function-local static, so one file state exists per process and is built on the first call.
VideoStatsFile& VstatsContext()
{
    static VideoStatsFile context;
    return context;
}

// Linear blend of the two fields: each line becomes (above + 2 x line + below) / 4,
// the first and last lines taking themselves for the missing neighbour.
void BlendFieldsPlane(const uint8_t* src, int stride, int width, int height, uint8_t* dst)
{
    for (int y = 0; y < height; ++y) {
        const uint8_t* above = src + static_cast<ptrdiff_t>(y > 0 ? y - 1 : y) * stride;
        const uint8_t* line = src + static_cast<ptrdiff_t>(y) * stride;
        const uint8_t* below = src + static_cast<ptrdiff_t>(y + 1 < height ? y + 1 : y) * stride;
        uint8_t* out = dst + static_cast<ptrdiff_t>(y) * stride;
        for (int x = 0; x < width; ++x)
            out[x] = static_cast<uint8_t>((above[x] + 2 * line[x] + below[x] + 2) >> 2);
    }
}

// The crop bands for a picture of another size than the one they were set
// for: each scaled with the picture, even (the chroma planes take half) and
// never more than leaves two pixels between opposite bands.
struct Bands {
    int top, bottom, left, right;
};
// The product is taken in 64 bits, then cleared to even. For example, band 10 set for 480 on a
// 360-high picture gives 3600 / 480 = 7, which becomes 6. BandsFor only calls it with setFor above
// zero.
int ScaleBand(int band, int size, int setFor)
{
    return static_cast<int>(static_cast<int64_t>(band) * size / setFor) & ~1;
}
// When the pair leaves fewer than two pixels, `first` is scaled to its share of the room and
// `second` takes at most the rest. For example, 300 and 200 on size 402 give room 400, so first =
// 300 * 400 / 500 = 240 and second = min(200, 160) = 160.
void FitPair(int& first, int& second, int size)
{
    const int room = std::max(size - 2, 0);
    if (first + second <= room)
        return;
    const int total = first + second;
    first = static_cast<int>(static_cast<int64_t>(first) * room / total) & ~1;
    second = std::min(second, room - first);
}
Bands BandsFor(const OutputStreamState& s, int width, int height)
{
    Bands b{s.top_band, s.bottom_band, s.left_band, s.right_band};
    // The stored bands are kept when the size matches, or when no reference size was recorded.
    // That second check also keeps ScaleBand from dividing by zero.
    if ((width == s.band_width && height == s.band_height) || s.band_width <= 0 || s.band_height <= 0)
        return b;
    b.top = ScaleBand(s.top_band, height, s.band_height);
    b.bottom = ScaleBand(s.bottom_band, height, s.band_height);
    b.left = ScaleBand(s.left_band, width, s.band_width);
    b.right = ScaleBand(s.right_band, width, s.band_width);
    FitPair(b.top, b.bottom, height);
    FitPair(b.left, b.right, width);
    return b;
}

}  // namespace

void PreprocessVideoFrame(VideoPicture& into, SourcePicture& picture)
{
    // These are the chroma shifts: 4:4:4 is not subsampled, 4:2:2 only horizontally, and any other
    // format both ways.
    const int cw = picture.chroma_format == 3 ? 0 : 1;
    const int ch = picture.chroma_format == 2 || picture.chroma_format == 3 ? 0 : 1;
    // -((-x) >> s) rounds the division up. For width 721 and shift 1, -(-721 >> 1) = -(-361) =
    // 361.
    const int chromaWidth = -((-picture.width) >> cw);
    const int chromaHeight = -((-picture.height) >> ch);
    const size_t luma = static_cast<size_t>(picture.width) * picture.height;
    const size_t chroma = static_cast<size_t>(chromaWidth) * chromaHeight;
    // The three planes are packed back to back without row padding. The source is read with each
    // plane's width as its stride, so its rows must be unpadded too.
    into.deinterlaced.resize(luma + 2 * chroma);
    uint8_t* out[3] = {into.deinterlaced.data(), into.deinterlaced.data() + luma,
                       into.deinterlaced.data() + luma + chroma};
    for (int k = 0; k < 3; ++k) {
        BlendFieldsPlane(picture.plane[k], k ? chromaWidth : picture.width, k ? chromaWidth : picture.width,
                         k ? chromaHeight : picture.height, out[k]);
        // Only the caller's copy of the picture is repointed. Its planes now live in
        // `into.deinterlaced`, which must outlive the encoding of this picture.
        picture.plane[k] = out[k];
    }
}

void FillPadBorders(AVFrame* picture, const std::array<int, 3>& colour, int top, int bottom, int left, int right)
{
    for (int k = 0; k < 3; ++k) {
        // The layout is 4:2:0: the chroma planes are half size, rounded up, and the bands are
        // halved. For example, width 720 with left 8 gives chroma width 360 and l = 4.
        const int shift = k ? 1 : 0;
        const int w = (picture->width + shift) >> shift;
        const int h = (picture->height + shift) >> shift;
        const int t = top >> shift, b = bottom >> shift, l = left >> shift, r = right >> shift;
        uint8_t* plane = picture->data[k];
        const int stride = picture->linesize[k];
        const uint8_t value = static_cast<uint8_t>(colour[k]);
        for (int y = 0; y < h; ++y) {
            uint8_t* row = plane + static_cast<ptrdiff_t>(y) * stride;
            // Rows in the top or bottom band are filled across the whole width. The bottom band
            // starts at h - b, and other rows get only their left and right columns.
            if (y < t || y >= h - b) {
                std::memset(row, value, w);
                continue;
            }
            if (l)
                std::memset(row, value, l);
            if (r)
                std::memset(row + w - r, value, r);
        }
    }
}

namespace {

// The source's and the record's geometry for the stream's frame.
PictureGeometry StreamGeometry(const JobRun& run, const AVCodecContext* enc, int W, int H)
{
    const OPT_BLOCK& r = run.record;
    PictureGeometry g;
    g.source_width = W;
    g.source_height = H;
    g.source_aspect = run.job.source->DisplayAspect();
    g.crop_left = r.frame_leftBand;
    g.crop_top = r.frame_topBand;
    g.crop_right = r.frame_rightBand;
    g.crop_bottom = r.frame_bottomBand;
    // The frame is the encoder picture minus the record's pads, the region the picture's shape is
    // fitted into.
    g.frame_width = enc->width - r.frame_padleft - r.frame_padright;
    g.frame_height = enc->height - r.frame_padtop - r.frame_padbottom;
    g.set_aspect = r.frame_aspect_ratio;
    return g;
}

ShapeOutput StreamShapeOutput(const JobRun& run, const AVCodecContext* enc)
{
    return ShapeOutput{run.container->oformat->name, avcodec_get_name(enc->codec_id), run.record.square_pixels};
}

}  // namespace

int SetUpVideoStream(JobRun& run, OutputStreamState& s, int W, int H)
{
    const OPT_BLOCK& r = run.record;
    AVCodecContext* enc = s.encoder->context.get();
    s.source_width = W;
    s.source_height = H;
    s.band_width = W;
    s.band_height = H;
    // A frame that takes the source's size takes another width where the
    // stream cannot say the picture's shape at the source's (a half-width
    // title in MPEG-1): the picture is scaled to show at its shape.
    const ShapeOutput output = StreamShapeOutput(run, enc);
    // The new width goes into both the record and the encoder before the shape is fitted, so
    // FitPictureShape sees the width the stream will really have.
    if (run.source_sized) {
        const int pads = r.frame_padleft + r.frame_padright;
        const int width =
            SourceSizedFrameWidth(StreamGeometry(run, enc, W, H), output, pads, r.frame_padtop + r.frame_padbottom);
        run.record.frame_width = width;
        enc->width = width + pads;
    }
    // The stream says the shape of its frame (the container writes it from
    // the stream); bars that keep the picture's shape are padded like the
    // record's pads.
    const PictureShape shape =
        FitPictureShape(StreamGeometry(run, enc, W, H), OutputShapeRule(output, enc->width, enc->height));
    // The encoder and the stream get the same sample aspect, so the container writes what the
    // encoder was told.
    enc->sample_aspect_ratio = shape.sample_aspect;
    s.stream->sample_aspect_ratio = shape.sample_aspect;
    const bool bars = shape.bar_left || shape.bar_top || shape.bar_right || shape.bar_bottom;
    const int cropW = W - (r.frame_leftBand + r.frame_rightBand);
    const int cropH = H - (r.frame_topBand + r.frame_bottomBand);
    const bool noBands = !r.frame_topBand && !r.frame_bottomBand && !r.frame_leftBand && !r.frame_rightBand &&
                         !r.frame_padtop && !r.frame_padbottom && !r.frame_padleft && !r.frame_padright;
    // Bars take a work picture: the picture is scaled into what they leave.
    if (!bars && enc->width == W && enc->height == H && noBands) {
        // Nothing to do.
    } else if (!bars && enc->width == cropW && enc->height == cropH) {
        // In crop mode the pads stay zero, since only the pad and resample branches below copy
        // them.
        s.video_crop = 1;
        s.top_band = r.frame_topBand;
        s.left_band = r.frame_leftBand;
        s.bottom_band = r.frame_bottomBand;
        s.right_band = r.frame_rightBand;
    } else if (!bars && enc->width == W + r.frame_padleft + r.frame_padright &&
               enc->height == H + r.frame_padtop + r.frame_padbottom) {
        s.video_pad = 1;
    } else {
        s.video_resample = 1;
        s.top_band = r.frame_topBand;
        s.left_band = r.frame_leftBand;
        s.bottom_band = r.frame_bottomBand;
        s.right_band = r.frame_rightBand;
    }
    if (s.video_pad || s.video_resample) {
        // Pads include the bars from the shape fit, so FillPadBorders paints the bars with the pad
        // colour too.
        s.pad_top = r.frame_padtop + shape.bar_top;
        s.pad_bottom = r.frame_padbottom + shape.bar_bottom;
        s.pad_left = r.frame_padleft + shape.bar_left;
        s.pad_right = r.frame_padright + shape.bar_right;
    }
    const int innerW = enc->width - s.pad_left - s.pad_right;
    const int innerH = enc->height - s.pad_top - s.pad_bottom;
    const int srcW = W - s.left_band - s.right_band;
    const int srcH = H - s.top_band - s.bottom_band;
    // Odd top or left offsets are refused because the chroma offsets in PreparePicture and
    // FillPadBorders halve them. A region of zero or less is refused as well.
    if (innerW <= 0 || innerH <= 0 || srcW <= 0 || srcH <= 0 ||
        ((s.pad_top | s.pad_left | s.top_band | s.left_band) & 1))
        return -1;
    s.packet.reset(av_packet_alloc());
    s.encode_copy.reset(av_frame_alloc());
    if (!s.packet || !s.encode_copy)
        return -1;
    // With no source format recorded, PreparePicture's test always builds the scaler for the first
    // picture it gets.
    s.source_format = AV_PIX_FMT_NONE;  // scaler made at the first picture, for its format
    if (s.video_pad || s.video_resample || s.video_crop) {
        // A padded picture is built in YUV 4:2:0 because FillPadBorders only knows that layout.
        // The converter then turns it into the encoder's format at the same size, using point
        // sampling.
        const bool padded = s.video_pad || s.pad_top || s.pad_bottom || s.pad_left || s.pad_right;
        s.work_format = padded ? AV_PIX_FMT_YUV420P : enc->pix_fmt;
        if (padded && enc->pix_fmt != AV_PIX_FMT_YUV420P) {
            s.converter.reset(sws_getContext(enc->width, enc->height, AV_PIX_FMT_YUV420P, enc->width, enc->height,
                                             enc->pix_fmt, SWS_POINT, nullptr, nullptr, nullptr));
            if (!s.converter)
                return -2;
        }
    }
    // Returns 0 on success. It returns -1 for a region that cannot be used or a packet or frame
    // that could not be allocated, and -2 when the converter or the picture buffers cannot be
    // made.
    return EnsurePictureBuffers(s, s.picture) ? 0 : -2;
}

bool EnsurePictureBuffers(const OutputStreamState& s, VideoPicture& into)
{
    const AVCodecContext* enc = s.encoder->context.get();
    // Only missing pieces are made, so a VideoPicture that is reused allocates once. The return
    // value then checks each piece this stream needs.
    if (!into.wrapped)
        into.wrapped.reset(av_frame_alloc());
    if (s.work_format != AV_PIX_FMT_NONE && !into.work)
        into.work = NewPicture(enc->width, enc->height, s.work_format);
    if (s.converter && !into.converted)
        into.converted = NewPicture(enc->width, enc->height, enc->pix_fmt);
    return into.wrapped && (s.work_format == AV_PIX_FMT_NONE || into.work) && (!s.converter || into.converted);
}

// The picture to encode for one source picture, made in `into`; null on failure.
static const AVFrame* PreparePicture(JobRun& run, OutputStreamState& s, const SourcePicture& picture,
                                     VideoPicture& into)
{
    AVCodecContext* enc = s.encoder->context.get();
    if (!EnsurePictureBuffers(s, into)) {
        // NoteFailure keeps only the run's first code, so an earlier failure stays the one
        // reported.
        run.NoteFailure(kOptErrWriteFailed);
        return nullptr;
    }
    const AVPixelFormat format = SourcePixelFormat(picture.chroma_format);
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(format);
    AVFrame* src = into.wrapped.get();
    // The wrapped frame has no buffer reference: it borrows the source planes and owns nothing.
    av_frame_unref(src);
    src->format = format;
    const Bands bands = BandsFor(s, picture.width, picture.height);
    src->width = picture.width - bands.left - bands.right;
    src->height = picture.height - bands.top - bands.bottom;
    for (int k = 0; k < 3; ++k) {
        const int sw = k ? desc->log2_chroma_w : 0, sh = k ? desc->log2_chroma_h : 0;
        // The stride is the full source width, and the crop is an offset into the rows. For 4:2:0
        // with top 8 and left 16 at width 720, chroma starts (8 >> 1) * 360 + 8 bytes in.
        src->linesize[k] = -((-picture.width) >> sw);  // ceil(width / 2^s)
        src->data[k] = const_cast<uint8_t*>(picture.plane[k]) +
                       static_cast<ptrdiff_t>(bands.top >> sh) * src->linesize[k] + (bands.left >> sw);
    }
    src->pts = AV_NOPTS_VALUE;
    // Without a work picture the source is encoded as it stands when format and size match.
    // Otherwise, for example with a 4:2:2 source for a 4:2:0 encoder, a work picture in the
    // encoder's format is made now and kept in `into`.
    if (!into.work) {
        if (format == enc->pix_fmt && src->width == enc->width && src->height == enc->height)
            return src;
        // Only the pixel format differs: converted into the work picture.
        into.work = NewPicture(enc->width, enc->height, enc->pix_fmt);
        if (!into.work)
            return nullptr;
    }
    AVFrame* work = into.work.get();
    // If the encoder still holds a reference to the work picture from the last frame, this gives
    // the work picture a fresh buffer instead of overwriting the one being encoded.
    if (av_frame_make_writable(work) < 0)
        return nullptr;
    const int innerW = enc->width - s.pad_left - s.pad_right;
    const int innerH = enc->height - s.pad_top - s.pad_bottom;
    // The scaler is rebuilt whenever the source's format or size changes. The recorded values are
    // updated with it, so the next picture of the same kind reuses it.
    if (!s.scaler || s.source_format != format || s.source_width != picture.width ||
        s.source_height != picture.height) {
        s.scaler.reset(sws_getContext(src->width, src->height, format, innerW, innerH,
                                      static_cast<AVPixelFormat>(work->format), SWS_BICUBIC, nullptr, nullptr,
                                      nullptr));
        s.source_format = format;
        s.source_width = picture.width;
        s.source_height = picture.height;
        if (!s.scaler)
            return nullptr;
    }
    uint8_t* dst[4] = {nullptr, nullptr, nullptr, nullptr};
    const AVPixFmtDescriptor* wd = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(work->format));
    // Each plane's destination is moved past the top and left pads. The loop stops at the first
    // plane the format does not have.
    for (int k = 0; k < 3 && work->data[k]; ++k) {
        const int sw = k ? wd->log2_chroma_w : 0, sh = k ? wd->log2_chroma_h : 0;
        dst[k] = work->data[k] + static_cast<ptrdiff_t>(s.pad_top >> sh) * work->linesize[k] + (s.pad_left >> sw);
    }
    // sws_scale returns the height of the output slice, so zero or a negative value is taken as
    // failure.
    if (sws_scale(s.scaler.get(), src->data, src->linesize, 0, src->height, dst, work->linesize) <= 0)
        return nullptr;
    if (s.pad_top || s.pad_bottom || s.pad_left || s.pad_right)
        FillPadBorders(work, run.record.padcolor, s.pad_top, s.pad_bottom, s.pad_left, s.pad_right);
    if (!s.converter)
        return work;
    AVFrame* out = into.converted.get();
    if (av_frame_make_writable(out) < 0 ||
        sws_scale(s.converter.get(), work->data, work->linesize, 0, work->height, out->data, out->linesize) <= 0)
        return nullptr;
    return out;
}

// The frame-rate rule: how many times the source frame is sent to keep the
// output's clock with the source's (0: dropped, more than 1: repeated), and
// the time stamp of the first. It keeps its own count of what it sent, so
// that it may run ahead of the encoder.
static void PlanVideoFrame(JobRun& run, OutputStreamState& s, VideoPicture& into)
{
    OPT_BLOCK& r = run.record;
    const double tb = av_q2d(s.encoder->context->time_base);
    int64_t n = 1;
    if (r.video_sync_method) {
        // This is the distance in encoder ticks between the source clock and what was sent. With a
        // 25 fps source, time base 1/30, frame 10 gives 0.4 / (1/30) = 12. If planned_sync is 10,
        // vdelta is 2, so the frame is sent twice. Values between -1.1 and 1.1 send it once.
        const double vdelta = run.SyncTimeSeconds(s.source_frame) / tb - static_cast<double>(s.planned_sync);
        if (vdelta < -1.1) {
            n = 0;
            ++r.nb_frames_drop;
        } else if (vdelta > 1.1) {
            n = std::llround(vdelta);
            if (n > 1)
                r.nb_frames_dup += static_cast<int>(n);
        }
    } else {
        // Without a sync method, each frame is sent once, stamped with its source time in encoder
        // ticks.
        s.planned_sync = std::llround(run.SyncTimeSeconds(s.source_frame) / tb);
    }
    // The count is capped by the frame limit. Once planned_frames reaches it, n is zero or less
    // and the frame is dropped; a duplicate counted above stays counted.
    n = std::min<int64_t>(n, r.max_frames[0] - s.planned_frames);
    into.copies = std::max<int64_t>(n, 0);
    into.first_pts = s.planned_sync;
    // Advancing by the copies sent makes the next frame's delta measure against what was really
    // planned.
    s.planned_sync += into.copies;
    s.planned_frames += into.copies;
}

void PrepareVideoFrame(JobRun& run, OutputStreamState& s, const SourcePicture& picture, VideoPicture& into)
{
    into.final = nullptr;
    PlanVideoFrame(run, s, into);
    if (into.copies == 0)
        return;
    // The picture is copied so that deinterlacing can repoint its planes without changing the
    // caller's picture.
    SourcePicture prepared = picture;
    if (run.record.do_deinterlace)
        PreprocessVideoFrame(into, prepared);
    into.final = PreparePicture(run, s, prepared, into);
    if (!into.final) {
        // A picture that cannot be made ends the run: a file missing frames
        // never passes for a whole conversion.
        run.NoteFailure(kOptErrParameters);
        // The plan is undone because a picture that was never made sends no copies.
        s.planned_sync -= into.copies;
        s.planned_frames -= into.copies;
    }
}

void EncodeVideoFrame(JobRun& run, OutputStreamState& s, const VideoPicture& prepared)
{
    OPT_BLOCK& r = run.record;
    const AVCodecContext* enc = s.encoder->context.get();
    const AVFrame* final = prepared.final;
    int frameSize = 0;
    // Copies get consecutive time stamps from the planned first one. The counter ends one past the
    // last, which WriteVideoStats uses as the stream's time.
    s.sync_counter = prepared.first_pts;
    // A failure noted by any thread stops the remaining copies.
    for (int64_t i = 0; final && i < prepared.copies && !run.failure; ++i) {
        // A shallow copy: the encoder copies a picture it does not own.
        AVFrame* copy = s.encode_copy.get();
        av_frame_unref(copy);
        // The work and converted pictures hold reference-counted buffers and are shared by
        // reference. A wrapped source has none, so only its pointers are copied.
        if (final->buf[0]) {
            if (av_frame_ref(copy, final) < 0)
                break;
        } else {
            copy->format = final->format;
            copy->width = final->width;
            copy->height = final->height;
            for (int k = 0; k < 4; ++k) {
                copy->data[k] = final->data[k];
                copy->linesize[k] = final->linesize[k];
            }
        }
        copy->sample_aspect_ratio = enc->sample_aspect_ratio;
        copy->quality = static_cast<int>(s.encoder->quality);
        copy->pict_type = AV_PICTURE_TYPE_NONE;
        if (r.top_field_first >= 0)
            copy->top_field_first = r.top_field_first;
        copy->pts = s.sync_counter;
        int bytes = 0;
        if (EncodeAndWrite(run, s, copy, &bytes) < 0)
            run.NoteFailure(kOptErrWriteFailed);
        // This frame's reference is released right after encoding, so the copy keeps nothing
        // between pictures.
        av_frame_unref(copy);
        frameSize += bytes;
        ++s.sync_counter;
        ++s.frame_number;
    }
    r.video_size += frameSize;
    // Statistics are written only for calls that wrote bytes; a call whose packets are still
    // inside the encoder writes none.
    if (r.do_vstats && frameSize)
        WriteVideoStats(run, s, frameSize);
}

void WriteVideoStats(JobRun& run, OutputStreamState& s, int frameSize)
{
    VideoStatsFile& v = VstatsContext();
    // The name comes from the local time's hour, minute and second, and the file is opened in the
    // working directory.
    if (!v.file && !v.tried) {
        v.tried = true;
        time_t now = time(nullptr);
        struct tm tmv {};
        localtime_r(&now, &tmv);
        char name[40];
        std::snprintf(name, sizeof name, "vstats_%02d%02d%02d.log", tmv.tm_hour, tmv.tm_min, tmv.tm_sec);
        v.file = std::fopen(name, "w");
    }
    if (!v.file || s.encoder->type != AVMEDIA_TYPE_VIDEO)
        return;
    AVCodecContext* enc = s.encoder->context.get();
    const int quality = s.last_quality;
    const char pictType = av_get_picture_type_char(static_cast<AVPictureType>(s.last_pict_type));
    const int64_t error0 = s.last_error;
    // The quality is a lambda, and dividing by FF_QP2LAMBDA shows it as a quantiser.
    std::fprintf(v.file, "frame= %5d q= %2.1f ", static_cast<int>(s.frame_number),
                 quality / static_cast<double>(FF_QP2LAMBDA));
    if (enc->flags & AV_CODEC_FLAG_PSNR)
        std::fprintf(v.file, "PSNR= %6.2f ",
                     PsnrDb(error0 / (enc->width * static_cast<double>(enc->height) * 255.0 * 255.0)));
    std::fprintf(v.file, "f_size= %6d ", frameSize);
    double t = static_cast<double>(s.sync_counter) * av_q2d(enc->time_base);
    if (t < 0.01)
        t = 0.01;
    std::fprintf(v.file, "s_size= %8.0fkB time= %0.3f br= %7.1fkbits/s avg_br= %7.1fkbits/s ",
                 run.record.video_size / 1024.0, t, frameSize * 8 / av_q2d(enc->time_base) / 1000.0,
                 run.record.video_size * 8 / t / 1000.0);
    std::fprintf(v.file, "type= %c\n", pictType);
    std::fflush(v.file);
}

double PsnrDb(double x)
{
    // A zero error means an exact picture, which is reported as infinite PSNR rather than taking
    // the log of zero.
    if (x == 0)
        return INFINITY;
    return -10.0 * std::log10(x);
}
