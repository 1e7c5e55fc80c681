/*
 * Reads the input, output and AVI codec settings from keys of the machine hive, falling back to a
 * default for each value. Each setting is one key whose default value holds its text.
 * ReadSettingText fetches that text, and the Read helpers parse it or cut it to a length before
 * storing it into the settings struct. LoadOutputSettings also clears the engine's stop flags,
 * picks the last output path's extension from the stream type and raises the picture size to at
 * least 16. Codec parameter blocks are copied as raw bytes into owned buffers by ReadRegistryBlob.
 */
#include "engine/common/settings.h"

#include <cctype>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "engine/common/engine_state.h"
#include "engine/common/host.h"
#include "platform/keystore.h"

namespace {

constexpr std::size_t kSettingTextLimit = 512;  // a text of this many bytes or more is refused
constexpr std::size_t kTextFieldLimit = 255;
constexpr std::size_t kCodecNameLimit = 127;

// The default value of a key as text; false when absent or too long.
bool ReadSettingText(const std::string& key, std::string* text)
{
    KeyValue v;
    if (!RegQueryValue(Hive::Machine, key, "", &v))
        return false;
    // A stored text ends at its first NUL, as a text query reads it.
    std::string s = v.data.substr(0, v.data.find('\0'));
    // A text that is too long is refused whole rather than cut, so the caller falls back to its
    // default.
    if (s.size() >= kSettingTextLimit)
        return false;
    *text = std::move(s);
    return true;
}

// A missing or refused value gives def. A value that is present but holds no number gives 0 from
// SettingsParseInt, not def.
void ReadInt(const std::string& base, const char* name, int32_t def, int32_t* field)
{
    std::string t;
    *field = ReadSettingText(base + name, &t) ? SettingsParseInt(t) : def;
}

void ReadDouble(const std::string& base, const char* name, double def, double* field)
{
    std::string t;
    *field = ReadSettingText(base + name, &t) ? SettingsParseDouble(t) : def;
}

void ReadText(const std::string& base, const char* name, const char* def, std::size_t limit, std::string* field)
{
    std::string t;
    *field = ReadSettingText(base + name, &t) ? t.substr(0, limit) : def;
}

std::size_t SkipBlanks(const std::string& s)
{
    std::size_t i = 0;
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i])))
        ++i;
    return i;
}

}  // namespace

// Skips leading blanks and takes one optional sign, then reads digits up to the first non-digit.
// Trailing text is ignored and a text with no digits gives 0; for example, '  -12px' gives -12.
int32_t SettingsParseInt(const std::string& text)
{
    std::size_t i = SkipBlanks(text);
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    long long value = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        value = value * 10 + (text[i] - '0');
        // Saturating at INT_MAX + 1 keeps the sum from overflowing. '99999999999' ends as INT_MAX,
        // and '-99999999999' ends as -2147483648, which is INT_MIN.
        if (value > INT_MAX)
            value = static_cast<long long>(INT_MAX) + 1;  // saturate
    }
    if (negative)
        value = -value;
    if (value > INT_MAX)
        return INT_MAX;
    if (value < INT_MIN)
        return INT_MIN;
    return static_cast<int32_t>(value);
}

// Text after the number is ignored, and a text with no number gives 0.0. For example, '  +2.5x'
// gives 2.5.
double SettingsParseDouble(const std::string& text)
{
    std::size_t i = SkipBlanks(text);
    if (i < text.size() && text[i] == '+')
        ++i;  // from_chars takes '-' but not '+'
    double value = 0;
    auto [end, ec] = std::from_chars(text.data() + i, text.data() + text.size(), value);
    if (ec == std::errc::result_out_of_range)
        return value;
    return ec == std::errc() ? value : 0.0;
}

