// AC-3 frame search, sync information, CRC checks, bit stream information and
// the per-call driver. A frame may be gathered over several calls; every frame
// completed within a call yields 1536 stereo samples, silence when the frame
// fails its CRC or its checks, so that the audio keeps its length.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "engine/audio/ac3/ac3.h"
#include "engine/audio/ac3/ac3_decoder.h"

namespace {

// Frame size in 16-bit words by frmsizecod (0..37) and fscod (A/52 Table 5.18).
constexpr uint16_t kFrameSizeWords[38][3] = {
    {64, 69, 96},       {64, 70, 96},       {80, 87, 120},      {80, 88, 120},      {96, 104, 144},
    {96, 105, 144},     {112, 121, 168},    {112, 122, 168},    {128, 139, 192},    {128, 140, 192},
    {160, 174, 240},    {160, 175, 240},    {192, 208, 288},    {192, 209, 288},    {224, 243, 336},
    {224, 244, 336},    {256, 278, 384},    {256, 279, 384},    {320, 348, 480},    {320, 349, 480},
    {384, 417, 576},    {384, 418, 576},    {448, 487, 672},    {448, 488, 672},    {512, 557, 768},
    {512, 558, 768},    {640, 696, 960},    {640, 697, 960},    {768, 835, 1152},   {768, 836, 1152},
    {896, 975, 1344},   {896, 976, 1344},   {1024, 1114, 1536}, {1024, 1115, 1536}, {1152, 1253, 1728},
    {1152, 1254, 1728}, {1280, 1393, 1920}, {1280, 1394, 1920},
};
constexpr int kSampleRates[3] = {48000, 44100, 32000};
// Full-bandwidth channels by acmod.
constexpr int kChannelsByAcmod[8] = {2, 1, 2, 3, 3, 4, 4, 5};

// CRC-16 with generator x^16 + x^15 + x^2 + 1, most significant bit first;
// v[k][x] is the register after byte x followed by k zero bytes, so that
// four bytes are taken per step.
struct CrcTable {
    uint16_t v[4][256];
    constexpr CrcTable() : v()
    {
        for (int i = 0; i < 256; i++) {
            uint16_t c = static_cast<uint16_t>(i << 8);
            for (int b = 0; b < 8; b++)
                c = static_cast<uint16_t>((c & 0x8000) ? (c << 1) ^ 0x8005 : c << 1);
            v[0][i] = c;
        }
        for (int k = 1; k < 4; k++)
            for (int i = 0; i < 256; i++)
                v[k][i] = static_cast<uint16_t>((v[k - 1][i] << 8) ^ v[0][v[k - 1][i] >> 8]);
    }
};
constexpr CrcTable kCrcTable;

}  // namespace

Ac3DecoderState& Ac3State()
{
    static Ac3DecoderState* state = [] {
        auto* s = new Ac3DecoderState();
        s->gain = 3.0;
        s->limitGain = 3.0;
        s->dolby = 1;
        return s;
    }();
    return *state;
}

void Ac3SetMixing(double gain, int dolby)
{
    Ac3DecoderState& s = Ac3State();
    s.gain = gain;
    s.limitGain = std::fabs(gain);
    s.dolby = dolby ? 1 : 0;
}

void Ac3BitsStart(Ac3BitReader& br, const uint8_t* data, int bytes)
{
    br.pos = data;
    br.end = data + bytes;
    br.cache = 0;
    br.count = 0;
    br.padding = 0;
}

void Ac3BitsRefill(Ac3BitReader& br)
{
    // Whole bytes that fit below the valid bits, loaded big-endian at once
    // while eight bytes remain; then byte by byte, then zeros past the end.
    int room = (64 - br.count) >> 3;
    if (br.end - br.pos >= 8) {
        uint64_t word = 0;
        for (int i = 0; i < 8; i++)
            word = (word << 8) | br.pos[i];
        uint64_t keep = room == 8 ? word : word & ~(~uint64_t(0) >> (8 * room));
        br.cache |= keep >> br.count;
        br.pos += room;
        br.count += 8 * room;
        return;
    }
    for (; room > 0; room--) {
        uint64_t byte = 0;
        if (br.pos < br.end)
            byte = *br.pos++;
        else
            br.padding += 8;
        br.cache |= byte << (56 - br.count);
        br.count += 8;
    }
}

uint16_t Ac3FrameCrc(const uint8_t* data, int count)
{
    const auto& T = kCrcTable.v;
    uint32_t crc = 0;
    int i = 0;
    for (; i + 4 <= count; i += 4) {
        crc = T[3][(crc >> 8) ^ data[i]] ^ T[2][(crc & 0xFF) ^ data[i + 1]] ^ T[1][data[i + 2]] ^ T[0][data[i + 3]];
    }
    for (; i < count; i++)
        crc = ((crc << 8) & 0xFFFF) ^ T[0][(crc >> 8) ^ data[i]];
    return static_cast<uint16_t>(crc);
}

