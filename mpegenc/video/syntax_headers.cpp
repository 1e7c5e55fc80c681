// Headers of the video syntax: sequence header and the MPEG-2 sequence and
// display extensions, group of pictures, picture header and picture coding
// extension, the SVCD scan-information user data, sequence end.
#include <cmath>

#include "mpegenc/video/encoder_state.h"

namespace {

constexpr uint32_t kSequenceHeaderCode = 0x1B3;
constexpr uint32_t kExtensionStartCode = 0x1B5;
constexpr uint32_t kUserDataStartCode = 0x1B2;
constexpr uint32_t kGroupStartCode = 0x1B8;
constexpr uint32_t kPictureStartCode = 0x100;
constexpr uint32_t kSequenceEndCode = 0x1B7;

inline void StartCode(uint32_t code)
{
    BitWriterAlign(EncBits());
    BitWriterPut(EncBits(), code, 32);
}
inline void Put(uint32_t value, int n) { BitWriterPut(EncBits(), value, n); }

// bit_rate in units of 400 bit/s, rounded up.
uint32_t BitRateUnits() { return uint32_t(std::ceil(MpegEncConfig().BitRate * 0.0025)); }

void PutMatrix(const uint8_t* matrix)
{
    for (int i = 0; i < 64; i++)
        Put(matrix[kZigZag[i]], 8);
}

}  // namespace

void EncWriteSequenceHeader()
{
    const MpegEncSettings& s = MpegEncConfig();
    const MpegEncState& st = EncState();
    StartCode(kSequenceHeaderCode);
    Put(uint32_t(s.Width), 12);                          // horizontal_size_value
    Put(uint32_t(s.Height), 12);                         // vertical_size_value
    Put(uint32_t(s.AspectRatioCode), 4);                 // aspect_ratio_information
    Put(uint32_t(s.Pulldown ? 4 : s.FrameRateCode), 4);  // frame_rate_code (29.97 shown under pulldown)
    Put(BitRateUnits() & 0x3FFFF, 18);                   // bit_rate_value
    Put(1, 1);                                           // marker_bit
    Put(uint32_t(s.VbvBufferSize) & 0x3FF, 10);          // vbv_buffer_size_value
    Put(uint32_t(s.ConstrainedParameters), 1);           // constrained_parameters_flag
    Put(uint32_t(st.loadIntraMatrix), 1);                // load_intra_quantiser_matrix
    if (st.loadIntraMatrix)
        PutMatrix(st.intraMatrix);
    Put(uint32_t(st.loadNonIntraMatrix), 1);  // load_non_intra_quantiser_matrix
    if (st.loadNonIntraMatrix)
        PutMatrix(st.nonIntraMatrix);
}

void EncWriteSequenceExtension()
{
    const MpegEncSettings& s = MpegEncConfig();
    StartCode(kExtensionStartCode);
    Put(1, 4);                                // extension_start_code_identifier: sequence
    Put(0x48, 8);                             // profile_and_level_indication: Main@Main
    Put(uint32_t(s.ProgressiveSequence), 1);  // progressive_sequence
    Put(1, 2);                                // chroma_format 4:2:0
    Put(uint32_t(s.Width >> 12), 2);          // horizontal_size_extension
    Put(uint32_t(s.Height >> 12), 2);         // vertical_size_extension
    Put((BitRateUnits() >> 18) & 0xFFF, 12);  // bit_rate_extension
    Put(1, 1);                                // marker_bit
    Put(uint32_t(s.VbvBufferSize >> 10), 8);  // vbv_buffer_size_extension
    Put(0, 1);                                // low_delay
    Put(0, 2);                                // frame_rate_extension_n
    Put(0, 5);                                // frame_rate_extension_d
}

