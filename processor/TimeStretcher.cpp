#include "processor/TimeStretcher.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace
{
/** Not finite counts as 1; not positive is kept as 0 (the kit then uses its smallest factor). */
float storedFactor (float value) noexcept
{
    if (! std::isfinite (value))
        return 1.0f;

    return value > 0.0f ? value : 0.0f;
}
} // namespace

TimeStretcher::TimeStretcher (KitFactory kitFactory) : factory (std::move (kitFactory))
{
    if (! factory)
        factory = [] (int channels, double rate) { return TimeStretchKit::create (channels, rate); };
}

TimeStretcher::~TimeStretcher() = default;

TimeStretcher::KitFactory TimeStretcher::renderingKit()
{
    return [] (int channels, double rate)
    {
        return TimeStretchKit::createOffline (channels, rate, TimeStretchKit::Engine::finer);
    };
}

void TimeStretcher::prepare (double newSampleRate, int channels, int newBlockSize)
{
    numChannels = juce::jlimit (0, SampleFifo::maxChannels, channels);
    kit.reset();
    kit = numChannels > 0 ? factory (numChannels, newSampleRate) : nullptr;
    blockSize = std::max (1, newBlockSize);
    sampleRate = newSampleRate;
    maxFrames = kit != nullptr ? kit->getMaximumFrames() : TimeStretchKit::maximumFrames;

    const auto capacity = 2 * std::max (blockSize, maxFrames);
    inputFifo.resize (capacity);
    outputFifo.resize (capacity);
    inputScratch.setSize (std::max (1, numChannels), maxFrames);
    outputScratch.setSize (std::max (1, numChannels), maxFrames);
    inputScratch.clear();
    outputScratch.clear();

    reset();
}

//==============================================================================
void TimeStretcher::setStretchFactor (float factor) noexcept { stretchFactor = storedFactor (factor); }
void TimeStretcher::setPitchFactor (float factor) noexcept { pitchFactor = storedFactor (factor); }

float TimeStretcher::effectivePitch (float stretch, float pitch) noexcept
{
    // Limiting first keeps a factor of 0 from reaching the division.
    stretch = TimeStretchKit::limitStretch (stretch);
    pitch = TimeStretchKit::limitPitch (pitch);

    if (stretch * pitch < TimeStretchKit::minimumCombinedFactor)
        pitch = TimeStretchKit::minimumCombinedFactor / stretch;

    return TimeStretchKit::limitPitch (pitch);
}

float TimeStretcher::prepareFactors() noexcept
{
    const auto stretch = stretchFactor.load();
    auto pitch = effectivePitch (stretch, pitchFactor.load());
    kit->setFactors (stretch, pitch, true);
    kit->setPitch (pitch);
    return pitch;
}

//==============================================================================
const float* const* TimeStretcher::inputPointers() noexcept { return inputScratch.getArrayOfReadPointers(); }
float* const* TimeStretcher::outputPointers() noexcept { return outputScratch.getArrayOfWritePointers(); }

int TimeStretcher::getOutputAvailable() const noexcept { return outputFifo.getNumReady (0); }
int TimeStretcher::getInputAvailable() const noexcept { return inputFifo.getNumReady (0); }
int TimeStretcher::getFramesNeededNow() const noexcept { return framesNeeded; }

int TimeStretcher::outputRoom() const noexcept
{
    return std::min (maxFrames, outputFifo.getFreeSpace (0));
}

void TimeStretcher::updateFramesNeeded() noexcept
{
    if (kit == nullptr)
        framesNeeded = 1;
    else
        framesNeeded = std::min (maxFrames, state == State::firstCallDue ? kit->getFramesNeededFirst() : kit->getFramesNeeded());
}

void TimeStretcher::pushChannels (SampleFifo& fifo, const juce::AudioBuffer<float>& block) noexcept
{
    const auto n = block.getNumSamples();

    if (block.getNumChannels() == 0 || n == 0)
        return;

    for (int ch = 0; ch < numChannels; ++ch)
    {
        if (ch < block.getNumChannels())
        {
            fifo.push (block.getReadPointer (ch), n, ch);
            continue;
        }

        // A channel the block lacks is silent, so that every channel keeps the same fill.
        for (int done = 0; done < n;)
        {
            const auto chunk = std::min (n - done, inputScratch.getNumSamples());
            inputScratch.clear (0, 0, chunk);
            const auto pushed = fifo.push (inputScratch.getReadPointer (0), chunk, ch);

            if (pushed == 0)
                break;

            done += pushed;
        }
    }
}

void TimeStretcher::popIntoInputScratch (int numFrames) noexcept
{
    for (int ch = 0; ch < numChannels; ++ch)
        inputFifo.pop (inputScratch.getWritePointer (ch), numFrames, numFrames, ch);
}