// crc1 protects the first 5/8 of the frame after the sync word, crc2 the rest;
// each part's CRC including its check word is 0 when intact.
int Ac3CheckFrameCrc(const uint8_t* frame, int frameBytes)
{
    int words = frameBytes / 2;
    int bytes58 = ((words >> 1) + (words >> 3)) * 2;
    if (Ac3FrameCrc(frame + 2, bytes58 - 2) != 0)
        return 0;  // crc1
    if (Ac3FrameCrc(frame + bytes58, frameBytes - bytes58) != 0)
        return 0;  // crc2
    return 1;
}

// Reads crc1, fscod and frmsizecod from the gathered bytes; 0 when they
// describe no frame (reserved rate or size code).
int Ac3ReadSyncInfo(Ac3DecoderState& s)
{
    s.crc1 = (s.frame[2] << 8) | s.frame[3];  // crc1: 16 bits
    int fscod = s.frame[4] >> 6;              // fscod: 2 bits
    int frmsizecod = s.frame[4] & 0x3F;       // frmsizecod: 6 bits
    if (!Ac3SyncInfoValid(s.frame))
        return 0;
    s.fscod = fscod;
    s.frmsizecod = frmsizecod;
    s.frameWords = kFrameSizeWords[frmsizecod][fscod];
    s.frameBytes = s.frameWords * 2;
    return 1;
}

namespace {

// After a false sync word, looks for another one in the three bytes read
// after it and continues from there.
void Resync(Ac3DecoderState& s)
{
    uint32_t sync = 0xFFFF;
    s.frameFill = 0;
    s.frameBytes = 0;
    for (int k = 2; k < 5; k++) {
        sync = ((sync << 8) | s.frame[k]) & 0xFFFF;
        if (sync == 0x0B77) {
            int rest = 4 - k;
            std::memmove(s.frame + 2, s.frame + k + 1, rest);
            s.frameFill = 2 + rest;
            break;
        }
    }
    s.syncRegister = s.frameFill ? 0xFFFF : sync;
}

}  // namespace

// Gathers the next complete frame from data[*pos..count); returns 1 with the
// frame in s.frame, or 0 when the bytes ran out (what was gathered is kept).
int Ac3FindFrame(Ac3DecoderState& s, const uint8_t* data, int count, int* pos, AudioDelayCheck* check, int written)
{
    int i = *pos;
    for (;;) {
        if (s.frameFill == 0) {
            uint32_t sync = s.syncRegister;
            const int from = i;
            while (i < count && sync != 0x0B77)
                sync = ((sync << 8) | data[i++]) & 0xFFFF;
            s.searched += i - from;
            s.syncRegister = sync;
            if (sync != 0x0B77)
                break;
            if (check)
                check->FrameStarts(s.sampleRate, written / 4);
            s.frame[0] = 0x0B;  // syncword: 16 bits
            s.frame[1] = 0x77;
            s.frameFill = 2;
            s.frameBytes = 0;
        }
        if (s.frameBytes == 0) {
            int take = std::min(5 - s.frameFill, count - i);
            std::memcpy(s.frame + s.frameFill, data + i, take);
            i += take;
            s.frameFill += take;
            if (s.frameFill < 5)
                break;
            if (!Ac3ReadSyncInfo(s)) {
                // The false sync word and what followed it were passed over.
                s.searched += 5;
                Resync(s);
                continue;
            }
        }
        int take = std::min(s.frameBytes - s.frameFill, count - i);
        std::memcpy(s.frame + s.frameFill, data + i, take);
        i += take;
        s.frameFill += take;
        if (s.frameFill < s.frameBytes)
            break;
        s.syncRegister = 0xFFFF;
        s.frameFill = 0;
        // More than the sync word passed over since the last frame: a frame
        // between them could not be found.
        if (s.searched > 2 && s.framesFound > 0)
            s.framesLost++;
        s.searched = 0;
        s.framesFound++;
        *pos = i;
        return 1;
    }
    *pos = i;
    return 0;
}

