#include "platform/WebView.h"

#include "platform/AppDataFolder.h"
#include "platform/ForeignWindowErrors.h"
#include "platform/WebViewProtocol.h"

#include <juce_events/juce_events.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

extern char** environ;

namespace
{
namespace wp = webview_protocol;

constexpr int helperExitWaitMs = 2000;

/** The binary this code is linked into: the plug-in module inside a host, else the program. */
juce::File thisModule()
{
    Dl_info info {};

    if (dladdr (reinterpret_cast<void*> (&thisModule), &info) != 0 && info.dli_fname != nullptr
        && juce::File::isAbsolutePath (info.dli_fname))
        return juce::File (info.dli_fname);

    char path[4096] = {};
    const auto n = readlink ("/proc/self/exe", path, sizeof (path) - 1);
    return n > 0 ? juce::File (juce::String::fromUTF8 (path, static_cast<int> (n))) : juce::File();
}

juce::File helperProgram()
{
    return thisModule().getSiblingFile (VORN_WEBVIEW_HELPER_NAME);
}

juce::File cacheFolder()
{
    const auto* xdg = std::getenv ("XDG_CACHE_HOME");
    const auto base = xdg != nullptr && juce::File::isAbsolutePath (xdg)
                        ? juce::File (xdg)
                        : juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".cache");
    return base.getChildFile ("VORN INC").getChildFile ("Vorn").getChildFile ("WebView");
}

/** The host's environment, with the caches of the libraries under the engine (GTK's
    settings cache, shader caches) moved into the product's cache folder as well. */
std::vector<std::string> helperEnvironment()
{
    std::vector<std::string> result;

    for (auto** e = environ; e != nullptr && *e != nullptr; ++e)
        if (std::strncmp (*e, "XDG_CACHE_HOME=", 15) != 0)
            result.emplace_back (*e);

    result.push_back ("XDG_CACHE_HOME=" + cacheFolder().getFullPathName().toStdString());
    return result;
}

bool isScriptIdentifier (const std::string& name)
{
    if (name.empty() || std::isdigit (static_cast<unsigned char> (name[0])))
        return false;

    for (char ch : name)
        if (const auto c = static_cast<unsigned char> (ch); ! (std::isalnum (c) || c == '_' || c == '$'))
            return false;

    return true;
}

void closeFd (int& fd)
{
    if (fd >= 0)
        ::close (fd);

    fd = -1;
}

/** Moves a descriptor above the range the child's fixed descriptors use. */
int moveHigh (int fd)
{
    const auto moved = fcntl (fd, F_DUPFD_CLOEXEC, 10);
    ::close (fd);
    return moved;
}
} // namespace

//==============================================================================
/*  The helper's pipes, served by one I/O thread: it writes what the message thread
    queued and posts what the helper sends to the message thread. */
