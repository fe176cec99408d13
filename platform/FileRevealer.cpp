#include "platform/FileRevealer.h"

#include "platform/BrowserLauncher.h"

#include <cstdlib>

namespace
{
// The file manager may have to be started by the bus first; after this long the
// opener takes over.
constexpr int busTimeoutSeconds = 5;

juce::String environment (const char* name)
{
    const auto* value = std::getenv (name);
    return value != nullptr ? juce::String::fromUTF8 (value) : juce::String();
}

/** gdbus's way to the session bus, or nothing when there is none: without one it
    would try to start a bus of its own. */
juce::StringArray sessionBusArguments()
{
    if (environment ("DBUS_SESSION_BUS_ADDRESS").isNotEmpty())
        return { "--session" };

    if (const auto runtime = environment ("XDG_RUNTIME_DIR"); runtime.startsWithChar ('/'))
        if (const auto socket = juce::File (runtime).getChildFile ("bus"); socket.exists())
            return { "--address", "unix:path=" + socket.getFullPathName() };

    return {};
}
} // namespace

juce::String FileRevealer::fileURI (const juce::File& item)
{
    const auto path = item.getFullPathName().toStdString();
    juce::String uri ("file://");

    for (const auto c : path)
    {
        const auto u = (unsigned char) c;

        const auto unreserved = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9')
                             || c == '/' || c == '-' || c == '.' || c == '_' || c == '~';

        if (unreserved)
            uri += juce::String::charToString ((juce::juce_wchar) u);
        else
            uri += "%" + juce::String::toHexString ((int) u).paddedLeft ('0', 2).toUpperCase();
    }

    return uri;
}

bool FileRevealer::reveal (const juce::File& item)
{
    if (item == juce::File() || ! item.exists())
        return false;

    const auto folder = item.isDirectory() ? item : item.getParentDirectory();
    std::vector<juce::StringArray> commands;

    if (const auto bus = sessionBusArguments(); ! bus.isEmpty())
    {
        // The URI holds only unreserved characters, "/", ":" and "%", so it needs no
        // escaping inside the quoted list that gdbus reads.
        juce::StringArray call { busCallProgram, "call" };
        call.addArray (bus);
        call.addArray ({ "--timeout", juce::String (busTimeoutSeconds), "--dest", fileManagerName,
                         "--object-path", fileManagerPath, "--method", juce::String (fileManagerName) + ".ShowItems",
                         "['" + fileURI (item) + "']", "" });
        commands.push_back (call);
    }

    commands.push_back ({ BrowserLauncher::opener, folder.getFullPathName() });
    return BrowserLauncher::startFirstThatWorks (commands);
}
