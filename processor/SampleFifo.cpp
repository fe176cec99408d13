#include "processor/SampleFifo.h"

#include <algorithm>

void SampleFifo::resize (int capacity, float value)
{
    for (auto& channel : storage)
        channel.assign ((size_t) std::max (0, capacity), value);

    clear();
}

void SampleFifo::clear() noexcept
{
    for (int ch = 0; ch < maxChannels; ++ch)
        writePosition[ch] = readPosition[ch] = 0, fill[ch] = 0;
}

int SampleFifo::push (const float* samples, int n, int channel) noexcept
{
    const auto capacity = (std::uint64_t) getCapacity();
    n = std::clamp (n, 0, getFreeSpace (channel));

    if (n == 0)
        return 0;

    auto& data = storage[channel];
    const auto start = writePosition[channel];
    const auto firstPart = (int) std::min ((std::uint64_t) n, capacity - start);
    std::copy (samples, samples + firstPart, data.begin() + (std::ptrdiff_t) start);
    std::copy (samples + firstPart, samples + n, data.begin());

    writePosition[channel] = (start + (std::uint64_t) n) % capacity;
    fill[channel] += n;
    return n;
}

void SampleFifo::pop (float* destination, int n, int advance, int channel) noexcept
{
    const auto capacity = (std::uint64_t) getCapacity();
    n = std::max (0, n);
    const auto available = std::min (n, fill[channel]);

    if (available > 0)
    {
        const auto& data = storage[channel];
        const auto start = readPosition[channel];
        const auto firstPart = (int) std::min ((std::uint64_t) available, capacity - start);
        std::copy (data.begin() + (std::ptrdiff_t) start, data.begin() + (std::ptrdiff_t) start + firstPart, destination);
        std::copy (data.begin(), data.begin() + (available - firstPart), destination + firstPart);
    }

    std::fill (destination + available, destination + n, 0.0f);

    advance = std::clamp (advance, 0, fill[channel]);

    if (capacity > 0)
        readPosition[channel] = (readPosition[channel] + (std::uint64_t) advance) % capacity;

    fill[channel] -= advance;
}
