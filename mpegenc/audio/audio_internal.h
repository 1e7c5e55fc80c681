// State and stage functions of the layer II encoder, shared by its files
// and its tests. The public interface is audio_enc.h.
#pragma once

#include <cstdint>

#include "mpegenc/audio/audio_enc.h"
#include "mpegenc/audio/audio_tables.h"

constexpr int kAudioMaxChannels = 2;
constexpr int kAudioParts = 3;      // scale factor parts of a frame
constexpr int kAudioGranules = 12;  // subband samples per part
constexpr int kAudioFftSize = 1024;
constexpr int kAudioFftLines = 513;  // lines 0..512 of the 1024-point spectrum
constexpr int kPsy2Step = 576;       // new samples per model 2 pass
constexpr int kPsy2Keep = 480;       // samples of the previous frame a pass window reaches back
constexpr int kPsy2MaxPartitions = 63;

// Frame header fields (ISO/IEC 11172-3 header syntax).
struct AudioHeader {
    int id;               // ID: 1 = ISO/IEC 11172-3
    int layer;            // layer: 2 (coded as 4 - layer)
    int errorProtection;  // 1: CRC present (protection_bit 0)
    int bitrateIndex;     // bitrate_index
    int samplingCode;     // sampling_frequency: 0 = 44.1, 1 = 48, 2 = 32 kHz
    int padding;          // padding_bit of the frame being coded
    int privateBit;       // private_bit
    int mode;             // mode: 0 stereo, 3 single channel
    int modeExtension;    // mode_extension: 0 (no joint stereo)
    int copyright;        // copyright
    int original;         // original/copy
    int emphasis;         // emphasis
};

struct AudioFrameParams {
    int channels;    // 1 or 2
    int tableIndex;  // allocation table 0..3 (B.2a..B.2d)
    const AudioAllocTable* table;
    int sblimit;  // subbands coded
    int jsbound;  // first joint-stereo subband: sblimit (none)
};

// Slots of a frame, in whole slots and a fraction counted in 1/rate slots
// so that the padding pattern stays exact over any length.
struct AudioSlots {
    int whole;     // bytes of an unpadded frame
    int fraction;  // fractional slot x sampling rate; 0: never padded
    int64_t lag;   // slot lag x sampling rate
};

// Psychoacoustic model 2, per channel: the last 480 samples of the previous
// frame before the frame's own (pass p windows samples 576 p to 576 p +
// 1023), and the two previous spectra as magnitude and unit phasor (cos,
// sin of the phase: the prediction needs no angle, only sums of angles).
struct Psy2Channel {
    double history[kPsy2Keep + kAudioFrameSamples];
    double r[2][kAudioFftLines];
    double cosPhase[2][kAudioFftLines];
    double sinPhase[2][kAudioFftLines];
    int age;  // slot of the newest spectrum's successor (new = oldest), old = 1 - age
};

// Model 2 tables of one sampling rate, built at init.
struct Psy2Tables {
    double window[kAudioFftSize];         // Hann
    double absThreshold[kAudioFftLines];  // threshold in quiet, energy on the 16-bit scale
    int partitionOf[kAudioFftLines];      // line -> partition
    int partitions;
    int width[kPsy2MaxPartitions];  // lines per partition
    int firstLine[kPsy2MaxPartitions];
    double centre[kPsy2MaxPartitions];                      // bark
    double spread[kPsy2MaxPartitions][kPsy2MaxPartitions];  // [masked i][masker j]
    int spreadFirst[kPsy2MaxPartitions];                    // nonzero maskers j of row i
    int spreadLast[kPsy2MaxPartitions];
    double rowSum[kPsy2MaxPartitions];  // normalisation
    double tmn[kPsy2MaxPartitions];     // tonal masking noise floor, dB
    double bmax[kPsy2MaxPartitions];    // least SNR of the partition, dB
};

// Psychoacoustic model 1, per channel: the last samples for the window.
constexpr int kPsy1Keep = 1024;
struct Psy1Channel {
    double history[kPsy1Keep + kAudioFrameSamples];
};
constexpr int kPsy1Lines = 512;  // lines 0..511 of the 1024-point spectrum
constexpr int kPsy1MaxBands = 27;
struct Psy1Tables {
    double window[kAudioFftSize];       // Hann, scaled for the 96 dB reference
    double bark[kPsy1Lines];            // critical band rate of each line
    double absThresholdDb[kPsy1Lines];  // threshold in quiet, dB
    int bandOf[kPsy1Lines];             // critical band (whole bark) of each line
    int bandFirst[kPsy1MaxBands];
    int bandLast[kPsy1MaxBands];
    int bands;
    int topLine;  // last line evaluated (top of sblimit)
};

