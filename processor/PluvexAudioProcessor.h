#pragma once

#include "framework/ParameterManager.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

/** The product's one audio processor.

    It declares the parameters, owns every long-lived object of the native side for
    its whole life, saves and restores the plug-in state, and is the object through
    which the editor, the page requests, the downloads and the Bridge link reach the
    sample engine. Whether it runs inside the standalone program is decided once at
    construction, by whether JUCE's application factory is set.

    Threading: the message thread calls the state, preset, folder and editor
    operations; the audio thread calls prepareToPlay/processBlock and, through the
    parameter manager, the parameter callbacks; the getters marked "any thread" may
    be called from loader, pool and network threads too.
*/
class PluvexAudioProcessor : public juce::AudioProcessor,
                             private juce::Timer
{
public:
    PluvexAudioProcessor();
    ~PluvexAudioProcessor() override;

    //==============================================================================
    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;
    juce::AudioProcessorParameter* getBypassParameter() const override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    //==============================================================================
    /** Folders and files of the product. The presets folders are created when asked for. */
    static juce::File getAppDataFolder();
    static juce::File getPresetsFolder();
    static juce::File getUserFolder();
    static juce::File getSettingsFile();
    static juce::File getDefaultDownloadFolder();

    //==============================================================================
    pluvex::ParameterManager& getParameterManager() noexcept { return parameterManager; }

    /** True inside the standalone program. Any thread. */
    bool isStandalone() const noexcept { return standalone; }

    /** The catalogue page's address, set by the editor. Message thread. */
    const juce::URL& getPageURL() const noexcept { return pageURL; }
    void setPageURL (const juce::URL& url) { pageURL = url; }

    /** The URL and id of the sample installed last. Message thread. */
    const juce::URL& getCurrentSampleURL() const noexcept { return currentSampleURL; }
    const juce::String& getCurrentMP3Id() const noexcept { return currentSampleId; }

    /** Records the sample installed last in the state tree. Message thread. */
    void setCurrentMP3 (const juce::URL& url, const juce::String& id);

    /** Sets "position" in seconds; a negative value counts as 0. Any thread. */
    void setPositionSeconds (double seconds);

    /** Whether the sample's key names a major key, as the page last said. Any thread. */
    std::atomic<bool> sampleKeyIsMajor { true };

    /** Set by the editor while it exists. */
    std::atomic<bool> editorOpen { false };

    /** The device rate given to prepareToPlay. Any thread. */
    double getDeviceSampleRate() const noexcept { return deviceSampleRate.load(); }

    juce::ThreadPool& getThreadPool() noexcept { return threadPool; }

private:
    //==============================================================================
    juce::Array<pluvex::ParameterManager::ParamData> describeParameters();
    void timerCallback() override {}

    //==============================================================================
    pluvex::ParameterManager::ParamData power, hostBypass, inputGain, outputGain, isPlayingParam,
        isLoopingParam, position, volume, key, shouldPitchShift, shouldLockKey, shift, shouldTimestretch,
        timestretchFactor, bpm, shouldReverse, userSelectedKey, userSelectedKeyIsMinor, isConnectedToBridge;

    float sampleTempo = -1.0f;
    int sampleKey = -1;
    std::atomic<float> tempoRatio { 1.0f };
    std::atomic<float> lastEffectiveStretch { 1.0f };

    juce::ThreadPool threadPool { 12 };

    std::atomic<bool> powerOn { true };
    std::atomic<bool> hostBypassed { false };

    bool started = false;
    juce::int64 expectedHostSamplePosition = 0;

    std::atomic<double> deviceSampleRate { 44100.0 };
    float followedTargetSeconds = 0.0f;
    std::atomic<bool> following { false };

    pluvex::ParameterManager parameterManager;

    juce::AudioBuffer<float> emptyBuffer;

    juce::URL currentSampleURL;
    juce::SpinLock playerLock;

    juce::URL pageURL;
    juce::String currentSampleId;

    std::atomic<bool> userPaused { false };
    bool wasUserPaused = false;

    const bool standalone;

    JUCE_DECLARE_WEAK_REFERENCEABLE (PluvexAudioProcessor)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PluvexAudioProcessor)
};
