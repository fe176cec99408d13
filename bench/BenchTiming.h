#pragma once

#include <algorithm>
#include <chrono>
#include <vector>

/** The clock and the summary the benchmarks read their wall-time figures with, so that
    every product figure and its reference are taken the same way. */
namespace bench
{
using Clock = std::chrono::steady_clock;

inline double secondsSince (Clock::time_point start)
{
    return std::chrono::duration<double> (Clock::now() - start).count();
}

/** The middle value (the upper one of an even count); 0 for none. */
inline double median (std::vector<double> values)
{
    std::sort (values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}
} // namespace bench
