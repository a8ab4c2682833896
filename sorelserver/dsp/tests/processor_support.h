// What the tests of the composite processors share: double-precision models
// of their parts, a processor that copies its inputs, and a runner that
// feeds whole signals through the library's process signature.
#pragma once

#include "sdsp/sdsp.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

namespace dsptest {

using Signal = std::vector<double>;
using Process = std::function<int(const float* const*, int, float* const*, int, int, int)>;

// y[n] = sum_j h[j] x[n - j - delay]
inline Signal convolve(const Signal& x, const Signal& h, size_t delay = 0)
{
    Signal y(x.size(), 0.0);
    for (size_t n = delay; n < x.size(); ++n) {
        const size_t m = n - delay;
        for (size_t j = 0; j < h.size() && j <= m; ++j) {
            y[n] += h[j] * x[m - j];
        }
    }
    return y;
}

inline Signal delayed(const Signal& x, size_t delay)
{
    Signal y(x.size(), 0.0);
    for (size_t n = delay; n < x.size(); ++n) {
        y[n] = x[n - delay];
    }
    return y;
}

// (b0 + b1 z^-1) / (1 + a1 z^-1 + a2 z^-2), coefficients a1, a2, b0, b1.
inline Signal section(const Signal& x, const float* c)
{
    Signal y(x.size(), 0.0);
    for (size_t n = 0; n < x.size(); ++n) {
        const double x1 = n >= 1 ? x[n - 1] : 0.0;
        const double y1 = n >= 1 ? y[n - 1] : 0.0;
        const double y2 = n >= 2 ? y[n - 2] : 0.0;
        y[n] = c[2] * x[n] + c[3] * x1 - c[0] * y1 - c[1] * y2;
    }
    return y;
}

inline Signal to_double(const std::vector<float>& x)
{
    return Signal(x.begin(), x.end());
}

inline double peak(const Signal& x)
{
    double p = 0.0;
    for (double v : x) {
        p = std::max(p, std::fabs(v));
    }
    return p;
}

inline double worst_error(const std::vector<float>& got, const Signal& want)
{
    double worst = 0.0;
    for (size_t i = 0; i < want.size(); ++i) {
        worst = std::max(worst, std::fabs(got[i] - want[i]));
    }
    return worst;
}

// Output j = input j (zeros past the inputs), in the caller's mode.
inline int copy_process(
    void*, const float* const* in, int in_count, float* const* out, int out_count, int n, int mode)
{
    for (int j = 0; j < out_count; ++j) {
        for (int i = 0; i < n; ++i) {
            const float v = j < in_count ? in[j][i] : 0.0f;
            if (mode == SDSP_MODE_WRITE) {
                out[j][i] = v;
            } else if (mode == SDSP_MODE_ADD) {
                out[j][i] += v;
            }
        }
    }
    return SDSP_OK;
}

// Feeds whole signals through a processor in calls of `call` samples;
// the outputs start as `start`.
inline std::vector<std::vector<float>> run(const Process& process, const std::vector<std::vector<float>>& x,
    int outputs, int call, int mode = SDSP_MODE_WRITE, float start = 0.0f)
{
    const size_t length = x.front().size();
    std::vector<std::vector<float>> y(static_cast<size_t>(outputs), std::vector<float>(length, start));
    for (size_t done = 0; done < length; done += static_cast<size_t>(call)) {
        const int piece = static_cast<int>(std::min(length - done, static_cast<size_t>(call)));
        std::vector<const float*> in(x.size());
        std::vector<float*> out(y.size());
        for (size_t c = 0; c < x.size(); ++c) {
            in[c] = x[c].data() + done;
        }
        for (size_t c = 0; c < y.size(); ++c) {
            out[c] = y[c].data() + done;
        }
        if (process(in.data(), static_cast<int>(in.size()), out.data(), outputs, piece, mode) != SDSP_OK) {
            return {};
        }
    }
    return y;
}

} // namespace dsptest
