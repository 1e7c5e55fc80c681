// The option control tables (see wizard_controls.h).
#include "app/gui/options_wizard/wizard_controls.h"

#include <cmath>
#include <cstring>

namespace {

// Sets the scale of the lambda rows below: their spin edits show quantiser steps and their fields
// store steps times 118, so 2 steps store 236 and a stored 3658 shows as 31.
constexpr double kLambda = 118;  // lagrange factor per quantiser step

// Makes a field reference with only the int member set. Every helper tests `whole` first, so a row
// built this way reads and writes an int field.
constexpr NumberField Whole(int OPT_BLOCK::*f) { return {f, nullptr}; }
// Makes a field reference with only the float member set. With `whole` null, the helpers fall
// through to the float path.
constexpr NumberField Real(float OPT_BLOCK::*f) { return {nullptr, f}; }

}  // namespace

namespace {

// Rows in notebook tab order. A null check name means the spin edit writes its field directly and
// has no "unset" state. Omitted trailing members take the struct defaults: scale 1, off 0, the
// full int range and the generic refusal text. For example, the buffer size row scales by 1024: a
// shown 224 stores 229376, and 229376 shows again as 224.
const NumberControl kNumberControls[] = {
    // "Generial"
    {"FSCheckBox", "FSSpinEdit", Whole(&OPT_BLOCK::limit_filesize)},
    // "Video"
    {"MBCheckBox", "MBSpinEdit", Whole(&OPT_BLOCK::video_rc_min_rate), 1000},
    {"MaxbrCheckBox", "MaxbrSpinEdit", Whole(&OPT_BLOCK::video_rc_max_rate), 1000},
    {"ToleranceCheckBox", "ToleranceSpinEdit", Whole(&OPT_BLOCK::video_bit_rate_tolerance), 1000},
    {"BufSizeCheckBox", "BufSizeSpinEdit", Whole(&OPT_BLOCK::video_rc_buffer_size), 1024},
    // "Audio"
    {"QualityCheckBox", "QualitySpinEdit", Real(&OPT_BLOCK::audio_qscale), 1, kAudioQscaleUnset},
    {nullptr, "VolumeSpinEdit", Whole(&OPT_BLOCK::audio_volume)},
    // "Advance Video"
    {"GOPCheckBox", "GOPSpinEdit", Whole(&OPT_BLOCK::gop_size)},
    {"SquishCheckBox", "SquishSpinEdit", Real(&OPT_BLOCK::video_qsquish), 1, 0, 0.0, 99.0,
     "quantiser must be >= 0.0 and <= 99.0\n"},
    {nullptr, "MaxScaleSpinEdit", Whole(&OPT_BLOCK::video_qmax), 1, 0, 1, 31,
     "Max Quantiser Scale must be >= 1 and <= 31"},
    {nullptr, "MinScaleSpinEdit", Whole(&OPT_BLOCK::video_qmin), 1, 0, 1, 31,
     "Min Quantiser Scale must be >= 1 and <= 31"},
    {nullptr, "ScaleSpinEdit", Real(&OPT_BLOCK::video_qscale), 1, 0, 0.01, 255,
     "Quantiser Scale must be >= 0.01 and <= 255", 0, true},
    {nullptr, "MaxDiffSpinEdit", Whole(&OPT_BLOCK::video_qdiff), 1, 0, 1, 31,
     "Max difference between the quantiser scale must be >= 1 and <= 31"},
    {nullptr, "BlurSpinEdit", Real(&OPT_BLOCK::video_qblur)},
    {nullptr, "CompressionSpinEdit", Real(&OPT_BLOCK::video_qcomp)},
    {nullptr, "MaxLFSpinEdit", Whole(&OPT_BLOCK::video_lmax), kLambda},
    {nullptr, "MinLFSpinEdit", Whole(&OPT_BLOCK::video_lmin), kLambda},
    {nullptr, "MaxMQSSpinEdit", Whole(&OPT_BLOCK::video_mb_lmax), kLambda, 0, 1, 32767,
     "Max macroblock quantiser scale must be >= 1 and <= %d", 277},
    {nullptr, "MinMQSSpinEdit", Whole(&OPT_BLOCK::video_mb_lmin), kLambda, 0, 1, 32767,
     "Min macroblock quantiser scale must be >= 1 and <= %d", 277},
    // "Codec 1"
    {nullptr, "ComplexitySpinEdit", Real(&OPT_BLOCK::video_rc_initial_cplx)},
    {nullptr, "BQFactorSpinEdit", Real(&OPT_BLOCK::video_b_qfactor)},
    {nullptr, "IQFactorSpinEdit", Real(&OPT_BLOCK::video_i_qfactor)},
    {nullptr, "BQOffsetSpinEdit", Real(&OPT_BLOCK::video_b_qoffset)},
    {nullptr, "IQOffsetSpinEdit", Real(&OPT_BLOCK::video_i_qoffset)},
    {"IBiasCheckBox", "IBiasSpinEdit", Whole(&OPT_BLOCK::video_intra_quant_bias), 1, kQuantBiasDefault},
    {"PBiasCheckBox", "PBiasSpinEdit", Whole(&OPT_BLOCK::video_inter_quant_bias), 1, kQuantBiasDefault},
    {"METhresholdCheckBox", "METhresholdSpinEdit", Whole(&OPT_BLOCK::me_threshold)},
    {"MBThresholdCheckBox", "MBThresholdSpinEdit", Whole(&OPT_BLOCK::mb_threshold)},
    {"BFramesCheckBox", "BFramesSpinEdit", Whole(&OPT_BLOCK::b_frames), 1, 0, 1, 8,
     "Number of B frames must be >= 1 and <= %d", 8},
    {"PreMECheckBox", "PreMESpinEdit", Whole(&OPT_BLOCK::pre_me)},
    {"SCThresholdCheckBox", "SCThresholdSpinEdit", Whole(&OPT_BLOCK::sc_threshold)},
    {"MERangeCheckBox", "MERangeSpinEdit", Whole(&OPT_BLOCK::me_range)},
    // "Codec 2"
    {nullptr, "DCSpinEdit", Whole(&OPT_BLOCK::intra_dc_precision)},
    {nullptr, "MEPCSpinEdit", Whole(&OPT_BLOCK::me_penalty_compensation)},
    {"SkipThresholdCheckBox", "SkipThresholdSpinEdit", Whole(&OPT_BLOCK::frame_skip_threshold)},
    {"SkipFactorCheckBox", "SkipFactorSpinEdit", Whole(&OPT_BLOCK::frame_skip_factor)},
    {"SkipExpCheckBox", "SkipExpSpinEdit", Whole(&OPT_BLOCK::frame_skip_exp)},
};

// Each check box writes 1 or 0 into its int field of the record, with no conversion or range
// check.
const FlagControl kFlagControls[] = {
    {"DVCheckBox", &OPT_BLOCK::video_disable},
    {"SQCheckBox", &OPT_BLOCK::same_quality},
    {"DACheckBox", &OPT_BLOCK::audio_disable},
    {"IntraFrameCheckBox", &OPT_BLOCK::intra_only},
    {"DeinterlaceCheckBox", &OPT_BLOCK::do_deinterlace},
    {"CalcPSNRCheckBox", &OPT_BLOCK::do_psnr},
    {"GPTSCheckBox", &OPT_BLOCK::genpts},
};

// Each check box pairs with the expert option name it adds with an empty value when checked and
// removes when cleared.
const ExpertFlagControl kExpertFlagControls[] = {
    {"AIVCheckBox", "aiv"},   {"AICCheckBox", "aic"},
    {"CBPCheckBox", "cbp"},   {"UMVCheckBox", "umv"},
    {"QPRDCheckBox", "qprd"}, {"SliceCheckBox", "slice"},
    {"ILMECheckBox", "ilme"}, {"ALTCheckBox", "alt"},
    {"MV4CheckBox", "mv4"},   {"OBMCCheckBox", "obmc"},
    {"QPELCheckBox", "qpel"}, {"LOOPCheckBox", "loop"},
    {"GMCCheckBox", "gmc"},   {"PARTCheckBox", "part"},
    {"MV0CheckBox", "mv0"},   {"ScanOffsetCheckBox", "scan_offset"},
    {"CGOPCheckBox", "cgop"}, {"TRELLCheckBox", "trell"},
    {"VLCCheckBox", "vlc"},   {"ACCheckBox", "ac"},
};

// Widget names are built from the prefix. The `real` flag is true only for the five mask rows,
// whose values are written with "%f". Every other row writes the truncated whole number.
const ExpertValueControl kExpertValueControls[] = {
    {"CMP", "cmp", false},           {"SUBCMP", "subcmp", false},       {"MBCMP", "mbcmp", false},
    {"ILDCTCMP", "ildctcmp", false}, {"NSSEW", "nssew", false},         {"PRECMP", "precmp", false},
    {"LUMIMask", "lumi_mask", true}, {"TCPLXMask", "tcplx_mask", true}, {"SCPLXMask", "scplx_mask", true},
    {"PMask", "p_mask", true},       {"DarkMask", "dark_mask", true},   {"ErrorRate", "error_rate", false},
    {"QNS", "qns", false},           {"ErrorResilience", "er", false},  {"ErrorConcealment", "ec", false},
    {"DCTALGO", "dct", false},       {"IDCTALGO", "idct", false},
};

}  // namespace

