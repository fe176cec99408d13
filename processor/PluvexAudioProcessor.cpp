#include "processor/PluvexAudioProcessor.h"

#include "downloads/DownloadJob.h"
#include "downloads/HttpGet.h"
#include "downloads/SampleFetcher.h"
#include "platform/AppDataFolder.h"
#include "processor/Constants.h"
#include "processor/KeyNames.h"

#include <cmath>

namespace
{
using ParamData = pluvex::ParameterManager::ParamData;

bool applicationFactoryIsSet()
{
    return juce::JUCEApplicationBase::createInstance != nullptr;
}

ParamData describe (ParamData& d, const char* id, const char* name, ParamData::Type type,
                    juce::NormalisableRange<float> range, float defaultValue, bool host)
{
    d.id = id;
    d.name = name;
    d.type = type;
    d.range = range;
    d.defaultValue = defaultValue;
    d.isHostParameter = host;
    return d;
}

// Ids of the parameters block processing uses; it reads them through handles found once.
const juce::String idIsPlaying { "is_playing" };
const juce::String idIsLooping { "is_looping" };
const juce::String idKey { "key" };
const juce::String idShouldPitchShift { "should_pitch_shift" };
const juce::String idShouldLockKey { "should_lock_key" };
const juce::String idShift { "shift" };
const juce::String idShouldTimestretch { "should_timestretch" };
const juce::String idTimestretchFactor { "timestretch_factor" };
const juce::String idBpm { "bpm" };
const juce::String idShouldReverse { "should_reverse" };
const juce::String idPosition { "position" };
const juce::String idInputGain { "input_gain" };
const juce::String idOverrideBypassTimestretch { "override_bypass_timestretch" };
const juce::String idOutputGain { "output_gain" };

/** Whether an address is longer than any the downloads accept, measured without
    building its text: building or parsing a very long address costs time that grows
    faster than its length. */
bool isAbsurdlyLong (const juce::URL& url)
{
    auto length = (juce::int64) url.toString (false).length();

    for (const auto& name : url.getParameterNames())
        length += name.length() + 2; // with its "&" and "="

    for (const auto& value : url.getParameterValues())
        length += value.length();

    return length > HttpGet::maxUrlLength;
}

/** The host's tempo when it gives a usable one. */
std::optional<double> usableTempo (const juce::AudioPlayHead::PositionInfo& info)
{
    const auto bpm = info.getBpm();

    if (bpm.hasValue() && std::isfinite (*bpm) && *bpm > 0.0)
        return *bpm;

    return std::nullopt;
}

/** Where a synced sample should be, in seconds of the sample (before the loop wraps
    it). With the host's beat position and tempo and a sample tempo, the host's beats
    map to the sample's beats: the beats in seconds at the current host tempo, divided
    by the stretch, so the sample stays on the beat grid through tempo changes. A host
    without a beat position gets its seconds divided by the stretch, which holds only
    while its tempo has not changed. Nothing without either. */
std::optional<double> followedSeconds (const juce::AudioPlayHead::PositionInfo& info, std::optional<double> hostTempo,
                                       float sampleTempo, float stretch) noexcept
{
    const auto beats = info.getPpqPosition();

    if (beats.hasValue() && std::isfinite (*beats) && hostTempo.has_value() && sampleTempo > 0.0f)
        return *beats * 60.0 / *hostTempo / (double) stretch;

    if (const auto seconds = info.getTimeInSeconds(); seconds.hasValue())
        return *seconds / (double) stretch;

    return std::nullopt;
}

/** Semitones from the sample's key to the target key, the shortest way (-6..+5). */
int keyDistance (int targetKey, int sampleKey) noexcept
{
    return (((targetKey - sampleKey + 6) % 12) + 12) % 12 - 6;
}

/** A host may fail or feed the value back into its own mix: whatever the engine
    returned, no infinity or NaN leaves the processor. */
void silenceNonFinite (juce::AudioBuffer<float>& buffer) noexcept
{
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
    {
        auto* data = buffer.getWritePointer (ch);

        for (int i = 0; i < buffer.getNumSamples(); ++i)
            if (! std::isfinite (data[i]))
                data[i] = 0.0f;
    }
}

juce::String gainText (float value, const juce::String& unit)
{
    return (value > 0.0f ? "+" : "") + juce::String (value, 1) + unit;
}
} // namespace