void EncWriteSequenceDisplayExtension()
{
    const MpegEncSettings& s = MpegEncConfig();
    StartCode(kExtensionStartCode);
    Put(2, 4);                                    // extension_start_code_identifier: display
    Put(uint32_t(s.VideoFormat), 3);              // video_format
    Put(1, 1);                                    // colour_description
    Put(uint32_t(s.ColourPrimaries), 8);          // colour_primaries
    Put(uint32_t(s.TransferCharacteristics), 8);  // transfer_characteristics
    Put(uint32_t(s.MatrixCoefficients), 8);       // matrix_coefficients
    Put(uint32_t(s.Width), 14);                   // display_horizontal_size
    Put(1, 1);                                    // marker_bit
    Put(uint32_t(s.Height), 14);                  // display_vertical_size
}

uint32_t EncTimeCode(int f)
{
    const int p = int(MpegEncConfig().FrameRate + 0.5);
    const int pictures = f % p;
    const int seconds = f / p;
    return uint32_t(((seconds / 3600) % 24) << 19 | ((seconds / 60) % 60) << 13 | 1 << 12 | (seconds % 60) << 6 |
                    pictures);
}

void EncWriteGopHeader(int f0, int closed)
{
    StartCode(kGroupStartCode);
    Put(EncTimeCode(f0), 25);  // time_code (drop_frame_flag 0)
    Put(uint32_t(closed), 1);  // closed_gop
    Put(0, 1);                 // broken_link
}

void EncWritePictureHeader()
{
    const MpegEncSettings& s = MpegEncConfig();
    const MpegEncState& st = EncState();
    StartCode(kPictureStartCode);
    Put(uint32_t(st.temporalReference) & 0x3FF, 10);             // temporal_reference
    Put(uint32_t(st.pictureType), 3);                            // picture_coding_type
    Put(s.VbvDelayUnknown ? 0xFFFF : uint32_t(s.VbvDelay), 16);  // vbv_delay
    const bool mpeg1 = s.StreamKind == 1;
    if (st.pictureType == kPictureP || st.pictureType == kPictureB) {
        Put(0, 1);                                     // full_pel_forward_vector
        Put(mpeg1 ? uint32_t(st.fCode[0][0]) : 7, 3);  // forward_f_code
    }
    if (st.pictureType == kPictureB) {
        Put(0, 1);                                     // full_pel_backward_vector
        Put(mpeg1 ? uint32_t(st.fCode[1][0]) : 7, 3);  // backward_f_code
    }
    Put(0, 1);  // extra_bit_picture
}

void EncWritePictureCodingExtension()
{
    const MpegEncSettings& s = MpegEncConfig();
    const MpegEncState& st = EncState();
    StartCode(kExtensionStartCode);
    Put(8, 4);                              // extension_start_code_identifier: picture coding
    Put(uint32_t(st.fCode[0][0]), 4);       // f_code[0][0] forward horizontal
    Put(uint32_t(st.fCode[0][1]), 4);       // f_code[0][1] forward vertical
    Put(uint32_t(st.fCode[1][0]), 4);       // f_code[1][0] backward horizontal
    Put(uint32_t(st.fCode[1][1]), 4);       // f_code[1][1] backward vertical
    Put(uint32_t(s.IntraDcPrecision), 2);   // intra_dc_precision
    Put(3, 2);                              // picture_structure: frame
    Put(uint32_t(st.topFieldFirst), 1);     // top_field_first
    Put(1, 1);                              // frame_pred_frame_dct
    Put(0, 1);                              // concealment_motion_vectors
    Put(0, 1);                              // q_scale_type: linear
    Put(0, 1);                              // intra_vlc_format: table zero
    Put(0, 1);                              // alternate_scan: zig-zag
    Put(uint32_t(st.repeatFirstField), 1);  // repeat_first_field
    Put(uint32_t(st.progressiveFrame), 1);  // chroma_420_type: equals progressive_frame in 4:2:0
    Put(uint32_t(st.progressiveFrame), 1);  // progressive_frame
    Put(0, 1);                              // composite_display_flag
}

void EncWriteSvcdScanUserData()
{
    StartCode(kUserDataStartCode);
    Put(0x10, 8);  // scan information tag
    Put(0x0E, 8);  // length
    // Previous and next I-picture offsets, filled in by the scan-offset pass.
    for (int i = 0; i < 4; i++)
        Put(0x008080, 24);
}

void EncWriteSequenceEnd() { StartCode(kSequenceEndCode); }
