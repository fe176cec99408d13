/*
 * Checks how JSON requests from a web page are dispatched to named handlers, forwarded to the
 * Bridge and answered with events. Most tests build a fixture that joins a recording processor, a
 * recording page and the handler under test, push a message in, then compare what was logged or
 * recorded. Messages enter either as a page's argument array through handlePageCall or, already
 * parsed, through handleMessage. Local runs and forwards share one log, so their order can be
 * compared as well as their presence. The last test swaps the recording page for a real web view
 * loaded from a local server.
 */
#include "web/WebMessageHandler.h"
#include "tests/support/MessageLoop.h"

#include "processor/PluvexAudioProcessor.h"
#include "tests/support/ScopedStandaloneProgram.h"
#include "tests/support/LocalPageServer.h"
#include "tests/support/RecordingPage.h"
#include "tests/support/WebViewTestSupport.h"
#include "framework/PageValue.h"

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>

namespace
{
using Route = RecordingPage::Event::Route;

/** A processor that notes what it is asked to forward to the Bridge. */
class ForwardRecordingProcessor : public PluvexAudioProcessor
{
public:
    // The payload is ignored and only the name is kept. The entry is added before the possible
    // throw, so a failed forward still shows up in the log as an attempt.
    void forwardToBridge (const juce::String& requestName, const PageValue&) override
    {
        log.add ("forward " + requestName);

        if (failForwarding)
            throw std::runtime_error ("Bridge went away");
    }

    // Holds both "forward ..." entries from here and "local ..." entries from
    // HandlerFixture::watch, in the order they happened.
    juce::StringArray log;
    bool failForwarding = false;
};

/** Makes a processor that believes it runs in the standalone program: that is decided
    at construction, by whether the application factory is set. */
std::unique_ptr<ForwardRecordingProcessor> makeProcessor (bool standalone)
{
    if (! standalone)
        return std::make_unique<ForwardRecordingProcessor>();

    return makeStandaloneProcessor<ForwardRecordingProcessor>();
}

/** The handler with its table opened up, so tests can watch requests run. */
class TestableHandler : public WebMessageHandler
{
public:
    using WebMessageHandler::WebMessageHandler;
    using WebMessageHandler::replaceHandler;
};

// Owns one processor, page and handler per instance, so a test that needs a clean log or event
// list simply makes a new fixture.
struct HandlerFixture
{
    explicit HandlerFixture (bool standalone = false, bool bridgeConnected = false)
        : processor (makeProcessor (standalone))
    {
        processor->bridgeConnected = bridgeConnected;
        // The page is passed twice: by reference as the component and as a shared pointer for the
        // processor's view. Both end in one recorder, and each event's route tells which way it
        // came.
        handler = std::make_unique<TestableHandler> (*processor, *page, page);
    }

    /** Makes the request's handler note that it ran, and throw `failure` when set. */
    void watch (const std::string& name, std::function<void (const PageValue&)> body = {})
    {
        // The name and body are copied into the lambda because it runs after watch has returned.
        // It also captures this, so the fixture must stay where it was built while the handler can
        // still be called.
        handler->replaceHandler (name, [this, name, body] (const PageValue& data)
        {
            // Logged before the body runs, so a body that throws still leaves proof that the
            // request reached its handler.
            processor->log.add ("local " + juce::String (name));

            if (body)
                body (data);
        });
    }

    // Skips handlePageCall and its argument array. The JSON is parsed here, outside the handler,
    // so malformed text has to be tested through handlePageCall instead.
    void send (const std::string& json) { handler->handleMessage (PageValue::parse (json)); }

    // Collects the text of the error events in order of arrival, whichever route they took.
    std::vector<juce::String> errors() const
    {
        std::vector<juce::String> found;

        for (const auto& e : page->events)
            if (e.eventType == "Web::onError")
                found.push_back (e.data.toString());

        return found;
    }