//==============================================================================
PluvexAudioProcessor::PluvexAudioProcessor()
    : juce::AudioProcessor (BusesProperties().withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      standalone (applicationFactoryIsSet())
{
    // A folder that cannot be made is not reported: the preference names it all the same.
    const auto downloadFolder = getDefaultDownloadFolder();
    downloadFolder.createDirectory();
    preferences.getValueOrDefault (vorn::downloadLocationKey, downloadFolder.getFullPathName());
    preferences.getValueOrDefault (vorn::autoSyncKey, false);

    parameterManager.initialise (describeParameters(), *this, vorn::stateTreeType);
    findBlockParameters();
#if VORN_BRIDGE
    parameterManager.addListener (idIsPlaying, this);
#endif
    presetManager = std::make_unique<pluvex::PresetManager> (*this, parameterManager, getPresetsFolder(),
                                                             vorn::presetFileExtension);

    auto& state = parameterManager.getState();
    currentSampleId = state.getProperty ("current_mp3_id").toString();
    currentSampleURL = juce::URL (state.getProperty ("current_mp3_url").toString());

#if VORN_BRIDGE
    // The program may not run yet: a failed first attempt leaves the client's timer retrying.
    desktopAppLink = DesktopAppLink::create (*this);
    connectToHost ("127.0.0.1");
#else
    // A program with no free port carries on without a Bridge link; the page's status
    // request then reports the server as not running.
    if (standalone)
    {
        bridgeLink = BridgeLink::create (*this, BridgeLink::getPortsForNewProcessors());
        startIPCServer();
    }
#endif
}

PluvexAudioProcessor::~PluvexAudioProcessor()
{
#if VORN_BRIDGE
    // First of all: no report or link callback may reach a processor on its way out.
    parameterManager.removeListener (idIsPlaying, this);
    stopPlayheadSync();
    disconnectFromDesktopApp();
#else
    // First of all: no Bridge-link callback may reach a processor on its way out.
    stopIPCServer();
#endif

    // From here on pool-job completions and posted messages find the processor gone.
    lifetime.revoke();

    // The loader and the pool are waited for without a time-out: their stops interrupt
    // transfers, decoding and resampling, so the waits end because the work ended, and
    // nothing of ours may run on inside a module that is about to be unloaded.
    sampleLoader.shutdown();
    wavDownloader.stopDownload (-1);
    stopPackSyncAndCopy();
    threadPool.removeAllJobs (true, -1);

    {
        const juce::ScopedLock sl (pendingLock);
        pendingDownloads.clear();
    }

    masterReference.clear();
    lifetime.waitUntilIdle();

#if VORN_BRIDGE
    // The sync thread has ended, the pool's jobs are gone: the client and the
    // request handler go before the members they use.
    desktopAppLink.reset();
#endif
}

juce::Array<ParamData> PluvexAudioProcessor::describeParameters()
{
    using T = ParamData;
    const juce::NormalisableRange<float> unit01 { 0.0f, 1.0f };
    const juce::NormalisableRange<float> gainRange { -48.0f, 48.0f, 0.1f };

    juce::Array<ParamData> list;
    // Callbacks run on the audio thread, once per block, from processPendingChanges.
    power.onValueChanged = [this] (float v) { powerOn = v > 0.5f; updateEffectEnabled(); };
    hostBypass.onValueChanged = [this] (float v) { hostBypassed = v > 0.5f; updateEffectEnabled(); };
    inputGain.onValueChanged = [this] (float v) { effect.setInputGainDecibels (v); };
    outputGain.onValueChanged = [this] (float v) { effect.setOutputGainDecibels (v); };

    // These run inside block processing, under the player lock.
    isLoopingParam.onValueChanged = [this] (float v)
    {
        if (currentPlayer != nullptr)
            currentPlayer->setLooping (v > 0.5f);
    };
    position.onValueChanged = [this] (float v)
    {
        if (currentPlayer != nullptr)
        {
            currentPlayer->seekSeconds (v);
            engineResetDue = true;
        }
    };
    volume.onValueChanged = [this] (float v)
    {
        if (currentPlayer != nullptr)
            currentPlayer->setVolume (v);
    };

    list.add (describe (power, "power", "Power", T::Bool, unit01, 1.0f, true));
    list.add (describe (hostBypass, "host_bypass", "Host Bypass", T::Bool, unit01, 0.0f, true));

    for (auto* gain : { &inputGain, &outputGain })
    {
        gain->unit = "dB";
        gain->floatToText = [gain] (float value, int) { return gainText (value, gain->unit); };
    }

    list.add (describe (inputGain, "input_gain", "Input Gain", T::Float, gainRange, 0.0f, true));
    list.add (describe (outputGain, "output_gain", "Output Gain", T::Float, gainRange, 0.0f, true));
    list.add (describe (isPlayingParam, "is_playing", "Playing", T::Bool, unit01, 0.0f, false));
    list.add (describe (isLoopingParam, "is_looping", "Looping", T::Bool, unit01, 0.0f, false));
    list.add (describe (position, "position", "Position", T::Float, { 0.0f, 1000.0f, 0.01f }, 0.0f, false));
    list.add (describe (volume, "volume", "Volume", T::Float, { 0.0f, 1.0f, 0.01f }, 1.0f, false));

    key.choices = KeyNames::all();
    list.add (describe (key, "key", "Key", T::Choice, { 0.0f, 11.0f }, 0.0f, false));
    list.add (describe (shouldPitchShift, "should_pitch_shift", "Pitch Shift", T::Bool, { 0.0f, 1.0f, 1.0f }, 1.0f, false));
    list.add (describe (shouldLockKey, "should_lock_key", "Lock Key", T::Bool, { 0.0f, 1.0f, 1.0f }, 0.0f, false));
    list.add (describe (shift, "shift", "Transpose", T::Float, { -12.0f, 12.0f, 1.0f }, 0.0f, false));
    list.add (describe (shouldTimestretch, "should_timestretch", "Timestretch", T::Bool, { 0.0f, 1.0f, 1.0f }, 1.0f, false));
    list.add (describe (timestretchFactor, "timestretch_factor", "Timestretch Factor", T::Float, { 0.5f, 2.0f, 0.01f }, 1.0f, false));
    list.add (describe (bpm, "bpm", "BPM", T::Float, { 20.0f, 400.0f, 0.1f }, 120.0f, false));
    list.add (describe (shouldReverse, "should_reverse", "Reverse", T::Bool, unit01, 0.0f, false));

    userSelectedKey.choices = KeyNames::all();
#if VORN_BRIDGE
    list.add (describe (userSelectedKey, "user_selected_key", "User Selected Key", T::Choice, { 0.0f, 11.0f }, 0.0f, false));
    list.add (describe (userSelectedKeyIsMinor, "user_selected_key_is_minor", "User Selected Key Is Minor", T::Bool, unit01, 0.0f, false));
    list.add (describe (isPitchLinkedToKey, "is_pitch_linked_to_key", "Pitch Linked To Key", T::Bool, unit01, 1.0f, false));
    list.add (describe (overrideBypassTimestretch, "override_bypass_timestretch", "Override Bypass Timestretch", T::Bool, unit01, 0.0f, false));
#else
    list.add (describe (userSelectedKey, "user_selected_key", "User Selected Key", T::Float, unit01, 0.0f, false));
    list.add (describe (userSelectedKeyIsMinor, "user_selected_key_is_minor", "User Selected Key Is Minor", T::Bool, unit01, 0.0f, false));
    list.add (describe (isConnectedToBridge, "is_connected_to_bridge", "Connected To Bridge", T::Bool, unit01, 0.0f, false));
#endif

    return list;
}

//==============================================================================
// "Vorn", or "Vorn Bridge" in the Bridge.
const juce::String PluvexAudioProcessor::getName() const { return JucePlugin_Name; }

void PluvexAudioProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    deviceSampleRate = sampleRate;
    preparedBlockSize = juce::jmax (1, maximumExpectedSamplesPerBlock);

    const auto channels = juce::jmax (getTotalNumInputChannels(), getTotalNumOutputChannels());
    effect.prepare ({ sampleRate, (juce::uint32) preparedBlockSize, (juce::uint32) channels });
    timeStretcher.prepare (sampleRate, channels, preparedBlockSize);
    renderer.prepare (sampleRate, channels, preparedBlockSize);

    // The gain stages start silent; they get the parameters' values before the first block.
    effect.setInputGainDecibels (parameterManager.getValue (idInputGain));
    effect.setOutputGainDecibels (parameterManager.getValue (idOutputGain));
    updateEffectEnabled();
}