void TimeStretcher::pushOutputScratch (int numFrames) noexcept
{
    for (int ch = 0; ch < numChannels; ++ch)
        outputFifo.push (outputScratch.getReadPointer (ch), numFrames, ch);
}

//==============================================================================
bool TimeStretcher::pushInput (const juce::AudioBuffer<float>& block) noexcept
{
    const juce::ScopedTryLock sl (lock);

    if (! sl.isLocked())
        return false;

    applyRequestedReset();

    if (kit == nullptr)
    {
        pushChannels (outputFifo, block);
        return true;
    }

    pushChannels (inputFifo, block);

    switch (state)
    {
        case State::firstCallDue:
        {
            const auto n = std::min (kit->getFramesNeededFirst(), maxFrames);

            if (getInputAvailable() < n)
                break;

            prepareFactors();
            popIntoInputScratch (n);
            const auto m = kit->processFirst (inputPointers(), n, outputPointers(), outputRoom(), true);
            pushOutputScratch (m);
            state = State::waitingForInput;
            break;
        }

        case State::waitingForInput:
        {
            const auto n = std::min (kit->getFramesNeeded(), maxFrames);

            if (getInputAvailable() < n)
                break;

            prepareFactors();
            popIntoInputScratch (n);
            kit->feedPortion (inputPointers(), n);
            pendingCalls = callsOfPortion = kit->getNumProcessingCalls();
            state = State::callsPending;
            break;
        }

        case State::callsPending:
        {
            runAllPendingCalls();
            pushOutputScratch (kit->fetchOutput (outputPointers(), outputRoom()));
            state = State::waitingForInput;
            break;
        }
    }

    updateFramesNeeded();
    return true;
}

void TimeStretcher::applyFactorsRealTime() noexcept
{
    const juce::ScopedTryLock sl (lock);

    if (sl.isLocked() && kit != nullptr)
        prepareFactors();
}

bool TimeStretcher::pullOutput (juce::AudioBuffer<float>& block) noexcept
{
    const juce::ScopedTryLock sl (lock);

    if (! sl.isLocked())
        return false;

    applyRequestedReset();

    const auto n = block.getNumSamples();

    for (int ch = 0; ch < std::min (numChannels, block.getNumChannels()); ++ch)
        outputFifo.pop (block.getWritePointer (ch), n, n, ch);

    // Channels the engine does not handle stay in step with the ones it does.
    for (int ch = block.getNumChannels(); ch < numChannels; ++ch)
        outputFifo.pop (outputScratch.getWritePointer (ch), std::min (n, maxFrames), std::min (n, outputFifo.getNumReady (ch)), ch);

    runPendingProcessCalls();
    return true;
}

void TimeStretcher::runAllPendingCalls() noexcept
{
    for (; pendingCalls > 0; --pendingCalls)
        kit->runProcessingCall();
}

bool TimeStretcher::runPendingProcessCalls() noexcept
{
    if (pendingCalls <= 0 || kit == nullptr)
        return true;

    const auto available = getOutputAvailable();

    if (available == 0)
    {
        callsRunInBlock = pendingCalls;
        runAllPendingCalls();
        return true;
    }

    const auto callsForBlock = (int) ((juce::int64) pendingCalls * blockSize / available);
    callsRunInBlock = std::min (pendingCalls, callsForBlock);

    for (int i = 0; i < callsRunInBlock; ++i, --pendingCalls)
        kit->runProcessingCall();

    return callsRunInBlock > 0 && pendingCalls == 0;
}

//==============================================================================
void TimeStretcher::reset()
{
    const juce::ScopedLock sl (lock);
    resetWhileLocked();
}

void TimeStretcher::resetRealTime() noexcept
{
    const juce::ScopedTryLock sl (lock);

    if (sl.isLocked())
        resetWhileLocked();
    else
        resetRequested = true;
}

void TimeStretcher::applyRequestedReset() noexcept
{
    if (resetRequested.exchange (false))
        resetWhileLocked();
}

void TimeStretcher::resetWhileLocked() noexcept
{
    ++resetCount;
    resetRequested = false;
    inputScratch.clear();
    outputScratch.clear();
    inputFifo.clear();
    outputFifo.clear();

    // The kit gets the current factors first, so that what it starts again with (a
    // reserve primed at them, when it has one) matches the next portion.
    if (kit != nullptr)
    {
        prepareFactors();
        kit->reset();
    }

    state = State::firstCallDue;
    pendingCalls = 0;
    callsOfPortion = 0;
    updateFramesNeeded();
}