// FFT work space with its tables (built once per init).
struct AudioFftState {
    double cosTable[kAudioFftSize / 2];
    double sinTable[kAudioFftSize / 2];
    uint16_t bitReverse[kAudioFftSize];
    double re[kAudioFftSize];
    double im[kAudioFftSize];
};

// The work buffers: one block from the host's tracked allocator.
struct AudioBuffers {
    double sbSample[kAudioMaxChannels][kAudioParts][kAudioGranules][kAudioSubbands];
    double x[kAudioMaxChannels][1024];              // filter bank input, circular, held twice
    double matrix[kAudioSubbands][kAudioSubbands];  // folded analysis matrix, [term][k]
    double window[512];                             // analysis window C[i]
    Psy2Channel psy2[kAudioMaxChannels];
    Psy2Tables psy2Tables;
    Psy1Channel psy1[kAudioMaxChannels];
    Psy1Tables psy1Tables;
    AudioFftState fft;
    double spectrum[2][2][kAudioFftLines];  // model 2 work: [pass][re, im] of the two passes
    double energy[kAudioFftLines];          // model work: line energies
    double threshold[kAudioFftLines];       // model work: per-line thresholds
};

// The encoder's process-wide state.
struct AudioEncState {
    AudioEncSettings settings;
    AudioEncOutput output;
    AudioHeader header;
    AudioFrameParams params;
    AudioSlots slots;
    BitWriter writer;
    AudioBuffers* buffers = nullptr;  // null until AudioEncInit succeeds

    double pcm[kAudioMaxChannels][kAudioFrameSamples];                // the frame's samples per channel
    int xOffset[kAudioMaxChannels];                                   // filter bank input offset
    int scalefactor[kAudioMaxChannels][kAudioParts][kAudioSubbands];  // index 0..62
    int scfsi[kAudioMaxChannels][kAudioSubbands];                     // scale factor selection information
    int allocation[kAudioMaxChannels][kAudioSubbands];                // allocation code, 0 = none
    double smr[kAudioMaxChannels][kAudioSubbands];                    // signal-to-mask ratio, dB

    int64_t framesCoded = 0;
    int64_t samplesTaken = 0;  // sample pairs handed in (not the padding)
    uint64_t bitsBefore = 0;   // bit writer count after the previous frame
    bool ready = false;
};

AudioEncState& AudioEncContext();

// --- stages (one file each) ---

// Analysis window value C[i], i = 0..511.
double AudioAnalysisWindow(int i);

// Filter bank: matrix and window set up, input buffers cleared.
void AudioAnalysisMatrixInit(AudioBuffers& b);
double AudioMatrixValue(int k, int i);  // M[k][i], i = 0..63
void AudioFilterReset(AudioEncState& s);
// The frame's 36 x 32 subband samples of every channel from s.pcm.
void AudioFilterFrame(AudioEncState& s);
// One granule: shifts in 32 samples (already / 32768), windows, sums.
void AudioWindowSubband(AudioBuffers& b, int channel, int* offset, const double* in32, double* y64);
void AudioFilterSubband(const AudioBuffers& b, const double* y64, double* subband32);

// Scale factor index per channel, part and subband below sblimit.
void AudioScaleFactorCalc(AudioEncState& s);
// Index of the smallest scale factor larger than a peak magnitude.
int AudioScaleFactorIndex(double peak);
// scfsi and the indices actually sent, per channel and subband below sblimit.
void AudioTransmissionPattern(AudioEncState& s);
int AudioSelectionInfo(int index[3]);

// FFT: tables, then in-place transform of fft.re/fft.im (natural order out).
void AudioFftInit(AudioFftState& f);
void AudioFft(AudioFftState& f);

// Model 2.
void Psy2TablesInit(Psy2Tables& t, int samplingRate, int kbpsPerChannel);
void Psy2Reset(AudioBuffers& b);
// Threshold in quiet as energy on the 16-bit scale, moved by offsetDb.
double Psy2AbsThreshold(double frequencyHz, double offsetDb);
void PsychoModel2(AudioEncState& s, int channel);
// Model 1.
void Psy1TablesInit(Psy1Tables& t, int samplingRate, int sblimit, int kbpsPerChannel);
void Psy1Reset(AudioBuffers& b);
void PsychoModel1(AudioEncState& s, int channel);

// Bit allocation; returns the bits left over (sent as zero bits).
int AudioBitAllocation(AudioEncState& s, int bitsAvailable);

// Frame packing.
uint32_t AudioQuantize(double sample, double scalefactor, int steps);
void AudioWriteFrame(AudioEncState& s, int bitsLeft);
uint16_t AudioCrcUpdate(uint16_t crc, uint32_t value, int bits);
