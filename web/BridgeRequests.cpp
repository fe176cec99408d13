#include "web/BridgeRequests.h"

#include "framework/PageValue.h"
#include "processor/PluvexAudioProcessor.h"
#include "web/WebMessageHandler.h"

BridgeRequests::BridgeRequests (PluvexAudioProcessor& p, WebMessageHandler& r)
    : processor (p), replies (r)
{
}

void BridgeRequests::handleSetConnectedToBridge (const PageValue& data)
{
    if (! processor.isStandalone())
        return;

    // Only the boolean true connects; anything else, the text "true" included, does not.
    const bool connect = data.isBool() && data.getBool();
    processor.getParameterManager().setValue ("is_connected_to_bridge", connect ? 1.0f : 0.0f);

    if (connect)
        processor.connectToBridge();
    else
        processor.disconnectFromBridge();
}

void BridgeRequests::handleGetBridgeStatus (const PageValue&)
{
    const auto standalone = processor.isStandalone();

    auto* status = new juce::DynamicObject();
    status->setProperty ("isBridgePluginRunning", standalone && processor.isBridgeConnected());
    status->setProperty ("isServerRunning", standalone && processor.isIPCServerRunning());
    status->setProperty ("isConnectedToBridge", standalone && processor.isRoutedToBridge());
    replies.sendEventToWeb ("Web::onBridgeStatus", juce::var (status));
}
