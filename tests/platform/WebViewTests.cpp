#include "platform/WebView.h"

#include "platform/WebViewProtocol.h"
#include "platform/WebViewSocket.h"
#include "tests/support/LocalPageServer.h"
#include "tests/support/RawXRequest.h"
#include "tests/support/WebViewTestSupport.h"

#include <gtest/gtest.h>

#include <juce_gui_extra/juce_gui_extra.h>

#include <signal.h>

#include <map>

using namespace webview_test;

namespace
{
const char* plainPage = "<!doctype html><html><body>plain</body></html>";

// Reads what the init scripts left, at the moment the page's own first script runs.
const char* pageThatRecordsStart =
    "<!doctype html><html><head><script>"
    "window.seenAtStart = (window.order || []).join (',');"
    "</script></head><body>page</body></html>";

class WebViewTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        VORN_SKIP_WITHOUT_DISPLAY();
        ASSERT_TRUE (server.isRunning());
        server.setPage ("/plain", plainPage);
        server.setPage ("/one", pageThatRecordsStart);
        server.setPage ("/two", pageThatRecordsStart);
    }

    std::unique_ptr<WebView> makeView (WebView::Options options = {})
    {
        auto view = std::make_unique<WebView> (options);
        EXPECT_TRUE (view->hasPlatformImplementation());
        EXPECT_TRUE (view->isRunning());
        view->setPageLoadedCallback ([this] (const std::string& address) { loaded.push_back (address); });
        return view;
    }

    bool load (WebView& view, const juce::String& path)
    {
        const auto address = server.url (path).toStdString();
        loaded.clear();
        return view.navigate (address)
            && runUntil ([&] { return std::find (loaded.begin(), loaded.end(), address) != loaded.end(); });
    }

    /** Loads a page into each view and waits until both have loaded. */
    bool loadBoth (WebView& a, const juce::String& pathA, WebView& b, const juce::String& pathB)
    {
        bool loadedA = false, loadedB = false;
        a.setPageLoadedCallback ([&] (const std::string&) { loadedA = true; });
        b.setPageLoadedCallback ([&] (const std::string&) { loadedB = true; });
        const auto ok = a.navigate (server.url (pathA).toStdString()) && b.navigate (server.url (pathB).toStdString())
                     && runUntil ([&] { return loadedA && loadedB; });
        a.setPageLoadedCallback ({});
        b.setPageLoadedCallback ({});
        return ok;
    }

    LocalPageServer server;
    std::vector<std::string> loaded;
};

/** A text as a JSON string (for the texts of these tests: no control characters). */
std::string jsonQuoted (const std::string& text)
{
    std::string out = "\"";

    for (char c : text)
    {
        if (c == '"' || c == '\\')
            out += '\\';

        out += c;
    }

    return out + "\"";
}

/** A component on the desktop holding a socket for a view's page. */
struct ShownSocket
{
    explicit ShownSocket (std::shared_ptr<WebView> view)
    {
        window.setBounds (40, 40, 400, 300);
        socket = std::make_unique<WebViewSocket> (std::move (view));
        window.addAndMakeVisible (*socket);
        socket->setBounds (window.getLocalBounds());
        window.addToDesktop (0);
        window.setVisible (true);
    }

    ~ShownSocket() { socket.reset(); }

    juce::Component window;
    std::unique_ptr<WebViewSocket> socket;
};
} // namespace

