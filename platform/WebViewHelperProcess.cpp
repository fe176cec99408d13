#include "platform/WebViewHelperProcess.h"

#include "platform/AppDataFolder.h"
#include "platform/ForeignWindowErrors.h"
#include "platform/WebView.h"

#include <juce_events/juce_events.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <chrono>
#include <cstring>
#include <vector>

extern char** environ;

namespace
{
namespace wp = webview_protocol;

constexpr int helperExitWaitMs = 2000;

/** The binary this code is linked into: the plug-in module inside a host, else the
    program. The real file: a host that loads a module through a symbolic link (as in a
    plug-in folder that links to where the product is installed) names the link. */
juce::File thisModule()
{
    Dl_info info {};

    if (dladdr (reinterpret_cast<void*> (&thisModule), &info) != 0 && info.dli_fname != nullptr
        && juce::File::isAbsolutePath (info.dli_fname))
    {
        if (char* real = ::realpath (info.dli_fname, nullptr))
        {
            const auto resolved = juce::File (juce::String::fromUTF8 (real));
            std::free (real);
            return resolved;
        }

        return juce::File (info.dli_fname);
    }

    char path[4096] = {};
    const auto n = readlink ("/proc/self/exe", path, sizeof (path) - 1);
    return n > 0 ? juce::File (juce::String::fromUTF8 (path, static_cast<int> (n))) : juce::File();
}

juce::File& helperProgramForTesting()
{
    static juce::File program;
    return program;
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

// message thread
std::weak_ptr<WebViewHelperProcess>& currentProcess()
{
    static std::weak_ptr<WebViewHelperProcess> current;
    return current;
}
} // namespace

//==============================================================================
std::shared_ptr<WebViewHelperProcess> WebViewHelperProcess::get()
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (auto running = currentProcess().lock(); running != nullptr && ! running->hasEnded())
        return running;

    const auto program = getHelperProgram();

    if (! program.existsAsFile())
    {
        DBG ("Web view helper missing: " << program.getFullPathName());
        return {};
    }

    std::shared_ptr<WebViewHelperProcess> process (new WebViewHelperProcess());

    if (! process->start (program))
        return {};

    currentProcess() = process;
    return process;
}

juce::File WebViewHelperProcess::getHelperProgram()
{
    if (helperProgramForTesting() != juce::File())
        return helperProgramForTesting();

    return thisModule().getSiblingFile (VORN_WEBVIEW_HELPER_NAME);
}

void WebViewHelperProcess::setHelperProgramForTesting (const juce::File& program)
{
    helperProgramForTesting() = program;
}

WebViewHelperProcess::~WebViewHelperProcess()
{
    shutDown();
}

//==============================================================================
std::uint32_t WebViewHelperProcess::addClient (std::weak_ptr<Client> client)
{
    JUCE_ASSERT_MESSAGE_THREAD
    const auto view = nextView++;

    if (nextView == wp::noView)
        nextView = 1;

    clients[view] = std::move (client);
    return view;
}

void WebViewHelperProcess::removeClient (std::uint32_t view)
{
    JUCE_ASSERT_MESSAGE_THREAD
    clients.erase (view);
}

bool WebViewHelperProcess::send (const wp::Message& message)
{
    auto frame = wp::encode (message);

    if (! frame || ioFinished)
        return false;

    {
        const std::lock_guard<std::mutex> lock (outMutex);

        // A helper that stopped reading must not make the host's memory grow.
        if (outbox.size() - outboxWritten + frame->size() > WebView::maxQueuedBytes)
            return false;

        outbox += *frame;
    }

    poke();
    return true;
}

//==============================================================================
bool WebViewHelperProcess::start (const juce::File& program)
{
    const auto dataFolder = AppDataFolder::get().getChildFile ("WebView");
    dataFolder.createDirectory();
    cacheFolder().createDirectory();

    if (! launch (program))
        return false;

    ioThread = std::thread ([this, weak = weak_from_this()] { runIO (weak); });

    // Everything sent from here on reaches the helper after its browser context exists.
    send ({ wp::Type::init, wp::noView, { dataFolder.getFullPathName().toStdString(),
                                          cacheFolder().getFullPathName().toStdString() } });
    return true;
}

