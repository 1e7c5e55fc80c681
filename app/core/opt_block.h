// The transcoding options record: every encoder and container option of one
// job, its output and source paths, the applied profile's name, the named
// expert options and the error state of the last option setter.
//
// Everything the record holds is owned by value: texts are std::string (an
// empty text means "not set"), the matrices are optional arrays, the codec
// options an owned AVDictionary. Records are copied only through CopyOptBlock
// and DuplicateOptBlockData, which never share a part between two records.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/core/codec_log_sink.h"
#include "mpegenc/common/ffmpeg_holders.h"

constexpr int kMaxOutputFiles = 20;
constexpr int kExpertOptionGrowStep = 20;
constexpr int kOptTextLimit = 1023;  // characters of a message, terminator excluded
constexpr float kAudioQscaleUnset = -99999.0f;
constexpr int kQuantBiasDefault = 999999;

// Failure codes of the transcoding driver (error_code).
enum OptErrorCode : int {
    kOptErrNone = 0,
    kOptErrNoOutputFile = 1,
    kOptErrNoFormat = 2,
    kOptErrNewStream = 3,
    kOptErrRcOverride = 4,
    kOptErrNoStreams = 5,
    kOptErrNeedNumber = 6,
    kOptErrOpenFile = 7,
    kOptErrParameters = 8,
    kOptErrPassLog = 14,
    kOptErrPassLogMemory = 15,
    kOptErrNoEncoder = 16,
    kOptErrOpenEncoder = 17,
    kOptErrWriteHeader = 22,
    kOptErrResampler = 33,
};

// One named expert option; an empty value marks a flag option ("scan_offset").
struct ExpertOption {
    std::string name;
    std::string value;
    bool operator==(const ExpertOption&) const = default;
};

// The expert option list: entries in order of setting, names unique and
// compared case-sensitively. The capacity grows by the grow step when full.
struct ExpertOptionList {
    int grow_step = kExpertOptionGrowStep;
    int capacity = 0;
    std::vector<ExpertOption> items;  // count = items.size()

    int count() const { return static_cast<int>(items.size()); }
};

// The output containers of a run. They belong to the run of this record only:
// copying a record copies none of them (the copy starts with none and an
// assignment keeps the target's own).
class OutputContainers {
public:
    OutputContainers() = default;
    OutputContainers(const OutputContainers&) {}
    OutputContainers& operator=(const OutputContainers&) { return *this; }
    OutputContainers(OutputContainers&&) noexcept = default;
    OutputContainers& operator=(OutputContainers&&) noexcept = default;

    std::array<AVOutputContextPtr, kMaxOutputFiles> files;
};

// A run's scratch buffer: never copied from another record.
struct RunBuffer {
    RunBuffer() = default;
    RunBuffer(const RunBuffer&) {}
    RunBuffer& operator=(const RunBuffer&) { return *this; }
    RunBuffer(RunBuffer&&) noexcept = default;
    RunBuffer& operator=(RunBuffer&&) noexcept = default;

    std::vector<uint8_t> bytes;
};

using QuantMatrix = std::array<uint16_t, 64>;

// The options record of a job. Its name drops the leading underscore of the
// name the record is known by (_OPT_BLOCK): C++ reserves names that begin with
// an underscore and a capital letter.
struct OPT_BLOCK {
    OPT_BLOCK() = default;
    OPT_BLOCK(OPT_BLOCK&&) noexcept = default;
    OPT_BLOCK& operator=(OPT_BLOCK&&) noexcept = default;