//==============================================================================
TEST (WebViewProtocol, FramesCarryTheirViewAndMalformedOnesAreRefused)
{
    namespace wp = webview_protocol;

    const auto frame = wp::encode ({ wp::Type::navigate, 0x01020304u, { "a", "", std::string (300, 'x') } });
    ASSERT_TRUE (frame.has_value());

    wp::FrameReader reader;
    reader.append (frame->data(), frame->size() - 1);
    std::string payload;
    EXPECT_EQ (reader.next (payload), wp::FrameReader::Result::needMore);
    reader.append (frame->data() + frame->size() - 1, 1);
    ASSERT_EQ (reader.next (payload), wp::FrameReader::Result::frame);

    const auto decoded = wp::decode (payload.data(), payload.size());
    ASSERT_TRUE (decoded.has_value());
    EXPECT_EQ (decoded->type, wp::Type::navigate);
    EXPECT_EQ (decoded->view, 0x01020304u);
    EXPECT_EQ (decoded->fields, (std::vector<std::string> { "a", "", std::string (300, 'x') }));

    struct Case { const char* what; std::string payload; };
    const Case malformed[] = {
        { "no view id", std::string ("N\x01\x00", 3) },
        { "a field longer than the rest", std::string ("N\x01\x00\x00\x00\x05\x00\x00\x00" "abc", 12) },
        { "a cut field length", std::string ("N\x01\x00\x00\x00\x05\x00", 7) },
    };

    for (const auto& c : malformed)
    {
        SCOPED_TRACE (c.what);
        EXPECT_FALSE (wp::decode (c.payload.data(), c.payload.size()).has_value());
    }

    // A length beyond the bound is refused before anything is allocated for it.
    const char huge[] = { '\xff', '\xff', '\xff', '\x7f' };
    wp::FrameReader greedy;
    greedy.append (huge, sizeof (huge));
    EXPECT_EQ (greedy.next (payload), wp::FrameReader::Result::tooLarge);
    EXPECT_FALSE (wp::encode ({ wp::Type::evaluate, 1, { std::string (wp::maxPayload, 'x') } }).has_value());
}

TEST_F (WebViewTest, ViewsShareOneHelperAndKeepTheirPagesApart)
{
    WebView::Options optionsA, optionsB;
    optionsA.customUserAgent = "Agent/A";
    optionsB.customUserAgent = "Agent/B";
    auto a = makeView (optionsA);
    auto b = makeView (optionsB);

    // The same function name in both, each with its own callback.
    std::vector<std::string> callsA, callsB;
    ASSERT_TRUE (a->bind ("nativeCall", [&] (const std::string& args) { callsA.push_back (args); return std::string ("\"a\""); }));
    ASSERT_TRUE (b->bind ("nativeCall", [&] (const std::string& args) { callsB.push_back (args); return std::string ("\"b\""); }));
    ASSERT_TRUE (a->addInitScript ("window.order = ['a'];"));
    ASSERT_TRUE (loadBoth (*a, "/one", *b, "/two"));

    EXPECT_TRUE (waitForValue (*a, "[window.seenAtStart, navigator.userAgent, location.pathname]", R"(["a","Agent/A","/one"])"));
    EXPECT_TRUE (waitForValue (*b, "[window.seenAtStart, navigator.userAgent, location.pathname]", R"(["","Agent/B","/two"])"));

    ASSERT_TRUE (evaluate (*a, "nativeCall (1).then (r => window.reply = r); 0"));
    ASSERT_TRUE (evaluate (*b, "nativeCall (2).then (r => window.reply = r); 0"));
    EXPECT_TRUE (waitForValue (*a, "window.reply", "\"a\""));
    EXPECT_TRUE (waitForValue (*b, "window.reply", "\"b\""));
    EXPECT_EQ (callsA, std::vector<std::string> { "[1]" });
    EXPECT_EQ (callsB, std::vector<std::string> { "[2]" });

    // One helper and one network process serve both; each page has a process of its own.
    const auto helpers = ownHelpers();
    ASSERT_EQ (helpers.size(), 1u);
    EXPECT_EQ (childProcesses (helpers[0], "WebKitNetworkP").size(), 1u);
    EXPECT_GE (childProcesses (helpers[0], "WebKitWebProc").size(), 2u);

    // Unbound in one: still there in the other.
    EXPECT_TRUE (a->unbind ("nativeCall"));
    EXPECT_TRUE (waitForValue (*a, "typeof window.nativeCall", "\"undefined\""));
    EXPECT_TRUE (waitForValue (*b, "typeof window.nativeCall", "\"function\""));
}

