#include "processor/PlaybackRenderer.h"

#include <algorithm>
#include <cmath>

void PlaybackRenderer::prepare (double sampleRate, int numChannels, int maxPartSize)
{
    fadeScratch.setSize (std::max (2, numChannels), std::max (1, maxPartSize));
    fadeScratch.clear();
    crossfadeLength = std::max (1, (int) std::lround (sampleRate * crossfadeSeconds));
    maximumWait = std::max (1, (int) std::lround (sampleRate * maximumWaitSeconds));

    // The engine is reset by its own prepare; only what is noted about it goes here.
    fedFrames = 0;
    playedFrames = 0.0;
    firstMark = numMarks = 0;
    pathChosen = false;
    fadeRemaining = 0;
}

bool PlaybackRenderer::isNeutral (float stretch, float pitch) noexcept
{
    constexpr auto tolerance = 1.0e-6f;
    return std::abs (TimeStretchKit::limitStretch (stretch) - 1.0f) <= tolerance
        && std::abs (TimeStretcher::effectivePitch (stretch, pitch) - 1.0f) <= tolerance;
}

//==============================================================================
void PlaybackRenderer::restart() noexcept
{
    resetEngine();
    pathChosen = false;
    fadeRemaining = 0;
}

void PlaybackRenderer::resetEngine() noexcept
{
    engine.resetRealTime();
    fedFrames = 0;
    playedFrames = 0.0;
    firstMark = numMarks = 0;
}

void PlaybackRenderer::render (SamplePlayer& player, juce::AudioBuffer<float>& part) noexcept
{
    const auto numSamples = part.getNumSamples();
    const auto neutral = ! engine.hasKit() || isNeutral (engine.getStretchFactor(), engine.getPitchFactor());

    if (! pathChosen)
    {
        path = neutral ? Path::direct : Path::engine;
        pathChosen = true;
        waited = 0;
    }
    else if (fadeRemaining == 0)
    {
        choosePath (player, neutral);

        if (path == Path::direct && ! neutral)
            waited += numSamples;
    }

    renderPath (path, player, part);

    if (path == Path::engine)
    {
        engineStretch = engine.getStretchFactor();
        enginePitch = engine.getPitchFactor();
    }

    if (fadeRemaining == 0)
        return;

    // Parts never exceed the prepared size; if one did, it would end the crossfade at once.
    if (numSamples > fadeScratch.getNumSamples())
    {
        fadeRemaining = 0;
        return;
    }

    juce::AudioBuffer<float> old (fadeScratch.getArrayOfWritePointers(),
                                  std::min (part.getNumChannels(), fadeScratch.getNumChannels()), numSamples);

    if (fadingOut == Path::engine)
    {
        // The engine fades out with the factors it played at: that is what is heard, and
        // a change of pitch now would make the kit allocate on this thread.
        const auto stretch = engine.getStretchFactor();
        const auto pitch = engine.getPitchFactor();
        engine.setStretchFactor (engineStretch);
        engine.setPitchFactor (enginePitch);
        renderWithCursor (Path::engine, player, fadingOutCursor, old);
        engine.setStretchFactor (stretch);
        engine.setPitchFactor (pitch);
    }
    else
    {
        renderWithCursor (Path::direct, player, fadingOutCursor, old);
    }

    mixCrossfade (part, numSamples);
}

void PlaybackRenderer::choosePath (SamplePlayer& player, bool neutral) noexcept
{
    if (path == Path::engine && neutral)
    {
        startCrossfade (player, Path::direct);
        return;
    }

    if (path == Path::direct && ! neutral)
    {
        // A reset at factors the kit has not got ready for would do that work here, on
        // the audio thread: so the kit gets the factors now and the switch waits for it.
        engine.applyFactorsRealTime();

        if (engine.isKitReadyForReset() || waited >= maximumWait)
            startCrossfade (player, Path::engine);

        return;
    }

    waited = 0;
}

void PlaybackRenderer::startCrossfade (SamplePlayer& player, Path to) noexcept
{
    fadingOut = path;
    fadingOutCursor = player.getCursor();

    if (to == Path::engine)
    {
        // The engine starts from the frame the player is at.
        resetEngine();
    }
    else
    {
        // The player goes back to the frame the engine is playing.
        auto cursor = player.getCursor();
        cursor.position = playingPosition (player);
        player.setCursor (cursor);
    }

    path = to;
    fadeDone = 0;
    fadeRemaining = crossfadeLength;
    waited = 0;
}

