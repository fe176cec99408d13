#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <memory>
#include <utility>

/** One decoded sample held in memory at the device rate, with its play state:
    forwards or backwards, looping or not, between which loop points, at which
    volume. Starting, stopping and volume changes follow a 20 ms gain ramp, and
    loop edges are faded, so that nothing clicks.

    Threading: only the audio thread reads samples (readNextBlock). The playing,
    reverse and looping flags are atomic and may be set from any thread. Everything
    else (read position, loop points, volume, gain ramp) is plain data, changed on
    the audio thread or by another thread while it holds the processor's player
    lock. The player itself takes no lock. The samples are shared and never change,
    so the decoded-sample cache and any number of players hold one copy.
*/
class SamplePlayer
{
public:
    /** Decoded samples shared with the cache and other players; nobody writes to them. */
    using Samples = std::shared_ptr<const juce::AudioBuffer<float>>;

    /** Shares the samples (the cache and loader paths); null counts as no samples.
        Any thread, before the player is installed. */
    SamplePlayer (Samples sharedSamples, double sampleRate);

    /** Takes the samples over. Any thread, before the player is installed. */
    SamplePlayer (juce::AudioBuffer<float>&& samplesToTake, double sampleRate);

    ~SamplePlayer();

    //==============================================================================
    /** Fills every channel of the whole buffer with the next block. Audio thread.
        A stopped player whose fade-out has finished leaves the buffer untouched. */
    void readNextBlock (juce::AudioBuffer<float>& buffer) noexcept;

    /** Moves the read position; times past the end wrap, negative times go to 0, and
        times that are not finite leave it alone. Any time lands inside the sample. */
    void seekSeconds (double seconds) noexcept;

    /** Moves the read position inside the loop region, mirrored for reverse; times
        that are not finite leave it alone. */
    void setPositionSeconds (double seconds) noexcept;

    /** Loop region in seconds, swapped when reversed and clamped to the sample.
        Two (nearly) equal points leave the loop unchanged. */
    void setLoopPoints (double startSeconds, double endSeconds) noexcept;

    std::pair<double, double> getLoopPoints() const noexcept { return { loopStart, loopEnd }; }

    //==============================================================================
    /** playing ← true; the gain ramps to the volume, or jumps to it at position 0. */
    void start() noexcept;

    /** playing ← false; the gain ramps to 0 over 20 ms. */
    void stop() noexcept;

    /** Limited to 0..1 (NaN counts as 0); while playing the gain ramps to the new volume. */
    void setVolume (float newVolume) noexcept;
    float getVolume() const noexcept { return volume; }

    //==============================================================================
    bool setPlaying (bool shouldPlay) noexcept { return playing.exchange (shouldPlay); }
    bool isPlaying() const noexcept { return playing.load(); }

    bool setReverse (bool shouldReverse) noexcept { return reverse.exchange (shouldReverse); }
    bool isReversed() const noexcept { return reverse.load(); }

    bool setLooping (bool shouldLoop) noexcept { return looping.exchange (shouldLoop); }
    bool isLooping() const noexcept { return looping.load(); }

    //==============================================================================
    /** Where reading goes on from: the read position and the gain ramp. Block processing
        keeps a second one for a few milliseconds while it crossfades two ways of playing
        the same sample. */
    struct Cursor
    {
        juce::int64 position = 0;
        juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> gain;
    };

    Cursor getCursor() const noexcept { return { readPosition, gain }; }

    /** Reading goes on from the cursor (its position kept within the sample). */
    void setCursor (const Cursor& cursor) noexcept;

    /** The read position after reading the given number of frames from a position, in
        the current direction and loop mode, as readNextBlock moves it while playing. */
    juce::int64 positionAfter (juce::int64 from, juce::int64 frames) const noexcept;

    //==============================================================================
    /** The next sample to read, always within 0..getNumSamples(). */
    juce::int64 getReadPosition() const noexcept { return readPosition; }
    double getPositionSeconds() const noexcept;
    double getProgress() const noexcept;
    double getLengthSeconds() const noexcept;
    double getSampleRate() const noexcept { return sampleRate; }
    int getNumSamples() const noexcept { return samples->getNumSamples(); }
    int getNumChannels() const noexcept { return samples->getNumChannels(); }

    /** The shared samples (never null). */
    const Samples& getSamples() const noexcept { return samples; }

    /** The gain the ramp has reached (for tests and meters). */
    float getCurrentGain() const noexcept { return gain.getCurrentValue(); }

private:
    void initialise();
    juce::int64 loopStartSample() const noexcept;
    juce::int64 loopLastSample() const noexcept;
    void setReadPosition (juce::int64 position) noexcept;
    void readInto (juce::AudioBuffer<float>& buffer, int offset, int count) noexcept;
    bool readReverse (juce::AudioBuffer<float>& buffer, juce::int64 f, juce::int64 g, int fadeLength) noexcept;
    void readForwardLooping (juce::AudioBuffer<float>& buffer, juce::int64 f, juce::int64 g, int fadeLength) noexcept;
    void applyGainStep (juce::AudioBuffer<float>& buffer) noexcept;

    Samples samples;
    juce::int64 readPosition = 0;
    double sampleRate = 44100.0;
    std::atomic<bool> playing { false };
    std::atomic<bool> reverse { false };
    std::atomic<bool> looping { false };
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> gain;
    float volume = 1.0f;
    double loopStart = 0.0;
    double loopEnd = 0.0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SamplePlayer)
};