    OutputContainers output_files;                 // containers of the current run
    int nb_output_files = 0;                       // entries used in output_files
    const AVOutputFormat* file_oformat = nullptr;  // null: guess from output_file
    int frame_width = 0, frame_height = 0;         // output size before padding
    float frame_aspect_ratio = 0;                  // display aspect; 0 = not set
    std::string frame_pix_fmt;                     // encoder pixel format by name; empty = encoder's first
    int frame_padtop = 0, frame_padbottom = 0, frame_padleft = 0, frame_padright = 0;
    std::array<int, 3> padcolor{};  // Y, Cb, Cr; recomputed at each run
    uint32_t pad_color_rgb = 0;     // red bits 0-7, green 8-15, blue 16-23
    int frame_topBand = 0, frame_bottomBand = 0, frame_leftBand = 0, frame_rightBand = 0;
    std::array<int, 4> max_frames{INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX};
    int frame_rate = 25, frame_rate_base = 1;
    int video_bit_rate = 200000;
    int video_bit_rate_tolerance = 4000000;
    float video_qscale = 0;
    int video_qmin = 2, video_qmax = 31;
    int video_lmin = 2 * 118, video_lmax = 31 * 118;
    int video_mb_lmin = 2 * 118, video_mb_lmax = 31 * 118;
    int video_qdiff = 3;
    float video_qblur = 0.5f, video_qsquish = 0, video_qcomp = 0.5f;
    std::optional<QuantMatrix> intra_matrix;  // built from intra_matrix_text at each run
    std::string intra_matrix_text;            // 64 comma-separated values
    std::optional<QuantMatrix> inter_matrix;
    std::string inter_matrix_text;
    std::string video_rc_override_string;  // "start,end,q" groups separated by "/"
    std::string video_rc_eq = "tex^qComp";
    int video_rc_buffer_size = 0;
    float video_rc_buffer_aggressivity = 1.0f;
    int video_rc_max_rate = 0, video_rc_min_rate = 0;
    float video_rc_initial_cplx = 0;
    float video_b_qfactor = 1.25f, video_b_qoffset = 1.25f;
    float video_i_qfactor = -0.8f, video_i_qoffset = 0;
    int video_intra_quant_bias = kQuantBiasDefault, video_inter_quant_bias = kQuantBiasDefault;
    int me_method = 5;
    int video_disable = 0;
    int video_codec_id = 0;  // AVCodecID; 0 = the container's default
    int video_codec_tag = 0;
    int same_quality = 0;
    int b_frames = 0, b_strategy = 0;
    int pre_me = 0;
    int do_deinterlace = 0;
    int workaround_bugs = 1;
    int packet_size = 0;
    int error_rate = 0;
    int strict = 0;
    int top_field_first = -1;
    int sc_threshold = 0, me_threshold = 0, mb_threshold = 0;
    int intra_dc_precision = 8;
    int me_penalty_compensation = 256;
    int frame_skip_threshold = 0, frame_skip_factor = 0, frame_skip_exp = 0;
    int loop_output = -1;
    int genpts = 0;
    int gop_size = 12;
    int intra_only = 0;
    int audio_sample_rate = 44100;
    int audio_bit_rate = 64000;
    float audio_qscale = kAudioQscaleUnset;
    int audio_disable = 0;
    int audio_channels = 2;
    int audio_codec_id = 0;
    int audio_codec_tag = 0;
    std::string audio_language;  // first 3 characters used
    int mux_rate = 0, mux_packet_size = 0;
    float mux_preload = 0.5f, mux_max_delay = 0.7f;
    int64_t recording_time = 0;  // microseconds
    int64_t start_time = 0;      // microseconds
    int64_t rec_timestamp = 0;   // seconds since 1970
    int file_overwrite = 0;
    std::string str_title, str_author, str_copyright, str_comment;
    int do_psnr = 0;
    int do_vstats = 0;
    int do_pass = 0;
    std::string pass_logfilename;  // empty = "ffmpeg2pass"
    int audio_stream_copy = 0, video_stream_copy = 0;
    int video_sync_method = 1;
    int audio_sync_method = 2;
    int video_global_header = 0;
    int audio_volume = 256;
    int using_vhook = 0;
    int thread_count = 1;
    int me_range = 0;
    int64_t video_size = 0, audio_size = 0, extra_size = 0;
    int nb_frames_dup = 0, nb_frames_drop = 0;
    int limit_filesize = 0;
    std::vector<std::string> opt_names;  // codec option names in order of setting
    ExpertOptionList expert_options;
    OwnedDictionary avctx_opts;  // codec options by their current name
    int bit_buffer_size = 262144;
    RunBuffer bit_buffer;
    int error_flag = 0;
    std::string error_text;  // at most kOptTextLimit characters
    std::string profile_name;
    std::string output_file;
    std::string source_file;
    int error_code = 0;
    int psp_thumbnail = 0;
    // The output is for players that ignore the aspect field: the picture is
    // fitted inside the frame with bars, in square samples.
    bool square_pixels = false;

    int opt_name_count() const { return static_cast<int>(opt_names.size()); }

private:
    // Plain copies only through CopyOptBlock and DuplicateOptBlockData.
    OPT_BLOCK(const OPT_BLOCK&) = default;
    OPT_BLOCK& operator=(const OPT_BLOCK&) = default;
    friend void CopyOptBlock(OPT_BLOCK& destination, const OPT_BLOCK& source);
    friend void DuplicateOptBlockData(OPT_BLOCK& destination, const OPT_BLOCK& source);
};

