// The engine's settings records: InputSettings (what to read and how to decode
// it) and OutputSettings (the built-in encoder path and the preview). Both are
// filled from the machine hive of the key store; absent values take defaults.
// Nothing writes these values back.
#pragma once
#if !defined(KESTOMAR_ENGINE_H_INSIDE) && !defined(KESTOMAR_ENGINE_STAGES)
#error "The application includes the engine through engine/engine.h only."
#endif

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

constexpr const char* kInputSettingKey = "SOFTWARE\\Quembrel\\VANTRELO\\Input_Setting\\";
constexpr const char* kOutputSettingKey = "SOFTWARE\\Quembrel\\VANTRELO\\Output_Setting\\";
constexpr const char* kCroppingSettingKey = "SOFTWARE\\Quembrel\\VANTRELO\\Cropping_Setting\\";
constexpr const char* kLastOutputKey = "SOFTWARE\\Quembrel\\VANTRELO\\LastOutput";
constexpr int kInputFileLimit = 20;

// A saved codec state read from the key store. Settings copies share it; the
// last copy frees it (through HostAlignedFree when it came from the aligned
// allocator).
using SettingsBlock = std::shared_ptr<uint8_t>;

// Values the settings store for InputSettings FrameRate, the output frame
// rate (EngineOutputFrameRate gives the rate).
constexpr int32_t kFrameRate23976 = 0;  // 24000/1001
constexpr int32_t kFrameRate24 = 1;
constexpr int32_t kFrameRate25 = 2;
constexpr int32_t kFrameRate2997 = 3;  // 30000/1001
constexpr int32_t kFrameRate30 = 4;

// Values the settings store for InputSettings iDCT, the inverse transform;
// engine control takes each to the video decoder's IdctChoice. kIdctSettingP4
// names a transform this program does not have.
constexpr int32_t kIdctSettingAp922 = 0;
constexpr int32_t kIdctSettingReference = 1;
constexpr int32_t kIdctSettingFastDouble = 2;
constexpr int32_t kIdctSettingP4 = 3;
constexpr int32_t kIdctSettingAp922ByteAverage = 4;

// Values of InputSettings AudioStreamCoding and TitleInfo AudioCodings: the
// audio coding mode of DVD audio attributes. 1 and 5 are reserved codes of the
// format; a caller may also leave -1 (no track chosen).
constexpr int32_t kAudioCodingAc3 = 0;
constexpr int32_t kAudioCodingReserved1 = 1;
constexpr int32_t kAudioCodingMpeg1 = 2;     // MPEG-1, or MPEG-2 without extension
constexpr int32_t kAudioCodingMpeg2Ext = 3;  // MPEG-2 with the extension stream
constexpr int32_t kAudioCodingLpcm = 4;
constexpr int32_t kAudioCodingReserved5 = 5;
constexpr int32_t kAudioCodingDts = 6;

struct InputSettings {
    std::string SourcePath;  // path of the opened source
    std::string AC3File;     // receives the raw AC-3 stream when AudioOutputKind is kAudioOutputAc3Export
    int32_t FileCount = 0;   // number of input files
    std::array<std::string, kInputFileLimit> FileNames;  // the input files in reading order
    int32_t AudioTrack = 0;                              // audio track chosen in the main window
    int32_t Subtitle = 0;                                // subtitle chosen in the main window
    int32_t _48To44KHz = 0;                              // audio output kind minus 1
    int8_t AudioStream = 0;                              // chosen audio stream number 0..7
    int8_t SubpictureStream = 0;                         // chosen subpicture stream 0..31, -1 none
    int32_t SubOffset = 0;                               // offset of the subtitle overlay
    int32_t UseASPI = 0;                                 // read the drive with SCSI commands
    int32_t FrameRate = 0;                               // kFrameRate... above
    int32_t Detect24Fps = 0;                             // film detection on 29.97 streams
    int32_t Force24 = 0;                                 // treat a 29.97 stream as film from the start
    double Volume = 0;                                   // gain of the AC-3 decoder's output
    int32_t Pgc = 0;                                     // index of the title in the title table
    int32_t Angle = 0;                                   // angle to read
    int32_t iDCT = 0;                                    // kIdctSetting... above
    int32_t SubColor = 0;                                // subtitle colour mode
    int32_t OverLap = 0;                                 // overlap of parts split by size
    int32_t Shutdown = 0;                                // read; nothing uses it
    int32_t LumFilter = 0;                               // luminance filter on or off
    int32_t LumGain = 0;                                 // luminance gain
    int32_t LumOffset = 0;                               // luminance offset
    int32_t AVSynch = 0;                                 // audio/video start-offset correction
    int32_t Deinterlace = 0;                             // deinterlace mode 0..3
    int32_t BuffSize = 0;                                // input buffer size in MB
    int32_t BuffLoc = 0;                                 // input buffer place: 0 memory, 1 temporary file
    int32_t Dolby = 0;                                   // surround-compatible stereo downmix of AC-3
    double TitleSeconds = 0;                             // length of the open title
    double OutFrameRate = 0;                             // frame rate of the opened stream
    int32_t OutWidth = 0;                                // coded picture width
    int32_t OutHeight = 0;                               // coded picture height
    int32_t OutChromaFormat = 0;                         // 1 4:2:0, 2 4:2:2, 3 4:4:4
    int32_t AudioStreamCoding = 0;                       // kAudioCoding... above
    int32_t RenderMode = 0;                              // read; nothing uses it
};

