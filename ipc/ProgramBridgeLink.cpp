/*
 * Joins the audio processor, the Bridge server and the web page. Connection callbacks set the
 * processor's two routing flags, push the current settings and inform the page. Requests leave
 * through forward, and playhead reports come back through handleIPCMessage as parameter changes
 * and page events. Both of those check routedToBridge, and sending state or requests also needs
 * bridgeConnected, so the flags must be set before anything that depends on them.
 */
#include "ipc/ProgramBridgeLink.h"

#include "ipc/ForwardedRequest.h"
#include "processor/KeyNames.h"
#include "processor/PluvexAudioProcessor.h"
#include "web/WebGUIComponent.h"

#include <cmath>

namespace vorn::ipc
{
namespace
{
constexpr double maxReportedTempo = 1000.0;
// One day, 86400 seconds.
constexpr double maxReportedPosition = 24.0 * 3600.0;

// One value out of range discards the whole report. A tempo of 0 passes: handleIPCMessage then
// skips its tempo step but still uses the position and play state.
bool isPlausible (const PlayheadSyncMessage& report)
{
    return std::isfinite (report.bpm) && std::isfinite (report.position)
        && report.bpm >= 0.0 && report.bpm <= maxReportedTempo
        && report.position >= 0.0 && report.position <= maxReportedPosition;
}

juce::var object (std::initializer_list<std::pair<const char*, juce::var>> members)
{
    auto* o = new juce::DynamicObject();

    for (const auto& [name, value] : members)
        o->setProperty (name, value);

    return o;
}
} // namespace

//==============================================================================
ProgramBridgeLink::ProgramBridgeLink (PluvexAudioProcessor& p, Ports ports, FramedConnection::Options options)
    : processor (p),
      server ([this] { onBridgeConnected(); },
              [this] { onBridgeDisconnected(); },
              [this] (const IPCMessage& message) { handleIPCMessage (message); },
              { ports.first, ports.last }, options)
{
    // The component is looked up on each call, so a page that opens or closes needs no update
    // here. Both lambdas hold the processor by reference, so it must outlive this link.
    page.exists = [&p] { return p.getSharedWebView().getComponent() != nullptr; };
    page.send = [&p] (const juce::String& eventType, const juce::var& data)
    {
        if (const auto component = p.getSharedWebView().getComponent())
            component->sendEventToWeb (eventType, data);
    };
}

ProgramBridgeLink::~ProgramBridgeLink()
{
    // The server's callbacks capture this, so it is stopped before the members they use are
    // destroyed.
    server.stop();
}

//==============================================================================
void ProgramBridgeLink::onBridgeConnected()
{
    // The flags come first, because sendStateToBridge returns at once while bridgeConnected is
    // false.
    processor.routedToBridge = true;
    processor.bridgeConnected = true;
    sendStateToBridge();
    setParameter ("is_connected_to_bridge", 1.0f);
    sendBridgeStatus (true, true, true);
}

void ProgramBridgeLink::onBridgeDisconnected()
{
    // Cleared first, so forward already refuses requests when playback pauses and the page is
    // told.
    processor.routedToBridge = false;
    processor.bridgeConnected = false;
    processor.pausePlayback();
    setParameter ("is_connected_to_bridge", 0.0f);
    sendBridgeStatus (false, true, false);
}

void ProgramBridgeLink::routeToBridge()
{
    // Without a client there is nothing to hand over to: the page learns the server's state and
    // local playback is left alone.
    if (! server.isClientConnected())
    {
        sendBridgeStatus (false, server.isRunning(), false);
        return;
    }

    setParameter ("is_connected_to_bridge", 1.0f);
    server.sendServerControl (ServerAction::resume);
    processor.stopPlayback();
    sendSeekAndStop();
    sendBridgeStatus (true, true, true);
    sendStateToBridge();
}

void ProgramBridgeLink::routeToProgram()
{
    processor.stopPlayback();

    // The Bridge is told to pause but its connection stays open, so the page hears that it is
    // running yet not connected to.
    if (server.isClientConnected())
    {
        setParameter ("is_connected_to_bridge", 0.0f);
        server.sendServerControl (ServerAction::pause);
        sendSeekAndStop();
        sendBridgeStatus (true, true, false);
        return;
    }

    sendBridgeStatus (false, server.isRunning(), false);
    sendSeekAndStop();
}

void ProgramBridgeLink::forward (const juce::String& requestName, const PageValue& data)
{
    if (! (processor.routedToBridge.load() && processor.bridgeConnected.load()))
        return;

    // Read afresh for each request, so the message reflects the parameters of that moment.
    // Switches are stored as floats, and above 0.5 counts as on.
    ForwardedRequest::Settings settings;
    settings.shouldTimestretch = parameter ("should_timestretch") > 0.5f;
    settings.timestretchFactor = parameter ("timestretch_factor");
    settings.shouldPitchShift = parameter ("should_pitch_shift") > 0.5f;
    settings.shouldReverse = parameter ("should_reverse") > 0.5f;

    // A send that fails because the Bridge has gone is not reported: its loss is.
    if (const auto message = ForwardedRequest::toMessage (requestName, data, settings))
        server.sendMessage (*message);
}

// Sends the effect settings to a Bridge that has just connected or been routed to. The stretch
// factor is inverted on the way: a parameter of 0.5 goes out as 2.0.
void ProgramBridgeLink::sendStateToBridge()
{
    if (! processor.bridgeConnected.load())
        return;

    // The parameter holds the reciprocal of the factor that the page and the Bridge use.
    server.sendTimestretchParams ({ parameter ("should_timestretch") > 0.5f, 1.0 / (double) parameter ("timestretch_factor") });

    const auto pitchShift = parameter ("should_pitch_shift") > 0.5f;
    server.sendTransposeParams ({ pitchShift, parameter ("should_lock_key") > 0.5f });

    // Key and pitch matter only while transposing is on; the message above goes out either way, so
    // the Bridge also learns that it is off.
    if (pitchShift)
    {
        server.sendKeyParams ({ KeyNames::nameOf ((int) parameter ("key")) });
        server.sendPitchParams ({ parameter ("shift") });
    }

    server.sendReverseParams ({ parameter ("should_reverse") > 0.5f });
}

void ProgramBridgeLink::handleIPCMessage (const IPCMessage& message)
{
    if (! processor.routedToBridge.load() || message.type != MessageType::playheadSync)
        return;

    const auto report = parsePlayheadSync (message.data);

    if (! isPlausible (report))
        return;

    // Compared with the last tempo taken over, not the last one reported, so slow drift still adds
    // up: after 120, a report of 120.06 is ignored and a following 120.12 is taken.
    if (report.bpm > 0.0 && std::abs (report.bpm - lastBridgeTempo) > 0.1)
    {
        setParameter ("bpm", (float) report.bpm);
        lastBridgeTempo = report.bpm;

        // The parameter above changes even with no page open; only these events need one.
        if (page.exists())
        {
            sendEvent ("Web::onBPMChanged", object ({ { "bpm", report.bpm } }));
            sendEvent ("Web::onDAWInfoChanged", object ({ { "bpm", report.bpm }, { "playing", report.playing },
                                                          { "position", report.position } }));
        }
    }

    if (! page.exists())
        return;

    // As the editor reports its own position: a very short sample shows as played out.
    const auto length = processor.getSampleLengthSeconds();
    // A length of 0.8 seconds sends 1.0 whatever the report says; a length of 0 passes the
    // reported position on.
    sendEvent ("Web::onSeekChanged", length > 0.0 && length <= 1.0 ? 1.0 : report.position);

    // Sent only on a change, so steady reports do not repeat the event. The return above leaves
    // lastBridgePlaying untouched while no page is open, so a change in that time is announced by
    // the first report after one opens, if it still holds.
    if (report.playing != lastBridgePlaying)
    {
        sendEvent (report.playing ? "Web::onStart" : "Web::onStop", currentIdObject());
        lastBridgePlaying = report.playing;
    }
}

//==============================================================================
float ProgramBridgeLink::parameter (const char* id) const
{
    return processor.getParameterManager().getValue (id);
}

void ProgramBridgeLink::setParameter (const char* id, float value)
{
    processor.getParameterManager().setValue (id, value);
}

void ProgramBridgeLink::sendEvent (const char* eventType, const juce::var& data)
{
    // Checked here so that callers such as onBridgeDisconnected need not ask whether a page is
    // open.
    if (page.exists())
        page.send (eventType, data);
}

void ProgramBridgeLink::sendBridgeStatus (bool bridgeRunning, bool serverRunning, bool connectedToBridge)
{
    sendEvent ("Web::onBridgeStatus", object ({ { "isBridgePluginRunning", bridgeRunning },
                                                { "isServerRunning", serverRunning },
                                                { "isConnectedToBridge", connectedToBridge } }));
}

void ProgramBridgeLink::sendSeekAndStop()
{
    sendEvent ("Web::onSeekChanged", 0.0);
    sendEvent ("Web::onStop", currentIdObject());
}

juce::var ProgramBridgeLink::currentIdObject() const
{
    return object ({ { "ID", processor.getCurrentMP3Id() } });
}
} // namespace vorn::ipc

//==============================================================================
std::unique_ptr<BridgeLink> BridgeLink::create (PluvexAudioProcessor& processor, Ports ports)
{
    return std::make_unique<vorn::ipc::ProgramBridgeLink> (processor, ports);
}
