#pragma once

#include "platform/WebViewProtocol.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

/** The one helper process that runs every web view of this process.

    It is started when the first view needs it and ends when the last view that uses it
    goes (so nothing of it outlives the plug-in module: no thread, no child). Its views
    share one browser context, so the engine's network process and its caches are
    shared as well; each view has its own page process, content manager, scripts,
    bindings and trusted origin, and every message names its view by an id of ours.

    When the helper dies, every view that it served is told; a view made afterwards
    starts a new helper.

    Threading: get(), addClient(), removeClient() and send() on the message thread.
    One I/O thread writes what send() queued and posts what the helper sends to the
    message thread, where it is handed to the client of its view.
*/
class WebViewHelperProcess : public std::enable_shared_from_this<WebViewHelperProcess>
{
public:
    /** A view as the helper process sees it. Called on the message thread. */
    class Client
    {
    public:
        virtual ~Client() = default;

        /** A message from the helper about this client's view. */
        virtual void handleHelperMessage (const webview_protocol::Message& message) = 0;

        /** The helper has ended: nothing more will come. */
        virtual void helperEnded() = 0;
    };

    /** The running helper of this process, started when there is none (or the last one
        has ended); nothing when it cannot be started. */
    static std::shared_ptr<WebViewHelperProcess> get();

    /** Where the helper program is looked for: beside the binary that contains this
        code, the real file behind any symbolic links to it. */
    static juce::File getHelperProgram();

    /** Which helper program is started from now on, instead of the one beside this
        binary. For tests. */
    static void setHelperProgramForTesting (const juce::File& program);

    ~WebViewHelperProcess();

    /** Gives a view its id; the client is told about that view until removed. The
        client is held weakly: one that has gone is skipped. */
    std::uint32_t addClient (std::weak_ptr<Client> client);
    void removeClient (std::uint32_t view);

    /** Queues a message for the helper; false when it has ended or the message would
        not fit (maxPayload, or more than WebView::maxQueuedBytes waiting in all). */
    bool send (const webview_protocol::Message& message);

    bool hasEnded() const noexcept { return ioFinished; }

private:
    WebViewHelperProcess() = default;

    bool start (const juce::File& program);
    bool launch (const juce::File& program);
    void shutDown();
    void reap();
    void poke();
    void runIO (std::weak_ptr<WebViewHelperProcess> weak);
    bool writeOut();
    bool readIn (webview_protocol::FrameReader& reader, std::string& payload,
                 const std::weak_ptr<WebViewHelperProcess>& weak);
    static void post (const std::weak_ptr<WebViewHelperProcess>& weak, webview_protocol::Message message);
    void dispatch (const webview_protocol::Message& message);
    void ended();
    void forgetHelperWindows();

    std::map<std::uint32_t, std::weak_ptr<Client>> clients;
    std::uint32_t nextView = 1;
    bool endReported = false;

    pid_t helperPid = -1;
    int writeFd = -1, readFd = -1, wakeRead = -1, wakeWrite = -1;
    std::thread ioThread;
    std::atomic<bool> stopIO { false };
    std::atomic<bool> ioFinished { false };
    unsigned long helperWindow = 0; // the helper's first window: I/O thread, then shutDown
    std::mutex outMutex;
    std::string outbox;
    std::size_t outboxWritten = 0; // bytes at the front of outbox that the helper has been sent

    JUCE_DECLARE_NON_COPYABLE (WebViewHelperProcess)
};
