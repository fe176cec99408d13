#pragma once

class PageValue;
class PluvexAudioProcessor;
class WebMessageHandler;

/** The page requests of the Bridge link: "Plugin::setConnectedToBridge", the user's
    switch that routes playback to a Bridge plug-in or back, and
    "Plugin::getBridgeStatus", which answers "Web::onBridgeStatus". The switch acts
    only in the standalone program; a plug-in reports three false values.

    Threading: message thread, as every page request.
*/
class BridgeRequests
{
public:
    BridgeRequests (PluvexAudioProcessor& processor, WebMessageHandler& replies);

    void handleSetConnectedToBridge (const PageValue& data);
    void handleGetBridgeStatus (const PageValue& data);

private:
    PluvexAudioProcessor& processor;
    WebMessageHandler& replies;
};
