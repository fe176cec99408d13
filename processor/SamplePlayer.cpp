#include "processor/SamplePlayer.h"

#include <cmath>
#include <limits>

namespace
{
constexpr double gainRampSeconds = 0.02;

/** Loop points closer than this are one point: the difference is below the smallest
    normal double, or below the larger magnitude times the double epsilon. */
bool nearlyEqual (double a, double b) noexcept
{
    if (! (std::isfinite (a) && std::isfinite (b)))
        return a == b;

    const auto difference = std::abs (a - b);
    return difference <= std::numeric_limits<double>::min()
        || difference <= std::max (std::abs (a), std::abs (b)) * std::numeric_limits<double>::epsilon();
}

/** Edge fades last 10 ms; the single-precision product rounds up (442 at 44.1 kHz). */
int fadeLengthFor (double sampleRate) noexcept
{
    return (int) std::ceil ((float) sampleRate * 0.010000001f);
}

float edgeFade (juce::int64 i, juce::int64 f, juce::int64 g, int fadeLength) noexcept
{
    const auto d = std::min (std::abs (g - i), std::abs (i - f));
    return std::min ((float) d / (float) fadeLength, 1.0f);
}

/** Multiplies count samples from offset, which hold sample indices first onwards, by
    their edge fade. Only samples closer than the fade length to an edge change; the
    others would be multiplied by exactly 1, so they are left alone. */
void applyEdgeFades (juce::AudioBuffer<float>& buffer, int offset, int count, juce::int64 first,
                     juce::int64 f, juce::int64 g, int fadeLength) noexcept
{
    const auto window = [&] (juce::int64 edge)
    {
        return std::pair { (int) juce::jlimit ((juce::int64) 0, (juce::int64) count, edge - fadeLength + 1 - first),
                           (int) juce::jlimit ((juce::int64) 0, (juce::int64) count, edge + fadeLength - first) };
    };

    auto [a0, a1] = window (std::min (f, g));
    auto [b0, b1] = window (std::max (f, g));

    if (b0 <= a1)
        a1 = std::max (a1, b1), b0 = b1 = 0;

    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
    {
        auto* data = buffer.getWritePointer (ch, offset);

        for (const auto& [from, to] : { std::pair { a0, a1 }, std::pair { b0, b1 } })
            for (int j = from; j < to; ++j)
                data[j] *= edgeFade (first + j, f, g, fadeLength);
    }
}
} // namespace

//==============================================================================
SamplePlayer::SamplePlayer (Samples shared, double rate)
    : samples (shared != nullptr ? std::move (shared) : std::make_shared<const juce::AudioBuffer<float>>()),
      sampleRate (rate)
{
    initialise();
}

SamplePlayer::SamplePlayer (juce::AudioBuffer<float>&& samplesToTake, double rate)
    : SamplePlayer (std::make_shared<const juce::AudioBuffer<float>> (std::move (samplesToTake)), rate)
{
}

SamplePlayer::~SamplePlayer() = default;

void SamplePlayer::initialise()
{
    jassert (sampleRate > 0.0);

    gain.reset ((int) std::floor (sampleRate * gainRampSeconds));
    gain.setCurrentAndTargetValue (1.0f);
    loopStart = 0.0;
    loopEnd = getLengthSeconds();
}

//==============================================================================
void SamplePlayer::setReadPosition (juce::int64 position) noexcept
{
    // Every read starts here, so no caller can make one start outside the samples.
    readPosition = juce::jlimit ((juce::int64) 0, (juce::int64) samples->getNumSamples(), position);
}

juce::int64 SamplePlayer::loopStartSample() const noexcept
{
    return (juce::int64) std::floor (sampleRate * loopStart);
}

juce::int64 SamplePlayer::loopLastSample() const noexcept
{
    return (juce::int64) std::floor (sampleRate * loopEnd) - 1;
}

