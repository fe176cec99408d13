#pragma once

#include <juce_core/juce_core.h>

#include <memory>

class PageValue;
class PluvexAudioProcessor;

/** The standalone program's end of the Bridge link, as the processor sees it: the
    server that Bridge plug-ins connect to, the routing of playback to a connected
    Bridge, and the Bridge's reports that come back to the page.

    It is built above the processor, where the link's messages and the page's events
    live (ipc/ProgramBridgeLink): create is declared here and defined there, as the
    processor's editor is, and linked because the processor calls it.

    Threading: message thread.
*/
class BridgeLink
{
public:
    struct Ports
    {
        int first = 12000, last = 12100; // 0 and 0: one free port that the system picks
    };

    virtual ~BridgeLink() = default;

    /** Starts listening; true when listening (also when it already was). */
    virtual bool start() = 0;

    /** Stops listening and drops the Bridge without calling back; whether it was running. */
    virtual bool stop() = 0;

    virtual bool isRunning() const = 0;

    /** The port listened on, 0 while stopped. */
    virtual int getPort() const = 0;

    /** The user's routing switch, called after the processor has set (or cleared) its
        routed flag: tells a connected Bridge and the page. */
    virtual void routeToBridge() = 0;
    virtual void routeToProgram() = 0;

    /** Sends the Bridge-link message of one page request while playback is routed to
        a connected Bridge; throws a std::exception when the data lacks what the
        message needs. */
    virtual void forward (const juce::String& requestName, const PageValue& data) = 0;

    /** The program's link for the processor, not started yet. Defined in ipc/. */
    static std::unique_ptr<BridgeLink> create (PluvexAudioProcessor& processor, Ports ports);

    /** The ports that processors built from now on listen on: 12000 to 12100 unless
        a test sets its own, so that parallel tests never take the program's ports.
        Any thread. */
    static Ports getPortsForNewProcessors() noexcept;
    static void setPortsForNewProcessors (Ports ports) noexcept;
};