struct WebView::Pimpl : public std::enable_shared_from_this<Pimpl>,
                        private juce::Timer
{
    struct Pending
    {
        CompletionHandler completion;
        juce::uint32 deadline;
    };

    ~Pimpl() override
    {
        stopTimer();
        shutDown();
        failAllPending ("The web view was closed", true);
    }

    //==============================================================================
    bool start (const Options& options)
    {
        const auto program = helperProgram();

        if (! program.existsAsFile())
        {
            DBG ("Web view helper missing: " << program.getFullPathName());
            return false;
        }

        const auto dataFolder = AppDataFolder::get().getChildFile ("WebView");
        dataFolder.createDirectory();
        cacheFolder().createDirectory();

        if (! launch (program))
            return false;

        ioThread = std::thread ([this, weak = weak_from_this()] { runIO (weak); });

        // Everything queued from here on reaches the helper after its view exists.
        queue ({ wp::Type::init, { options.customUserAgent,
                                   dataFolder.getFullPathName().toStdString(),
                                   cacheFolder().getFullPathName().toStdString(),
                                   options.enableDebugMode ? "1" : "0",
                                   options.trustedOrigin } });
        startTimer (100);
        return true;
    }

    bool launch (const juce::File& program)
    {
        int toHelper[2], fromHelper[2], wake[2];

        if (pipe2 (toHelper, O_CLOEXEC) != 0)
            return false;

        if (pipe2 (fromHelper, O_CLOEXEC) != 0)
        {
            ::close (toHelper[0]); ::close (toHelper[1]);
            return false;
        }

        if (pipe2 (wake, O_CLOEXEC | O_NONBLOCK) != 0)
        {
            for (auto fd : { toHelper[0], toHelper[1], fromHelper[0], fromHelper[1] })
                ::close (fd);
            return false;
        }

        int childIn = moveHigh (toHelper[0]);
        int childOut = moveHigh (fromHelper[1]);
        writeFd = toHelper[1];
        readFd = fromHelper[0];
        wakeRead = wake[0];
        wakeWrite = wake[1];
        fcntl (writeFd, F_SETFL, fcntl (writeFd, F_GETFL) | O_NONBLOCK);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_addopen (&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2 (&actions, childIn, 3);
        posix_spawn_file_actions_adddup2 (&actions, childOut, 4);

        const auto path = program.getFullPathName().toStdString();
        char* argv[] = { const_cast<char*> (path.c_str()), nullptr };
        auto environment = helperEnvironment();
        std::vector<char*> envp;

        for (auto& e : environment)
            envp.push_back (e.data());

        envp.push_back (nullptr);
        const auto result = posix_spawn (&helperPid, path.c_str(), &actions, nullptr, argv, envp.data());
        posix_spawn_file_actions_destroy (&actions);

        closeFd (childIn);
        closeFd (childOut);

        if (result != 0)
        {
            helperPid = -1;
            closeFd (writeFd);
            closeFd (readFd);
            closeFd (wakeRead);
            closeFd (wakeWrite);
            return false;
        }

        return true;
    }

    void shutDown()
    {
        if (ioThread.joinable())
        {
            stopIO = true;
            poke();
            ioThread.join();
        }

        closeFd (writeFd); // the helper sees its pipe close and ends
        closeFd (readFd);
        closeFd (wakeRead);
        closeFd (wakeWrite);
        reap();
    }

    void reap()
    {
        if (helperPid <= 0)
            return;

        for (int waited = 0; waited < helperExitWaitMs; waited += 10)
        {
            if (waitpid (helperPid, nullptr, WNOHANG) != 0)
            {
                helperPid = -1;
                return;
            }

            std::this_thread::sleep_for (std::chrono::milliseconds (10));
        }

        kill (helperPid, SIGKILL);
        waitpid (helperPid, nullptr, 0);
        helperPid = -1;
    }

    //==============================================================================
    bool queue (const wp::Message& message)
    {
        auto frame = wp::encode (message);

        if (! frame || ioFinished)
            return false;

        {
            const std::lock_guard<std::mutex> lock (outMutex);

            // A helper that stopped reading must not make the host's memory grow.
            if (outbox.size() + frame->size() > maxQueuedBytes)
                return false;

            outbox += *frame;
        }

        poke();
        return true;
    }

    void poke()
    {
        if (wakeWrite >= 0)
        {
            const char byte = 1;
            [[maybe_unused]] auto ignored = ::write (wakeWrite, &byte, 1);
        }
    }

    // I/O thread
    void runIO (std::weak_ptr<Pimpl> weak)
    {
        // A write to a helper that has died must fail with EPIPE, not end the host.
        sigset_t pipeSignal;
        sigemptyset (&pipeSignal);
        sigaddset (&pipeSignal, SIGPIPE);
        pthread_sigmask (SIG_BLOCK, &pipeSignal, nullptr);

        wp::FrameReader reader;
        std::string payload;

        while (! stopIO)
        {
            bool wantWrite;
            {
                const std::lock_guard<std::mutex> lock (outMutex);
                wantWrite = ! outbox.empty();
            }

            pollfd fds[3] = { { readFd, POLLIN, 0 }, { wakeRead, POLLIN, 0 }, { writeFd, POLLOUT, 0 } };

            if (poll (fds, wantWrite ? 3 : 2, -1) < 0)
            {
                if (errno == EINTR)
                    continue;
                break;
            }

            if (fds[1].revents != 0)
            {
                char drain[64];
                while (::read (wakeRead, drain, sizeof (drain)) > 0) {}
            }

            if (wantWrite && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP)) != 0 && ! writeOut())
                break;

            if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0 && ! readIn (reader, payload, weak))
                break;
        }

        ioFinished = true;

        if (! stopIO)
            post (weak, { wp::Type::terminated, { "helper" } });
    }

    // I/O thread
    bool writeOut()
    {
        const std::lock_guard<std::mutex> lock (outMutex);
        const auto n = ::write (writeFd, outbox.data(), outbox.size());

        if (n < 0)
            return errno == EAGAIN || errno == EINTR;

        outbox.erase (0, static_cast<std::size_t> (n));
        return true;
    }

    // I/O thread
    bool readIn (wp::FrameReader& reader, std::string& payload, const std::weak_ptr<Pimpl>& weak)
    {
        char buffer[65536];
        const auto n = ::read (readFd, buffer, sizeof (buffer));

        if (n < 0)
            return errno == EAGAIN || errno == EINTR;

        if (n == 0)
            return false; // the helper ended

        reader.append (buffer, static_cast<std::size_t> (n));

        for (;;)
        {
            const auto r = reader.next (payload);

            if (r == wp::FrameReader::Result::needMore)
                return true;

            auto message = r == wp::FrameReader::Result::frame ? wp::decode (payload.data(), payload.size())
                                                               : std::nullopt;
            if (! message)
                return false; // a helper that breaks the framing is treated as dead

            post (weak, std::move (*message));
        }
    }

    static void post (const std::weak_ptr<Pimpl>& weak, wp::Message message)
    {
        juce::MessageManager::callAsync ([weak, m = std::move (message)]
        {
            if (auto self = weak.lock())
                self->handle (m);
        });
    }

    //==============================================================================
    // message thread
    void handle (const wp::Message& m)
    {
        const auto& f = m.fields;

        if (dead)
            return;

        if (m.type == wp::Type::ready && f.size() == 1)
        {
            windowReady (std::strtoul (f[0].c_str(), nullptr, 10));
        }
        else if (m.type == wp::Type::call && f.size() == 3)
        {
            answerCall (f[0], f[1], f[2]);
        }
        else if (m.type == wp::Type::evaluated && f.size() == 3)
        {
            const bool ok = f[1] == "1";
            complete (std::strtoull (f[0].c_str(), nullptr, 10),
                      ok ? std::string() : (f[2].empty() ? "Script error" : f[2]),
                      ok ? f[2] : "null");
        }
        else if (m.type == wp::Type::loaded && ! f.empty() && pageLoaded)
        {
            auto callback = pageLoaded; // the callback may replace itself
            callback (f[0]);
        }
        else if (m.type == wp::Type::terminated)
        {
            die();
        }
    }

    void windowReady (unsigned long id)
    {
        if (window != 0 || id == 0)
            return;

        window = id;
        ForeignWindowErrors::tolerate (window);

        if (auto callback = windowCallback)
            callback (window);
    }

    void answerCall (const std::string& id, const std::string& name, const std::string& args)
    {
        auto it = bindings.find (name);

        if (it == bindings.end())
            return;

        auto callback = it->second; // the callback may unbind itself
        std::string result;

        try
        {
            result = callback (args);
        }
        catch (...)
        {
            jassertfalse; // callbacks report their own errors; nothing may escape into the view
        }

        queue ({ wp::Type::callResult, { id, result.empty() ? "null" : result } });
    }

    void complete (juce::uint64 id, const std::string& error, const std::string& result)
    {
        auto it = pending.find (id);

        if (it == pending.end())
            return; // timed out already

        auto completion = std::move (it->second.completion);
        pending.erase (it);

        if (completion)
            completion (error, result);
    }

    void die()
    {
        if (dead)
            return;

        window = 0;
        dead = true;
        failAllPending ("The web view has stopped", false);
    }

    void failAllPending (const std::string& error, bool later)
    {
        auto waiting = std::move (pending);
        pending.clear();

        for (auto& [id, p] : waiting)
        {
            if (! p.completion)
                continue;

            if (later)
                juce::MessageManager::callAsync ([c = std::move (p.completion), error] { c (error, "null"); });
            else
                p.completion (error, "null");
        }
    }

    void timerCallback() override
    {
        const auto now = juce::Time::getMillisecondCounter();
        std::vector<juce::uint64> expired;

        for (auto& [id, p] : pending)
            if (static_cast<juce::int32> (now - p.deadline) >= 0)
                expired.push_back (id);

        for (auto id : expired)
            complete (id, "The script did not finish in time", "null");
    }

    //==============================================================================
    std::map<std::string, CallbackFn> bindings;
    std::map<juce::uint64, Pending> pending;
    juce::uint64 nextEvaluation = 1;
    std::function<void (const std::string&)> pageLoaded;
    std::function<void (unsigned long)> windowCallback;
    unsigned long window = 0;
    bool started = false;
    bool dead = false;

    pid_t helperPid = -1;
    int writeFd = -1, readFd = -1, wakeRead = -1, wakeWrite = -1;
    std::thread ioThread;
    std::atomic<bool> stopIO { false };
    std::mutex outMutex;
    std::string outbox;
    std::atomic<bool> ioFinished { false };
};