// ---- Life cycle ----
void InitOptBlock(OPT_BLOCK& record);
void FreeOptBlock(OPT_BLOCK& record);
// Frees what a record owns (texts, matrices, codec options, expert options)
// and leaves every other field alone, so that DuplicateOptBlockData can refill
// it; unlike FreeOptBlock it closes no output.
void ReleaseOptBlockData(OPT_BLOCK& record);
void ClearExpertOptions(ExpertOptionList& list);
// Everything of source except output_file and source_file.
void CopyOptBlock(OPT_BLOCK& destination, const OPT_BLOCK& source);
// Everything of source including output_file and source_file.
void DuplicateOptBlockData(OPT_BLOCK& destination, const OPT_BLOCK& source);
// Closes the containers of a run; nb_output_files back to 0.
void CloseOptBlockOutputs(OPT_BLOCK& record);

// ---- Option setters: a failure sets error_flag and error_text ----
void ClearOptError(OPT_BLOCK& record);
void SetVideoCodec(OPT_BLOCK& record, const char* name);
void SetAudioCodec(OPT_BLOCK& record, const char* name);
void SetOutputFormat(OPT_BLOCK& record, const char* name);
void SetFrameSize(OPT_BLOCK& record, const char* text);
void SetFrameRate(OPT_BLOCK& record, const char* text);
void SetGopSize(OPT_BLOCK& record, const char* text);
void SetTarget(OPT_BLOCK& record, const char* text);
void SetStartTime(OPT_BLOCK& record, const char* text);
void SetRecordingTime(OPT_BLOCK& record, const char* text);
void SetRecTimestamp(OPT_BLOCK& record, const char* text);
void SetAspectRatio(OPT_BLOCK& record, const char* text);
// A decimal sample rate that the run's audio encoder takes (its listed rates
// when it lists any, else 1 to 768000 Hz).
void SetAudioSampleRate(OPT_BLOCK& record, const char* text);
// Whether the run's audio encoder (the record's codec, else the container's)
// takes a sample rate, and keeps a channel count rather than making another
// of it; false with the reason to show.
bool AudioSampleRateTaken(const OPT_BLOCK& record, int rate, std::string* why);
bool AudioChannelsKept(const OPT_BLOCK& record, int channels, std::string* why);
// 64 comma-separated values of 1 to 255 into matrix; on failure matrix is unchanged.
bool ParseMatrix(OPT_BLOCK& record, QuantMatrix& matrix, const char* text);
// Four integers separated by ";" into out[0..3]; false (nothing written) when
// the text has fewer than three ";".
bool ParsePadCrop(const char* text, int out[4]);
// The wizard's pad and crop texts (left;top;right;bottom), checked: every band
// not negative and even. Pads are added around the output picture, which the
// run's video encoder must still code (MPEG-1 up to 4095, MPEG-4 up to 8191,
// MPEG-2 up to 16383 a side); crop bands cut the source, whose size only the
// run knows, so here they only stay below the largest MPEG-2 picture. False
// leaves the fields unchanged.
bool SetPadBands(OPT_BLOCK& record, const char* text);
bool SetCropBands(OPT_BLOCK& record, const char* text);
// Whether the record's crop bands leave some of a source picture of that size.
bool CropLeavesSource(const OPT_BLOCK& record, int sourceWidth, int sourceHeight);
// Whether the record's pad and crop bands pass the checks above (the driver
// checks again before a run, since the size or codec may change after the
// bands were set).
bool PadCropBandsValid(const OPT_BLOCK& record);

// ---- Expert options ----
void SetExpertOption(OPT_BLOCK& record, const char* name, const char* value);
int GetExpertOption(const OPT_BLOCK& record, const char* name, std::string& value);
int HasExpertOption(const OPT_BLOCK& record, const char* name);
int RemoveExpertOption(OPT_BLOCK& record, const char* name);
void RemoveExpertOptionAt(ExpertOptionList& list, int index);

// ---- Codec options by name ----
// Sets one codec option by name (older names go through the rename table).
// Returns 0, or -1 when no encoder option of that name accepts the value.
int ApplyCodecOption(OPT_BLOCK& record, const char* name, const char* value);
// Empties avctx_opts and opt_names and applies every expert option again in list
// order, so that removed expert options do not stay in force.
void ApplyExpertOptions(OPT_BLOCK& record);
// The codec options meant for one encoder, for avcodec_open2. An option that
// belongs to the encoder's media type but that this encoder does not know is
// reported to the log.
AVDictionaryPtr CollectEncoderOptions(const OPT_BLOCK& record, const AVCodec* encoder, const CodecLogSink& log);
// Reports every option avcodec_open2 left unused in its dictionary.
void ReportUnusedEncoderOptions(const AVDictionary* left, const AVCodec* encoder, const CodecLogSink& log);