// Each accessor returns a span over a namespace-scope array, so the span stays valid for the whole
// run.
std::span<const NumberControl> NumberControls() { return kNumberControls; }
std::span<const FlagControl> FlagControls() { return kFlagControls; }
std::span<const ExpertFlagControl> ExpertFlagControls() { return kExpertFlagControls; }
std::span<const ExpertValueControl> ExpertValueControls() { return kExpertValueControls; }

// Looks up a row by its spin edit name. Every row has a non-null `spin`, so the comparison never
// reads a null pointer.
const NumberControl* FindNumberControl(const std::string& spin)
{
    // Scans linearly and returns the first row whose name matches exactly, so case matters. A name
    // that is not in the table yields null.
    for (const NumberControl& c : kNumberControls)
        if (spin == c.spin)
            return &c;
    return nullptr;
}

// Returns the raw stored value without dividing by `scale`, unlike NumberShown.
double NumberValue(const NumberControl& c, const OPT_BLOCK& record)
{
    return c.field.whole ? static_cast<double>(record.*c.field.whole) : static_cast<double>(record.*c.field.real);
}

// Compares the field with `off` converted to the field's own type. The audio quality row, for
// instance, counts as set whenever its float differs from kAudioQscaleUnset.
bool NumberIsSet(const NumberControl& c, const OPT_BLOCK& record)
{
    if (c.field.whole)
        return record.*c.field.whole != static_cast<int>(c.off);
    return record.*c.field.real != static_cast<float>(c.off);
}