TEST_F (WebViewTest, APageProcessOrAWindowThatGoesEndsOnlyItsOwnView)
{
    struct Case { const char* what; bool killPageProcess; };

    for (auto c : { Case { "page process", true }, Case { "embedder's window", false } })
    {
        SCOPED_TRACE (c.what);
        auto a = makeView();
        auto b = makeView();
        TestXWindow socketA, socketB; // a host's windows, which it may destroy before the page has gone
        ASSERT_TRUE (a->embedInto (socketA.getId()) && b->embedInto (socketB.getId()));
        ASSERT_TRUE (loadBoth (*a, "/one", *b, "/two"));
        ASSERT_TRUE (runUntil ([&] { return a->getNativeWindow() != 0 && b->getNativeWindow() != 0; }));

        const auto helpers = ownHelpers();
        ASSERT_EQ (helpers.size(), 1u);

        if (c.killPageProcess)
        {
            // Whichever page process goes, it is one view's.
            const auto pages = childProcesses (helpers[0], "WebKitWebProc");
            ASSERT_GE (pages.size(), 2u);
            kill (pages.front(), SIGKILL);
            ASSERT_TRUE (runUntil ([&] { return ! a->isRunning() || ! b->isRunning(); }));

            if (! a->isRunning())
                std::swap (a, b);
        }
        else
        {
            socketB.destroyWindow();
            ASSERT_TRUE (runUntil ([&] { return ! b->isRunning(); }));
        }

        // b is the dead one; a lives on in the same helper.
        EXPECT_EQ (b->getNativeWindow(), 0u);
        EXPECT_TRUE (a->isRunning());
        EXPECT_TRUE (waitForValue (*a, "1 + 1", "2"));
        EXPECT_EQ (ownHelpers(), helpers);

        // A replacement joins the same helper.
        auto replacement = makeView();
        ASSERT_TRUE (load (*replacement, "/plain"));
        EXPECT_TRUE (waitForValue (*replacement, "document.body.textContent", "\"plain\""));
        EXPECT_EQ (ownHelpers(), helpers);

        b.reset();
        a.reset();
        replacement.reset();
        ASSERT_TRUE (runUntil ([] { return ownHelpers().empty(); }, 3000));
    }
}

TEST_F (WebViewTest, WhenTheHelperEndsEveryViewDiesAndTheNextViewStartsANewOne)
{
    auto a = makeView();
    auto b = makeView();
    ASSERT_TRUE (loadBoth (*a, "/one", *b, "/two"));

    const auto helpers = ownHelpers();
    ASSERT_EQ (helpers.size(), 1u);
    kill (helpers[0], SIGKILL);
    ASSERT_TRUE (runUntil ([&] { return ! a->isRunning() && ! b->isRunning(); }));

    auto replacement = makeView();
    ASSERT_TRUE (load (*replacement, "/plain"));
    EXPECT_TRUE (waitForValue (*replacement, "document.body.textContent", "\"plain\""));

    const auto now = ownHelpers();
    ASSERT_EQ (now.size(), 1u);
    EXPECT_NE (now[0], helpers[0]);
}

TEST_F (WebViewTest, TheHelperEndsWithTheLastViewThatUsesIt)
{
    auto a = makeView();
    auto b = makeView();
    ASSERT_TRUE (loadBoth (*a, "/one", *b, "/two"));
    ASSERT_EQ (ownHelpers().size(), 1u);

    a.reset();
    EXPECT_TRUE (waitForValue (*b, "location.pathname", "\"/two\""));
    EXPECT_EQ (ownHelpers().size(), 1u);

    b.reset();
    EXPECT_TRUE (ownHelpers().empty()); // reaped by the time the last view is gone
}

TEST_F (WebViewTest, TheViewExistsAtOnceAndRunsWhatWasAskedBeforeItsWindowCame)
{
    // Nothing of this can have reached the helper yet: its window comes through the
    // message loop, which has not run since the view was made.
    auto view = makeView();
    EXPECT_EQ (view->getNativeWindow(), 0u);

    std::vector<unsigned long> windows;
    view->setNativeWindowCallback ([&] (unsigned long w) { windows.push_back (w); });
    TestXWindow socket;
    ASSERT_TRUE (view->embedInto (socket.getId()));
    EXPECT_FALSE (view->embedInto (socket.getId())); // one socket per view

    std::vector<std::string> calls;
    ASSERT_TRUE (view->addInitScript ("window.order = ['init'];"));
    ASSERT_TRUE (view->bind ("nativeEcho", [&] (const std::string& args) { calls.push_back (args); return args; }));
    auto early = startEvaluation (*view, "typeof window.nativeEcho");
    ASSERT_NE (early, nullptr);
    ASSERT_TRUE (view->navigate (server.url ("/one").toStdString()));
    EXPECT_FALSE (early->called);

    ASSERT_TRUE (runUntil ([&] { return ! windows.empty() && early->called; }));
    EXPECT_EQ (windows, std::vector<unsigned long> { view->getNativeWindow() });
    EXPECT_NE (view->getNativeWindow(), 0u);
    EXPECT_EQ (parentOfXWindow (view->getNativeWindow()), socket.getId()); // made inside the socket
    EXPECT_EQ (early->result, "\"function\"") << early->error;

    // In order: the script and the binding were there before the page's own start.
    ASSERT_TRUE (runUntil ([&] { return ! loaded.empty(); }));
    EXPECT_TRUE (waitForValue (*view, "window.seenAtStart", "\"init\""));
    ASSERT_TRUE (evaluate (*view, "nativeEcho (7).then (r => window.reply = r); 0"));
    EXPECT_TRUE (waitForValue (*view, "window.reply", "[7]"));
    EXPECT_EQ (calls, std::vector<std::string> { "[7]" });
    EXPECT_EQ (windows.size(), 1u);

    // The window goes: the callback says so, with 0.
    socket.destroyWindow();
    ASSERT_TRUE (runUntil ([&] { return windows.size() == 2; }));
    EXPECT_EQ (windows.back(), 0u);
    EXPECT_FALSE (view->isRunning());
}