void SamplePlayer::setCursor (const Cursor& cursor) noexcept
{
    setReadPosition (cursor.position);
    gain = cursor.gain;
}

juce::int64 SamplePlayer::positionAfter (juce::int64 from, juce::int64 frames) const noexcept
{
    const auto n = (juce::int64) samples->getNumSamples();
    const auto f = loopStartSample();
    const auto g = loopLastSample();
    const auto span = g - f;
    frames = std::max ((juce::int64) 0, frames);

    if (reverse)
    {
        // Down to the lower bound (0 below the loop), then on down from the loop's end.
        const auto lowerBound = from < f ? (juce::int64) 0 : f;

        if (frames <= from - lowerBound)
            return juce::jlimit ((juce::int64) 0, n, from - frames);

        if (span <= 0)
            return juce::jlimit ((juce::int64) 0, n, lowerBound);

        frames = (frames - (from - lowerBound)) % span;
        return juce::jlimit ((juce::int64) 0, n, g - frames);
    }

    if (looping)
    {
        // A read that reaches the last sample of the loop goes on from the loop's start.
        if (from + frames < g || span <= 0)
            return juce::jlimit ((juce::int64) 0, n, from + frames);

        frames = (frames - std::max ((juce::int64) 0, g - from)) % span;
        return juce::jlimit ((juce::int64) 0, n, f + frames);
    }

    return juce::jlimit ((juce::int64) 0, n, from + frames);
}

double SamplePlayer::getPositionSeconds() const noexcept
{
    return sampleRate > 0.0 ? (double) readPosition / sampleRate : 0.0;
}

double SamplePlayer::getProgress() const noexcept
{
    const auto n = samples->getNumSamples();
    return n > 0 ? (double) readPosition / (double) n : 0.0;
}

double SamplePlayer::getLengthSeconds() const noexcept
{
    return sampleRate > 0.0 ? (double) samples->getNumSamples() / sampleRate : 0.0;
}

//==============================================================================
void SamplePlayer::start() noexcept
{
    playing = true;

    if (readPosition != 0)
        gain.setTargetValue (volume);
    else
        gain.setCurrentAndTargetValue (volume);
}

void SamplePlayer::stop() noexcept
{
    playing = false;
    gain.setTargetValue (0.0f);
}

void SamplePlayer::setVolume (float newVolume) noexcept
{
    // The one limit on every way a volume reaches a player: the page may send any
    // number, and anything above 1 would only amplify.
    volume = newVolume > 0.0f ? std::min (newVolume, 1.0f) : 0.0f;

    if (playing)
        gain.setTargetValue (volume);
}

//==============================================================================
void SamplePlayer::seekSeconds (double seconds) noexcept
{
    const auto n = samples->getNumSamples();

    if (n <= 0 || ! std::isfinite (seconds))
        return;

    // Rounded and wrapped in double: a long time at the sample rate is beyond any 64-bit
    // integer, while fmod of whole numbers is exact and lands in 0..n-1.
    const auto rounded = std::round (std::max (0.0, seconds) * sampleRate);

    if (std::isfinite (rounded))
        setReadPosition ((juce::int64) std::fmod (rounded, (double) n));
}

void SamplePlayer::setPositionSeconds (double seconds) noexcept
{
    const auto loopLength = loopEnd - loopStart;

    if (loopLength <= 0.0 || ! std::isfinite (seconds))
        return;

    const auto r = std::fmod (seconds, loopLength);
    seekSeconds (reverse ? loopEnd - r : loopStart + r);
}

void SamplePlayer::setLoopPoints (double a, double b) noexcept
{
    if (! (std::isfinite (a) && std::isfinite (b)))
        return;

    if (a > b)
        std::swap (a, b);

    // Points outside the sample would make the loop read outside it.
    const auto length = getLengthSeconds();
    a = juce::jlimit (0.0, length, a);
    b = juce::jlimit (0.0, length, b);

    if (nearlyEqual (a, b))
        return;

    loopStart = a;
    loopEnd = b;
}

