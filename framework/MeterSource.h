#pragma once

#include <atomic>

namespace pluvex
{
/** The output levels of the last rendered block, for a level meter.

    Each level is the block's largest sample value of its channel, signed: a block of
    only negative samples gives a negative level.

    Threading: updateLevels runs on the audio thread; the getters are read from any
    thread without a lock, so a reader may pair the left level of one block with the
    right level of the next.
*/
class MeterSource
{
public:
    /** Audio thread. A mono block gives both levels from channel 0. */
    void updateLevels (const float* const* channels, int numChannels, int numSamples) noexcept;

    float getLeftLevel() const noexcept { return leftLevel.load (std::memory_order_relaxed); }
    float getRightLevel() const noexcept { return rightLevel.load (std::memory_order_relaxed); }

private:
    std::atomic<float> leftLevel { 0.0f };
    std::atomic<float> rightLevel { 0.0f };
};

} // namespace pluvex
