#include "processor/ProcessorWebView.h"

#include "tests/support/CatalogueTestServer.h"
#include "tests/support/WebViewTestSupport.h"

#include <gtest/gtest.h>

#include <signal.h>

using namespace webview_test;

namespace
{
class ProcessorWebViewTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        VORN_SKIP_WITHOUT_DISPLAY();
        catalogueServer().setPage ("/catalogue-a", "<!doctype html><body>a</body>");
        catalogueServer().setPage ("/catalogue-b", "<!doctype html><body>b</body>");
    }

    static bool load (WebView& view, const juce::String& path, std::vector<std::string>& loaded)
    {
        const auto address = catalogueServer().url (path).toStdString();
        loaded.clear();
        return view.navigate (address)
            && runUntil ([&] { return std::find (loaded.begin(), loaded.end(), address) != loaded.end(); });
    }
};
} // namespace

TEST_F (ProcessorWebViewTest, EveryPageSeesTheProgramKind)
{
    struct Case { bool standalone; const char* expected; };

    for (auto c : { Case { true, R"(["standalone","Vorn/Standalone","Vorn/Standalone"])" },
                    Case { false, R"(["plugin","Vorn/Plugin","Vorn/Plugin"])" } })
    {
        SCOPED_TRACE (c.standalone);
        ProcessorWebView shared (c.standalone);
        auto view = shared.createWebView();
        ASSERT_NE (view, nullptr);
        EXPECT_EQ (shared.getWebView(), view);

        std::vector<std::string> loaded;
        view->setPageLoadedCallback ([&] (const std::string& a) { loaded.push_back (a); });

        for (auto* path : { "/catalogue-a", "/catalogue-b" })
        {
            SCOPED_TRACE (path);
            ASSERT_TRUE (load (*view, path, loaded));
            EXPECT_TRUE (waitForValue (*view, "[window.vornAppType, window.vornUserAgent, navigator.userAgent]",
                                       c.expected));
        }
    }
}

TEST_F (ProcessorWebViewTest, TheProbeTellsWhetherTheViewStillRunsScripts)
{
    ProcessorWebView shared (false);
    std::vector<bool> reports;
    auto record = [&] (bool alive) { reports.push_back (alive); };

    shared.validateWebViewAsync (record); // never made a view: at once
    ASSERT_EQ (reports, std::vector<bool> { false });

    ASSERT_NE (shared.createWebView(), nullptr);
    shared.validateWebViewAsync (record);
    EXPECT_EQ (reports.size(), 1u); // later, through the page
    ASSERT_TRUE (runUntil ([&] { return reports.size() == 2; }));
    EXPECT_TRUE (reports[1]);

    for (auto pid : ownHelpers())
        kill (pid, SIGKILL);

    ASSERT_TRUE (runUntil ([&] { return ! shared.isAlive(); }, 3000));
    shared.validateWebViewAsync (record);
    ASSERT_EQ (reports.size(), 3u);
    EXPECT_FALSE (reports[2]);

    // Get-or-create replaces the dead view.
    auto replacement = shared.getOrCreateWebView();
    ASSERT_NE (replacement, nullptr);
    EXPECT_TRUE (shared.isAlive());
    EXPECT_EQ (shared.getOrCreateWebView(), replacement);
}

TEST_F (ProcessorWebViewTest, ASecondViewDropsTheFirstOnceNobodyHoldsIt)
{
    ProcessorWebView shared (false);
    std::weak_ptr<WebView> first = shared.createWebView();
    auto holder = first.lock();
    ASSERT_NE (holder, nullptr);

    auto second = shared.createWebView();
    ASSERT_NE (second, nullptr);
    EXPECT_FALSE (first.expired()); // still shown by someone
    EXPECT_EQ (shared.getWebView(), second);

    holder.reset();
    EXPECT_TRUE (first.expired());
    EXPECT_TRUE (runUntil ([] { return ownHelpers().size() == 1; }, 3000));
}
