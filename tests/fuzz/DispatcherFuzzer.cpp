// Page calls through the request dispatcher's page entry, as the web view hands them
// over: the call's arguments as JSON text, into a real processor's request handler,
// with a recording stand-in for the page. Everything the requests reach outside the
// process is stood in for: the desktop's opener and file manager are no-op programs
// first on PATH, the session bus is an address where nothing listens, every HTTP
// transfer goes to a proxy on a closed local port (so it fails at once, without a name
// lookup), and the folder chooser answers "cancelled". Besides crashes and undefined
// behaviour, the run stops when a call leaves a host parameter out of range or the
// saved state unrestorable, or when an error sent back to the page is long enough to
// repeat the page's own text.
#include "tests/fuzz/FuzzProcess.h"
#include "tests/support/RecordingPage.h"
#include "web/WebMessageHandler.h"

#include <memory>

using fuzzing::expect;

namespace
{
void standInForTheOutside()
{
    const auto bin = fuzzing::scratchHome().getChildFile ("bin");
    bin.createDirectory();

    for (const auto* name : { "xdg-open", "gdbus" })
    {
        const auto tool = bin.getChildFile (name);
        tool.replaceWithText ("#!/bin/sh\nexit 0\n", false, false, "\n");
        tool.setExecutePermission (true);
    }

    const auto* path = std::getenv ("PATH");
    setenv ("PATH", (bin.getFullPathName() + ":" + (path != nullptr ? path : "/usr/bin:/bin")).toRawUTF8(), 1);
    setenv ("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + bin.getChildFile ("no-bus").getFullPathName()).toRawUTF8(), 1);

    for (const auto* name : { "http_proxy", "https_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy" })
        setenv (name, "http://127.0.0.1:9", 1);

    unsetenv ("no_proxy");
    unsetenv ("NO_PROXY");
}

struct Dispatcher
{
    Dispatcher()
    {
        standInForTheOutside();
        handler = std::make_unique<WebMessageHandler> (fuzzing::processor(), *page, page);
        handler->setFolderChooser ([] (std::function<void (const juce::File&)> chosen) { chosen (juce::File()); });
        handler->setCopyQuestion ([] (std::function<void (int)> answered) { answered (0); });
    }

    std::shared_ptr<RecordingPage> page = std::make_shared<RecordingPage>();
    std::unique_ptr<WebMessageHandler> handler;
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    // Far above the largest real call (a list of a few hundred catalogue entries).
    if (size > 256 * 1024)
        return -1;

    static Dispatcher dispatcher;
    auto& page = *dispatcher.page;
    page.clear();

    const auto result = dispatcher.handler->handlePageCall (std::string (reinterpret_cast<const char*> (data), size));
    fuzzing::dispatchPendingMessages();

    expect (result.empty(), "a page call returned a result");
    fuzzing::expectHostValuesInRange (fuzzing::processor());
    fuzzing::expectRestorableState (fuzzing::processor());

    for (const auto& event : page.events)
        if (event.eventType == "Web::onError")
            expect (event.data.toString().length() <= 1000, "an error repeats a long page text");

    return 0;
}