int Ac3ReadStreamInfo(Ac3DecoderState& s)
{
    Ac3BitReader& br = s.bits;
    Ac3StreamInfo& b = s.bsi;
    b.bsid = Ac3ReadBits(br, 5);   // bsid: 5 bits
    b.bsmod = Ac3ReadBits(br, 3);  // bsmod: 3 bits
    b.acmod = Ac3ReadBits(br, 3);  // acmod: 3 bits
    if (b.bsid > 8)
        return -1;  // a later syntax this decoder cannot read
    b.nfchans = kChannelsByAcmod[b.acmod];
    b.cmixlev = b.surmixlev = b.dsurmod = 0;
    if ((b.acmod & 1) && b.acmod != 1)
        b.cmixlev = Ac3ReadBits(br, 2);  // cmixlev: 2 bits
    if (b.acmod & 4)
        b.surmixlev = Ac3ReadBits(br, 2);  // surmixlev: 2 bits
    if (b.acmod == 2)
        b.dsurmod = Ac3ReadBits(br, 2);                             // dsurmod: 2 bits
    b.lfeon = Ac3ReadBits(br, 1);                                   // lfeon: 1 bit
    b.dialnorm = Ac3ReadBits(br, 5);                                // dialnorm: 5 bits
    b.compr = Ac3ReadBits(br, 1) ? int(Ac3ReadBits(br, 8)) : -1;    // compre, compr: 1 + 8 bits
    b.langcod = Ac3ReadBits(br, 1) ? int(Ac3ReadBits(br, 8)) : -1;  // langcode, langcod: 1 + 8 bits
    b.mixlevel = b.roomtyp = -1;
    if (Ac3ReadBits(br, 1)) {             // audprodie: 1 bit
        b.mixlevel = Ac3ReadBits(br, 5);  // mixlevel: 5 bits
        b.roomtyp = Ac3ReadBits(br, 2);   // roomtyp: 2 bits
    }
    b.dialnorm2 = b.compr2 = b.langcod2 = b.mixlevel2 = b.roomtyp2 = -1;
    if (b.acmod == 0) {
        b.dialnorm2 = Ac3ReadBits(br, 5);                                // dialnorm2: 5 bits
        b.compr2 = Ac3ReadBits(br, 1) ? int(Ac3ReadBits(br, 8)) : -1;    // compr2e, compr2
        b.langcod2 = Ac3ReadBits(br, 1) ? int(Ac3ReadBits(br, 8)) : -1;  // langcod2e, langcod2
        if (Ac3ReadBits(br, 1)) {                                        // audprodi2e: 1 bit
            b.mixlevel2 = Ac3ReadBits(br, 5);                            // mixlevel2: 5 bits
            b.roomtyp2 = Ac3ReadBits(br, 2);                             // roomtyp2: 2 bits
        }
    }
    b.copyrightb = Ac3ReadBits(br, 1);                                // copyrightb: 1 bit
    b.origbs = Ac3ReadBits(br, 1);                                    // origbs: 1 bit
    b.timecod1 = Ac3ReadBits(br, 1) ? int(Ac3ReadBits(br, 14)) : -1;  // timecod1e, timecod1
    b.timecod2 = Ac3ReadBits(br, 1) ? int(Ac3ReadBits(br, 14)) : -1;  // timecod2e, timecod2
    b.addbsil = -1;
    if (Ac3ReadBits(br, 1)) {            // addbsie: 1 bit
        b.addbsil = Ac3ReadBits(br, 6);  // addbsil: 6 bits
        for (int i = 0; i <= b.addbsil; i++)
            b.addbsi[i] = static_cast<uint8_t>(Ac3ReadBits(br, 8));  // addbsi
    }
    return Ac3BitsOverrun(br) ? -1 : 0;
}

// Decodes the six audio blocks of the gathered frame into the block buffer;
// -1 when a check fails (the block buffer is then not to be used).
int Ac3DecodeFrame(Ac3DecoderState& s)
{
    Ac3BitsStart(s.bits, s.frame + 5, s.frameBytes - 5);
    if (Ac3ReadStreamInfo(s) != 0)
        return -1;
    const Ac3StreamInfo& b = s.bsi;
    for (int block = 0; block < 6; block++) {
        // The reference path transforms whole arrays: bins past a channel's
        // end must be 0. The mix reads each channel only up to its end.
        if (s.mixInTime) {
            for (int ch = 0; ch < b.nfchans; ch++)
                std::memset(s.coeffs[ch], 0, sizeof s.coeffs[ch]);
            if (b.lfeon)
                std::memset(s.coeffs[kAc3LfeChannel], 0, sizeof s.coeffs[kAc3LfeChannel]);
        }
        if (Ac3ReadAudioBlock(s, block) != 0 || s.errorFlag)
            return -1;
        Ac3AllocateBits(s);
        if (s.errorFlag)
            return -1;
        Ac3ReadMantissas(s);
        if (s.errorFlag || Ac3BitsOverrun(s.bits))
            return -1;
        if (b.acmod == 2)
            Ac3ApplyRematrix(s);
        int16_t* out = s.blockBuffer + block * 512;
        if (s.mixInTime) {
            for (int ch = 0; ch < b.nfchans; ch++)
                Ac3InverseTransform(s.tables, s.coeffs[ch], s.blk.blksw[ch], s.delay[ch], s.blockPcm[ch]);
            if (b.lfeon)
                Ac3InverseTransform(s.tables, s.coeffs[kAc3LfeChannel], 0, s.delay[kAc3LfeChannel],
                                    s.blockPcm[kAc3LfeChannel]);
            Ac3MixToStereo(s, out);
        } else {
            Ac3MixAndTransform(s, out);
        }
        if (Ac3CheckBlock(s) != 0)
            return -1;
    }
    return 0;
}