TEST_F (WebViewTest, AViewWithoutASocketHasNoWindowAndStillRunsItsPage)
{
    auto view = makeView();
    ASSERT_TRUE (view->addInitScript ("window.order = ['init'];"));
    ASSERT_TRUE (load (*view, "/one"));
    EXPECT_TRUE (waitForValue (*view, "[window.seenAtStart, document.body.textContent]", R"(["init","page"])"));
    EXPECT_EQ (view->getNativeWindow(), 0u);

    // A socket that has gone already: no window, and the view ends.
    auto late = makeView();
    unsigned long gone = 0;
    {
        TestXWindow socket;
        gone = socket.getId();
    }
    ASSERT_TRUE (late->embedInto (gone));
    EXPECT_TRUE (runUntil ([&] { return ! late->isRunning(); }));
    EXPECT_EQ (late->getNativeWindow(), 0u);
    EXPECT_TRUE (view->isRunning());
}

TEST_F (WebViewTest, WhatWaitsForTheHelperIsBounded)
{
    auto view = makeView();
    ASSERT_TRUE (evaluate (*view, "1")); // the helper runs and reads

    // A helper that stops reading: the calls queue up to the bound, then fail.
    const auto helpers = ownHelpers();
    ASSERT_EQ (helpers.size(), 1u);
    kill (helpers[0], SIGSTOP);
    ASSERT_TRUE (runUntil ([&] { return processState (helpers[0]) == 'T'; }));

    const std::string script = "'" + std::string (WebView::maxQueuedBytes * 2 / 5, 'x') + "'.length";
    auto first = startEvaluation (*view, script);
    auto second = startEvaluation (*view, script);
    auto third = startEvaluation (*view, script);
    kill (helpers[0], SIGCONT);

    ASSERT_NE (first, nullptr);
    ASSERT_NE (second, nullptr);
    EXPECT_EQ (third, nullptr);
    ASSERT_TRUE (runUntil ([&] { return first->called && second->called; }, 20000));
    EXPECT_EQ (second->result, std::to_string (WebView::maxQueuedBytes * 2 / 5));
    EXPECT_NE (startEvaluation (*view, "1"), nullptr); // room again once the helper has read
}

TEST_F (WebViewTest, AFailedLoadShowsAPageOfItsOwnWhoseRetryLoadsTheAddressAgain)
{
    int closedPort = 0;
    {
        juce::StreamingSocket listener;
        ASSERT_TRUE (listener.createListener (0, "127.0.0.1"));
        closedPort = listener.getBoundPort();
    }

    const auto refused = "http://127.0.0.1:" + std::to_string (closedPort) + "/page?again=1";
    const char* shown = "[title.textContent, address.textContent, detail.textContent.length > 0,"
                        " typeof retry === 'object' && retry.textContent]";

    // The engine refuses some ports outright, without even trying them; retrying
    // would not change that.
    struct Case { std::string address; const char* retry; };

    for (const auto& c : { Case { refused, "\"Retry\"" }, Case { "http://127.0.0.1:9/", "false" } })
    {
        SCOPED_TRACE (c.address);
        auto view = makeView();
        ASSERT_TRUE (view->navigate (c.address));
        EXPECT_TRUE (waitForValue (*view, shown, "[\"This page could not be loaded\"," + jsonQuoted (c.address) + ",true," + c.retry + "]"));
        EXPECT_TRUE (loaded.empty());
    }

    // The address answers now: Retry shows the real page.
    auto view = makeView();
    ASSERT_TRUE (view->navigate (refused));
    ASSERT_TRUE (waitForValue (*view, "typeof retry", "\"object\""));

    LocalPageServer revived (closedPort);
    ASSERT_TRUE (revived.isRunning());
    revived.setPage ("/page", plainPage);
    ASSERT_TRUE (evaluate (*view, "retry.click(); 0"));
    ASSERT_TRUE (runUntil ([&] { return ! loaded.empty(); }));
    EXPECT_EQ (loaded, std::vector<std::string> { refused });
    EXPECT_TRUE (waitForValue (*view, "document.body.textContent", "\"plain\""));
}

