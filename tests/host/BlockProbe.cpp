#include "tests/host/BlockProbe.h"

#include "tests/support/AllocationCounter.h"

#include <sys/resource.h>

#include <cmath>

namespace
{
// Hosts hand over buffers holding whatever was there before; a plug-in that adds to
// them instead of writing them shows it in its output.
constexpr float leftOverSample = 0.25f;

// More channels than any module here has; the block's channel list lives on the stack.
constexpr int maximumChannels = 8;

rusage usageOfThisThread() noexcept
{
    rusage usage {};
    getrusage (RUSAGE_THREAD, &usage);
    return usage;
}
} // namespace

// GCC says so with __SANITIZE_*__, clang only through __has_feature.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
 #define VORN_SANITIZER_RUNTIME 1
#elif defined(__has_feature)
 #if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
  #define VORN_SANITIZER_RUNTIME 1
 #endif
#endif

bool BlockProbe::waitsCount() noexcept
{
#if VORN_SANITIZER_RUNTIME
    return false;
#else
    return true;
#endif
}

BlockProbe::BlockProbe (AudioThreadStandIn& thread, int numChannels, Process p)
    : audioThread (thread), process (std::move (p)), storage (juce::jlimit (1, maximumChannels, numChannels), 0)
{
    midi.ensureSize (4096);
}

std::vector<int> BlockProbe::varyingSizes (int count, int maxSize, juce::int64 seed)
{
    juce::Random random (seed);
    std::vector<int> sizes;

    for (int i = 0; i < count; ++i)
        sizes.push_back (i == 0 ? maxSize : 1 + random.nextInt (maxSize));

    return sizes;
}

BlockProbe::Findings BlockProbe::run (const std::vector<int>& sizes, int unwatched,
                                      const std::function<void()>& whileWaiting)
{
    int longest = 0;

    for (const auto size : sizes)
        longest = juce::jmax (longest, size);

    storage.setSize (storage.getNumChannels(), longest, false, false, true);
    blocks.assign (sizes.size(), Block {});

    const auto task = [this, &sizes] { runOnAudioThread (sizes); };

    if (whileWaiting)
        audioThread.run (task, whileWaiting);
    else
        audioThread.run (task);

    Findings findings;

    for (size_t i = (size_t) juce::jmax (0, unwatched); i < blocks.size(); ++i)
    {
        const auto& b = blocks[i];
        ++findings.blocks;
        findings.allocations += b.allocations;
        findings.allocatingBlocks += b.allocations > 0 ? 1 : 0;
        findings.waits += b.waits;
        findings.waitingBlocks += b.waits > 0 ? 1 : 0;
        findings.nonFiniteBlocks += b.nonFinite ? 1 : 0;
        findings.pagedInBlocks += b.pagedIn ? 1 : 0;
        findings.peak = juce::jmax (findings.peak, b.peak);

        if (findings.firstFault.empty() && (b.allocations > 0 || b.waits > 0 || b.nonFinite))
        {
            findings.firstFault = "block " + std::to_string (i) + " of " + std::to_string (b.size) + " samples: "
                                + std::to_string (b.allocations) + " allocations, " + std::to_string (b.waits)
                                + " waits" + (b.nonFinite ? ", NaN or infinity in the output" : "");
        }
    }

    return findings;
}

void BlockProbe::runOnAudioThread (const std::vector<int>& sizes)
{
    float* channels[maximumChannels] {};
    const auto numChannels = storage.getNumChannels();

    for (size_t i = 0; i < sizes.size(); ++i)
    {
        const auto size = sizes[i];

        for (int c = 0; c < numChannels; ++c)
        {
            channels[c] = storage.getWritePointer (c);
            juce::FloatVectorOperations::fill (channels[c], leftOverSample, size);
        }

        juce::AudioBuffer<float> buffer (channels, numChannels, size);
        midi.clear();

        auto& block = blocks[i];
        block.size = size;

        const auto before = usageOfThisThread();
        {
            const AllocationCounter::Scope allocations;
            process (buffer, midi);
            block.allocations = allocations.count();
        }
        const auto after = usageOfThisThread();

        // A page of the module's that the system had to read back from disk (on a busy
        // machine) also gives up the processor: that block's waits are the system's.
        block.pagedIn = after.ru_majflt > before.ru_majflt;
        block.waits = block.pagedIn ? 0 : after.ru_nvcsw - before.ru_nvcsw;

        for (int c = 0; c < numChannels; ++c)
        {
            for (int s = 0; s < size; ++s)
            {
                const auto sample = channels[c][s];

                if (! std::isfinite (sample))
                    block.nonFinite = true;
                else
                    block.peak = juce::jmax (block.peak, std::abs (sample));
            }
        }
    }
}

std::string BlockProbe::Findings::describe() const
{
    std::string text = std::to_string (blocks) + " blocks watched, peak " + std::to_string (peak) + "; "
                     + std::to_string (allocations) + " allocations in " + std::to_string (allocatingBlocks) + " blocks, "
                     + std::to_string (waits) + " waits in " + std::to_string (waitingBlocks) + " blocks, "
                     + std::to_string (nonFiniteBlocks) + " blocks with NaN or infinity";

    if (pagedInBlocks > 0)
        text += "; " + std::to_string (pagedInBlocks) + " blocks waited for pages read from disk (not counted)";

    if (! AllocationCounter::isAvailable())
        text += " (allocations are not counted under this sanitizer)";

    if (! waitsCount())
        text += " (waits are not held against a module under this sanitizer)";

    if (! firstFault.empty())
        text += "; first: " + firstFault;

    return text;
}