void Ac3Reset()
{
    Ac3DecoderState& s = Ac3State();
    s.syncRegister = 0xFFFF;
    s.frameFill = 0;
    s.frameBytes = 0;
    s.crc1 = s.fscod = s.frmsizecod = s.frameWords = 0;
    s.sampleRate = 48000;
    s.errorFlag = 0;
    s.framesDropped = 0;
    s.framesFound = 0;
    s.searched = 0;
    s.framesLost = 0;
    s.bytesAfterFrame = 0;
    std::memset(&s.bsi, 0, sizeof s.bsi);
    std::memset(&s.blk, 0, sizeof s.blk);
    std::memset(s.exps, 0, sizeof s.exps);
    std::memset(s.bap, 0, sizeof s.bap);
    std::memset(s.coeffs, 0, sizeof s.coeffs);
    std::memset(s.cplcoeffs, 0, sizeof s.cplcoeffs);
    std::memset(s.delay, 0, sizeof s.delay);
    std::memset(s.mixDelay, 0, sizeof s.mixDelay);
    std::memset(s.blockPcm, 0, sizeof s.blockPcm);
    std::memset(s.blockBuffer, 0, sizeof s.blockBuffer);
    s.ditherSeed = 0;
    Ac3DitherValue(s);
    s.surroundX1 = s.surroundX2 = s.surroundY1 = s.surroundY2 = 0.0;
    s.limitGain = std::fabs(s.gain);
    Ac3BuildTransformTables(s.tables);
    // Room for the frames of a 2048-byte packet at the lowest rate, so that
    // ordinary packets never grow the buffer while decoding.
    size_t samples = size_t(1 + 2048 / kAc3MinFrameBytes) * kAc3FrameSamples * 2;
    if (s.output.size() < samples)
        s.output.resize(samples);
}

int Ac3DecodeBuffer(const uint8_t* data, int count, AudioDelayCheck* check)
{
    Ac3DecoderState& s = Ac3State();
    if (data == nullptr || count <= 0)
        return 0;
    // At most one frame completes with bytes of earlier calls; every other
    // frame needs at least the smallest frame's length of this call's bytes.
    size_t samples = size_t(1 + count / kAc3MinFrameBytes) * kAc3FrameSamples * 2;
    if (s.output.size() < samples) {
        // Grows once for a larger call than any before (a DVD packet never needs it).
        try {
            s.output.resize(samples);
        } catch (const std::bad_alloc&) {
            return 0;  // no room for what these bytes would complete: the packet is dropped
        }
    }
    int written = 0;
    int pos = 0;
    int afterFrame = -1;  // where the last frame gathered in this call ended
    while (Ac3FindFrame(s, data, count, &pos, check, written)) {
        afterFrame = pos;
        int16_t* out = s.output.data() + written / 2;
        bool good = (s.ignoreCrc || Ac3CheckFrameCrc(s.frame, s.frameBytes)) && Ac3DecodeFrame(s) == 0;
        if (good) {
            s.sampleRate = kSampleRates[s.fscod];
            std::memcpy(out, s.blockBuffer, kAc3FrameBytes);
        } else {
            // A broken frame keeps its place in time as silence; what it left
            // in the overlap buffers is discarded so the next frame starts clean.
            std::memset(out, 0, kAc3FrameBytes);
            std::memset(s.delay, 0, sizeof s.delay);
            std::memset(s.mixDelay, 0, sizeof s.mixDelay);
            s.framesDropped++;
        }
        s.errorFlag = 0;
        written += kAc3FrameBytes;
    }
    // Every byte is taken: into a frame, its search or the frame begun.
    s.bytesAfterFrame = afterFrame >= 0 ? count - afterFrame : s.bytesAfterFrame + count;
    return written;
}

const int16_t* Ac3Output() { return Ac3State().output.data(); }

int Ac3SampleRate() { return Ac3State().sampleRate; }

int Ac3FramesDropped() { return Ac3State().framesDropped; }

int Ac3FramesLost() { return Ac3State().framesLost; }

int Ac3FramesFound() { return Ac3State().framesFound; }

bool Ac3SyncInfoValid(const uint8_t* header)
{
    return header[0] == 0x0B && header[1] == 0x77 && header[4] >> 6 != 3 && (header[4] & 0x3F) < 38;
}

int Ac3PendingBytes() { return Ac3State().bytesAfterFrame; }