TEST_F (WebViewTest, ANoticeSaysWhatFailedAndNamesTheAddressAsPlainText)
{
    auto view = makeView();
    ASSERT_TRUE (load (*view, "/plain"));
    loaded.clear();

    const std::string address = "http://catalogue.example/<script>window.ran = 1</script>\"'&";
    ASSERT_TRUE (view->showNotice ("Not accepted", "Because <b>reasons</b>.", address));
    EXPECT_TRUE (waitForValue (*view, "[title.textContent, detail.textContent, address.textContent, typeof retry, typeof window.ran]",
                               "[\"Not accepted\",\"Because <b>reasons</b>.\"," + jsonQuoted (address) + ",\"undefined\",\"undefined\"]"));

    // An address too long to show whole is cut.
    ASSERT_TRUE (view->showNotice ("Long", "", "https://x/" + std::string (100000, 'a')));
    EXPECT_TRUE (waitForValue (*view, "[title.textContent, address.textContent.length < 3000]", "[\"Long\",true]"));
    EXPECT_TRUE (loaded.empty());
}

TEST_F (WebViewTest, EvaluationGivesTheResultAsJsonOrTheScriptsError)
{
    auto view = makeView();
    ASSERT_TRUE (load (*view, "/plain"));

    struct Case { const char* script; bool fails; const char* result; const char* errorPart; };
    const Case cases[] = {
        { "1 + 2", false, "3", "" },
        { "({ a: [1, 'x', null, { b: true }] })", false, R"({"a":[1,"x",null,{"b":true}]})", "" },
        { "'quote \" and \\\\ backslash'", false, R"("quote \" and \\ backslash")", "" },
        { "undefined", false, "null", "" },
        { "document.body.textContent", false, "\"plain\"", "" },
        { "throw new Error ('boom')", true, "null", "boom" },
        { "this is not a script", true, "null", "" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.script);
        auto e = evaluate (*view, c.script);
        ASSERT_TRUE (e.has_value());
        EXPECT_EQ (e->calls, 1);
        EXPECT_EQ (! e->error.empty(), c.fails) << e->error;
        EXPECT_EQ (e->result, c.result);
        EXPECT_NE (e->error.find (c.errorPart), std::string::npos) << e->error;
    }
}

TEST_F (WebViewTest, ABoundFunctionWorksInTheCurrentAndEveryLaterDocument)
{
    auto view = makeView();
    ASSERT_TRUE (load (*view, "/plain"));

    std::vector<std::string> calls;
    ASSERT_TRUE (view->bind ("nativeEcho", [&] (const std::string& args)
    {
        calls.push_back (args);
        return std::string (R"({"echo":)") + args + "}";
    }));

    // The current document got the function without a reload.
    ASSERT_TRUE (evaluate (*view, "nativeEcho (1, 'two', { three: 3 }).then (r => window.reply = r); 0"));
    ASSERT_TRUE (waitForValue (*view, "window.reply", R"({"echo":[1,"two",{"three":3}]})"));

    ASSERT_TRUE (load (*view, "/one"));
    ASSERT_TRUE (evaluate (*view, "nativeEcho ().then (r => window.reply = r); 0"));
    ASSERT_TRUE (waitForValue (*view, "window.reply", R"({"echo":[]})"));
    ASSERT_EQ (calls.size(), 2u);
    EXPECT_EQ (calls[0], R"([1,"two",{"three":3}])");
    EXPECT_EQ (calls[1], "[]");

    // Unbound: gone from the current document and from later ones.
    EXPECT_TRUE (view->unbind ("nativeEcho"));
    EXPECT_FALSE (view->unbind ("nativeEcho"));
    ASSERT_TRUE (waitForValue (*view, "typeof window.nativeEcho", "\"undefined\""));
    ASSERT_TRUE (load (*view, "/two"));
    EXPECT_TRUE (waitForValue (*view, "typeof window.nativeEcho", "\"undefined\""));

    EXPECT_FALSE (view->bind ("not a name", [] (const std::string&) { return std::string(); }));
}