double NumberShown(const NumberControl& c, const OPT_BLOCK& record)
{
    // A paired spin edit whose box will load unchecked shows 0 instead of the sentinel stored in
    // the field.
    if (c.check && !NumberIsSet(c, record))
        return 0;
    // Divides as ints before widening, so the remainder is dropped: a stored 1500 with scale 1024
    // shows 1, not 1.46.
    if (c.field.whole)
        return static_cast<double>(record.*c.field.whole / static_cast<int>(c.scale));
    // Float fields divide in double and keep the fraction.
    return static_cast<double>(record.*c.field.real) / c.scale;
}

// Converts a shown value to the value to store, or refuses it and fills `message`. The record is
// never touched here, and StoreNumber does the write.
bool NumberToStore(const NumberControl& c, bool enabled, double x, double* stored, std::string* message)
{
    // A cleared enabler box stores `off` without a range check, so the sentinel may lie outside
    // [low, high].
    if (!enabled) {
        *stored = c.off;
        return true;
    }
    // Scales before truncating, so a whole row keeps a fractional input that the scale lifts: 1.5
    // with scale 1000 stores 1500, and 2.5 with the lambda scale stores 295.
    double value = x * c.scale;
    if (c.field.whole)
        value = std::trunc(value);
    // Only the quantiser scale row sets zero_is_off: a stored 0 is accepted there even though its
    // low bound is 0.01.
    const bool off = c.zero_is_off && value == 0;
    // The comparisons are written negated so that a NaN value, which fails both tests, is refused
    // as out of range.
    if (!off && (!(value >= c.low) || !(value <= c.high))) {
        if (c.message) {
            *message = c.message;
            // Only the first "%d" is replaced, with `message_arg`. A message without one is shown
            // as written.
            const std::size_t at = message->find("%d");
            if (at != std::string::npos)
                message->replace(at, 2, std::to_string(c.message_arg));
        } else {
            *message = "The value is out of range.";
        }
        return false;
    }
    *stored = value;
    return true;
}

// Writes a value from NumberToStore into whichever member the row names. Whole fields take the
// double cast to int.
void StoreNumber(const NumberControl& c, OPT_BLOCK& record, double stored)
{
    if (c.field.whole)
        record.*c.field.whole = static_cast<int>(stored);
    else
        record.*c.field.real = static_cast<float>(stored);
}