//==============================================================================
void PlaybackRenderer::renderPath (Path which, SamplePlayer& player, juce::AudioBuffer<float>& part) noexcept
{
    if (which == Path::engine)
    {
        renderEngine (player, part);
        return;
    }

    part.clear();
    player.readNextBlock (part);
}

void PlaybackRenderer::renderWithCursor (Path which, SamplePlayer& player, SamplePlayer::Cursor& cursor,
                                         juce::AudioBuffer<float>& part) noexcept
{
    const auto own = player.getCursor();
    player.setCursor (cursor);
    renderPath (which, player, part);
    cursor = player.getCursor();
    player.setCursor (own);
}

void PlaybackRenderer::renderEngine (SamplePlayer& player, juce::AudioBuffer<float>& part) noexcept
{
    const auto numSamples = part.getNumSamples();

    // Each pass either reads a player block or advances the engine by one step; the
    // bound keeps a busy engine lock or a starved engine from stalling the block.
    const auto maxPasses = 4 * (4 * TimeStretchKit::maximumFrames / numSamples + 8);

    for (int pass = 0; pass < maxPasses && engine.getOutputAvailable() < numSamples; ++pass)
    {
        if (engine.getInputAvailable() < engine.getFramesNeededNow())
        {
            // Cleared first: a player that produces nothing must not feed the last pass again.
            part.clear();
            const auto before = player.getReadPosition();
            player.readNextBlock (part);

            if (engine.pushInput (part))
                noteFed (player, before, player.getReadPosition(), numSamples);
        }
        else
        {
            engine.pushInput (emptyBuffer);
        }
    }

    const auto available = engine.getOutputAvailable();

    if (! engine.pullOutput (part))
        return;

    for (int ch = engine.getNumChannels(); ch < part.getNumChannels(); ++ch)
        part.clear (ch, 0, numSamples);

    const auto stretch = engine.hasKit() ? TimeStretchKit::limitStretch (engine.getStretchFactor()) : 1.0f;
    playedFrames += (double) std::min (numSamples, available) / (double) stretch;
}

void PlaybackRenderer::mixCrossfade (juce::AudioBuffer<float>& part, int numSamples) noexcept
{
    const auto fading = std::min (numSamples, fadeRemaining);

    for (int ch = 0; ch < std::min (part.getNumChannels(), fadeScratch.getNumChannels()); ++ch)
    {
        auto* out = part.getWritePointer (ch);
        const auto* old = fadeScratch.getReadPointer (ch);

        for (int i = 0; i < fading; ++i)
        {
            const auto w = (float) (fadeDone + i + 1) / (float) crossfadeLength;
            out[i] = old[i] + w * (out[i] - old[i]);
        }
    }

    fadeDone += fading;
    fadeRemaining -= fading;
}

//==============================================================================
void PlaybackRenderer::noteFed (const SamplePlayer& player, juce::int64 before, juce::int64 after, int frames) noexcept
{
    const auto moving = after != before;

    if (numMarks > 0)
    {
        const auto& last = marks[(size_t) ((firstMark + numMarks - 1) % markCapacity)];
        const auto continues = last.moving == moving
                            && (moving ? player.positionAfter (last.position, fedFrames - last.input) == before
                                       : last.position == before);

        if (continues)
        {
            fedFrames += frames;
            return;
        }
    }

    // Runs only begin at seeks, loop wraps the player did not foresee, starts and stops;
    // when more than the ring holds are inside the engine, the oldest are forgotten.
    if (numMarks == markCapacity)
    {
        firstMark = (firstMark + 1) % markCapacity;
        --numMarks;
    }

    marks[(size_t) ((firstMark + numMarks) % markCapacity)] = { fedFrames, before, moving };
    ++numMarks;
    fedFrames += frames;
}

juce::int64 PlaybackRenderer::playingPosition (const SamplePlayer& player) const noexcept
{
    const auto played = std::min ((juce::int64) playedFrames, fedFrames);

    for (int i = numMarks - 1; i >= 0; --i)
    {
        const auto& mark = marks[(size_t) ((firstMark + i) % markCapacity)];

        if (mark.input <= played || i == 0)
            return mark.moving ? player.positionAfter (mark.position, std::max ((juce::int64) 0, played - mark.input))
                               : mark.position;
    }

    return player.getReadPosition();
}
