#pragma once

#include "processor/SamplePlayer.h"
#include "processor/TimeStretcher.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>

/** Turns the current player's samples into the processor's output, one part of a block
    at a time, in one of two ways: through the time-stretch engine, or, while the engine
    would change nothing (stretch 1 and pitch 1), straight from the player, which costs
    no more than a copy.

    A change between the two ways while a sample plays crossfades over a few
    milliseconds, and keeps the position: going into the engine, the engine starts
    where the player is; leaving it, the player goes back to the frame the engine is
    playing, which lies behind the frames the engine has read ahead. To find that frame
    the renderer notes where the player was for each run of frames fed to the engine.
    Going into the engine waits (a few milliseconds, at most maximumWait) until the
    kit can reset at the new factors without work on the audio thread.

    Threading: prepare on the thread that prepares the processor, while the audio is
    stopped (it allocates); everything else on the audio thread with the processor's
    player lock held. Nothing there allocates or waits.
*/
class PlaybackRenderer
{
public:
    /** Crossfade between the two ways, and the longest wait for the kit. */
    static constexpr double crossfadeSeconds = 0.008;
    static constexpr double maximumWaitSeconds = 0.05;

    explicit PlaybackRenderer (TimeStretcher& engineToUse) noexcept : engine (engineToUse) {}

    /** Sizes the scratch for parts of up to maxPartSize frames. Audio stopped. */
    void prepare (double sampleRate, int numChannels, int maxPartSize);

    /** The player moved, restarted or was replaced: resets the engine, and the next
        part takes whichever way suits its factors at once, without a crossfade (what
        plays next does not continue what played before). Audio thread. */
    void restart() noexcept;

    /** Fills the part (at most the prepared size) from the player, with the engine's
        current factors. Audio thread. */
    void render (SamplePlayer& player, juce::AudioBuffer<float>& part) noexcept;

    /** Whether the engine would change nothing at these factors. */
    static bool isNeutral (float stretch, float pitch) noexcept;

    /** Whether the last part came straight from the player (crossfades included once
        they head that way). Audio thread, or tests between blocks. */
    bool isDirect() const noexcept { return path == Path::direct; }
    bool isCrossfading() const noexcept { return fadeRemaining > 0; }

private:
    enum class Path
    {
        direct,
        engine
    };

    /** From input frame `input` on, the engine was fed the player's frames from
        `position` on (moving as the player reads, or standing still). */
    struct Mark
    {
        juce::int64 input = 0;
        juce::int64 position = 0;
        bool moving = false;
    };

    void choosePath (SamplePlayer& player, bool neutral) noexcept;
    void startCrossfade (SamplePlayer& player, Path to) noexcept;
    void renderPath (Path which, SamplePlayer& player, juce::AudioBuffer<float>& part) noexcept;
    void renderWithCursor (Path which, SamplePlayer& player, SamplePlayer::Cursor& cursor,
                           juce::AudioBuffer<float>& part) noexcept;
    void renderEngine (SamplePlayer& player, juce::AudioBuffer<float>& part) noexcept;
    void mixCrossfade (juce::AudioBuffer<float>& part, int numSamples) noexcept;
    void resetEngine() noexcept;
    void noteFed (const SamplePlayer& player, juce::int64 before, juce::int64 after, int frames) noexcept;
    juce::int64 playingPosition (const SamplePlayer& player) const noexcept;

    TimeStretcher& engine;
    juce::AudioBuffer<float> emptyBuffer;
    juce::AudioBuffer<float> fadeScratch;
    int crossfadeLength = 1;
    int maximumWait = 1;

    Path path = Path::direct;
    bool pathChosen = false;
    int waited = 0;

    // The crossfade: the way heading out plays from its own cursor; the engine, with the
    // factors of its last part.
    Path fadingOut = Path::engine;
    float engineStretch = 1.0f;
    float enginePitch = 1.0f;
    SamplePlayer::Cursor fadingOutCursor;
    int fadeDone = 0;
    int fadeRemaining = 0;

    // Frames fed to the engine and frames it gave back (in input frames) since its reset.
    juce::int64 fedFrames = 0;
    double playedFrames = 0.0;
    static constexpr int markCapacity = 64;
    std::array<Mark, markCapacity> marks {};
    int firstMark = 0;
    int numMarks = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PlaybackRenderer)
};
