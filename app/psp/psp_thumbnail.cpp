// Thumbnails through FFmpeg and QImage (see psp_thumbnail.h).
#include "app/psp/psp_thumbnail.h"

#include <QBuffer>
#include <QByteArray>

#include <climits>
#include <fstream>

#include "app/psp/psp_files.h"
#include "app/psp/psp_names.h"
#include "mpegenc/common/ffmpeg_holders.h"
#include "mpegenc/common/ffmpeg_run_holders.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

namespace {

// Larger pictures than this are not asked of a thumbnail.
constexpr int kThumbnailSizeLimit = 4096;
// JPEG quality of the thumbnails written: small detailed pictures of 160 x 120
// keep their text and edges at 90 (Qt's default of 75 smears them).
constexpr int kThumbnailJpegQuality = 90;
// A ".thm" file larger than this is no thumbnail; it is not read.
constexpr std::streamsize kThumbnailFileLimit = 8 << 20;

std::string AvErrorText(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

std::string OpenInput(const std::string& path, AVInputContextPtr& input)
{
    AVFormatContext* raw = nullptr;
    const int ret = avformat_open_input(&raw, path.c_str(), nullptr, nullptr);
    if (ret < 0)
        return "cannot open the video: " + AvErrorText(ret);
    input.reset(raw);
    // Demuxers that leave presentation times out still give pictures in order.
    input->flags |= AVFMT_FLAG_GENPTS;
    const int info = avformat_find_stream_info(input.get(), nullptr);
    if (info < 0)
        return "cannot read the video's streams: " + AvErrorText(info);
    return {};
}

uint32_t PlayingSeconds(const AVFormatContext* input)
{
    if (input->duration == AV_NOPTS_VALUE || input->duration <= 0)
        return 0;
    const int64_t seconds = input->duration / AV_TIME_BASE;
    return seconds > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(seconds);
}

// The first video stream that is not a stored cover picture, else the first
// video stream; -1 when there is none.
int FirstVideoStream(const AVFormatContext* input)
{
    int cover = -1;
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        const AVStream* stream = input->streams[i];
        if (stream->codecpar->codec_type != AVMEDIA_TYPE_VIDEO)
            continue;
        if (!(stream->disposition & AV_DISPOSITION_ATTACHED_PIC))
            return static_cast<int>(i);
        if (cover < 0)
            cover = static_cast<int>(i);
    }
    return cover;
}

std::string OpenDecoder(const AVStream* stream, AVCodecContextPtr& decoder)
{
    const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
    if (!codec)
        return std::string("no decoder for ") + avcodec_get_name(stream->codecpar->codec_id) + " video";
    decoder.reset(avcodec_alloc_context3(codec));
    if (!decoder)
        return "out of memory";
    int ret = avcodec_parameters_to_context(decoder.get(), stream->codecpar);
    if (ret < 0)
        return "cannot set up the video decoder: " + AvErrorText(ret);
    // One picture is wanted: no frame threads that hold pictures back.
    decoder->thread_count = 1;
    decoder->pkt_timebase = stream->time_base;
    ret = avcodec_open2(decoder.get(), codec, nullptr);
    if (ret < 0)
        return "cannot open the video decoder: " + AvErrorText(ret);
    return {};
}

// Hands one packet (null: the end of the stream) to the decoder and takes a
// picture when one is ready. True with a picture in `frame`.
bool DecodeStep(AVCodecContext* decoder, const AVPacket* packet, AVFrame* frame, int* lastError)
{
    const int sent = avcodec_send_packet(decoder, packet);
    if (sent < 0 && sent != AVERROR(EAGAIN) && sent != AVERROR_EOF)
        *lastError = sent;  // a damaged packet: later ones may still decode
    const int got = avcodec_receive_frame(decoder, frame);
    if (got == 0)
        return true;
    if (got != AVERROR(EAGAIN) && got != AVERROR_EOF)
        *lastError = got;
    return false;
}

// Reads packets until the decoder gives its first picture: a decoder that
// reorders pictures gives none for the first packets, and damaged packets
// are passed over. Bounded by kThumbnailPacketLimit packets read.
std::string FirstPicture(AVFormatContext* input, AVCodecContext* decoder, int stream, AVFrame* frame)
{
    AVPacketPtr packet(av_packet_alloc());
    if (!packet)
        return "out of memory";
    int lastError = 0;
    bool ended = false;
    for (int read = 0; read < kThumbnailPacketLimit; ++read) {
        const int ret = av_read_frame(input, packet.get());
        if (ret < 0) {
            ended = true;
            break;
        }
        const bool ours = packet->stream_index == stream;
        const bool got = ours && DecodeStep(decoder, packet.get(), frame, &lastError);
        av_packet_unref(packet.get());
        if (got)
            return {};
    }
    // What the decoder still holds comes out at the end of the stream.
    if (DecodeStep(decoder, nullptr, frame, &lastError))
        return {};
    if (lastError < 0)
        return "no picture could be decoded: " + AvErrorText(lastError);
    if (!ended)
        return "no picture in the first " + std::to_string(kThumbnailPacketLimit) + " packets";
    return "the video holds no picture";
}

// Colours as the stream says: its matrix, and full range where marked.
void SetSourceColours(SwsContext* scaler, const AVFrame* frame)
{
    int* inverse = nullptr;
    int* table = nullptr;
    int sourceRange = 0, targetRange = 0, brightness = 0, contrast = 0, saturation = 0;
    if (sws_getColorspaceDetails(scaler, &inverse, &sourceRange, &table, &targetRange, &brightness, &contrast,
                                 &saturation) < 0)
        return;  // an RGB source: no matrix to choose
    const int space = frame->colorspace == AVCOL_SPC_UNSPECIFIED || frame->colorspace == AVCOL_SPC_RGB
                          ? SWS_CS_DEFAULT
                          : frame->colorspace;
    sourceRange = sourceRange || frame->color_range == AVCOL_RANGE_JPEG;
    sws_setColorspaceDetails(scaler, sws_getCoefficients(space), sourceRange, table, targetRange, brightness, contrast,
                             saturation);
}

std::string ScaleToRgb(const AVFrame* frame, int width, int height, QImage* picture)
{
    const AVPixelFormat format = static_cast<AVPixelFormat>(frame->format);
    if (frame->width <= 0 || frame->height <= 0 || format == AV_PIX_FMT_NONE)
        return "the decoded picture has no size";
    if (!sws_isSupportedInput(format)) {
        const char* name = av_get_pix_fmt_name(format);
        return std::string("pictures in ") + (name ? name : "this format") + " cannot be converted";
    }
    SwsContextPtr scaler(sws_getContext(frame->width, frame->height, format, width, height, AV_PIX_FMT_RGB24,
                                        SWS_BICUBIC, nullptr, nullptr, nullptr));
    if (!scaler)
        return "cannot resize the picture";
    SetSourceColours(scaler.get(), frame);
    QImage rgb(width, height, QImage::Format_RGB888);
    if (rgb.isNull())
        return "out of memory";
    uint8_t* target[4] = {rgb.bits(), nullptr, nullptr, nullptr};
    const int targetStride[4] = {static_cast<int>(rgb.bytesPerLine()), 0, 0, 0};
    if (sws_scale(scaler.get(), frame->data, frame->linesize, 0, frame->height, target, targetStride) != height)
        return "cannot resize the picture";
    *picture = std::move(rgb);
    return {};
}

}  // namespace

