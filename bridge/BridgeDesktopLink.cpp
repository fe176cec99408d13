/*
 * Joins the processor to the desktop program in both directions. Connection events go from the
 * client straight to the processor, while messages pass through handleMessage, which sets the
 * pause state itself or converts the message for the request handler. Playhead reports go out
 * through sendPlayheadSync, where false means that no report was sent. The sync thread is replaced
 * or ended through takeSyncThread, which empties the slot first.
 */
#include "bridge/BridgeDesktopLink.h"

#include "bridge/IPCRequestConverter.h"
#include "bridge/PlayheadSyncThread.h"
#include "ipc/MessagePayloads.h"
#include "ipc/VornIPCClient.h"
#include "processor/PluvexAudioProcessor.h"
#include "web/WebMessageHandler.h"

namespace
{
constexpr int reconnectIntervalMs = 2000;
constexpr int syncIntervalMs = 50;
} // namespace

std::unique_ptr<DesktopAppLink> DesktopAppLink::create (PluvexAudioProcessor& processor)
{
    return std::make_unique<BridgeDesktopLink> (processor);
}

BridgeDesktopLink::BridgeDesktopLink (PluvexAudioProcessor& p)
    : processor (p)
{
    client = std::make_unique<vorn::ipc::VornIPCClient> ([this] { processor.onDesktopAppConnected(); },
                                                         [this] { processor.onDesktopAppDisconnected(); },
                                                         [this] (const vorn::ipc::IPCMessage& m) { handleMessage (m); },
                                                         DesktopAppLink::getPortForNewProcessors());
    requests = std::make_unique<WebMessageHandler> (processor);
    // Reconnecting is switched on last, when the handler that incoming messages are passed to
    // exists.
    client->setAutoReconnect (true, reconnectIntervalMs);
}

BridgeDesktopLink::~BridgeDesktopLink()
{
    // Must come before the client lock is taken: the sync thread sends under that lock, so waiting
    // for it to end while holding the lock could block both for good.
    stopPlayheadSync();

    // The client goes first: no callback may reach the handler or the processor after.
    const juce::ScopedLock sl (clientLock);
    client.reset();
    requests.reset();
}

//==============================================================================
bool BridgeDesktopLink::connectToHost (const juce::String& host)
{
    const juce::ScopedLock sl (clientLock);
    return client != nullptr && client->connect (host);
}

void BridgeDesktopLink::disconnect()
{
    const juce::ScopedLock sl (clientLock);

    if (client != nullptr)
        client->disconnect();
}

bool BridgeDesktopLink::sendPlayheadSync (const PlayheadReport& report)
{
    const juce::ScopedLock sl (clientLock);

    // Checked under the same lock as the send, so the client cannot be destroyed in between.
    if (client == nullptr || ! client->isConnectedToServer())
        return false;

    return client->sendMessage (vorn::ipc::buildPlayheadSync ({ report.position, report.bpm, report.playing, report.recording }));
}

void BridgeDesktopLink::handleMessage (const vorn::ipc::IPCMessage& message)
{
    JUCE_ASSERT_MESSAGE_THREAD

    try
    {
        if (message.type == vorn::ipc::MessageType::serverControl)
        {
            const auto control = vorn::ipc::parseServerControl (message.data);
            // Any action other than pause resumes the server.
            processor.setServerPaused (control.action == vorn::ipc::ServerAction::pause);
            return;
        }

        // An absent value means the message has no matching request, and it is dropped.
        if (const auto value = IPCRequestConverter::ipcMessageToValue (message); ! value.isAbsent())
            requests->handleMessage (value);
    }
    catch (...)
    {
        // A bad payload or a failed request changes nothing, and nothing is told.
    }
}

//==============================================================================
std::unique_ptr<PlayheadSyncThread> BridgeDesktopLink::takeSyncThread()
{
    const juce::ScopedLock sl (syncLock);
    // Moving out leaves the slot null, so a second stop gets nothing and does no harm.
    return std::move (syncThread);
}

void BridgeDesktopLink::startPlayheadSync()
{
    // The old thread ends outside the lock (its destructor waits for it).
    takeSyncThread().reset();

    auto thread = std::make_unique<PlayheadSyncThread> (processor, syncIntervalMs);

    // A thread that fails to start is discarded here and the slot stays empty, so
    // isPlayheadSyncRunning answers false.
    if (! thread->startThread())
        return;

    const juce::ScopedLock sl (syncLock);
    syncThread = std::move (thread);
}

void BridgeDesktopLink::stopPlayheadSync()
{
    takeSyncThread().reset();
}

void BridgeDesktopLink::wakePlayheadSync() noexcept
{
    const juce::ScopedTryLock sl (syncLock);

    if (sl.isLocked() && syncThread != nullptr)
        syncThread->wake();
}

bool BridgeDesktopLink::isPlayheadSyncRunning()
{
    const juce::ScopedLock sl (syncLock);
    // A filled slot is not enough, since a thread can end by itself and stay there until it is
    // taken out.
    return syncThread != nullptr && syncThread->isThreadRunning();
}
