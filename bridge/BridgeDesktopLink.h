#pragma once

#include "processor/DesktopAppLink.h"

#include <juce_core/juce_core.h>

#include <memory>

class PlayheadSyncThread;
class PluvexAudioProcessor;
class WebMessageHandler;

namespace vorn::ipc
{
class VornIPCClient;
struct IPCMessage;
}

/** The Bridge's link to the desktop program: the client that dials the program and
    reconnects every 2000 ms while it cannot reach it, the request handler that
    carries out the program's commands, and at most one playhead synchronisation
    thread while connected.

    Threading: the client's callbacks, connect, disconnect and the thread's start and
    stop run on the message thread. The client lock serialises connect, disconnect and
    sends (the sync thread sends). The sync-thread lock guards only the thread's slot:
    a start or stop takes the thread out of the slot under it and waits for the thread
    outside it, so a wake from the audio thread (a try-lock that skips when taken)
    never waits for a thread to end.
*/
class BridgeDesktopLink : public DesktopAppLink
{
public:
    explicit BridgeDesktopLink (PluvexAudioProcessor& processor);
    ~BridgeDesktopLink() override;

    bool connectToHost (const juce::String& host) override;
    void disconnect() override;
    bool sendPlayheadSync (const PlayheadReport& report) override;
    void startPlayheadSync() override;
    void stopPlayheadSync() override;
    void wakePlayheadSync() noexcept override;
    bool isPlayheadSyncRunning() override;

    /** One message from the program: "server_control" pauses or resumes the Bridge,
        every other command becomes a page request of the handler. Nothing thrown
        leaves it. Message thread. */
    void handleMessage (const vorn::ipc::IPCMessage& message);

    vorn::ipc::VornIPCClient& getClient() noexcept { return *client; }
    WebMessageHandler& getRequestHandler() noexcept { return *requests; }

private:
    std::unique_ptr<PlayheadSyncThread> takeSyncThread();

    PluvexAudioProcessor& processor;

    juce::CriticalSection clientLock;
    std::unique_ptr<vorn::ipc::VornIPCClient> client;
    std::unique_ptr<WebMessageHandler> requests;

    juce::CriticalSection syncLock;
    std::unique_ptr<PlayheadSyncThread> syncThread;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BridgeDesktopLink)
};
