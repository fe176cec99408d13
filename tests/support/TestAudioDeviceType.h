#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

#include <atomic>
#include <memory>
#include <vector>

/** A sound card for machines that have none: an audio-device type with one stereo
    output device, "Test Output", that calls its callback from a thread of its own at
    the real rate of its sample rate and block size, and keeps what it was given to
    play, so tests can hear what the program plays.

    Add it to a device manager (addAudioDeviceType) and choose it
    (setCurrentAudioDeviceType (typeName, true)).

    Threading: the device manager calls the type and its device on the message thread;
    the device's thread calls the callback and writes the capture. The capture's
    readers may run on any thread; what they read was written before the count they
    read.
*/
class TestAudioDeviceType : public juce::AudioIODeviceType
{
public:
    static constexpr const char* typeName = "Test Audio";
    static constexpr const char* deviceName = "Test Output";

    /** What the type's devices played, and how often they were started. */
    class Capture
    {
    public:
        /** Keeps the first `capacityFrames` frames of each channel; later ones are
            counted, not kept. */
        explicit Capture (int capacityFrames);

        /** Device thread: one block as played. */
        void write (const float* const* channels, int numChannels, int numSamples) noexcept;

        /** Message thread: a device started at this rate and block size. */
        void started (double sampleRate, int blockSize) noexcept;

        int getNumStarts() const noexcept { return starts.load(); }
        double getSampleRate() const noexcept { return sampleRate.load(); }
        int getBlockSize() const noexcept { return blockSize.load(); }
        juce::int64 getNumBlocks() const noexcept { return blocks.load(); }
        juce::int64 getNumFrames() const noexcept { return frames.load(); }

        /** The largest magnitude in the kept frames from `firstFrame` on, both channels. */
        float peakFrom (juce::int64 firstFrame) const noexcept;

    private:
        std::vector<float> left, right;
        std::atomic<juce::int64> frames { 0 }, blocks { 0 };
        std::atomic<int> starts { 0 }, blockSize { 0 };
        std::atomic<double> sampleRate { 0.0 };
    };

    explicit TestAudioDeviceType (int captureSeconds = 20);
    ~TestAudioDeviceType() override;

    Capture& getCapture() noexcept { return *capture; }

    //==============================================================================
    void scanForDevices() override {}
    juce::StringArray getDeviceNames (bool wantInputNames) const override;
    int getDefaultDeviceIndex (bool forInput) const override;
    int getIndexOfDevice (juce::AudioIODevice* device, bool asInput) const override;
    bool hasSeparateInputsAndOutputs() const override { return true; }
    juce::AudioIODevice* createDevice (const juce::String& outputDeviceName, const juce::String& inputDeviceName) override;

private:
    class Device;

    std::shared_ptr<Capture> capture;
};