void PluvexAudioProcessor::findBlockParameters()
{
    auto& m = parameterManager;
    blockParameters = { m.getHandle (idIsPlaying), m.getHandle (idKey), m.getHandle (idShouldPitchShift),
                        m.getHandle (idShouldLockKey), m.getHandle (idShift), m.getHandle (idShouldTimestretch),
                        m.getHandle (idTimestretchFactor), m.getHandle (idBpm), m.getHandle (idShouldReverse), {} };
#if VORN_BRIDGE
    blockParameters.overrideBypassTimestretch = m.getHandle (idOverrideBypassTimestretch);
#endif
}

bool PluvexAudioProcessor::isFollowingTempo() const
{
    const auto stretch = parameterManager.getValue (idShouldTimestretch) > 0.5f;
#if VORN_BRIDGE
    return stretch && ! (parameterManager.getValue (idOverrideBypassTimestretch) > 0.5f);
#else
    return stretch;
#endif
}

bool PluvexAudioProcessor::isFollowingTempoInBlock() const noexcept
{
    const auto stretch = blockParameters.shouldTimestretch.getValue() > 0.5f;
#if VORN_BRIDGE
    return stretch && ! (blockParameters.overrideBypassTimestretch.getValue() > 0.5f);
#else
    return stretch;
#endif
}

void PluvexAudioProcessor::updateEffectEnabled() noexcept
{
    effect.setEnabled (powerOn && ! hostBypassed);
}

void PluvexAudioProcessor::releaseResources() {}

void PluvexAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;
    const juce::SpinLock::ScopedLockType lock (playerLock);

    struct RenderingScope
    {
        explicit RenderingScope (std::atomic<juce::Thread::ThreadID>& t) : thread (t) { thread = juce::Thread::getCurrentThreadId(); }
        ~RenderingScope() { thread = nullptr; }
        std::atomic<juce::Thread::ThreadID>& thread;
    } rendering { renderingThread };

    buffer.clear();

#if VORN_BRIDGE
    // Without the program nothing plays, and the engine holds nothing for later.
    if (! desktopAppConnected.load())
    {
        renderer.restart();
        updateLevels (buffer.getArrayOfReadPointers(), buffer.getNumChannels(), buffer.getNumSamples());
        return;
    }

    // Connected without a sample: the tempo still follows the host, for the reports.
    if (currentPlayer == nullptr)
    {
        if (auto* host = getPlayHead())
            if (const auto info = host->getPosition())
                applyHostTransportWhileLocked (*info);

        return;
    }

    // Paused by the program.
    if (! serverActive.load())
        return;
#else
    if (currentPlayer == nullptr)
        return;
