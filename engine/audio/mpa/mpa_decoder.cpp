// MPEG audio layer I/II decoder: frame gathering across calls and the
// decoding loop that turns each complete frame into 16-bit stereo PCM.
#include <algorithm>
#include <cstring>

#include "engine/audio/mpa/mpa.h"
#include "engine/audio/mpa/mpa_internal.h"

namespace {

constexpr int kMaxFrameValues = 2304;  // 1152 sample pairs

// Shifts count bytes into the header word: the word moves down and the
// bytes enter at the top.
inline void ShiftIntoWord(uint32_t& word, const uint8_t*& data, int count)
{
    for (int i = 0; i < count; i++)
        word = (word >> 8) | (static_cast<uint32_t>(*data++) << 24);
}

// A free-format header left behind by the search; counted again when the
// same header (padding aside) comes back.
void NoteFreeFormatHeader(MpaContext& mpa, uint32_t word)
{
    const uint32_t header = word & ~(uint32_t{1} << 17);  // padding_bit
    if (header == mpa.freeFormatHeader)
        mpa.freeFormatRepeats++;
    mpa.freeFormatHeader = header;
}

// Collects the next frame from the data. Returns true when a complete frame
// is ready in the gather buffer (its header in mpa.frame, the bit reader
// loaded); false when the data ran out first, keeping what was collected.
bool MpaGatherFrame(MpaContext& mpa, const uint8_t*& data, int& remaining, int* sampleRate, AudioDelayCheck* check)
{
    MpaFrameHeader& h = mpa.header;
    while (!MpaHeaderIsValid(h.word)) {
        const int step = MpaSyncStep(h.word);
        if (remaining < step) {
            ShiftIntoWord(h.word, data, remaining);
            mpa.searched += remaining;
            remaining = 0;
            return false;
        }
        if (MpaHeaderIsFreeFormat(h.word))
            NoteFreeFormatHeader(mpa, h.word);
        ShiftIntoWord(h.word, data, step);
        mpa.searched += step;
        remaining -= step;
    }
    if (mpa.gatherCount == 0) {
        // A frame begins: more than its header passed over since the last
        // one means a frame between them could not be found.
        if (mpa.searched > 4 && mpa.framesDecoded + mpa.framesDropped > 0)
            mpa.framesLost++;
        mpa.searched = 0;
    }
    MpaParseHeader(h, h.word);
    if (sampleRate != nullptr)
        *sampleRate = h.sampleRate;
    if (check != nullptr && mpa.gatherCount == 0)
        check->FrameStarts(h.sampleRate, mpa.pcmCount / 2);
    const int take = std::min(h.frameLength - mpa.gatherCount, remaining);
    std::memcpy(mpa.gather + mpa.gatherCount, data, static_cast<std::size_t>(take));
    mpa.gatherCount += take;
    data += take;
    remaining -= take;
    if (mpa.gatherCount < h.frameLength)
        return false;

    mpa.frame = h;
    const int checkWord = h.checkWordPresent ? 2 : 0;
    MpaBitsStart(mpa.bits, mpa.gather + checkWord, h.frameLength - checkWord);
    h.word = kMpaNoHeader;
    mpa.gatherCount = 0;
    return true;
}

}  // namespace

MpaContext& MpaState()
{
    static MpaContext context;
    return context;
}

void MpaReset()
{
    MpaContext& mpa = MpaState();
    mpa.header = MpaFrameHeader{};
    mpa.frame = MpaFrameHeader{};
    mpa.gatherCount = 0;
    MpaBitsStart(mpa.bits, mpa.gather, 0);
    MpaSynthesisReset(mpa);
    // Grouping tables: code c of an L-level class holds three values, the
    // first in its lowest base-L digit, each centred around zero.
    for (int c = 0; c < 32; c++)
        for (int k = 0, v = c; k < 3; k++, v /= 3)
            mpa.group3[c][k] = static_cast<int8_t>(v % 3 - 1);
    for (int c = 0; c < 128; c++)
        for (int k = 0, v = c; k < 3; k++, v /= 5)
            mpa.group5[c][k] = static_cast<int8_t>(v % 5 - 2);
    for (int c = 0; c < 1024; c++)
        for (int k = 0, v = c; k < 3; k++, v /= 9)
            mpa.group9[c][k] = static_cast<int8_t>(v % 9 - 4);
    // Room for the frames of a typical packet; grown when a call completes more.
    if (mpa.pcm.size() < 16 * kMaxFrameValues)
        mpa.pcm.assign(16 * kMaxFrameValues, 0);
    std::fill(mpa.pcm.begin(), mpa.pcm.end(), int16_t{0});
    mpa.pcmCount = 0;
    mpa.framesDecoded = 0;
    mpa.framesDropped = 0;
    mpa.searched = 0;
    mpa.framesLost = 0;
    mpa.framesUnlisted = 0;
    mpa.bytesAfterFrame = 0;
    mpa.freeFormatHeader = 0;
    mpa.freeFormatRepeats = 0;
}

int MpaDecodeBuffer(const uint8_t* data, int length, int* sampleRate, AudioDelayCheck* check)
{
    MpaContext& mpa = MpaState();
    if (mpa.pcm.empty())
        MpaReset();
    mpa.pcmCount = 0;
    if (data == nullptr || length < 0)
        length = 0;
    int remaining = length;
    int afterFrame = -1;  // bytes left when the last frame gathered in this call ended
    while (MpaGatherFrame(mpa, data, remaining, sampleRate, check)) {
        afterFrame = remaining;
        // The buffer holds every frame one call completes: layer I at low
        // bit rates completes dozens of frames per packet.
        if (mpa.pcm.size() < static_cast<std::size_t>(mpa.pcmCount + kMaxFrameValues))
            mpa.pcm.resize(std::max(mpa.pcm.size() * 2, static_cast<std::size_t>(mpa.pcmCount + kMaxFrameValues)));
        int16_t* out = mpa.pcm.data() + mpa.pcmCount;
        const MpaFrameHeader& h = mpa.frame;
        int values = 0;
        bool decoded = false;
        if (h.layer == 1) {
            values = 768;
            decoded = MpaDecodeLayerOne(mpa, out);
        } else if (h.layer == 2) {
            values = 2304;
            decoded = MpaDecodeLayerTwo(mpa, out);
            if (!MpaLayerTwoRateListed(h))
                mpa.framesUnlisted++;
        } else {
            values = h.lowSamplingFrequency ? 1152 : 2304;  // layer III is not decoded
        }
        if (!decoded) {
            // A frame that cannot be decoded still takes its time: one
            // frame of silence keeps the audio in step with the pictures.
            std::fill(out, out + values, int16_t{0});
            MpaSynthesisReset(mpa);
            mpa.framesDropped++;
        } else {
            mpa.framesDecoded++;
        }
        mpa.pcmCount += values;
    }
    // Every byte is taken: into a frame, the header search or the frame begun.
    mpa.bytesAfterFrame = afterFrame >= 0 ? afterFrame : mpa.bytesAfterFrame + length;
    return mpa.pcmCount * 2;
}

const int16_t* MpaOutput() { return MpaState().pcm.data(); }

int MpaFramesDropped() { return MpaState().framesDropped; }

int MpaFramesLost() { return MpaState().framesLost; }

int MpaFramesUnlisted() { return MpaState().framesUnlisted; }

int MpaPendingBytes() { return MpaState().bytesAfterFrame; }

bool MpaFreeFormatSeen() { return MpaState().freeFormatRepeats >= 2; }

int MpaFrameCount()
{
    const MpaContext& mpa = MpaState();
    return mpa.framesDecoded + mpa.framesDropped;
}
