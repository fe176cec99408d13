#include "platform/WebView.h"

#include "tests/support/LocalPageServer.h"
#include "tests/support/RawXRequest.h"
#include "tests/support/WebViewTestSupport.h"

#include <gtest/gtest.h>

#include <signal.h>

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

    LocalPageServer server;
    std::vector<std::string> loaded;
};
} // namespace

TEST_F (WebViewTest, TheViewExistsAtOnceAndRunsWhatWasAskedBeforeItsWindowCame)
{
    // Nothing of this can have reached the helper yet: its window comes through the
    // message loop, which has not run since the view was made.
    auto view = makeView();
    EXPECT_EQ (view->getNativeWindow(), 0u);

    std::vector<unsigned long> windows;
    view->setNativeWindowCallback ([&] (unsigned long w) { windows.push_back (w); });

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
    EXPECT_EQ (early->result, "\"function\"") << early->error;

    // In order: the script and the binding were there before the page's own start.
    ASSERT_TRUE (runUntil ([&] { return ! loaded.empty(); }));
    EXPECT_TRUE (waitForValue (*view, "window.seenAtStart", "\"init\""));
    ASSERT_TRUE (evaluate (*view, "nativeEcho (7).then (r => window.reply = r); 0"));
    EXPECT_TRUE (waitForValue (*view, "window.reply", "[7]"));
    EXPECT_EQ (calls, std::vector<std::string> { "[7]" });
    EXPECT_EQ (windows.size(), 1u);
}

TEST_F (WebViewTest, WhatWaitsForTheHelperIsBounded)
{
    auto view = makeView();
    ASSERT_TRUE (runUntil ([&] { return view->getNativeWindow() != 0; }));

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

TEST_F (WebViewTest, EvaluationGivesTheResultAsJsonOrTheScriptsError)
{
    auto view = makeView();
    ASSERT_TRUE (load (*view, "/plain"));

    struct Case { const char* script; bool fails; const char* result; const char* errorPart; };
    const Case cases[] = {
        { "1 + 2", false, "3", "" },
        { "({ a: [1, 'x', null], b: true })", false, R"({"a":[1,"x",null],"b":true})", "" },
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

        ASSERT_TRUE (runUntil ([&] { return hung->called && queued->called && view->getNativeWindow() == 0; }, 5000));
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

TEST_F (WebViewTest, RequestsOnTheWindowOfADeadHelperDoNotEndTheProcess)
{
    auto view = makeView();
    ASSERT_TRUE (runUntil ([&] { return view->getNativeWindow() != 0; }));
    const auto window = view->getNativeWindow();
    ASSERT_NE (window, 0u);

    for (auto pid : ownHelpers())
        kill (pid, SIGKILL);

    ASSERT_TRUE (runUntil ([&] { return view->getNativeWindow() == 0; }, 5000));

    // Xlib's default handler would end the process with "BadWindow" here.
    EXPECT_TRUE (makeRawXRequestOn (window));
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
    auto view = makeView();
    ASSERT_TRUE (load (*view, "/plain"));
    ASSERT_TRUE (evaluate (*view, "localStorage.setItem ('k', 'v'); 0"));
    view.reset();

    for (auto* variable : { "XDG_DATA_HOME", "XDG_CACHE_HOME" })
    {
        SCOPED_TRACE (variable);
        const juce::File base (std::getenv (variable));

        for (auto& entry : base.findChildFiles (juce::File::findFilesAndDirectories, false))
            EXPECT_EQ (entry.getFileName(), "VORN INC");

        EXPECT_TRUE (base.getChildFile ("VORN INC/Vorn/WebView").isDirectory());
    }
}
