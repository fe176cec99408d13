#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

/** A tiny HTTP server on 127.0.0.1 and a free port, serving pages that a test puts in,
    and recording each request's path and user agent.

    Threading: pages may be set and requests read from any thread; one thread accepts
    and one thread per connection answers.
*/
class LocalPageServer
{
public:
    struct Request
    {
        juce::String path, userAgent;
    };

    /** On a free port, or on `port` (for a server that comes back where one was). */
    explicit LocalPageServer (int port = 0)
    {
        if (listener.createListener (port, "127.0.0.1"))
            acceptor = std::thread ([this] { acceptLoop(); });
    }

    ~LocalPageServer()
    {
        stopping = true;
        listener.close();

        if (acceptor.joinable())
            acceptor.join();

        std::vector<std::thread> finished;
        {
            const std::lock_guard<std::mutex> lock (mutex);
            finished.swap (workers);
        }

        for (auto& t : finished)
            t.join();
    }

    bool isRunning() const { return listener.isConnected(); }
    int getPort() const { return listener.getBoundPort(); }

    /** "http://127.0.0.1:PORT" */
    juce::String origin() const { return "http://127.0.0.1:" + juce::String (getPort()); }
    juce::String url (const juce::String& path) const { return origin() + path; }

    void setPage (const juce::String& path, const juce::String& html)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        pages[path] = html;
    }

    std::vector<Request> getRequests() const
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return requests;
    }

private:
    void acceptLoop()
    {
        while (! stopping)
        {
            std::shared_ptr<juce::StreamingSocket> socket (listener.waitForNextConnection());

            if (socket == nullptr)
                continue;

            const std::lock_guard<std::mutex> lock (mutex);
            workers.emplace_back ([this, socket] { answer (*socket); });
        }
    }

    void answer (juce::StreamingSocket& socket)
    {
        juce::MemoryBlock head;
        char buffer[4096];

        while (head.getSize() < 65536 && ! head.toString().contains ("\r\n\r\n"))
        {
            if (stopping || socket.waitUntilReady (true, 5000) != 1)
                return;

            const auto n = socket.read (buffer, sizeof (buffer), false);

            if (n <= 0)
                return;

            head.append (buffer, (size_t) n);
        }

        const auto lines = juce::StringArray::fromLines (head.toString());
        const auto path = lines[0].fromFirstOccurrenceOf (" ", false, false).upToFirstOccurrenceOf (" ", false, false);
        juce::String userAgent;

        for (auto& line : lines)
            if (line.startsWithIgnoreCase ("User-Agent:"))
                userAgent = line.fromFirstOccurrenceOf (":", false, false).trim();

        juce::String body;
        bool found;
        {
            const std::lock_guard<std::mutex> lock (mutex);
            requests.push_back ({ path, userAgent });
            const auto it = pages.find (path.upToFirstOccurrenceOf ("?", false, false));
            found = it != pages.end();
            body = found ? it->second : juce::String ("not found");
        }

        const auto bytes = body.toStdString();
        const auto reply = juce::String (found ? "HTTP/1.1 200 OK\r\n" : "HTTP/1.1 404 Not Found\r\n")
                         + "Content-Type: text/html; charset=utf-8\r\n"
                         + "Cache-Control: no-store\r\n"
                         + "Connection: close\r\n"
                         + "Content-Length: " + juce::String ((int) bytes.size()) + "\r\n\r\n";
        const auto all = reply.toStdString() + bytes;
        socket.write (all.data(), (int) all.size());
    }

    juce::StreamingSocket listener;
    std::atomic<bool> stopping { false };
    std::thread acceptor;

    mutable std::mutex mutex;
    std::map<juce::String, juce::String> pages;
    std::vector<Request> requests;
    std::vector<std::thread> workers;
};
