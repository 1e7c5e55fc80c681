// The drift check that the demultiplexer asks of an audio decoder. The
// decoders are handed one with their bytes and never call the demultiplexer
// themselves: the caller passes the measurement in (the demultiplexer its
// AudioDelayAdjust), so the audio stages depend on nothing downstream.
#pragma once

struct AudioDelayCheck {
    // Told the frame's sample rate and the stereo samples the decoder has
    // produced in the current call and not yet handed over.
    void (*measure)(int sampleRate, int heldSamples) = nullptr;
    // Set by the caller; the decoder clears it at the start of the next
    // frame, which may come in a later call.
    bool pending = false;

    // Called by the decoder as a frame starts.
    void FrameStarts(int sampleRate, int heldSamples)
    {
        if (!pending)
            return;
        pending = false;
        if (measure)
            measure(sampleRate, heldSamples);
    }
};