    std::unique_ptr<ForwardRecordingProcessor> processor;
    std::shared_ptr<RecordingPage> page = std::make_shared<RecordingPage>();
    // Declared last so that it is destroyed first, while the processor and page it was given by
    // reference still exist.
    std::unique_ptr<TestableHandler> handler;
};
} // namespace

//==============================================================================
TEST (WebMessageHandler, PageCallsWithoutAnObjectFirstAreIgnored)
{
    HandlerFixture f;

    // Covers an empty argument list, a first argument that is a string, array, number or null, and
    // top-level values that are not an array at all. Each must return an empty string and send
    // nothing, not even an error.
    for (const char* arguments : { "[]", R"(["Plugin::init"])", R"([[{"eventType": "Plugin::init"}]])",
                                   "[42]", "[null]", R"({"eventType": "Plugin::init"})", R"("Plugin::init")" })
    {
        EXPECT_EQ (f.handler->handlePageCall (arguments), "") << arguments;
        EXPECT_TRUE (f.page->events.empty()) << arguments;
    }

    // Only the first argument counts.
    f.handler->handlePageCall (R"([{"eventType": "Plugin::init"}, "extra"])");
    // The same fixture served the loop above, which left no events, so the single event here comes
    // from this call alone.
    EXPECT_EQ (f.page->events.size(), 1u);
}

TEST (WebMessageHandler, DispatchesByExactNameAndReportsUnknownOnes)
{
    // An empty expected list means the message is dropped silently, with no error event.
    struct Case { const char* message; std::vector<std::pair<Route, juce::String>> expected; };

    const juce::String unknown ("Unknown message type: ");

    // A missing, numeric or null eventType is dropped, but an empty string is still a string and
    // is reported as unknown. "plugin::init" is unknown too, because names are matched with their
    // case. Init answers through the component, while unknown names are reported through the
    // processor's view.
    const Case cases[] = {
        { R"({"eventType": 5})",                          {} },
        { R"({"eventType": null, "data": {}})",           {} },
        { R"({"data": "Plugin::init"})",                  {} },
        { R"({"eventType": "Plugin::init"})",             { { Route::component, "Web::init" } } },
        { R"({"eventType": "Plugin::init", "data": [1]})", { { Route::component, "Web::init" } } },
        { R"({"eventType": "Plugin::nothing"})",          { { Route::processorView, "Web::onError" } } },
        { R"({"eventType": "plugin::init"})",             { { Route::processorView, "Web::onError" } } },
        { R"({"eventType": ""})",                         { { Route::processorView, "Web::onError" } } },
    };

    for (const auto& c : cases)
    {
        HandlerFixture f;
        f.handler->handlePageCall (std::string ("[") + c.message + "]");

        // An assertion that stops the test, because the loop below indexes both lists by the
        // expected size.
        ASSERT_EQ (f.page->events.size(), c.expected.size()) << c.message;

        for (size_t i = 0; i < c.expected.size(); ++i)
        {
            EXPECT_EQ (f.page->events[i].route, c.expected[i].first) << c.message;
            EXPECT_EQ (f.page->events[i].eventType, c.expected[i].second) << c.message;
        }
    }

    HandlerFixture f;
    f.send (R"({"eventType": "Plugin::init"})");
    f.send (R"({"eventType": "plugin::init"})");
    // The JSON escapes are decoded by the parser, so the error must quote the real characters: a u
    // with umlaut and plain double quotes.
    f.send (R"({"eventType": "Plugin::\u00fcber \"x\""})");

    EXPECT_EQ (f.page->events[0].data.toString(), "Hello from C++");
    // The literal is split after \xbc because the following "be" are hex digits too and would be
    // taken into the escape.
    EXPECT_EQ (f.errors(), (std::vector<juce::String> { unknown + "plugin::init",
                                                        unknown + juce::String::fromUTF8 ("Plugin::\xc3\xbc" "ber \"x\"") }));
}

