#include "tests/support/LocalHttpServer.h"

namespace
{
juce::String pythonInterpreter()
{
    const juce::File debianPython ("/usr/bin/python3");
    return debianPython.existsAsFile() ? debianPython.getFullPathName() : juce::String ("python3");
}

juce::String readFirstLine (juce::ChildProcess& process)
{
    juce::String line;
    char c = 0;

    while (line.length() < 64 && process.readProcessOutput (&c, 1) == 1 && c != '\n')
        line += c;

    return line;
}
} // namespace

LocalHttpServer::LocalHttpServer (const juce::File& root)
{
    const auto script = juce::File (VORN_SOURCE_DIR).getChildFile ("tests/support/local_http_server.py");
    juce::StringArray command { pythonInterpreter(), "-u", script.getFullPathName(), root.getFullPathName() };

    if (! process.start (command, juce::ChildProcess::wantStdOut))
        return;

    const auto line = readFirstLine (process);

    if (line.startsWith ("PORT "))
        port = line.fromFirstOccurrenceOf ("PORT ", false, false).getIntValue();
}

LocalHttpServer::~LocalHttpServer()
{
    if (process.isRunning())
        process.kill();
}

juce::String LocalHttpServer::url (const juce::String& path) const
{
    return "http://127.0.0.1:" + juce::String (port) + path;
}

juce::String LocalHttpServer::fetchText (const juce::String& pathAndQuery, int timeoutMs) const
{
    juce::StreamingSocket socket;

    if (! socket.connect ("127.0.0.1", port, 5000))
        return {};

    // HTTP/1.0: the server closes the connection after its answer, which ends the read.
    const auto request = "GET " + pathAndQuery + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";

    if (socket.write (request.toRawUTF8(), (int) request.getNumBytesAsUTF8()) < 0)
        return {};

    juce::MemoryOutputStream answer;
    char piece[4096];

    while (answer.getDataSize() < 1024 * 1024 && socket.waitUntilReady (true, timeoutMs) == 1)
    {
        const auto n = socket.read (piece, (int) sizeof (piece), false);

        if (n <= 0)
            break;

        answer.write (piece, (size_t) n);
    }

    return answer.toString().fromFirstOccurrenceOf ("\r\n\r\n", false, false);
}

int LocalHttpServer::countGets (const juce::String& prefix) const
{
    int count = 0;

    for (const auto& line : juce::StringArray::fromLines (fetchText ("/__log", 5000)))
        if (line.startsWith ("GET " + prefix))
            ++count;

    return count;
}

bool LocalHttpServer::waitForLogLine (const juce::String& linePrefix, int timeoutMs) const
{
    const auto query = "/__await?line=" + juce::URL::addEscapeChars (linePrefix, true) + "&ms=" + juce::String (timeoutMs);
    return fetchText (query, timeoutMs + 5000) == "1";
}

void LocalHttpServer::clearLog() const
{
    fetchText ("/__clear", 5000);
}
