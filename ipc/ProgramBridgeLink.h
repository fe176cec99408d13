#pragma once

#include "ipc/VornIPCServer.h"
#include "processor/BridgeLink.h"

#include <functional>

class PluvexAudioProcessor;

namespace vorn::ipc
{
/** The desktop program's Bridge link: owns the server and decides what a Bridge's
    arrival and departure mean. A Bridge that connects gets playback routed to it (the
    program's output goes silent) and the program's settings pushed; while routed, the
    page's playback requests are forwarded to it, and its playhead reports reach the
    page as the usual events. A Bridge that leaves un-routes and pauses playback.

    A playhead report is outside input: one whose tempo or position is not finite,
    negative or beyond any real playback (a tempo above 1000, a position past a day) is
    dropped.

    Threading: message thread, where the server's callbacks also run.
*/
class ProgramBridgeLink : public BridgeLink
{
public:
    /** Where the link's page events go: by default the processor's web-view
        component, and only while one exists (the editor was opened once). */
    struct PageEvents
    {
        std::function<bool()> exists;
        std::function<void (const juce::String& eventType, const juce::var& data)> send;
    };

    ProgramBridgeLink (PluvexAudioProcessor& processor, Ports ports, FramedConnection::Options options = {});
    ~ProgramBridgeLink() override;

    bool start() override { return server.start(); }
    bool stop() override { return server.stop(); }
    bool isRunning() const override { return server.isRunning(); }
    int getPort() const override { return server.getPort(); }

    void routeToBridge() override;
    void routeToProgram() override;
    void forward (const juce::String& requestName, const PageValue& data) override;

    /** Replaces where page events go (tests record them). */
    void setPageEvents (PageEvents events) { page = std::move (events); }

    VornIPCServer& getServer() noexcept { return server; }

    //==============================================================================
    /** The server's callbacks. */
    void onBridgeConnected();
    void onBridgeDisconnected();
    void handleIPCMessage (const IPCMessage& message);

    /** Pushes the settings a Bridge needs to play as the program would: time-stretch,
        transpose, the key and pitch when pitch shifting is on, and reverse. Only while
        a Bridge is connected. */
    void sendStateToBridge();

private:
    float parameter (const char* id) const;
    void setParameter (const char* id, float value);
    void sendEvent (const char* eventType, const juce::var& data);
    void sendBridgeStatus (bool bridgeRunning, bool serverRunning, bool connectedToBridge);
    void sendSeekAndStop();
    juce::var currentIdObject() const;

    PluvexAudioProcessor& processor;
    VornIPCServer server;
    PageEvents page;

    // The last tempo and play state that a Bridge reported.
    double lastBridgeTempo = -1.0;
    bool lastBridgePlaying = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ProgramBridgeLink)
};
} // namespace vorn::ipc