#endif

    parameterManager.processPendingChanges();

    const auto numSamples = buffer.getNumSamples();
    const auto sync = isFollowingTempoInBlock();
    const auto factor = blockParameters.timestretchFactor.getValue();
    auto ratio = 1.0f;

    if (! followHostWhileLocked (numSamples, sync, factor, ratio))
        return;

    wasUserPaused = userPaused;

    // The one engine reset of a block, for a sample switch or any move of the player:
    // what the engine still holds is from the old position.
    if (playerGeneration != previousBlockGeneration || engineResetDue)
        renderer.restart();

    engineResetDue = false;

    previousBlockGeneration = playerGeneration;

    const auto transpose = blockParameters.shift.getValue();
    const auto targetKey = (int) blockParameters.key.getValue();
    const auto semitones = blockParameters.shouldLockKey.getValue() == 0.0f
                             ? transpose
                             : transpose + (float) keyDistance (targetKey, sampleKey);

    const auto pitch = blockParameters.shouldPitchShift.getValue() != 0.0f ? std::pow (2.0f, semitones / 12.0f) : 1.0f;
    timeStretcher.setPitchFactor (pitch);
    timeStretcher.setStretchFactor ((sync ? ratio : 1.0f) * factor);

    // The engine and the effect chain are sized for the prepared block; longer host
    // blocks run in parts of that size.
    for (int start = 0; start < numSamples; start += preparedBlockSize)
    {
        juce::AudioBuffer<float> part (buffer.getArrayOfWritePointers(), buffer.getNumChannels(),
                                       start, juce::jmin (preparedBlockSize, numSamples - start));
        renderPart (part);
    }

#if VORN_BRIDGE
    updateLevels (buffer.getArrayOfReadPointers(), buffer.getNumChannels(), numSamples);
#endif
}

std::optional<double> PluvexAudioProcessor::applyHostTransportWhileLocked (const juce::AudioPlayHead::PositionInfo& info) noexcept
{
    auto& transport = effect.transport;
    const auto signature = info.getTimeSignature();
    const auto numerator = signature.hasValue() && signature->numerator > 0 ? signature->numerator : 4;
    const auto hostTempo = usableTempo (info);
    const auto quarterNotes = (float) info.getPpqPosition().orFallback (0.0);

    transport.numerator = numerator;
    transport.denominator = signature.hasValue() && signature->denominator > 0 ? signature->denominator : 4;
    transport.tempo = hostTempo.value_or (120.0);
    transport.playing = info.getIsPlaying();
    transport.barPercentage = std::fmod (quarterNotes, 4.0f) / (float) numerator * 100.0f;

    // Every write reaches the listeners (on this thread too), so only a new tempo is written.
    if (hostTempo.has_value() && blockParameters.bpm.getValue() != (float) *hostTempo)
        blockParameters.bpm.setValue ((float) *hostTempo);

    return hostTempo;
}

bool PluvexAudioProcessor::followHostWhileLocked (int numSamples, bool sync, float factor, float& ratio) noexcept
{
    auto* host = getPlayHead();

    if (host == nullptr)
        return true;

    // The user paused while the host plays: silent until startPlayback clears it. The
    // pause is remembered so that the first block after the resume seeks to the host.
    if (userPaused)
    {
        wasUserPaused = true;
        return false;
    }

    const auto info = host->getPosition();

    if (! info.hasValue())
        return true;

    const auto hostTempo = applyHostTransportWhileLocked (*info);
    const auto hostPlaying = info->getIsPlaying();

    if (hostTempo.has_value() && sampleTempo > 0.0f)
    {
        ratio = (float) ((double) sampleTempo / *hostTempo);
        tempoRatio = ratio;
    }

    if (sync && hostPlaying)
    {
        following = true;

        const auto stretch = juce::jmax (juce::jmax (tempoRatio.load(), 0.0001f) * factor, 0.0001f);
        const auto changed = std::abs (stretch - lastEffectiveStretch.load()) > 0.0001f;
        const auto hostSample = info->getTimeInSamples();

        if (const auto followed = followedSeconds (*info, hostTempo, sampleTempo, stretch))
        {
            const auto target = (float) *followed;
            followedTargetSeconds = target;

            const auto jumped = hostSample.hasValue() && std::abs (*hostSample - expectedHostSamplePosition) > 1;
            const auto playerChanged = previousBlockGeneration != 0 && previousBlockGeneration != playerGeneration;

            if (changed || ! started || playerChanged || jumped || wasUserPaused)
            {
                currentPlayer->setPositionSeconds (target);
                engineResetDue = true;
            }
        }

        startPlaybackWhileLocked (false);
        started = true;

        expectedHostSamplePosition = hostSample.orFallback (0) + numSamples;
        lastEffectiveStretch = stretch;
    }
    else if (sync)
    {
        if (following)
        {
            followedTargetSeconds = 0.0f;
            following = false;
        }

        if (currentPlayer->isPlaying() && started)
        {
            pausePlaybackWhileLocked();
            userPaused = false;
            started = false;
        }
    }

    return true;
}

void PluvexAudioProcessor::renderPart (juce::AudioBuffer<float>& part) noexcept
{
    const auto numSamples = part.getNumSamples();
    renderer.render (*currentPlayer, part);

    effect.process (part.getArrayOfWritePointers(), part.getNumChannels(), numSamples);

#if ! VORN_BRIDGE
    if (routedToBridge)
        part.applyGain (0.0f);
#endif

    silenceNonFinite (part);
}

//==============================================================================
void PluvexAudioProcessor::setSampleTempoAndKeyWhileLocked (float tempo, int keyIndex) noexcept
{
    sampleTempo = tempo;
    sampleKey = keyIndex;
}

