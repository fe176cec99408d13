#pragma once

#include <juce_core/juce_core.h>

/** Runs tests/support/local_http_server.py on 127.0.0.1 on a free port for the life
    of the object, serving the files of one folder. The paths it understands (404s,
    HTML error pages, short, slow, stalled and drip-fed bodies, drip-fed headers,
    redirect chains, a redirect to ftp, endless and over-announced bodies, a request
    log) are listed at the top of the script.

    The wrapper talks to the server over a plain socket, not through the code under
    test, so a fault in the downloads cannot hide behind its own helpers.

    Threading: construct, query and destroy on one thread; the server itself answers
    any number of requests at once. */
class LocalHttpServer
{
public:
    /** Starts the server over root; check isRunning() afterwards. */
    explicit LocalHttpServer (const juce::File& root);
    ~LocalHttpServer();

    bool isRunning() const noexcept { return port > 0; }
    int getPort() const noexcept { return port; }

    /** "http://127.0.0.1:<port>" followed by path (which starts with "/"). */
    juce::String url (const juce::String& path) const;

    /** The number of GET requests whose path (with query) starts with prefix. */
    int countGets (const juce::String& prefix) const;

    /** Blocks until the server's log has a line starting with linePrefix ("GET /stall/x"
        when the request arrived, "HOLD /stall/x" once the server holds the connection
        after its first bytes, "MORE /drip/..." after a drip's second piece), or
        timeoutMs passed; true when the line came. */
    bool waitForLogLine (const juce::String& linePrefix, int timeoutMs = 10000) const;

    /** Forgets every logged request. */
    void clearLog() const;

private:
    juce::String fetchText (const juce::String& pathAndQuery, int timeoutMs) const;

    juce::ChildProcess process;
    int port = 0;
};
