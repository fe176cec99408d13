#pragma once

#include <cstdint>
#include <vector>

/** A ring of float samples for at most two channels, each with its own positions and
    fill count. Pushes never exceed the free room and pops never exceed the fill: what
    does not fit is dropped, and a pop beyond the fill is completed with zeros.

    Threading: not thread-safe; the owner serialises access. Only resize() allocates.
*/
class SampleFifo
{
public:
    static constexpr int maxChannels = 2;

    /** Every channel gets the capacity, filled with the value; positions and counts 0. */
    void resize (int capacity, float value = 0.0f);

    /** Positions and fill counts to 0; the storage is kept. */
    void clear() noexcept;

    /** Copies up to n samples in; returns how many fitted. */
    int push (const float* samples, int n, int channel) noexcept;

    /** Copies n samples out and consumes `advance` of them (at most the fill); the part
        of the n samples beyond the fill is written as zeros. */
    void pop (float* destination, int n, int advance, int channel) noexcept;

    int getCapacity() const noexcept { return (int) storage[0].size(); }
    int getNumReady (int channel) const noexcept { return fill[channel]; }
    int getFreeSpace (int channel) const noexcept { return getCapacity() - fill[channel]; }

private:
    std::uint64_t writePosition[maxChannels] {};
    std::uint64_t readPosition[maxChannels] {};
    std::vector<float> storage[maxChannels];
    int fill[maxChannels] {};
};