void PluvexAudioProcessor::setIsPlaying (bool playing) noexcept
{
    blockParameters.isPlaying.setValueNormalised (playing ? 1.0f : 0.0f);
}

bool PluvexAudioProcessor::startPlayerWhileLocked (bool fromStart) noexcept
{
    if (currentPlayer == nullptr)
        return false;

    if (effect.transport.playing)
        userPaused = false;

    // A start from a pause or from another position: the engine still holds the sound
    // from before, which must not be heard first.
    if (fromStart || ! currentPlayer->isPlaying())
        engineResetDue = true;

    if (fromStart)
    {
        if (blockParameters.shouldReverse.getValue() > 0.5f)
        {
            const auto length = currentPlayer->getLengthSeconds();
            const auto loopEnd = currentPlayer->getLoopPoints().second;

            if (loopEnd < length)
                currentPlayer->seekSeconds (loopEnd - 0.1);
            else if (length > 1.0)
                currentPlayer->seekSeconds (length - 0.5);
        }
        else
        {
            currentPlayer->seekSeconds (0.0);
        }
    }

    currentPlayer->start();
    return true;
}

bool PluvexAudioProcessor::pausePlayerWhileLocked() noexcept
{
    if (currentPlayer == nullptr)
        return false;

    if (effect.transport.playing)
        userPaused = true;

    currentPlayer->stop();
    return true;
}

bool PluvexAudioProcessor::stopPlayerWhileLocked() noexcept
{
    if (currentPlayer == nullptr)
        return false;

    currentPlayer->stop();

    if (effect.transport.playing)
    {
        userPaused = true;
        followedTargetSeconds = 0.0f;
        currentPlayer->setPositionSeconds (0.0);
    }

    started = false;
    return true;
}

bool PluvexAudioProcessor::setPlayerReverseWhileLocked (bool reversed) noexcept
{
    if (currentPlayer == nullptr)
        return false;

    currentPlayer->setReverse (reversed);
    return true;
}

void PluvexAudioProcessor::startPlaybackWhileLocked (bool fromStart) noexcept
{
    if (startPlayerWhileLocked (fromStart))
        setIsPlaying (true);
}

void PluvexAudioProcessor::pausePlaybackWhileLocked() noexcept
{
    if (pausePlayerWhileLocked())
        setIsPlaying (false);
}

void PluvexAudioProcessor::stopPlaybackWhileLocked() noexcept
{
    if (stopPlayerWhileLocked())
        setIsPlaying (false);
}

void PluvexAudioProcessor::setReverseWhileLocked (bool reversed) noexcept
{
    if (setPlayerReverseWhileLocked (reversed))
        blockParameters.shouldReverse.setValueNormalised (reversed ? 1.0f : 0.0f);
}

void PluvexAudioProcessor::startPlayback (bool fromStart)
{
    bool done;
    {
        const juce::SpinLock::ScopedLockType lock (playerLock);
        done = startPlayerWhileLocked (fromStart);
    }

    if (done)
        setIsPlaying (true);
}

void PluvexAudioProcessor::pausePlayback()
{
    bool done;
    {
        const juce::SpinLock::ScopedLockType lock (playerLock);
        done = pausePlayerWhileLocked();
    }

    if (done)
        setIsPlaying (false);
}

void PluvexAudioProcessor::stopPlayback()
{
    bool done;
    {
        const juce::SpinLock::ScopedLockType lock (playerLock);
        done = stopPlayerWhileLocked();
    }

    if (done)
        setIsPlaying (false);
}

void PluvexAudioProcessor::setReverse (bool reversed)
{
    bool done;
    {
        const juce::SpinLock::ScopedLockType lock (playerLock);
        done = setPlayerReverseWhileLocked (reversed);
    }

    if (done)
        parameterManager.setValueNormalised (idShouldReverse, reversed ? 1.0f : 0.0f);
}

void PluvexAudioProcessor::seekSeconds (double seconds)
{
    const juce::SpinLock::ScopedLockType lock (playerLock);

    if (currentPlayer != nullptr)
        currentPlayer->seekSeconds (seconds);
}

int PluvexAudioProcessor::getSampleKey()
{
    const juce::SpinLock::ScopedLockType lock (playerLock);
    return sampleKey;
}

float PluvexAudioProcessor::getSampleTempo()
{
    const juce::SpinLock::ScopedLockType lock (playerLock);
    return sampleTempo;
}

void PluvexAudioProcessor::setSampleTempo (float tempo)
{
    const juce::SpinLock::ScopedLockType lock (playerLock);
    sampleTempo = tempo;
}

bool PluvexAudioProcessor::isLooping()
{
    const juce::SpinLock::ScopedLockType lock (playerLock);
    return currentPlayer != nullptr && currentPlayer->isLooping();
}

bool PluvexAudioProcessor::isPlaying()
{
    const juce::SpinLock::ScopedLockType lock (playerLock);
    return currentPlayer != nullptr && currentPlayer->isPlaying();
}

double PluvexAudioProcessor::getSampleLengthSeconds()
{
    const juce::SpinLock::ScopedLockType lock (playerLock);
    return currentPlayer != nullptr ? currentPlayer->getLengthSeconds() : 0.0;
}

double PluvexAudioProcessor::getPlayPositionSeconds()
{
    const juce::SpinLock::ScopedLockType lock (playerLock);
    return currentPlayer != nullptr ? currentPlayer->getPositionSeconds() : 0.0;
}

