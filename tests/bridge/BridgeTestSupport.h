#pragma once

#include "ipc/VornIPCServer.h"
#include "processor/DesktopAppLink.h"
#include "processor/PluvexAudioProcessor.h"
#include "platform/LoopbackSocket.h"

#include "tests/support/MessageLoop.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <vector>

/** Stand-ins of the Bridge's tests: the desktop program's real Bridge-link server on a
    port the system picks, the host's play head, and a Bridge processor built to dial
    that port. No test here dials the program's own ports.

    Threading: the test's thread, which is the message thread. */
namespace bridge_test
{
inline bool waitFor (const std::function<bool()>& done, int timeoutMs = 10000)
{
    return runMessageLoopUntil (done, timeoutMs);
}

/** A port nothing listens on: one the system just handed out and took back. */
inline int closedPort()
{
    auto probe = LoopbackSocket::listen (0);
    return probe.getLocalPort();
}

/** The program's server, recording what the Bridge sends. */
struct Program
{
    explicit Program (vorn::ipc::PortRange ports = { 0, 0 })
        : server ([this] { ++connects; }, [this] { ++losses; },
                  [this] (const vorn::ipc::IPCMessage& m) { messages.push_back (m); }, ports)
    {
        started = server.start();
    }

    std::vector<vorn::ipc::PlayheadSyncMessage> reports() const
    {
        std::vector<vorn::ipc::PlayheadSyncMessage> result;

        for (const auto& m : messages)
            if (m.type == vorn::ipc::MessageType::playheadSync)
                result.push_back (vorn::ipc::parsePlayheadSync (m.data));

        return result;
    }

    int connects = 0, losses = 0;
    bool started = false;
    std::vector<vorn::ipc::IPCMessage> messages;
    vorn::ipc::VornIPCServer server;
};

/** The host's transport: a tempo, playing or not, moving on by each block. */
class HostPlayHead : public juce::AudioPlayHead
{
public:
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setBpm (tempo);
        info.setIsPlaying (playing);
        info.setTimeInSamples (position);
        info.setTimeInSeconds ((double) position / 44100.0);
        info.setPpqPosition ((double) position / 44100.0 * tempo / 60.0);
        info.setTimeSignature (juce::AudioPlayHead::TimeSignature { 4, 4 });
        return info;
    }

    double tempo = 97.0;
    bool playing = true;
    juce::int64 position = 0;
};

/** A Bridge processor that dials `port`, prepared at 44.1 kHz with 512-sample blocks
    under the play head. */
inline std::unique_ptr<PluvexAudioProcessor> makeBridge (int port, HostPlayHead& playHead)
{
    DesktopAppLink::setPortForNewProcessors (port);
    auto bridge = std::make_unique<PluvexAudioProcessor>();
    DesktopAppLink::setPortForNewProcessors (closedPort());
    bridge->setPlayHead (&playHead);
    bridge->prepareToPlay (44100.0, 512);
    return bridge;
}

/** Runs one block filled with noise first; returns its largest magnitude. */
inline float runBlock (PluvexAudioProcessor& bridge, HostPlayHead& playHead, int numSamples = 512)
{
    juce::AudioBuffer<float> buffer (2, numSamples);

    for (int ch = 0; ch < 2; ++ch)
        juce::FloatVectorOperations::fill (buffer.getWritePointer (ch), 0.7f, numSamples);

    juce::MidiBuffer midi;
    bridge.processBlock (buffer, midi);
    playHead.position += numSamples;
    return buffer.getMagnitude (0, numSamples);
}
} // namespace bridge_test