ThumbnailResult DecodeThumbnailBitmap(const std::string& videoPath, int width, int height)
{
    ThumbnailResult result;
    if (width <= 0 || height <= 0 || width > kThumbnailSizeLimit || height > kThumbnailSizeLimit) {
        result.error = "no thumbnail of " + std::to_string(width) + " x " + std::to_string(height);
        return result;
    }
    AVInputContextPtr input;
    result.error = OpenInput(videoPath, input);
    if (!result.error.empty())
        return result;
    result.seconds = PlayingSeconds(input.get());
    const int stream = FirstVideoStream(input.get());
    if (stream < 0) {
        result.error = "the file holds no video";
        return result;
    }
    AVCodecContextPtr decoder;
    result.error = OpenDecoder(input->streams[stream], decoder);
    if (!result.error.empty())
        return result;
    AVFramePtr frame(av_frame_alloc());
    if (!frame) {
        result.error = "out of memory";
        return result;
    }
    result.error = FirstPicture(input.get(), decoder.get(), stream, frame.get());
    if (result.error.empty())
        result.error = ScaleToRgb(frame.get(), width, height, &result.picture);
    return result;
}

std::string WriteThumbnailFile(const std::string& videoPath, const std::string& thumbnailPath, int width, int height)
{
    const ThumbnailResult thumbnail = DecodeThumbnailBitmap(videoPath, width, height);
    if (thumbnail.picture.isNull())
        return thumbnail.error;
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    if (!thumbnail.picture.save(&buffer, "JPG", kThumbnailJpegQuality))
        return "cannot make a JPEG picture";
    const std::string target = thumbnailPath.empty() ? ThumbnailPathOf(videoPath) : thumbnailPath;
    const std::size_t slash = target.rfind('/');
    PlayerCopyFile file(slash == std::string::npos ? "." : (slash == 0 ? "/" : target.substr(0, slash)));
    if (!file.Open() || !file.Write(jpeg.constData(), static_cast<std::size_t>(jpeg.size())) ||
        !file.CommitReplacing(target))
        return file.Error();
    return {};
}

QImage LoadThumbnailFile(const std::string& videoPath, int width, int height)
{
    const std::string path = FindThumbnailOf(videoPath);
    if (path.empty() || width <= 0 || height <= 0)
        return {};
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    const std::streamsize size = in ? static_cast<std::streamsize>(in.tellg()) : -1;
    if (size <= 0 || size > kThumbnailFileLimit)
        return {};
    QByteArray bytes(static_cast<qsizetype>(size), '\0');
    in.seekg(0);
    if (!in.read(bytes.data(), size))
        return {};
    QImage picture;
    if (!picture.loadFromData(bytes, "JPG"))
        return {};
    return picture.scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}