double PluvexAudioProcessor::getTailLengthSeconds() const { return 0.0; }
bool PluvexAudioProcessor::acceptsMidi() const { return true; }
bool PluvexAudioProcessor::producesMidi() const { return true; }
bool PluvexAudioProcessor::isMidiEffect() const { return false; }

juce::AudioProcessorParameter* PluvexAudioProcessor::getBypassParameter() const
{
    // Format wrappers ask for it in every block, on the audio thread: the id is made
    // once, since a text made from a literal allocates.
    static const juce::String hostBypassId ("host_bypass");
    return const_cast<pluvex::ParameterManager&> (parameterManager).getParameter (hostBypassId);
}

bool PluvexAudioProcessor::hasEditor() const { return true; }
int PluvexAudioProcessor::getNumPrograms() { return 1; }
int PluvexAudioProcessor::getCurrentProgram() { return 0; }
void PluvexAudioProcessor::setCurrentProgram (int) {}
const juce::String PluvexAudioProcessor::getProgramName (int) { return {}; }
void PluvexAudioProcessor::changeProgramName (int, const juce::String&) {}

bool PluvexAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto output = layouts.getMainOutputChannelSet();
    return output == juce::AudioChannelSet::mono() || output == juce::AudioChannelSet::stereo();
}

//==============================================================================
void PluvexAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    // The Bridge is never the standalone program: its state is always written.
    if (! VORN_BRIDGE && applicationFactoryIsSet())
        return;

    // Hosts may call on their own thread; the manager then waits for the message
    // thread, where the tree's other writers run. Written aside first: a failure
    // (out of memory) leaves the host's block as it was instead of half written, and
    // no exception reaches the host.
    try
    {
        juce::MemoryBlock written;
        parameterManager.writeState (written);
        destData.swapWith (written);
    }
    catch (...)
    {
    }
}

void PluvexAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    if (! VORN_BRIDGE && applicationFactoryIsSet())
        return;

    // No exception may reach the host; a state that cannot be applied is ignored.
    try
    {
        parameterManager.setStateFromBinary (data, sizeInBytes);
    }
    catch (...)
    {
    }
}

const juce::String& PluvexAudioProcessor::getCurrentMP3Id()
{
    syncCurrentMP3();
    return currentSampleId;
}

const juce::URL& PluvexAudioProcessor::getCurrentSampleURL()
{
    syncCurrentMP3();
    return currentSampleURL;
}

void PluvexAudioProcessor::syncCurrentMP3()
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (installedRequest.load() == appliedRequest)
        return;

    juce::String id;
    juce::URL url;
    {
        const juce::SpinLock::ScopedLockType lock (playerLock);
        id = installedSampleId;
        url = installedSampleURL;
        appliedRequest = installedRequest.load();
    }

    setCurrentMP3 (url, id);
}

void PluvexAudioProcessor::setCurrentMP3 (const juce::URL& url, const juce::String& id)
{
    const juce::MessageManagerLock lock;
    currentSampleURL = url;

    if (id == currentSampleId)
        return;

    currentSampleId = id;
    auto& state = parameterManager.getState();
    state.setProperty ("current_mp3_id", id, nullptr);
    state.setProperty ("current_mp3_url", url.toString (true), nullptr);
}

void PluvexAudioProcessor::setPositionSeconds (double seconds)
{
    // Limited in double first: the page may send any number, and a float of it could
    // be infinite or far outside the parameter's range.
    if (std::isnan (seconds))
        return;

    const auto& range = position.range;
    parameterManager.setValue (idPosition, (float) juce::jlimit ((double) range.start, (double) range.end, seconds));
}

//==============================================================================
std::unique_ptr<SamplePlayer> PluvexAudioProcessor::swapPlayerWhileLocked (std::unique_ptr<SamplePlayer> newPlayer) noexcept
{
    std::swap (currentPlayer, newPlayer);
    ++playerGeneration;
    return newPlayer;
}

std::unique_ptr<SamplePlayer> PluvexAudioProcessor::swapInPlayer (std::unique_ptr<SamplePlayer> newPlayer)
{
    const juce::SpinLock::ScopedLockType lock (playerLock);
    return swapPlayerWhileLocked (std::move (newPlayer));
}

//==============================================================================
void PluvexAudioProcessor::saveUserPreset (const juce::String& presetName)
{
    // Cleaned, so a name cannot reach outside the user folder, and never an existing
    // file, so a preset of the same name is not silently replaced.
    auto name = juce::File::createLegalFileName (presetName).trim();

    if (name.isEmpty())
        name = "New Preset";

    const auto file = getUserFolder().getNonexistentChildFile (name, vorn::presetFileExtension, false);
    presetManager->savePreset (file);
}

juce::File PluvexAudioProcessor::getAppDataFolder() { return AppDataFolder::get(); }

juce::File PluvexAudioProcessor::getPresetsFolder()
{
    auto folder = getAppDataFolder().getChildFile ("Presets");
    folder.createDirectory();
    return folder;
}

juce::File PluvexAudioProcessor::getUserFolder()
{
    auto folder = getPresetsFolder().getChildFile ("User");
    folder.createDirectory();
    return folder;
}

juce::File PluvexAudioProcessor::getSettingsFile() { return getAppDataFolder().getChildFile ("settings.pref"); }