TEST_F (WebViewTest, InitScriptsRunInOrderAtTheStartOfEveryDocument)
{
    auto view = makeView();
    ASSERT_TRUE (view->addInitScript ("window.order = ['first'];"));
    ASSERT_TRUE (view->addInitScript ("window.order.push ('second');"));

    for (auto* path : { "/one", "/two" })
    {
        SCOPED_TRACE (path);
        ASSERT_TRUE (load (*view, path));
        EXPECT_TRUE (waitForValue (*view, "window.seenAtStart", "\"first,second\""));
    }
}

TEST_F (WebViewTest, AReplacedInitScriptRunsInItsPlaceFromTheNextDocumentOn)
{
    auto view = makeView();
    ASSERT_TRUE (view->addInitScript ("window.order = ['first'];"));
    ASSERT_TRUE (view->setInitScript ("zoom", "window.order.push ('zoom 1');"));
    ASSERT_TRUE (view->addInitScript ("window.order.push ('last');"));
    EXPECT_FALSE (view->setInitScript ("", "window.order.push ('nameless');"));

    ASSERT_TRUE (load (*view, "/one"));
    EXPECT_TRUE (waitForValue (*view, "window.seenAtStart", "\"first,zoom 1,last\""));

    // The current document keeps what it started with; the next one gets the new script.
    ASSERT_TRUE (view->setInitScript ("zoom", "window.order.push ('zoom 2');"));
    EXPECT_TRUE (waitForValue (*view, "window.seenAtStart", "\"first,zoom 1,last\""));
    ASSERT_TRUE (evaluate (*view, "location.reload(); 0"));
    EXPECT_TRUE (waitForValue (*view, "window.seenAtStart", "\"first,zoom 2,last\""));

    // A new name is added after the others.
    ASSERT_TRUE (view->setInitScript ("theme", "window.order.push ('theme');"));
    ASSERT_TRUE (load (*view, "/two"));
    EXPECT_TRUE (waitForValue (*view, "window.seenAtStart", "\"first,zoom 2,last,theme\""));
}

TEST_F (WebViewTest, TheServerSeesTheCustomUserAgent)
{
    WebView::Options options;
    options.customUserAgent = "Vorn/Standalone";
    auto view = makeView (options);
    ASSERT_TRUE (load (*view, "/plain"));

    auto requests = server.getRequests();
    ASSERT_FALSE (requests.empty());
    EXPECT_EQ (requests.front().path, "/plain");
    EXPECT_EQ (requests.front().userAgent, "Vorn/Standalone");
    EXPECT_TRUE (waitForValue (*view, "navigator.userAgent", "\"Vorn/Standalone\""));
}

