// What the decoders of raw audio streams (ac3_decode, mpa_decode) say about
// what they could not decode. Only the standard library: the programs that
// decode with the engine alone include it.
#pragma once

#include <string>

// What a raw audio stream lost on its way through the decoder.
struct RawAudioLosses {
    long long silentFrames = 0;    // frames that failed their CRC or checks: given as silence
    long long lostFrames = 0;      // places where a damaged frame header made the decoder pass bytes over
    int cutBytes = 0;              // the file ends inside a frame: its last bytes, not decoded
    long long unlistedFrames = 0;  // frames of a bit rate their mode does not allow: decoded as other decoders do
};

// The one line that says what `file` lost (without the program's name), ""
// when nothing was: "FILE: 1 frame failed its CRC or checks and is silence in
// the output; 1 frame header is damaged: what it began is missing",
// "FILE ends inside a frame: its last 300 bytes are not a whole frame and are
// not decoded" (a frame cut short, or one whose header is damaged).
inline std::string RawAudioLossText(const std::string& file, const RawAudioLosses& losses)
{
    std::string said;
    auto add = [&](const std::string& piece) { said += (said.empty() ? "" : "; ") + piece; };
    if (losses.silentFrames > 0)
        add(std::to_string(losses.silentFrames) +
            (losses.silentFrames == 1 ? " frame failed its CRC or checks and is"
                                      : " frames failed their CRC or checks and are") +
            " silence in the output");
    if (losses.lostFrames > 0)
        add(std::to_string(losses.lostFrames) +
            (losses.lostFrames == 1 ? " frame header is damaged: what it began is"
                                    : " frame headers are damaged: what they began is") +
            " missing from the output");
    if (losses.unlistedFrames > 0)
        add(std::to_string(losses.unlistedFrames) +
            (losses.unlistedFrames == 1 ? " frame has a bit rate" : " frames have a bit rate") +
            " that the standard does not allow for its channel mode (a damaged header, or an encoder outside the "
            "standard): decoded as other decoders read it, its sound may be wrong");
    if (losses.cutBytes > 0) {
        const std::string cut = "ends inside a frame: its last " + std::to_string(losses.cutBytes) +
                                " bytes are not a whole frame and are not decoded";
        if (said.empty())
            return file + " " + cut;
        add("it " + cut);
    }
    return said.empty() ? said : file + ": " + said;
}
