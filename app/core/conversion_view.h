// What the encode job tells the conversion window: preview pictures with a
// status text, progress, the progress maximum, the button state and message
// boxes. The window answers each call before the job goes on; tests record
// the calls instead.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The preview picture: three planes of width x height bytes each, scaled from
// the source picture. The chroma planes are laid out by chroma_format (1 4:2:0,
// 2 4:2:2: (width + 1) / 2 wide rows, 4:2:0 with (height + 1) / 2 of them;
// 3 4:4:4: full size) at the start of their vectors.
struct PreviewPlanes {
    int width = 0;
    int height = 0;
    int chroma_format = 3;
    std::vector<uint8_t> y, u, v;
};

class ConversionView {
public:
    virtual ~ConversionView() = default;
    // UM_PREVIEW: draw the planes, status text := text.
    virtual void ShowPreview(const PreviewPlanes& planes, const std::string& text) = 0;
    // UM_PROGRESS: gauge := framesDone, track bar := trackPosition (0..500).
    virtual void SetProgress(int framesDone, int trackPosition) = 0;
    // UM_PROGRESS_MAX: gauge range 0..totalFrames.
    virtual void SetProgressMax(int totalFrames) = 0;
    // UM_CONVERT_STATE: 0 idle, 1 finished, 2 converting.
    virtual void SetConvertState(int state, const std::string& text) = 0;
    // UM_MESSAGEBOX with an OK button; returns the button pressed.
    virtual int ShowMessage(const std::string& text, const std::string& caption) = 0;
    // The window's stop byte, polled between frames.
    virtual bool StopRequested() = 0;
};