// Values the settings store for OutputSettings MpegStream: the built-in
// writers' stream type. 2 and above write AVI.
constexpr int32_t kMpegStreamVcd = 0;
constexpr int32_t kMpegStreamSvcd = 1;
constexpr int32_t kMpegStreamAvi = 2;

// Values the settings store for OutputSettings Ratio, the preview's aspect
// treatment (app/core/preview_scaler.h draws them). The ratio menu offers 0
// to 3; 4 comes from the settings only.
enum PreviewRatio : int32_t {
    kRatioLetterbox = 0,  // "None (Letter Box 4/3)"
    kRatioMedium = 1,     // "Medium (4/3)"
    kRatioPanScan = 2,    // "Pan Scan (4/3)"
    kRatioFull = 3,       // "Full (16/9 or 4/3 input)"
    kRatioCrop = 4,       // the crop rectangle on the whole preview
};

// Values the settings store for OutputSettings SplitMode. 1 to 5 split the
// MPEG output by size into numbered parts; the split menu offers 0 to 4.
constexpr int32_t kSplitNone = 0;        // "Infinite"
constexpr int32_t kSplitVcd74 = 1;       // "74Min VCD (730M)"
constexpr int32_t kSplitVcd80 = 2;       // "80Min VCD (790M)"
constexpr int32_t kSplitDataCd74 = 3;    // "74Min ISO Data CD (650M)"
constexpr int32_t kSplitDataCd80 = 4;    // "80Min ISO Data CD (700M)"
constexpr int32_t kSplitCustomSize = 5;  // "Custom size": Volume MB
// The title split by chapters (cells) into one file per segment by the
// built-in writers (app/core/cell_list_job.h); set in the settings only.
constexpr int32_t kSplitByCells = 6;

struct OutputSettings {
    std::string LastOutput;               // output file name, extension set by the stream type
    int32_t MpegStream = kMpegStreamVcd;  // kMpegStream... above
    int32_t VideoBitRate = 0;             // kbit/s
    int32_t MaxVideoBitRate = 0;          // kbit/s
    int32_t AudioBitRate = 0;             // audio bit-rate index
    int32_t MotionSearch = 0;
    int32_t Cpu = 0;
    int32_t Width = 0;                // at least 16
    int32_t Height = 0;               // at least 16
    int32_t Ratio = kRatioLetterbox;  // preview aspect, PreviewRatio above
    int32_t MaxFrames = 0;            // read; nothing uses it
    int32_t VideoResize = 0;          // resize filter of the preview
    int32_t Render = 0;               // preview refreshed every this many frames
    int32_t PaddMin = 0;
    int32_t PaddMax = 0;
    int32_t OverWrite = 0;  // overwrite existing output files
    int32_t Dct = 0;        // IDCT choice of the video encoder
    int32_t Vbv = 0;        // VBV buffer size in units of 16 kbit
    double MuxRate = 0;
    int32_t Plug = 0;
    int32_t MultiPass = 0;                  // read; nothing uses it
    int32_t DoAviVideo = 0;                 // write video into the AVI file
    int32_t DoAviAudio = 0;                 // audio mode of the AVI file
    int32_t Pulldown = 0;                   // 3:2 pulldown flags in the MPEG output
    int32_t ExportYUV = 0;                  // frame format handed to the AVI video codec
    std::string AviVideoC1;                 // name of the chosen AVI video codec
    int32_t AvifccType = 0;                 // four-character type code of the AVI video codec
    int32_t AvifccHandler = 0;              // four-character handler code of the AVI video codec
    SettingsBlock AviVideoP1Settings;       // codec state for the first pass
    SettingsBlock AviVideoP2Settings;       // codec state for the second pass
    int32_t Volume = 0;                     // part size in MB for kSplitCustomSize
    int32_t SplitMode = kSplitNone;         // kSplit... above
    int32_t SplitCellCount = 0;             // entries of SplitCells
    std::vector<int32_t> SplitCells;        // cells converted by kSplitByCells
    int32_t PreviewFullFrame = 0;           // preview fills its area
    int32_t CropInUse = 0;                  // the crop rectangle applies
    double x1 = 0, y1 = 0, y2 = 0, x2 = 0;  // crop rectangle, fractions of the picture
    int32_t UseVcdWizard = 0;               // read; nothing depends on it
    int32_t QuantMat = 0;                   // quantiser matrix choice of the video encoder
    int32_t Enable2Pass = 0;                // two-pass AVI encoding
};

void LoadInputSettings(InputSettings* record);
void LoadOutputSettings(OutputSettings* record);
void LoadAviCodecSettings(OutputSettings* record);
// The default value of a machine-hive key as a new block (from the aligned
// allocator when `aligned` is set, else from the heap), or null. `size`
// receives its byte count.
SettingsBlock ReadRegistryBlob(const std::string& keyPath, bool aligned, int* size = nullptr);

// Number conversion as atol and strtod do it in the "C" locale, independent of
// the process locale: leading blanks and a sign, then as many digits as fit;
// text without a number gives 0.
int32_t SettingsParseInt(const std::string& text);
double SettingsParseDouble(const std::string& text);
// Replaces the extension of the file name part of `path` (behind the last '/'
// or '\'): a dot in a folder name is not an extension.
std::string ReplaceFileExtension(const std::string& path, const std::string& extension);