TEST (WebMessageHandler, EveryRequestOfTheProtocolHasAHandler)
{
    const char* requests[] = {
        "Plugin::init", "Plugin::playMP3", "Plugin::pauseMP3", "Plugin::stopMP3", "Plugin::seek",
        "Plugin::setLoop", "Plugin::setKey", "Plugin::setBPM", "Plugin::setTimestretch", "Plugin::setPitch",
        "Plugin::setTranspose", "Plugin::setVol", "Plugin::setDownloadLocation", "Plugin::downloadWAV",
        "Plugin::openLink", "Plugin::setTheme", "Plugin::setDimensions", "Plugin::openAudioSettings",
        "Plugin::getPluginState", "Plugin::openFolder", "Plugin::dragRowSample", "Plugin::dragSample",
        "Plugin::renderModifiedWAV", "Plugin::syncSounds", "Plugin::syncPack", "Plugin::getFilePath",
        "Plugin::getSyncedFiles", "Plugin::setAutoSync", "Plugin::setConnectedToBridge",
        "Plugin::getBridgeStatus", "Plugin::queryFileList", "Plugin::setResolution", "Plugin::setReverse",
        "Plugin::fetchMP3s", "Plugin::resizeStart", "Plugin::resizeDelta", "Plugin::beginDragWindow",
        "Plugin::dragWindow", "Plugin::endDragWindow", "Plugin::resizeEnd", "Plugin::setTonality",
        "Plugin::reloadWebView",
    };

    // Makes a change to the list's length fail at compile time until this count is updated with
    // it.
    static_assert (std::size (requests) == 42);

    for (const auto* name : requests)
    {
        HandlerFixture f;
        // The real handlers run here, without any data, so some may well report an error of their
        // own. Only the "Unknown message type" text counts as a failure.
        f.send (std::string (R"({"eventType": ")") + name + R"("})");

        for (const auto& error : f.errors())
            EXPECT_FALSE (error.startsWith ("Unknown message type")) << name;
    }
}

TEST (WebMessageHandler, AnExceptionFromAHandlerReachesThePageWithItsText)
{
    struct Case { const char* data; const char* error; };

    // Each data text is pasted into the message as raw JSON. An empty object makes "url" absent,
    // so getString throws the first text. An array or a string fails earlier, at the lookup by
    // key. In the last case "url" passes, then the integer 5 is refused as a float64.
    const Case cases[] = {
        { R"({})",                  "No string dictionary supplied" },
        { R"({"url": 5})",          "Value is not a string" },
        { R"([{"url": "x"}])",      "This type is not an object" },
        { R"("x")",                 "This type is not an object" },
        { R"({"url": "u", "seek": 5})", "Value is not a float64" },
    };

    for (const auto& c : cases)
    {
        HandlerFixture f;
        f.watch ("Plugin::playMP3", [] (const PageValue& data)
        {
            data["url"].getString();

            if (! data["seek"].isAbsent())
                data["seek"].getFloat64();
        });

        f.send (std::string (R"({"eventType": "Plugin::playMP3", "data": )") + c.data + "}");
        // Exactly one error is expected, carrying the exception's text with no prefix, unlike the
        // errors from the page entry.
        EXPECT_EQ (f.errors(), std::vector<juce::String> { c.error }) << c.data;
    }

    // Without "data" the handler reads an absent value.
    HandlerFixture f;
    f.watch ("Plugin::setBPM", [] (const PageValue& data) { data.getString(); });
    f.send (R"({"eventType": "Plugin::setBPM"})");
    EXPECT_EQ (f.errors(), std::vector<juce::String> { "No string dictionary supplied" });
}

TEST (WebMessageHandler, PageEntryCatchesWhatTheDispatcherDoesNot)
{
    HandlerFixture f;
    // An int is not a std::exception, so there is no text to pass on and the outer catch has to
    // say "unknown error".
    f.watch ("Plugin::setTheme", [] (const PageValue&) { throw 42; });

    f.handler->handlePageCall (R"([{"eventType": "Plugin::setTheme", "data": true}])");
    // The JSON breaks off after the colon, so parsing fails before any request name is known.
    f.handler->handlePageCall ("[{\"eventType\": ");

    ASSERT_EQ (f.page->events.size(), 2u);

    for (const auto& e : f.page->events)
    {
        // Errors caught at the page entry go out through the component, whereas unknown names are
        // reported through the processor's view.
        EXPECT_EQ (e.route, Route::component);
        EXPECT_EQ (e.eventType, "Web::onError");
    }

    EXPECT_EQ (f.page->events[0].data.toString(), "Error processing message from client: unknown error");
    EXPECT_TRUE (f.page->events[1].data.toString().startsWith ("Error processing message from client: JSON parse error"));
}

//==============================================================================
TEST (WebMessageHandler, ForwardsPlaybackRequestsOnlyInTheStandaloneProgramWithABridgeConnected)
{
    struct Case { bool standalone, connected; const char* request; bool forwarded; };

    const Case cases[] = {
        { true,  true,  "Plugin::setVol",    true },
        { true,  true,  "Plugin::setBPM",    true },  // the Bridge routing decides to send nothing
        { true,  true,  "Plugin::setTheme",  false },
        { true,  true,  "Plugin::init",      false },
        { true,  false, "Plugin::setVol",    false },
        { false, true,  "Plugin::setVol",    false },
        { false, false, "Plugin::setVol",    false },
    };

    for (const auto& c : cases)
    {
        HandlerFixture f (c.standalone, c.connected);
        // Confirms that the mode was really taken on at construction, since otherwise the cases
        // that expect no forward could pass for the wrong reason.
        ASSERT_EQ (f.processor->isStandalone(), c.standalone);
        f.watch (c.request);
        f.send (std::string (R"({"eventType": ")") + c.request + R"(", "data": "0.5"})");

        const juce::String local ("local " + juce::String (c.request));
        // The order matters: the local handler runs first and the forward follows it. With both
        // flags true, "Plugin::setVol" gives two entries, while "Plugin::setTheme" gives only the
        // local one.
        const auto expected = c.forwarded ? juce::StringArray { local, "forward " + juce::String (c.request) }
                                          : juce::StringArray { local };
        EXPECT_EQ (f.processor->log, expected) << c.request << " standalone " << c.standalone << " connected " << c.connected;
    }

    // All fourteen playback requests, and nothing for a name without a handler.
    HandlerFixture f (true, true);

    for (const auto* name : { "Plugin::playMP3", "Plugin::pauseMP3", "Plugin::stopMP3", "Plugin::seek",
                              "Plugin::setLoop", "Plugin::setKey", "Plugin::setBPM", "Plugin::setTimestretch",
                              "Plugin::setPitch", "Plugin::setTranspose", "Plugin::setVol", "Plugin::setReverse",
                              "Plugin::fetchMP3s", "Plugin::setTonality", "Plugin::noSuchRequest" })
    {
        // Stand-ins, so that no handler refuses the missing data and stops the forward.
        if (juce::String (name) != "Plugin::noSuchRequest")
            f.watch (name);

        f.send (std::string (R"({"eventType": ")") + name + R"("})");
    }

    int forwards = 0;

    // The log also holds a "local" entry for each watched request, so only entries with the
    // forward prefix are counted.
    for (const auto& entry : f.processor->log)
        forwards += entry.startsWith ("forward ") ? 1 : 0;

    EXPECT_EQ (forwards, 14);
    EXPECT_FALSE (f.processor->log.contains ("forward Plugin::noSuchRequest"));
}

TEST (WebMessageHandler, ARequestThatThrowsIsNotForwarded)
{
    HandlerFixture f (true, true);
    f.watch ("Plugin::setVol", [] (const PageValue& data) { data.getString(); });

    f.send (R"({"eventType": "Plugin::setVol", "data": 5})");

    // The local entry was written before getString refused the number 5. No forward entry follows,
    // even though this fixture has both conditions for forwarding.
    EXPECT_EQ (f.processor->log, juce::StringArray { "local Plugin::setVol" });
    EXPECT_EQ (f.errors(), std::vector<juce::String> { "Value is not a string" });
}

TEST (WebMessageHandler, AFailedForwardIsNeitherReportedNorRunLocallyAgain)
{
    HandlerFixture f (true, true);
    f.processor->failForwarding = true;
    f.watch ("Plugin::playMP3");

    f.send (R"({"eventType": "Plugin::playMP3", "data": {"url": "u"}})");

    // One local entry and one forward entry show that the forward was tried once and that its
    // exception did not cause a second local run.
    EXPECT_EQ (f.processor->log, (juce::StringArray { "local Plugin::playMP3", "forward Plugin::playMP3" }));
    EXPECT_TRUE (f.page->events.empty());
}

//==============================================================================
TEST (WebMessageHandler, ProgressFromTheMessageThreadIsSentAtOnce)
{
    HandlerFixture f;
    f.handler->sendProgressMessage ("s1", 0.5f);
    f.handler->sendRenderMessage ("s2", 0.0f);

    // No message loop has run since the two calls, so both events must have been sent inside them.
    ASSERT_EQ (f.page->events.size(), 2u);
    // Compares the whole script text, including key order and spacing. The value 0.5 has an exact
    // float form, so it prints without rounding digits.
    EXPECT_EQ (f.page->scripts[0],
               R"(window.receiveMessageFromPlugin({"eventType": "Web::onModifiedWAVProgress", "data": {"id": "s1", "progress": 0.5}}))");
    EXPECT_EQ (f.page->events[1].eventType, "Web::onRenderProgress");
    EXPECT_EQ (f.page->events[1].data["id"].toString(), "s2");
    EXPECT_EQ ((double) f.page->events[1].data["progress"], 0.0);
}

TEST (WebMessageHandler, ProgressFromAWorkerIsDeliveredByTheMessageThread)
{
    HandlerFixture f;

    std::thread worker ([&]
    {
        f.handler->sendProgressMessage ("s1", 25.0f);
        f.handler->sendRenderMessage ("s1", -1.0f);
    });
    // Joining first means both calls have returned before the page is checked, so an empty list
    // shows that the events are waiting and not merely late.
    worker.join();

    EXPECT_TRUE (f.page->events.empty()); // nothing reaches the page from the worker itself

    // Running the loop here lets the posted events through. They arrive in the order they were
    // posted, with 25 and -1 passed on unscaled and unclamped.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return f.page->events.size() == 2; }));
    EXPECT_EQ (f.page->events[0].eventType, "Web::onModifiedWAVProgress");
    EXPECT_EQ ((double) f.page->events[0].data["progress"], 25.0);
    EXPECT_EQ (f.page->events[1].eventType, "Web::onRenderProgress");
    EXPECT_EQ ((double) f.page->events[1].data["progress"], -1.0);
}

TEST (WebMessageHandler, ProgressPostedBeforeTheHandlerGoesIsDropped)
{
    HandlerFixture f;

    std::thread worker ([&] { f.handler->sendProgressMessage ("s1", 50.0f); });
    worker.join();

    // Destroys the handler while its posted event is still pending. The page is also held by the
    // fixture, so it can still be inspected afterwards.
    f.handler.reset();
    // The condition is never true, so the loop runs up to its limit and gives the pending event
    // every chance to arrive. The result is therefore not checked.
    runMessageLoopUntil ([] { return false; }, 100);

    EXPECT_TRUE (f.page->events.empty());
}

//==============================================================================
TEST (WebMessageHandler, EventsWithoutALivePageAreDroppedAndMakeNoView)
{
    HandlerFixture recorded;
    // With the page not live, both a direct event and the error for an unknown request are
    // dropped.
    recorded.page->live = false;
    recorded.handler->sendEventToWeb ("Web::onStart", "x");
    recorded.send (R"({"eventType": "Plugin::nothing"})");
    EXPECT_TRUE (recorded.page->events.empty());

    // Through the processor's own view: it has none, and sending must not make one
    // (a view made there would never be shown, bound or given the page).
    auto processor = makeProcessor (false);
    RecordingPage component;
    // Without the third argument the handler works through the processor's own shared view, which
    // has not been set here.
    WebMessageHandler handler (*processor, component);

    handler.sendEventToWeb ("Web::onStart", "x");
    handler.sendError ("lost");
    handler.sendProgressMessage ("s1", 1.0f);

    EXPECT_EQ (processor->getSharedWebView().getWebView(), nullptr);
    // The component must not serve as a fallback when the view is missing.
    EXPECT_TRUE (component.events.empty());
}

//==============================================================================
TEST (WebMessageHandlerWithARealPage, EventsReachThePageInTheProcessorsViewAsObjects)
{
    VORN_SKIP_WITHOUT_DISPLAY();

    LocalPageServer server;
    ASSERT_TRUE (server.isRunning());
    // The page's receiver only stores what it is given, so the test can later inspect the values
    // as real JavaScript objects.
    server.setPage ("/events", "<!doctype html><html><head><script>"
                               "window.received = [];"
                               "window.receiveMessageFromPlugin = function (m) { window.received.push (m); };"
                               "</script></head><body>events</body></html>");

    auto view = std::make_shared<WebView>();
    bool loaded = false;
    // Set before navigating, so that the end of loading cannot be missed.
    view->setPageLoadedCallback ([&] (const std::string&) { loaded = true; });
    ASSERT_TRUE (view->navigate (server.url ("/events").toStdString()));
    ASSERT_TRUE (webview_test::runUntil ([&] { return loaded; }));
    ASSERT_TRUE (view->isRunning()); // a view that is not shown has no window, and takes events all the same

    auto processor = makeProcessor (false);
    // The handler reaches the view through the processor, so it has to be set before anything is
    // sent. With no view the events would be dropped, as the test above shows.
    processor->getSharedWebView().setWebView (view);
    RecordingPage component;
    WebMessageHandler handler (*processor, component);

    auto data = juce::DynamicObject::Ptr (new juce::DynamicObject());
    // "zeta" is added before "alpha" so that the key check below can tell insertion order from
    // alphabetical order.
    data->setProperty ("zeta", 0.1);
    // Contains a quote, a backslash, the line separator U+2028 and an accented e: characters that
    // need correct escaping or encoding to survive being placed in a script.
    data->setProperty ("alpha", juce::String::fromUTF8 ("q\"\\ \xe2\x80\xa8 \xc3\xa9"));
    handler.sendEventToWeb ("Web::onTest", juce::var (data.get()));

    std::thread worker ([&] { handler.sendProgressMessage ("s1", 0.5f); });
    worker.join();

    // Waits for both messages first, so that indexing received[0] and received[1] below is valid.
    // The second was sent from the worker and needs the message thread to deliver it.
    EXPECT_TRUE (webview_test::waitForValue (*view, "window.received.length", "2"));
    // The text is unescaped twice, by C++ and then by JavaScript: four backslashes here become two
    // in the script and one in the compared string.
    EXPECT_TRUE (webview_test::waitForValue (*view,
        "window.received[0].eventType === 'Web::onTest'"
        " && Object.keys (window.received[0].data).join() === 'zeta,alpha'"
        " && window.received[0].data.zeta === 0.1"
        " && window.received[0].data.alpha === 'q\"\\\\ \\u2028 \\u00e9'"
        " && window.received[1].eventType === 'Web::onModifiedWAVProgress'"
        " && window.received[1].data.id === 's1' && window.received[1].data.progress === 0.5", "true"));
    // With a live view in the processor, neither event goes through the component.
    EXPECT_TRUE (component.events.empty());
}
