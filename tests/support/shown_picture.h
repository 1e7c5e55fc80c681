// A video file as a player shows it, read by independent tools: ffprobe's
// size, sample and display aspect, and a picture ffmpeg decodes, measured for
// the white box on a grey ground that the square-box titles hold
// (tests/fixtures/parts/square_box.sh) and for black bars around it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

#include "tests/support/fixtures.h"

// num:den as ffprobe writes a ratio; 0 for "N/A", "0:1" and the like.
inline double ProbedRatio(const std::string& text)
{
    int num = 0, den = 0;
    if (std::sscanf(text.c_str(), "%d:%d", &num, &den) != 2 || num <= 0 || den <= 0)
        return 0;
    return static_cast<double>(num) / den;
}

// The white box of a decoded picture: bright pixels (above the middle of the
// grey ground and the white) on the row and the column through the middle;
// and the black bars: dark rows (below the middle of black and the grey) at
// the top and bottom of that column, dark columns at the ends of that row.
struct BoxMeasure {
    int width = 0, height = 0;
    int bar_top = 0, bar_bottom = 0, bar_left = 0, bar_right = 0;
};
inline BoxMeasure MeasureBox(const std::string& luma, int width, int height)
{
    BoxMeasure box;
    if (width <= 0 || height <= 0 || luma.size() != static_cast<size_t>(width) * height)
        return box;
    auto at = [&](int x, int y) { return static_cast<uint8_t>(luma[static_cast<size_t>(y) * width + x]); };
    constexpr int kWhite = 180, kBlack = 70;
    for (int x = 0; x < width; ++x)
        box.width += at(x, height / 2) > kWhite;
    for (int y = 0; y < height; ++y)
        box.height += at(width / 2, y) > kWhite;
    while (box.bar_top < height && at(width / 2, box.bar_top) < kBlack)
        ++box.bar_top;
    while (box.bar_bottom < height && at(width / 2, height - 1 - box.bar_bottom) < kBlack)
        ++box.bar_bottom;
    while (box.bar_left < width && at(box.bar_left, height / 2) < kBlack)
        ++box.bar_left;
    while (box.bar_right < width && at(width - 1 - box.bar_right, height / 2) < kBlack)
        ++box.bar_right;
    return box;
}

// A video file as it is shown.
struct ShownPicture {
    int width = 0, height = 0;
    std::string sample_aspect, display_aspect;  // as ffprobe says them
    double sample = 1;                          // the sample aspect ratio (1 when the file says none)
    BoxMeasure box;                             // in picture 8 as ffmpeg decodes it
    double box_ratio = 0;                       // box width x sample aspect / box height
};
inline ShownPicture ShowPicture(const std::string& file)
{
    ShownPicture s;
    std::string probe;
    RunTool({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
             "stream=width,height,sample_aspect_ratio,display_aspect_ratio", "-of", "default=nw=1", file},
            &probe);
    std::istringstream lines(probe);
    std::string line;
    while (std::getline(lines, line)) {
        const size_t eq = line.find('=');
        const std::string key = line.substr(0, eq), value = eq == std::string::npos ? "" : line.substr(eq + 1);
        if (key == "width")
            s.width = std::atoi(value.c_str());
        else if (key == "height")
            s.height = std::atoi(value.c_str());
        else if (key == "sample_aspect_ratio")
            s.sample_aspect = value;
        else if (key == "display_aspect_ratio")
            s.display_aspect = value;
    }
    if (ProbedRatio(s.sample_aspect) > 0)
        s.sample = ProbedRatio(s.sample_aspect);
    std::string luma;
    RunTool({"ffmpeg", "-v", "error", "-i", file, "-vf", "select=eq(n\\,8)", "-frames:v", "1", "-f", "rawvideo",
             "-pix_fmt", "gray", "-"},
            &luma);
    s.box = MeasureBox(luma, s.width, s.height);
    if (s.box.height > 0)
        s.box_ratio = s.box.width * s.sample / s.box.height;
    return s;
}