//==============================================================================
void SamplePlayer::readInto (juce::AudioBuffer<float>& buffer, int offset, int count) noexcept
{
    if (count <= 0)
        return;

    // The sample's channels one to one; further channels and the part past the end stay
    // silent, and the position stops at the end.
    const auto& source = *samples;
    const auto available = (int) juce::jlimit ((juce::int64) 0, (juce::int64) count, source.getNumSamples() - readPosition);
    const auto shared = juce::jmin (buffer.getNumChannels(), source.getNumChannels());

    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
    {
        if (ch < shared && available > 0)
            buffer.copyFrom (ch, offset, source, ch, (int) readPosition, available);
        else
            buffer.clear (ch, offset, available);

        if (available < count)
            buffer.clear (ch, offset + available, count - available);
    }

    readPosition += available;
}

void SamplePlayer::readNextBlock (juce::AudioBuffer<float>& buffer) noexcept
{
    if (! playing && ! gain.isSmoothing())
        return;

    const auto f = loopStartSample();
    const auto g = loopLastSample();
    const auto fadeLength = fadeLengthFor (sampleRate);

    if (reverse)
    {
        if (! readReverse (buffer, f, g, fadeLength))
            return;
    }
    else if (looping)
    {
        readForwardLooping (buffer, f, g, fadeLength);
    }
    else
    {
        readInto (buffer, 0, buffer.getNumSamples());
    }

    applyGainStep (buffer);
}

bool SamplePlayer::readReverse (juce::AudioBuffer<float>& buffer, juce::int64 f, juce::int64 g, int fadeLength) noexcept
{
    const auto n = buffer.getNumSamples();
    auto h = (juce::int64) n;

    while (h > 0)
    {
        const auto p = getReadPosition();
        const auto lowerBound = p < f ? (juce::int64) 0 : f;
        auto start = std::max (lowerBound, p - h);
        auto count = p - start;

        if (count == 0)
        {
            count = std::min (h, g - f);
            start = g - count;
        }

        if (count <= 0 || start < 0)
            return false;

        const auto offset = (int) (n - h);
        setReadPosition (start);
        readInto (buffer, offset, (int) count);
        applyEdgeFades (buffer, offset, (int) count, start, f, g, fadeLength);

        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        {
            auto* data = buffer.getWritePointer (ch, offset);
            std::reverse (data, data + count);
        }

        h -= count;
        setReadPosition (start);
    }

    return true;
}

void SamplePlayer::readForwardLooping (juce::AudioBuffer<float>& buffer, juce::int64 f, juce::int64 g, int fadeLength) noexcept
{
    const auto n = buffer.getNumSamples();
    const auto p = getReadPosition();

    if (p + n < g)
    {
        readInto (buffer, 0, n);
        applyEdgeFades (buffer, 0, n, p, f, g, fadeLength);
        return;
    }

    // The block crosses the loop end: fade out before it, continue at the loop start
    // and fade in from there.
    const auto first = (int) std::max ((juce::int64) 0, g - p);
    readInto (buffer, 0, first);

    if (const auto fadeOut = std::min (first, fadeLength); fadeOut > 0)
        buffer.applyGainRamp (first - fadeOut, fadeOut, (float) fadeOut / (float) fadeLength, 0.0f);

    setReadPosition (f);
    const auto second = n - first;
    readInto (buffer, first, second);

    if (const auto fadeIn = std::min (fadeLength, second); fadeIn > 0)
        buffer.applyGainRamp (first, fadeIn, 0.0f, (float) fadeIn / (float) fadeLength);
}

void SamplePlayer::applyGainStep (juce::AudioBuffer<float>& buffer) noexcept
{
    const auto a = gain.getCurrentValue();
    gain.skip (buffer.getNumSamples());
    const auto b = gain.getCurrentValue();
    buffer.applyGainRamp (0, buffer.getNumSamples(), a, b);
}