bool WebViewHelperProcess::launch (const juce::File& program)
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

void WebViewHelperProcess::shutDown()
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
    forgetHelperWindows();
}

// I/O thread, or after it has ended. Once the helper has gone, its X client's ids go
// to the next client that connects.
void WebViewHelperProcess::forgetHelperWindows()
{
    ForeignWindowErrors::forgetClientOf (helperWindow);
    helperWindow = 0;
}

void WebViewHelperProcess::reap()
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

void WebViewHelperProcess::poke()
{
    if (wakeWrite >= 0)
    {
        const char byte = 1;
        [[maybe_unused]] auto ignored = ::write (wakeWrite, &byte, 1);
    }
}

//==============================================================================
// I/O thread
void WebViewHelperProcess::runIO (std::weak_ptr<WebViewHelperProcess> weak)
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
            wantWrite = outbox.size() > outboxWritten;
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
    {
        reap(); // a helper that ended by itself leaves no zombie behind while its views linger
        forgetHelperWindows();
        post (weak, { wp::Type::terminated, wp::noView, { "helper" } });
    }
}

// I/O thread
bool WebViewHelperProcess::writeOut()
{
    const std::lock_guard<std::mutex> lock (outMutex);
    const auto n = ::write (writeFd, outbox.data() + outboxWritten, outbox.size() - outboxWritten);

    if (n < 0)
        return errno == EAGAIN || errno == EINTR;

    // The written part goes only once it is half the box: erasing it after every write
    // (a pipe takes 64 KiB at a time) moved the rest of a 32 MiB queue 500 times over.
    outboxWritten += static_cast<std::size_t> (n);

    if (outboxWritten * 2 >= outbox.size())
    {
        outbox.erase (0, outboxWritten);
        outboxWritten = 0;
    }

    return true;
}

// I/O thread
bool WebViewHelperProcess::readIn (wp::FrameReader& reader, std::string& payload,
                                   const std::weak_ptr<WebViewHelperProcess>& weak)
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

        // A helper that breaks the framing, or speaks of itself, is treated as dead.
        if (! message || message->view == wp::noView)
            return false;

        // JUCE's embedder learns of the window from the X server, maybe before the
        // message thread gets here: errors about it are dropped from now on.
        // While the helper lives, so are errors about its other windows.
        if (message->type == wp::Type::ready && message->fields.size() == 1)
        {
            const auto window = std::strtoul (message->fields[0].c_str(), nullptr, 10);

            if (helperWindow == 0)
            {
                helperWindow = window;
                ForeignWindowErrors::tolerateClientOf (window);
            }
            else
            {
                ForeignWindowErrors::tolerate (window);
            }
        }

        post (weak, std::move (*message));
    }
}

void WebViewHelperProcess::post (const std::weak_ptr<WebViewHelperProcess>& weak, wp::Message message)
{
    juce::MessageManager::callAsync ([weak, m = std::move (message)]
    {
        if (auto self = weak.lock())
            self->dispatch (m);
    });
}

//==============================================================================
// message thread
void WebViewHelperProcess::dispatch (const wp::Message& message)
{
    if (message.view == wp::noView)
        return ended();

    auto it = clients.find (message.view);

    if (it == clients.end())
        return; // a view that has gone, or an id that was never ours

    if (auto client = it->second.lock())
        client->handleHelperMessage (message);
}

// message thread
void WebViewHelperProcess::ended()
{
    if (endReported)
        return;

    endReported = true;

    // A client told of the end may remove itself (or others) from the map.
    std::vector<std::shared_ptr<Client>> told;

    for (auto& [view, weak] : clients)
        if (auto client = weak.lock())
            told.push_back (std::move (client));

    for (auto& client : told)
        client->helperEnded();
}
