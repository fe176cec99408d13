#include "processor/PluvexAudioProcessor.h"

#include "platform/AppDataFolder.h"
#include "processor/Constants.h"
#include "processor/KeyNames.h"
#include "web/PluvexAudioProcessorEditor.h"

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
    getDefaultDownloadFolder().createDirectory();

    parameterManager.initialise (describeParameters(), *this, vorn::stateTreeType);

    auto& state = parameterManager.getState();
    currentSampleId = state.getProperty ("current_mp3_id").toString();
    currentSampleURL = juce::URL (state.getProperty ("current_mp3_url").toString());
}

PluvexAudioProcessor::~PluvexAudioProcessor()
{
    threadPool.removeAllJobs (true, 1000);
    masterReference.clear();
}

juce::Array<ParamData> PluvexAudioProcessor::describeParameters()
{
    using T = ParamData;
    const juce::NormalisableRange<float> unit01 { 0.0f, 1.0f };
    const juce::NormalisableRange<float> gainRange { -48.0f, 48.0f, 0.1f };

    juce::Array<ParamData> list;
    // Callbacks run on the audio thread, once per block, from processPendingChanges.
    power.onValueChanged = [this] (float v) { powerOn = v > 0.5f; };
    hostBypass.onValueChanged = [this] (float v) { hostBypassed = v > 0.5f; };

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
    list.add (describe (userSelectedKey, "user_selected_key", "User Selected Key", T::Float, unit01, 0.0f, false));
    list.add (describe (userSelectedKeyIsMinor, "user_selected_key_is_minor", "User Selected Key Is Minor", T::Bool, unit01, 0.0f, false));
    list.add (describe (isConnectedToBridge, "is_connected_to_bridge", "Connected To Bridge", T::Bool, unit01, 0.0f, false));

    return list;
}

//==============================================================================
const juce::String PluvexAudioProcessor::getName() const { return vorn::productName; }

void PluvexAudioProcessor::prepareToPlay (double sampleRate, int)
{
    deviceSampleRate = sampleRate;
}

void PluvexAudioProcessor::releaseResources() {}

void PluvexAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;
    buffer.clear();
}

double PluvexAudioProcessor::getTailLengthSeconds() const { return 0.0; }
bool PluvexAudioProcessor::acceptsMidi() const { return true; }
bool PluvexAudioProcessor::producesMidi() const { return true; }
bool PluvexAudioProcessor::isMidiEffect() const { return false; }

juce::AudioProcessorParameter* PluvexAudioProcessor::getBypassParameter() const
{
    return const_cast<pluvex::ParameterManager&> (parameterManager).getParameter ("host_bypass");
}

juce::AudioProcessorEditor* PluvexAudioProcessor::createEditor()
{
    return new PluvexAudioProcessorEditor (*this);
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
    if (applicationFactoryIsSet())
        return;

    parameterManager.writeState (destData);
}

void PluvexAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    if (applicationFactoryIsSet())
        return;

    parameterManager.setStateFromBinary (data, sizeInBytes);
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
    parameterManager.setValue ("position", (float) juce::jmax (0.0, seconds));
}

//==============================================================================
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
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new PluvexAudioProcessor();
}