juce::File PluvexAudioProcessor::getDefaultDownloadFolder()
{
    return juce::File::getSpecialLocation (juce::File::userDocumentsDirectory).getChildFile ("Vorn");
}

//==============================================================================
void PluvexAudioProcessor::setNewURLAndPlay (const juce::URL& url, const juce::String& id, double tempo,
                                             std::optional<std::pair<double, double>> loop, int keyIndex, double seek)
{
    JUCE_ASSERT_MESSAGE_THREAD

    // Every request supersedes the loads before it, whatever becomes of it.
    const auto number = ++latestRequest;
    sampleLoader.cancel();

    // No catalogue address comes near the limit; a longer one fails like any bad load.
    if (isAbsurdlyLong (url))
        return;

    // A seek that is not a number counts as none; an infinite one inside a loop as its start.
    if (std::isnan (seek))
        seek = 0.0;

    if (loop.has_value() && seek > loop->second)
        seek = loop->second > 0.0 && std::isfinite (seek) ? std::fmod (seek, loop->second) : 0.0;

    const PlayRequest request { url, id, tempo, loop, keyIndex, seek, number };

    if (! currentSampleURL.isEmpty() && url == currentSampleURL)
    {
        restartCurrentSample (seek);
        return;
    }

    // The Bridge tests the cache alone: a pending pre-fetch does not hold the request back.
    if (VORN_BRIDGE ? sampleCache.contains (url.toString (true)) : isCachedOrPending (url))
    {
        // Only pending: the pre-fetch has not finished, and this request does nothing.
        auto entry = sampleCache.find (url.toString (true));

        if (! entry.has_value() || entry->samples->getNumSamples() == 0)
            return;

        // Shares the cached samples: a replay costs no copy, however long the sample.
        auto player = std::make_unique<SamplePlayer> (std::move (entry->samples), entry->sampleRate);

        if (installPlayer (request, player))
            syncCurrentMP3();

        return;
    }

    launchSampleLoad (request, deviceSampleRate.load());
}

void PluvexAudioProcessor::restartCurrentSample (double seek)
{
    const auto sync = isFollowingTempo();
    bool playerStarted = false;
    {
        const juce::SpinLock::ScopedLockType lock (playerLock);
        playerStarted = startPlayerWhileLocked (false);

        if (seek <= 0.0 && sync && currentPlayer != nullptr)
        {
            currentPlayer->setPositionSeconds (followedTargetSeconds);
            engineResetDue = true;
        }
    }

    if (playerStarted)
        setIsPlaying (true);

    if (seek > 0.0)
        setPositionSeconds (seek);
}

bool PluvexAudioProcessor::isCachedOrPending (const juce::URL& url) const
{
    if (isAbsurdlyLong (url))
        return false;

    const auto text = url.toString (true);

    if (sampleCache.contains (text))
        return true;

    const juce::ScopedLock sl (pendingLock);
    return pendingDownloads.count (text) > 0;
}

void PluvexAudioProcessor::downloadMP3 (const juce::URL& url)
{
    if (isAbsurdlyLong (url))
        return;

    // The Bridge records nothing as pending: each request of the program queues a job.
    if (! VORN_BRIDGE)
    {
        const juce::ScopedLock sl (pendingLock);

        if (! pendingDownloads.insert (url.toString (true)).second)
            return;
    }

    auto handle = lifetime.getHandle();

    auto completion = [this, handle] (const juce::URL& fetched, juce::AudioBuffer<float>& samples, double rate)
    {
        const auto scope = handle.enter();

        if (! scope)
            return;

        const auto text = fetched.toString (true);

        if (samples.getNumSamples() > 0)
            cacheDecodedSample (text, std::move (samples), rate);

        const juce::ScopedLock sl (pendingLock);
        pendingDownloads.erase (text);
    };

    threadPool.addJob (new DownloadJob (url, std::move (completion), deviceSampleRate.load()), true);
}

void PluvexAudioProcessor::cacheDecodedSample (const juce::String& urlText, juce::AudioBuffer<float> samples, double sampleRate)
{
    sampleCache.write (urlText, std::make_shared<const juce::AudioBuffer<float>> (std::move (samples)), sampleRate);
}

void PluvexAudioProcessor::launchSampleLoad (const PlayRequest& request, double targetSampleRate)
{
    // The loader is joined before the members go, so the load may use the processor.
    sampleLoader.submit ([this, request, targetSampleRate] (StopSignal& stop)
    {
        loadSample (request, targetSampleRate, stop);
    });
}

void PluvexAudioProcessor::loadSample (const PlayRequest& request, double targetSampleRate, StopSignal& stop)
{
    auto sample = SampleFetcher::fetch (request.url, targetSampleRate, stop);

    // A failed or superseded load is silent: the current sample keeps playing.
    if (! sample.has_value() || stop.isStopRequested())
        return;

    auto player = std::make_unique<SamplePlayer> (std::move (sample->samples), sample->sampleRate);

    if (installPlayer (request, player))
        postCurrentMP3();

    // The replaced player, if any, goes here on the loader thread.
}