//==============================================================================
bool TimeStretcher::renderOffline (const juce::AudioBuffer<float>& input, juce::AudioBuffer<float>& output,
                                   const TimeStretchKit::StopQuery& shouldStop)
{
    const juce::ScopedLock sl (lock);
    resetWhileLocked();

    const auto length = input.getNumSamples();
    const auto outChannels = output.getNumChannels() > 0 ? output.getNumChannels() : input.getNumChannels();
    const auto stretch = kit != nullptr ? TimeStretchKit::limitStretch (stretchFactor.load()) : 1.0f;

    // Callers bound the length; this only keeps the count within an int.
    if ((double) length * (double) stretch >= (double) std::numeric_limits<int>::max() - (double) maxFrames)
    {
        output.setSize (outChannels, 0);
        return false;
    }

    const auto expected = (int) std::ceil ((float) length * stretch);

    juce::AudioBuffer<float> result (outChannels, expected);
    result.clear();

    if (kit == nullptr)
    {
        for (int ch = 0; ch < std::min (outChannels, input.getNumChannels()); ++ch)
            result.copyFrom (ch, 0, input, ch, 0, std::min (length, expected));

        output = std::move (result);
        return true;
    }

    const auto stopped = [&]
    {
        if (shouldStop == nullptr || ! shouldStop())
            return false;

        resetWhileLocked();
        output.setSize (outChannels, 0);
        return true;
    };

    if (kit->rendersWholeInputs())
    {
        prepareFactors();

        if (! renderWholeWhileLocked (input, result, shouldStop))
        {
            output.setSize (outChannels, 0);
            return false;
        }

        output = std::move (result);
        return true;
    }

    const auto latency = kit->getLatencyFrames();
    juce::AudioBuffer<float> rendered (outChannels, expected + latency);
    rendered.clear();
    int written = 0;

    const auto collect = [&] (int frames)
    {
        const auto fitting = std::min (frames, rendered.getNumSamples() - written);

        for (int ch = 0; ch < std::min (outChannels, numChannels); ++ch)
            rendered.copyFrom (ch, written, outputScratch, ch, 0, fitting);

        written += std::max (0, fitting);
    };

    // Portions past the end of the input are completed with zeros.
    const auto fillInputScratch = [&] (int from, int frames)
    {
        inputScratch.clear();
        const auto available = std::clamp (length - from, 0, frames);

        for (int ch = 0; ch < std::min (numChannels, input.getNumChannels()); ++ch)
            inputScratch.copyFrom (ch, 0, input, ch, from, available);
    };

    prepareFactors();
    int consumed = 0;

    while (consumed < length)
    {
        if (stopped())
            return false;

        if (state == State::firstCallDue)
        {
            const auto n = std::min (kit->getFramesNeededFirst(), maxFrames);
            fillInputScratch (consumed, n);
            collect (kit->processFirst (inputPointers(), n, outputPointers(), maxFrames, false));
            consumed += n;
            state = State::waitingForInput;
        }
        else if (state == State::waitingForInput)
        {
            const auto n = std::min (kit->getFramesNeeded(), maxFrames);
            fillInputScratch (consumed, n);
            kit->feedPortion (inputPointers(), n);
            pendingCalls = kit->getNumProcessingCalls();
            state = State::callsPending;
            consumed += n;
            runAllPendingCalls();
        }
        else
        {
            collect (kit->fetchOutput (outputPointers(), maxFrames));
            state = State::waitingForInput;
        }
    }

    if (state == State::callsPending)
        collect (kit->fetchOutput (outputPointers(), maxFrames));

    // Each flush returns what is left, up to one portion; the bound only guards
    // against a kit that never runs dry.
    for (int i = 0; i <= expected + latency && written < rendered.getNumSamples(); ++i)
    {
        const auto m = kit->flush (outputPointers(), maxFrames);

        if (m <= 0)
            break;

        collect (m);
    }

    for (int ch = 0; ch < outChannels; ++ch)
        result.copyFrom (ch, 0, rendered, ch, latency, std::max (0, std::min (expected, written - latency)));

    resetWhileLocked();
    output = std::move (result);
    return true;
}

bool TimeStretcher::renderWholeWhileLocked (const juce::AudioBuffer<float>& input, juce::AudioBuffer<float>& result,
                                            const TimeStretchKit::StopQuery& shouldStop)
{
    // The kit takes exactly the channels it was made for: a channel the input lacks is
    // silent, one the result lacks is rendered and dropped.
    const auto length = input.getNumSamples();
    const auto outLength = result.getNumSamples();
    juce::AudioBuffer<float> silence (1, input.getNumChannels() < numChannels ? length : 0);
    juce::AudioBuffer<float> dropped (1, result.getNumChannels() < numChannels ? outLength : 0);
    silence.clear();

    std::array<const float*, SampleFifo::maxChannels> in {};
    std::array<float*, SampleFifo::maxChannels> out {};

    for (int ch = 0; ch < numChannels; ++ch)
    {
        in[(size_t) ch] = ch < input.getNumChannels() ? input.getReadPointer (ch) : silence.getReadPointer (0);
        out[(size_t) ch] = ch < result.getNumChannels() ? result.getWritePointer (ch) : dropped.getWritePointer (0);
    }

    return kit->renderWhole (in.data(), length, out.data(), outLength, shouldStop);
}