// Cuts at the last '.' only when it lies in the file name after the last '/' or '\'. 'clip.mpg'
// with '.avi' gives 'clip.avi', while 'd.v1\clip' gives 'd.v1\clip.avi'.
std::string ReplaceFileExtension(const std::string& path, const std::string& extension)
{
    std::size_t name = path.find_last_of("/\\");
    name = name == std::string::npos ? 0 : name + 1;
    std::size_t dot = path.rfind('.');
    std::size_t cut = (dot != std::string::npos && dot >= name) ? dot : path.size();
    return path.substr(0, cut) + extension;
}

// Starts from a default-constructed struct, so any field not read here keeps its initial value.
void LoadInputSettings(InputSettings* r)
{
    *r = InputSettings{};
    const std::string k = kInputSettingKey;
    ReadText(k, "AC3File", "none.ac3", kTextFieldLimit, &r->AC3File);
    ReadInt(k, "AudioTrack", 0, &r->AudioTrack);
    ReadInt(k, "Subtitle", 0, &r->Subtitle);
    ReadInt(k, "_48To44KHz", 0, &r->_48To44KHz);
    ReadInt(k, "SubOffset", 0, &r->SubOffset);
    ReadInt(k, "UseASPI", 1, &r->UseASPI);
    ReadInt(k, "FrameRate", 2, &r->FrameRate);
    ReadInt(k, "Detect24Fps", 1, &r->Detect24Fps);
    ReadInt(k, "Force24", 0, &r->Force24);
    ReadDouble(k, "Volume", 3.0, &r->Volume);
    ReadInt(k, "Pgc", 0, &r->Pgc);
    ReadInt(k, "Angle", 1, &r->Angle);
    ReadInt(k, "iDCT", 0, &r->iDCT);
    ReadInt(k, "SubColor", 1, &r->SubColor);
    ReadInt(k, "OverLap", 0, &r->OverLap);
    ReadInt(k, "Shutdown", 0, &r->Shutdown);
    ReadInt(k, "LumFilter", 0, &r->LumFilter);
    ReadInt(k, "LumGain", 128, &r->LumGain);
    ReadInt(k, "LumOffset", 0, &r->LumOffset);
    ReadInt(k, "AVSynch", 0, &r->AVSynch);
    ReadInt(k, "Deinterlace", 3, &r->Deinterlace);
    ReadInt(k, "BuffSize", 10, &r->BuffSize);
    ReadInt(k, "BuffLoc", 0, &r->BuffLoc);
    ReadInt(k, "Dolby", 1, &r->Dolby);
    ReadInt(k, "RenderMode", 1, &r->RenderMode);
}

