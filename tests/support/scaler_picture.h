// A picture for the scaler's tests: three packed planes in a chroma format,
// filled from a function of each plane's own pixel coordinates.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

#include "app/core/preview_scaler.h"

struct TestPicture {
    int width = 0, height = 0, format = 1;
    std::vector<uint8_t> plane[3];

    TestPicture(int w, int h, int chromaFormat) : width(w), height(h), format(chromaFormat)
    {
        plane[0].resize(static_cast<size_t>(w) * h);
        plane[1].resize(static_cast<size_t>(ChromaWidth(w, format)) * ChromaHeight(h, format));
        plane[2].resize(plane[1].size());
    }
    int PlaneWidth(int p) const { return p ? ChromaWidth(width, format) : width; }
    int PlaneHeight(int p) const { return p ? ChromaHeight(height, format) : height; }
    // Fills plane p from f(x, y) in that plane's own pixel coordinates.
    void Fill(int p, const std::function<double(double, double)>& f)
    {
        for (int y = 0; y < PlaneHeight(p); ++y)
            for (int x = 0; x < PlaneWidth(p); ++x)
                plane[p][static_cast<size_t>(y) * PlaneWidth(p) + x] =
                    static_cast<uint8_t>(std::clamp(std::lround(f(x, y)), 0L, 255L));
    }
    SourcePicture View() const
    {
        SourcePicture s;
        for (int p = 0; p < 3; ++p)
            s.plane[p] = plane[p].data();
        s.width = width;
        s.height = height;
        s.chroma_format = format;
        return s;
    }
};