//==============================================================================
WebView::WebView() : WebView (Options {}) {}

WebView::WebView (const Options& options)
    : pimpl (std::make_shared<Pimpl>())
{
    JUCE_ASSERT_MESSAGE_THREAD
    pimpl->started = pimpl->start (options);

    if (! pimpl->started)
        pimpl->shutDown();
}

WebView::~WebView()
{
    JUCE_ASSERT_MESSAGE_THREAD
}

bool WebView::hasPlatformImplementation() const
{
    return pimpl->started;
}

bool WebView::isRunning() const
{
    return pimpl->started && ! pimpl->dead;
}

unsigned long WebView::getNativeWindow() const
{
    return pimpl->window;
}

void WebView::setNativeWindowCallback (std::function<void (unsigned long)> callback)
{
    JUCE_ASSERT_MESSAGE_THREAD
    pimpl->windowCallback = std::move (callback);
}

bool WebView::bind (const std::string& functionName, CallbackFn&& callback)
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (! isScriptIdentifier (functionName) || ! isRunning() || ! callback)
    {
        jassert (isScriptIdentifier (functionName));
        return false;
    }

    const bool known = pimpl->bindings.count (functionName) > 0;
    pimpl->bindings[functionName] = std::move (callback);
    return known || pimpl->queue ({ wp::Type::bind, { functionName } });
}

