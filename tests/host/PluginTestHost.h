#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

/** A small plug-in host for integration tests: it loads one built plug-in module by
    path through JUCE's own hosting code (as a DAW would, without opening a window),
    prepares it, runs blocks under a scripted transport, and saves and restores its
    state.

    Threading: everything is called on the message thread (the test's main thread).
    Blocks run on that thread too, so the plug-in's transport queries and the
    scripting of the play head between blocks never race.
*/
class PluginTestHost
{
public:
    enum class Format
    {
        vst3,
        vst2
    };

    /** The transport the host reports to the plug-in: tempo, position and play state,
        with a fixed 4/4 bar. While playing, each block moves the position on by its
        length, as a host's timeline would. */
    class PlayHead : public juce::AudioPlayHead
    {
    public:
        void setTempo (double bpm) noexcept { tempo = bpm; }
        void setPositionSamples (juce::int64 samples) noexcept { position = samples; }
        void setPlaying (bool shouldPlay) noexcept { playing = shouldPlay; }
        void setSampleRate (double rate) noexcept { sampleRate = rate; }

        double getTempo() const noexcept { return tempo; }
        juce::int64 getPositionSamples() const noexcept { return position; }
        bool isPlaying() const noexcept { return playing; }

        /** Called by the host after each block. */
        void advance (int numSamples) noexcept;

        /** Called by the plug-in (through the format's host side) during a block. */
        juce::Optional<PositionInfo> getPosition() const override;

    private:
        double tempo = 120.0;
        double sampleRate = 44100.0;
        juce::int64 position = 0;
        bool playing = false;
    };

    /** Loads the built module of the format, or `module` when given (a copy or a link). */
    explicit PluginTestHost (Format, juce::File module = {});
    ~PluginTestHost();

    /** "VST3" or "VST2". */
    static juce::String getName (Format);

    /** The built module or bundle of the product for this format. */
    static juce::File getPluginFile (Format);

    /** What a host's plug-in scanner reports for the built module. */
    juce::OwnedArray<juce::PluginDescription> scan();

    /** Creates a fresh instance (replacing any earlier one) and prepares it with its
        main output bus enabled. */
    juce::Result load (double sampleRate = 44100.0, int blockSize = 512);

    /** The loaded instance; load() must have succeeded. */
    juce::AudioPluginInstance& getPlugin();

    PlayHead& getPlayHead() noexcept { return playHead; }

    /** Prepares the instance again, for a new rate or block size (releasing it first). */
    void prepare (double sampleRate, int blockSize);

    /** Runs one block, then moves the play head on by the block's length. */
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi);

    /** The state blob as the host stores it in a project (the format's container). */
    juce::MemoryBlock saveState();
    void restoreState (const juce::MemoryBlock& hostBlob);

    /** The processor's own state tree inside a host blob of this format, or an
        invalid tree when the blob holds none. */
    static juce::ValueTree readProcessorTree (Format, const juce::MemoryBlock& hostBlob);

    /** A copy of a host blob of this format with the processor's tree replaced; the
        wrapper's own data after the tree is kept as it was. */
    static juce::MemoryBlock withProcessorTree (Format, const juce::MemoryBlock& hostBlob,
                                                const juce::ValueTree& tree);

private:
    const Format format;
    const juce::File module;
    std::unique_ptr<juce::AudioPluginFormat> pluginFormat;
    std::unique_ptr<juce::AudioPluginInstance> plugin;
    PlayHead playHead;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PluginTestHost)
};