TEST_F (WebViewTest, OnlyTheTrustedOriginGetsScriptsAndBindings)
{
    LocalPageServer other; // same host, another port: another origin
    ASSERT_TRUE (other.isRunning());

    // The channel to the native side is out of reach of every page's own scripts.
    const char* channelVisible = "!! (window.webkit && window.webkit.messageHandlers"
                                 " && window.webkit.messageHandlers.vornNativeCall)";
    int calls = 0;
    WebView::Options options;
    options.trustedOrigin = server.origin().toStdString();
    auto view = makeView (options);
    ASSERT_TRUE (view->addInitScript ("window.order = ['init'];"));
    ASSERT_TRUE (view->bind ("nativeCall", [&] (const std::string&) { ++calls; return std::string(); }));

    // A frame of the other origin tries every path it has to the native side.
    other.setPage ("/frame", "<!doctype html><script>"
                             "try { window.parent.nativeCall (1); } catch (e) {}"
                             "try { window.webkit.messageHandlers.vornNativeCall.postMessage ('{\"id\":1,\"name\":\"nativeCall\",\"args\":[]}'); } catch (e) {}"
                             "try { window.top.dispatchEvent (new CustomEvent ('vorn-native-call', { detail: '{\"id\":1,\"name\":\"nativeCall\",\"args\":[]}' })); } catch (e) {}"
                             "</script>");
    server.setPage ("/framed", "<!doctype html><body><iframe onload='window.frameLoaded = true' src='"
                                   + other.url ("/frame") + "'></iframe></body>");
    other.setPage ("/one", pageThatRecordsStart);

    ASSERT_TRUE (load (*view, "/framed"));
    EXPECT_TRUE (waitForValue (*view, "window.order", R"(["init"])"));
    EXPECT_TRUE (waitForValue (*view, "typeof window.nativeCall", "\"function\""));
    EXPECT_TRUE (waitForValue (*view, "window.frameLoaded === true", "true"));
    EXPECT_TRUE (waitForValue (*view, channelVisible, "false"));
    runUntil ([] { return false; }, 500);
    EXPECT_EQ (calls, 0);

    const auto address = other.url ("/one").toStdString();
    loaded.clear();
    ASSERT_TRUE (view->navigate (address));
    ASSERT_TRUE (runUntil ([&] { return ! loaded.empty(); }));
    EXPECT_TRUE (waitForValue (*view, "[window.seenAtStart, typeof window.nativeCall]", R"(["","undefined"])"));
    EXPECT_TRUE (waitForValue (*view, channelVisible, "false"));
    EXPECT_EQ (calls, 0);
}

TEST_F (WebViewTest, AnEvaluationWithoutAnswerTimesOut)
{
    auto view = makeView();
    ASSERT_TRUE (load (*view, "/plain"));

    const auto start = juce::Time::getMillisecondCounter();
    auto hung = startEvaluation (*view, "while (true) {}");
    ASSERT_NE (hung, nullptr);
    ASSERT_TRUE (runUntil ([&] { return hung->called; }, 10000));
    const auto waited = juce::Time::getMillisecondCounter() - start;

    EXPECT_GE (waited, (juce::uint32) WebView::evaluationTimeoutMs - 100);
    EXPECT_FALSE (hung->error.empty());
    EXPECT_EQ (hung->result, "null");
    runUntil ([] { return false; }, 300);
    EXPECT_EQ (hung->calls, 1);
}

TEST_F (WebViewTest, WhenTheHelperOrThePageProcessDiesTheViewIsDeadAndWaitingEvaluationsFail)
{
    struct Case { const char* what; bool killPageProcess; };

    for (auto c : { Case { "helper", false }, Case { "page process", true } })
    {
        SCOPED_TRACE (c.what);
        auto view = makeView();
        ASSERT_TRUE (load (*view, "/plain"));

        auto hung = startEvaluation (*view, "while (true) {}");
        auto queued = startEvaluation (*view, "1");
        ASSERT_TRUE (hung != nullptr && queued != nullptr);

        const auto helpers = ownHelpers();
        ASSERT_EQ (helpers.size(), 1u);

        if (c.killPageProcess)
        {
            const auto pages = childProcesses (helpers[0], "WebKitWebProc");
            ASSERT_FALSE (pages.empty());

            for (auto pid : pages)
                kill (pid, SIGKILL);
        }
        else
        {
            kill (helpers[0], SIGKILL);
        }

        ASSERT_TRUE (runUntil ([&] { return hung->called && queued->called && ! view->isRunning(); }, 5000));
        EXPECT_FALSE (hung->error.empty());
        EXPECT_FALSE (queued->error.empty());
        EXPECT_EQ (view->getNativeWindow(), 0u);
        EXPECT_TRUE (view->hasPlatformImplementation());
        EXPECT_FALSE (view->evaluateJavascript ("1", [] (const std::string&, const std::string&) { ADD_FAILURE(); }));
        EXPECT_FALSE (view->navigate (server.url ("/plain").toStdString()));

        view.reset();
        EXPECT_TRUE (runUntil ([] { return ownHelpers().empty(); }, 3000));
        EXPECT_EQ (hung->calls, 1);
        EXPECT_EQ (queued->calls, 1);
    }
}