bool WebView::unbind (const std::string& functionName)
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (pimpl->bindings.erase (functionName) == 0)
        return false;

    if (isRunning())
        pimpl->queue ({ wp::Type::unbind, { functionName } });

    return true;
}

bool WebView::addInitScript (const std::string& script)
{
    JUCE_ASSERT_MESSAGE_THREAD
    return isRunning() && pimpl->queue ({ wp::Type::addInitScript, { script } });
}

bool WebView::navigate (const std::string& address)
{
    JUCE_ASSERT_MESSAGE_THREAD
    return isRunning() && pimpl->queue ({ wp::Type::navigate, { address } });
}

bool WebView::evaluateJavascript (const std::string& script, CompletionHandler&& completion)
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (! isRunning())
        return false;

    const auto id = pimpl->nextEvaluation++;

    if (! pimpl->queue ({ wp::Type::evaluate, { std::to_string (id), script } }))
        return false;

    pimpl->pending[id] = { std::move (completion),
                           juce::Time::getMillisecondCounter() + static_cast<juce::uint32> (evaluationTimeoutMs) };
    return true;
}

void WebView::setPageLoadedCallback (std::function<void (const std::string&)> callback)
{
    JUCE_ASSERT_MESSAGE_THREAD
    pimpl->pageLoaded = std::move (callback);
}