void LoadOutputSettings(OutputSettings* r)
{
    EngineShared& e = Engine();
    e.MpegWriterStop = e.AviWriterStop = e.DecoderStop = e.InputStop = 0;
    *r = OutputSettings{};
    const std::string k = kOutputSettingKey;

    std::string last;
    // With no stored last output the name is 'none', so LastOutput becomes 'none.mpg' or
    // 'none.avi'.
    if (!ReadSettingText(kLastOutputKey, &last))
        last = "none";
    ReadInt(k, "MpegStream", kMpegStreamVcd, &r->MpegStream);
    // MpegStream is read first because it picks the extension: values from kMpegStreamAvi up give
    // .avi, and lower values give .mpg.
    r->LastOutput = ReplaceFileExtension(last, r->MpegStream >= kMpegStreamAvi ? ".avi" : ".mpg");

    ReadInt(k, "VideoBitRate", 1150, &r->VideoBitRate);
    ReadInt(k, "MaxVideoBitRate", 2600, &r->MaxVideoBitRate);
    ReadInt(k, "AudioBitRate", 11, &r->AudioBitRate);
    ReadInt(k, "MotionSearch", 0, &r->MotionSearch);
    ReadInt(k, "Cpu", 0, &r->Cpu);
    ReadInt(k, "Width", 352, &r->Width);
    ReadInt(k, "Height", 288, &r->Height);
    // Only a lower bound of 16 is applied; larger sizes are kept as stored.
    if (r->Width < 16)
        r->Width = 16;
    if (r->Height < 16)
        r->Height = 16;
    ReadInt(k, "Ratio", kRatioLetterbox, &r->Ratio);
    ReadInt(k, "MaxFrames", 10000, &r->MaxFrames);
    ReadInt(k, "VideoResize", 2, &r->VideoResize);
    ReadInt(k, "Render", 25, &r->Render);
    ReadInt(k, "PaddMin", 30, &r->PaddMin);
    ReadInt(k, "PaddMax", 90, &r->PaddMax);
    ReadInt(k, "OverWrite", 0, &r->OverWrite);
    ReadInt(k, "Dct", 0, &r->Dct);
    ReadInt(k, "Vbv", 20, &r->Vbv);
    ReadDouble(k, "MuxRate", 1.4, &r->MuxRate);
    ReadInt(k, "Plug", 0, &r->Plug);
    ReadInt(k, "MultiPass", 0, &r->MultiPass);
    ReadInt(k, "DoAviVideo", 1, &r->DoAviVideo);
    ReadInt(k, "DoAviAudio", 2, &r->DoAviAudio);
    ReadInt(k, "Pulldown", 0, &r->Pulldown);
    ReadInt(k, "ExportYUV", 1, &r->ExportYUV);
    ReadInt(k, "Volume", 730, &r->Volume);
    ReadInt(k, "SplitMode", kSplitCustomSize, &r->SplitMode);
    const std::string c = kCroppingSettingKey;
    ReadDouble(c, "x1", 0.0, &r->x1);
    ReadDouble(c, "y1", 0.0, &r->y1);
    ReadDouble(c, "y2", 1.0, &r->y2);
    ReadDouble(c, "x2", 1.0, &r->x2);
    ReadInt(k, "UseVcdWizard", 0, &r->UseVcdWizard);
    ReadInt(k, "QuantMat", 0, &r->QuantMat);
    ReadInt(k, "Enable2Pass", 0, &r->Enable2Pass);

    r->PreviewFullFrame = 0;
    // CropInUse is derived rather than stored: it is 1 only when Ratio is kRatioCrop.
    r->CropInUse = r->Ratio == kRatioCrop ? 1 : 0;
}

// The buffer's deleter matches its allocator: the host's aligned allocator when aligned is set,
// malloc otherwise. On any failure the result is null and *size stays 0. size may be null.
SettingsBlock ReadRegistryBlob(const std::string& keyPath, bool aligned, int* size)
{
    if (size)
        *size = 0;
    KeyValue v;
    if (!RegQueryValue(Hive::Machine, keyPath, "", &v))
        return nullptr;
    if (v.data.size() > static_cast<std::size_t>(INT_MAX))
        return nullptr;
    int n = static_cast<int>(v.data.size());
    SettingsBlock block;
    if (aligned) {
        auto* p = static_cast<uint8_t*>(HostAlignedAlloc(n));
        if (!p)
            return nullptr;
        block = SettingsBlock(p, [](uint8_t* q) { HostAlignedFree(q); });
    } else {
        // An empty value still gets a one-byte buffer, so a value that is present but empty yields
        // a non-null block with size 0.
        auto* p = static_cast<uint8_t*>(std::malloc(n > 0 ? n : 1));
        if (!p)
            return nullptr;
        block = SettingsBlock(p, [](uint8_t* q) { std::free(q); });
    }
    if (n > 0)
        std::memcpy(block.get(), v.data.data(), n);
    if (size)
        *size = n;
    return block;
}

// Only the codec fields are written, and the rest of r is left as it is. An absent parameter block
// leaves a null block in its field.
void LoadAviCodecSettings(OutputSettings* r)
{
    const std::string k = kOutputSettingKey;
    ReadText(k, "AviVideoC1", "None", kCodecNameLimit, &r->AviVideoC1);
    ReadInt(k, "AvifccHandler", 0, &r->AvifccHandler);
    ReadInt(k, "AvifccType", 0, &r->AvifccType);
    r->AviVideoP1Settings = ReadRegistryBlob(k + "AviVideoP1Settings", true);
    r->AviVideoP2Settings = ReadRegistryBlob(k + "AviVideoP2Settings", true);
}