bool PluvexAudioProcessor::installPlayer (const PlayRequest& request, std::unique_ptr<SamplePlayer>& player)
{
    const auto sync = isFollowingTempo();
    const auto reverse = parameterManager.getValue (idShouldReverse) > 0.5f;

    player->setLooping (sync);
    player->setVolume (parameterManager.getValue ("volume"));

    bool playerStarted = false;
    {
        const juce::SpinLock::ScopedLockType lock (playerLock);

        // A later request has been made since this one: it must not be replaced.
        if (request.number != latestRequest.load())
            return false;

        player = swapPlayerWhileLocked (std::move (player));
        installedSampleId = request.id;
        installedSampleURL = request.url;
        installedRequest = request.number;
        setSampleTempoAndKeyWhileLocked ((float) request.tempo, request.key);

        auto& installed = *currentPlayer;
        installed.setReverse (reverse);

        if (request.loop.has_value())
        {
            const auto [start, requestedEnd] = *request.loop;
            const auto beatsPerSecond = request.tempo / 60.0;
            const auto end = request.tempo > 0.0
                               ? juce::jmin (std::floor (installed.getLengthSeconds() * beatsPerSecond) / beatsPerSecond, requestedEnd)
                               : requestedEnd;
            installed.setLoopPoints (start, end);
        }

        playerStarted = startPlayerWhileLocked (request.seek == 0.0);

        if (request.seek <= 0.0 && sync)
            installed.setPositionSeconds (followedTargetSeconds);
    }

    // Parameter changes after the lock: their listeners may ask about the player.
    // "is_looping" follows the loop state set here, so that neither a change queued
    // before the install nor the replay of stored values at the first block undoes it;
    // a page's later change still reaches the player.
    parameterManager.setValueNormalised (idIsLooping, sync ? 1.0f : 0.0f);

    if (playerStarted)
        setIsPlaying (true);

    if (request.seek > 0.0)
        setPositionSeconds (request.seek);

    return true;
}

void PluvexAudioProcessor::postCurrentMP3()
{
    // The loader must not wait for the message thread: that thread may itself be
    // waiting for the loader (in the destructor), so the state update is posted.
    auto handle = lifetime.getHandle();

    juce::MessageManager::callAsync ([this, handle]
    {
        if (const auto scope = handle.enter())
            syncCurrentMP3();
    });
}

//==============================================================================
bool PluvexAudioProcessor::startPackSync (const std::string& samplesListURL, const std::string& oneShotsListURL,
                                          const std::string& presetsListURL, const juce::File& downloadFolder,
                                          const juce::String& packId, const juce::String& packType,
                                          std::function<void()> completion)
{
    JUCE_ASSERT_MESSAGE_THREAD
    const juce::ScopedLock sl (packSyncLock);

    if (packSyncThread != nullptr && packSyncThread->isJobRunning())
        return false;

    // A finished job's thread may still be ending: replacing it joins it.
    packSyncThread.reset();
    packSyncThread = std::make_unique<DownloadThread> (samplesListURL, oneShotsListURL, presetsListURL, downloadFolder,
                                                       packId, packType, std::move (completion));
    packSyncThread->launch();
    return true;
}

bool PluvexAudioProcessor::isPackSyncRunning() const
{
    const juce::ScopedLock sl (packSyncLock);
    return packSyncThread != nullptr && packSyncThread->isJobRunning();
}

bool PluvexAudioProcessor::copyExistingFiles (const juce::File& source, const juce::File& destination)
{
    JUCE_ASSERT_MESSAGE_THREAD
    const juce::ScopedLock sl (copyLock);

    if (copyThread != nullptr && copyThread->isJobRunning())
        return false;

    copyThread.reset();
    copyThread = std::make_unique<CopyFilesThread> (source, destination);
    copyThread->launch();
    return true;
}

bool PluvexAudioProcessor::isCopyingFiles() const
{
    const juce::ScopedLock sl (copyLock);
    return copyThread != nullptr && copyThread->isJobRunning();
}

void PluvexAudioProcessor::stopPackSyncAndCopy()
{
    // Both stops wake their transfers and copies, so the waits end because the work
    // did; the threads and their windows then go with the members.
    {
        const juce::ScopedLock sl (packSyncLock);

        if (packSyncThread != nullptr)
            packSyncThread->stopAndWait();
    }
    {
        const juce::ScopedLock sl (copyLock);

        if (copyThread != nullptr)
            copyThread->stopAndWait();
    }
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new PluvexAudioProcessor();
}

//==============================================================================
#if ! VORN_BRIDGE
bool PluvexAudioProcessor::startIPCServer()
{
    const juce::ScopedLock sl (bridgeLinkLock);
    return bridgeLink != nullptr && bridgeLink->start();
}

void PluvexAudioProcessor::stopIPCServer()
{
    const juce::ScopedLock sl (bridgeLinkLock);

    if (bridgeLink != nullptr)
        bridgeLink->stop();
}

bool PluvexAudioProcessor::isIPCServerRunning() const
{
    const juce::ScopedLock sl (bridgeLinkLock);
    return bridgeLink != nullptr && bridgeLink->isRunning();
}

void PluvexAudioProcessor::connectToBridge()
{
    routedToBridge = true;

    if (bridgeLink != nullptr)
        bridgeLink->routeToBridge();
}

void PluvexAudioProcessor::disconnectFromBridge()
{
    routedToBridge = false;

    if (bridgeLink != nullptr)
        bridgeLink->routeToProgram();
}

void PluvexAudioProcessor::forwardToBridge (const juce::String& requestName, const PageValue& data)
{
    if (bridgeLink != nullptr)
        bridgeLink->forward (requestName, data);
}
#endif
