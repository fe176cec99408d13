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

juce::String fetchText (const juce::String& address)
{
    juce::WebInputStream stream (juce::URL (address), false);
    stream.withConnectionTimeout (5000);
    return stream.connect (nullptr) ? stream.readEntireStreamAsString() : juce::String();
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

int LocalHttpServer::countGets (const juce::String& prefix) const
{
    int count = 0;

    for (const auto& line : juce::StringArray::fromLines (fetchText (url ("/__log"))))
        if (line.startsWith ("GET " + prefix))
            ++count;

    return count;
}

void LocalHttpServer::clearLog() const
{
    fetchText (url ("/__clear"));
}