TEST_F (WebViewTest, RequestsOnWindowsOfTheEmbeddingThatHaveGoneDoNotEndTheProcess)
{
    // This process has no X error handler of its own, as in many hosts: Xlib's default
    // handler ends the process on an error that nobody takes.
    std::shared_ptr<WebView> view = makeView();
    auto shown = std::make_unique<ShownSocket> (view);
    const auto socket = shown->socket->getSocketWindow();
    ASSERT_NE (socket, 0u);
    ASSERT_TRUE (runUntil ([&] { return view->getNativeWindow() != 0; }));
    const auto window = view->getNativeWindow();
    EXPECT_EQ (parentOfXWindow (window), socket);

    // Any window of the living helper is covered, not only the one it named (a popup
    // of the page, or the page's window before the helper has said which it is).
    EXPECT_TRUE (makeRawXRequestOn (unusedXIdOfClientOf (window)));

    // The embedder's key window, where the X input focus sits while the page has none.
    const auto keyWindow = juce::juce_getCurrentFocusWindow (shown->window.getPeer());
    EXPECT_NE (keyWindow, 0u);

    for (auto pid : ownHelpers())
        kill (pid, SIGKILL);

    // The page's window went with its helper, and the socket lets go of it at once.
    ASSERT_TRUE (runUntil ([&] { return view->getNativeWindow() == 0 && shown->socket->getSocketWindow() == 0; }, 5000));
    shown.reset();
    EXPECT_EQ (WebViewSocket::getNumberKept(), 0);
    ASSERT_TRUE (runUntil ([&] { return parentOfXWindow (socket) == 0; })); // the socket goes once the embedder's own calls have run

    EXPECT_TRUE (makeRawXRequestOn (window));
    EXPECT_TRUE (makeRawXRequestOn (socket));
    EXPECT_TRUE (makeRawXRequestOn (keyWindow));
}

TEST_F (WebViewTest, OurOwnRequestsAboutAWindowOfAnotherProgramThatHasGoneDoNotEndTheProcess)
{
    // JUCE looks up the window that has the input focus and walks up from it; another
    // program may destroy that window in between.
    std::shared_ptr<WebView> view = makeView();
    ShownSocket shown (view);
    unsigned long gone = 0;

    {
        TestXWindow other;
        ASSERT_TRUE (other.isValid());
        gone = other.getId();
    }

    EXPECT_TRUE (makeXRequestOnJuceConnection (gone));
}

TEST_F (WebViewTest, ClosingTheViewEndsTheHelperAndFailsWaitingEvaluationsLater)
{
    auto view = makeView();
    ASSERT_TRUE (load (*view, "/plain"));
    ASSERT_EQ (ownHelpers().size(), 1u);

    auto hung = startEvaluation (*view, "while (true) {}");
    ASSERT_NE (hung, nullptr);

    // The helper ends by itself when its pipe closes (in milliseconds); the view would
    // kill it only after waiting two seconds.
    const auto start = juce::Time::getMillisecondCounter();
    view.reset();
    const auto closing = juce::Time::getMillisecondCounter() - start;
    EXPECT_LT (closing, 1500u);

    EXPECT_FALSE (hung->called); // never from inside the destructor
    EXPECT_TRUE (runUntil ([&] { return hung->called; }, 2000));
    EXPECT_FALSE (hung->error.empty());
    EXPECT_TRUE (ownHelpers().empty());
}

TEST_F (WebViewTest, TheEngineKeepsItsDataInTheProductsFolders)
{
    // What others left there (JUCE asks the desktop settings when it shows a window,
    // which leaves a settings cache in this process's own folder) is not the engine's.
    const char* variables[] = { "XDG_DATA_HOME", "XDG_CACHE_HOME" };
    std::map<std::string, juce::StringArray> before;

    for (auto* variable : variables)
        for (auto& entry : juce::File (std::getenv (variable)).findChildFiles (juce::File::findFilesAndDirectories, false))
            before[variable].add (entry.getFileName());

    auto view = makeView();
    ASSERT_TRUE (load (*view, "/plain"));
    ASSERT_TRUE (evaluate (*view, "localStorage.setItem ('k', 'v'); 0"));
    view.reset();

    for (auto* variable : variables)
    {
        SCOPED_TRACE (variable);
        const juce::File base (std::getenv (variable));

        for (auto& entry : base.findChildFiles (juce::File::findFilesAndDirectories, false))
        {
            if (! before[variable].contains (entry.getFileName()))
            {
                EXPECT_EQ (entry.getFileName(), "VORN INC");
            }
        }

        EXPECT_TRUE (base.getChildFile ("VORN INC/Vorn/WebView").isDirectory());
    }
}



