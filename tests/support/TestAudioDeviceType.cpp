#include "tests/support/TestAudioDeviceType.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr int numOutputs = 2;
constexpr int captureRate = 48000;
} // namespace

//==============================================================================
TestAudioDeviceType::Capture::Capture (int capacityFrames)
    : left ((size_t) capacityFrames), right ((size_t) capacityFrames)
{
}

void TestAudioDeviceType::Capture::write (const float* const* channels, int numChannels, int numSamples) noexcept
{
    const auto first = frames.load (std::memory_order_relaxed);
    const auto kept = (int) juce::jlimit<juce::int64> (0, numSamples, (juce::int64) left.size() - first);

    for (int c = 0; c < juce::jmin (numChannels, numOutputs); ++c)
        if (channels[c] != nullptr)
            std::copy (channels[c], channels[c] + kept, (c == 0 ? left : right).begin() + (std::ptrdiff_t) first);

    blocks.fetch_add (1, std::memory_order_relaxed);
    frames.store (first + numSamples, std::memory_order_release);
}

void TestAudioDeviceType::Capture::started (double rate, int size) noexcept
{
    sampleRate = rate;
    blockSize = size;
    ++starts;
}

float TestAudioDeviceType::Capture::peakFrom (juce::int64 firstFrame) const noexcept
{
    const auto end = juce::jmin ((juce::int64) left.size(), frames.load (std::memory_order_acquire));
    float peak = 0.0f;

    for (auto i = juce::jmax ((juce::int64) 0, firstFrame); i < end; ++i)
        peak = juce::jmax (peak, std::abs (left[(size_t) i]), std::abs (right[(size_t) i]));

    return peak;
}

//==============================================================================
/*  Plays in real time: each block is handed to the callback when its time has come
    on the clock, not as fast as the callback returns. */
class TestAudioDeviceType::Device : public juce::AudioIODevice,
                                    private juce::Thread
{
public:
    explicit Device (std::shared_ptr<Capture> c)
        : juce::AudioIODevice (TestAudioDeviceType::deviceName, TestAudioDeviceType::typeName),
          juce::Thread ("Test audio device"),
          capture (std::move (c))
    {
    }

    ~Device() override { close(); }

    juce::StringArray getOutputChannelNames() override { return { "Left", "Right" }; }
    juce::StringArray getInputChannelNames() override { return {}; }
    juce::Array<double> getAvailableSampleRates() override { return { 44100.0, 48000.0 }; }
    juce::Array<int> getAvailableBufferSizes() override { return { 256, 512, 1024 }; }
    int getDefaultBufferSize() override { return 512; }

    juce::String open (const juce::BigInteger&, const juce::BigInteger& outputs, double rate, int size) override
    {
        close();
        sampleRate = getAvailableSampleRates().contains (rate) ? rate : 44100.0;
        blockSize = getAvailableBufferSizes().contains (size) ? size : getDefaultBufferSize();
        activeOutputs = outputs;
        activeOutputs.setRange (numOutputs, juce::jmax (0, activeOutputs.getHighestBit() + 1 - numOutputs), false);
        buffer.setSize (juce::jmax (1, activeOutputs.countNumberOfSetBits()), blockSize);
        opened = true;
        return {};
    }

    void close() override
    {
        stop();
        opened = false;
    }

    bool isOpen() override { return opened; }

    void start (juce::AudioIODeviceCallback* newCallback) override
    {
        if (! opened || newCallback == nullptr)
            return;

        stop();
        newCallback->audioDeviceAboutToStart (this);
        capture->started (sampleRate, blockSize);
        callback = newCallback;
        startThread (juce::Thread::Priority::high);
    }

    void stop() override
    {
        if (callback == nullptr)
            return;

        signalThreadShouldExit();
        notify();
        stopThread (-1);

        auto* stopped = callback;
        callback = nullptr;
        stopped->audioDeviceStopped();
    }

    bool isPlaying() override { return callback != nullptr; }
    juce::String getLastError() override { return {}; }
    int getCurrentBufferSizeSamples() override { return blockSize; }
    double getCurrentSampleRate() override { return sampleRate; }
    int getCurrentBitDepth() override { return 32; }
    juce::BigInteger getActiveOutputChannels() const override { return activeOutputs; }
    juce::BigInteger getActiveInputChannels() const override { return {}; }
    int getOutputLatencyInSamples() override { return 0; }
    int getInputLatencyInSamples() override { return 0; }

private:
    void run() override
    {
        const auto blockMs = 1000.0 * blockSize / sampleRate;
        auto due = juce::Time::getMillisecondCounterHiRes() + blockMs;
        const auto numChannels = activeOutputs.countNumberOfSetBits();

        while (! threadShouldExit())
        {
            const auto now = juce::Time::getMillisecondCounterHiRes();

            if (now < due)
            {
                wait (juce::jmax (1, (int) (due - now)));
                continue;
            }

            due += blockMs;
            buffer.clear();
            callback->audioDeviceIOCallbackWithContext (nullptr, 0, buffer.getArrayOfWritePointers(), numChannels,
                                                        blockSize, {});
            capture->write (buffer.getArrayOfReadPointers(), numChannels, blockSize);
        }
    }

    std::shared_ptr<Capture> capture;
    juce::AudioBuffer<float> buffer;
    juce::BigInteger activeOutputs;
    double sampleRate = 44100.0;
    int blockSize = 512;
    bool opened = false;
    juce::AudioIODeviceCallback* callback = nullptr;
};

//==============================================================================
TestAudioDeviceType::TestAudioDeviceType (int captureSeconds)
    : juce::AudioIODeviceType (typeName),
      capture (std::make_shared<Capture> (captureSeconds * captureRate))
{
}

TestAudioDeviceType::~TestAudioDeviceType() = default;

juce::StringArray TestAudioDeviceType::getDeviceNames (bool wantInputNames) const
{
    if (wantInputNames)
        return {};

    return { deviceName };
}

int TestAudioDeviceType::getDefaultDeviceIndex (bool forInput) const
{
    return forInput ? -1 : 0;
}

int TestAudioDeviceType::getIndexOfDevice (juce::AudioIODevice* device, bool asInput) const
{
    return device != nullptr && ! asInput && device->getName() == deviceName ? 0 : -1;
}

juce::AudioIODevice* TestAudioDeviceType::createDevice (const juce::String& outputDeviceName, const juce::String&)
{
    if (outputDeviceName.isNotEmpty() && outputDeviceName != deviceName)
        return nullptr;

    return new Device (capture);
}
