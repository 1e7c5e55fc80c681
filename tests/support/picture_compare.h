// Comparing pictures in tests: the peak signal-to-noise ratio of two 8-bit
// planes.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>

// 10 log10(255^2 / mean squared difference) over n bytes; 99 for equal planes.
inline double PlanePsnr(const uint8_t* a, const uint8_t* b, std::size_t n)
{
    double sum = 0;
    for (std::size_t i = 0; i < n; ++i)
        sum += (a[i] - b[i]) * static_cast<double>(a[i] - b[i]);
    return sum == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 * static_cast<double>(n) / sum);
}
inline double PlanePsnr(const uint8_t* a, const char* b, std::size_t n)
{
    return PlanePsnr(a, reinterpret_cast<const uint8_t*>(b), n);
}
