// Tables of the layer II encoder (ISO/IEC 11172-3 annexes B and C).
#pragma once

#include <array>
#include <cstdint>

constexpr int kAudioSubbands = 32;
constexpr int kAudioQuantClasses = 17;  // 3 to 65535 steps
constexpr int kAudioScaleFactors = 63;  // indices 0..62; there is no index 63

// One layer II quantiser class (0-based: class 0 has 3 steps).
struct AudioQuantClass {
    int steps;    // quantisation levels
    int bits;     // bits of one codeword: three samples when grouped, else one
    int grouped;  // 1: three consecutive samples share one codeword
    int triple;   // bits for three samples: bits when grouped, 3 x bits else
};
extern const AudioQuantClass kAudioQuantClass[kAudioQuantClasses];

// Signal-to-noise ratio of a quantiser class in dB, indexed by class + 1;
// entry 0 is "no allocation".
extern const double kAudioSnr[kAudioQuantClasses + 1];

// A layer II bit allocation table: per subband the allocation code width
// (nbal) and the quantiser class of each allocation code 1..2^nbal - 1.
struct AudioAllocTable {
    int sblimit;                            // subbands coded
    int nbal[kAudioSubbands];               // allocation code bits (0 at and above sblimit)
    const int8_t* classes[kAudioSubbands];  // class of code c at [c - 1]
    int bitAllocBits;                       // sum of nbal: allocation bits per channel
};

// The four tables of annex B (index 0 to 3: B.2a to B.2d).
const AudioAllocTable& AudioAllocTableAt(int index);

// Table for a sampling rate and bit rate per channel (kbit/s).
int AudioPickAllocTable(int samplingRate, int kbpsPerChannel);

// Scale factor of index 0..62: 2^(1 - index / 3), 2.0 down to 1.2e-6.
extern const std::array<double, kAudioScaleFactors> kAudioScaleFactor;

// Bit rates of layer II in kbit/s, index 0 (free format) and 15 unused.
extern const int kAudioBitrateKbps[16];

// Whether a layer II bit rate may be used in a mode (single channel allows
// 32..192 kbit/s, the two-channel modes 64 and 96..384).
bool AudioBitrateAllowed(int bitrateIndex, int mode);
