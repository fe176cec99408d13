#include "web/WebGUIComponent.h"

#include "processor/PluvexAudioProcessor.h"
#include "web/PluvexAudioProcessorEditor.h"
#include "tests/support/CatalogueTestServer.h"
#include "tests/support/FakePointer.h"
#include "tests/support/ScopedStandaloneProgram.h"
#include "tests/support/WebViewTestSupport.h"

#include <gtest/gtest.h>

#include <signal.h>

using namespace webview_test;

namespace
{
// Records what the page receives and what it sends, and what it saw at its start.
const char* recordingCatalogue = R"html(<!doctype html><html><head><script>
window.events = [];
window.receiveMessageFromPlugin = function (e) { window.events.push (e); };
window.sent = [];
(function () {
  var native = window.sendMessageToPlugin;
  window.sendMessageToPlugin = function (m) { window.sent.push (m); return native (m); };
})();
window.seen = { zoom: window.VORNGLOBALPLUGIN.zoomFactor, agent: window.vornUserAgent,
                kind: window.vornAppType, setZoom: typeof window.setZoomFactor,
                bound: typeof window.sendMessageToPlugin };
</script></head><body style="margin:0;width:100vw;height:100vh">catalogue</body></html>)html";

/** Runs what was posted to the message thread before this call; false if it never ran. */
bool runPostedSteps()
{
    auto done = std::make_shared<bool> (false);
    juce::MessageManager::callAsync ([done] { *done = true; });
    return runUntil ([done] { return *done; }, 5000);
}

const char* scaleEvents = "window.events.filter (e => e.eventType === 'Web::setScale').map (e => e.data)";

class WebGUIComponentTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        VORN_SKIP_WITHOUT_DISPLAY();
        catalogueServer().setPage ("/catalogue", recordingCatalogue);
        processor = std::make_unique<PluvexAudioProcessor>();
    }

    void TearDown() override
    {
        component.reset();
        processor.reset();
    }

    WebView& makeComponent()
    {
        component = std::make_shared<WebGUIComponent> (*processor);
        processor->getSharedWebView().setComponent (component);
        EXPECT_NE (component->getWebView(), nullptr);
        return *component->getWebView();
    }

    std::unique_ptr<PluvexAudioProcessor> processor;
    std::shared_ptr<WebGUIComponent> component;
};
} // namespace

TEST_F (WebGUIComponentTest, ThePageStartsWithItsGlobalsAndGetsTheScaleOnceLoaded)
{
    auto& view = makeComponent();
    EXPECT_EQ (processor->getSharedWebView().getWebView().get(), &view);

    // Sent right after the navigation began, delivered once the page could take it.
    ASSERT_TRUE (waitForValue (view, scaleEvents, R"(["0.5"])"));
    EXPECT_TRUE (waitForValue (view, "window.seen",
                               R"({"zoom":1,"agent":"Vorn/Plugin","kind":"plugin","setZoom":"function","bound":"function"})"));

    // A second page of the catalogue gets the same start.
    component->navigate (WebGUIComponent::getSiteURL() + "?second");
    ASSERT_TRUE (waitForValue (view, "location.search", R"("?second")"));
    EXPECT_TRUE (waitForValue (view, "[window.seen.kind, window.seen.agent, window.seen.bound]",
                               R"(["plugin","Vorn/Plugin","function"])"));
}

TEST_F (WebGUIComponentTest, TheResolutionPreferenceSetsTheStartZoom)
{
    struct Case { int resolution; const char* pageZoom; double zoomFactor; };

    // 0 is no zoom: the page and the editor both get the design size.
    for (auto c : { Case { 150, "1.5", 1.5 }, Case { 0, "1", 1.0 }, Case { 100, "1", 1.0 } })
    {
        SCOPED_TRACE (c.resolution);
        processor->getPreferences().setValue ("resolution", c.resolution);
        std::unique_ptr<juce::AudioProcessorEditor> editor (processor->createEditorIfNeeded());
        auto* productEditor = dynamic_cast<PluvexAudioProcessorEditor*> (editor.get());
        ASSERT_NE (productEditor, nullptr);

        auto& view = makeComponent();
        EXPECT_EQ (component->getZoomFactor(), c.zoomFactor);
        ASSERT_TRUE (waitForValue (view, "window.seen.zoom", c.pageZoom));
        EXPECT_TRUE (runUntil ([&] { return productEditor->getCurrentZoom() == (float) c.zoomFactor; }, 2000));

        processor->editorBeingDeleted (editor.get());
        editor.reset();
        processor->getSharedWebView().setComponent (nullptr);
        component.reset();
    }
}

TEST_F (WebGUIComponentTest, AFractionalResolutionZoomsPageAndEditorAlikeAndKeepsTheStoredSize)
{
    auto& preferences = processor->getPreferences();
    preferences.setValue ("resolution", 125.5);
    preferences.setValue ("width", 1300);
    preferences.setValue ("height", 800);

    std::unique_ptr<juce::AudioProcessorEditor> editor (processor->createEditorIfNeeded());
    auto* productEditor = dynamic_cast<PluvexAudioProcessorEditor*> (editor.get());
    ASSERT_NE (productEditor, nullptr);
    component = processor->getSharedWebView().getComponent();
    ASSERT_NE (component, nullptr);

    const auto expectUntouched = [&]
    {
        ASSERT_TRUE (runPostedSteps());
        EXPECT_EQ (editor->getBounds(), juce::Rectangle<int> (0, 0, 1300, 800));
        EXPECT_EQ ((int) preferences.getValue ("width"), 1300);
        EXPECT_EQ ((int) preferences.getValue ("height"), 800);
        EXPECT_EQ (productEditor->getCurrentZoom(), (float) component->getZoomFactor());
    };

    const auto* first = component->getWebView().get();
    ASSERT_TRUE (waitForValue (*component->getWebView(), "window.seen.zoom", "1.255"));
    expectUntouched();
    EXPECT_EQ (productEditor->getCurrentZoom(), 1.255f);

    for (auto pid : ownHelpers())
        kill (pid, SIGKILL);

    ASSERT_TRUE (runUntil ([&] { return ! processor->getSharedWebView().isAlive(); }, 3000));
    component->validateAndRecoverWebView();
    ASSERT_TRUE (runUntil ([&] { return component->getWebView().get() != first; }, 5000));
    ASSERT_TRUE (waitForValue (*component->getWebView(), "window.seen.zoom", "1.255"));
    expectUntouched();

    processor->editorBeingDeleted (editor.get());
    editor.reset();
    preferences.setValue ("resolution", 100.0);
}

TEST_F (WebGUIComponentTest, EveryLoadOfTheCatalogueGetsTheStartUpEventsOfTheFirst)
{
    struct Case { bool standalone; const char* types; };
    const Case cases[] = {
        { false, R"(["Web::setScale","Web::onBPMChanged"])" },
        { true, R"(["Web::setScale","Web::onBPMChanged","Web::onThemeChanged"])" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.standalone ? "standalone" : "plug-in");
        processor = c.standalone ? makeStandaloneProcessor<PluvexAudioProcessor>() : std::make_unique<PluvexAudioProcessor>();
        std::unique_ptr<juce::AudioProcessorEditor> editor (processor->createEditorIfNeeded());
        component = processor->getSharedWebView().getComponent();
        ASSERT_NE (component, nullptr);
        auto& view = *component->getWebView();

        const char* received = "window.events.map (e => [e.eventType, e.data])";
        ASSERT_TRUE (waitForValue (view, "window.events.map (e => e.eventType)", c.types));
        const auto first = evaluate (view, received);
        ASSERT_TRUE (first && first->error.empty());

        // The offline overlay's Retry asks for a reload; the page may also reload itself.
        for (const char* reload : { "sendMessageToPlugin ({ eventType: 'Plugin::reloadWebView', data: {} });"
                                    "window.before = true; 0",
                                    "location.reload(); window.before = true; 0" })
        {
            SCOPED_TRACE (reload);
            ASSERT_TRUE (evaluate (view, reload));
            ASSERT_TRUE (waitForValue (view, "[window.before === undefined, document.readyState]", R"([true,"complete"])"));
            EXPECT_TRUE (waitForValue (view, received, first->result));
        }

        processor->editorBeingDeleted (editor.get());
        editor.reset();
        component.reset();
        processor.reset();
    }
}

TEST_F (WebGUIComponentTest, PageCallsReachTheHandlerOnlyFromTheCatalogue)
{
    auto& view = makeComponent();
    ASSERT_TRUE (waitForValue (view, scaleEvents, R"(["0.5"])"));

    ASSERT_TRUE (evaluate (view, "sendMessageToPlugin ({ eventType: 'Plugin::init' });"
                                 "sendMessageToPlugin ({ eventType: 'Plugin::noSuchThing', data: {} }); 0"));
    EXPECT_TRUE (waitForValue (view, "window.events.filter (e => e.eventType !== 'Web::setScale')",
                               R"([{"eventType":"Web::init","data":"Hello from C++"},)"
                               R"({"eventType":"Web::onError","data":"Unknown message type: Plugin::noSuchThing"}])"));

    // A page of another origin gets neither the function nor the start-up script.
    LocalPageServer elsewhere;
    elsewhere.setPage ("/page", "<!doctype html><body>elsewhere</body>");
    component->navigate (elsewhere.url ("/page"));
    ASSERT_TRUE (waitForValue (view, "document.body.textContent", R"("elsewhere")"));
    EXPECT_TRUE (waitForValue (view, "[typeof window.sendMessageToPlugin, typeof window.VORNGLOBALPLUGIN]",
                               R"(["undefined","undefined"])"));
}

TEST_F (WebGUIComponentTest, TheLifeCheckReplacesADeadView)
{
    auto& first = makeComponent();
    ASSERT_TRUE (waitForValue (first, scaleEvents, R"(["0.5"])"));
    const auto* old = &first;

    component->validateAndRecoverWebView(); // alive: nothing changes
    runUntil ([] { return false; }, 500);
    EXPECT_EQ (component->getWebView().get(), old);

    for (auto pid : ownHelpers())
        kill (pid, SIGKILL);

    ASSERT_TRUE (runUntil ([&] { return ! processor->getSharedWebView().isAlive(); }, 3000));
    component->validateAndRecoverWebView();
    ASSERT_TRUE (runUntil ([&] { return component->getWebView().get() != old; }, 5000));

    auto& replacement = *component->getWebView();
    EXPECT_EQ (processor->getSharedWebView().getWebView().get(), &replacement);
    EXPECT_EQ (processor->getSharedWebView().getComponent(), component);
    EXPECT_TRUE (waitForValue (replacement, scaleEvents, R"(["0.5"])"));
    EXPECT_TRUE (waitForValue (replacement, "[window.seen.kind, window.seen.bound, window.seen.zoom]",
                               R"(["plugin","function",1])"));
    EXPECT_TRUE (runUntil ([] { return ownHelpers().size() == 1; }, 3000));
}

TEST_F (WebGUIComponentTest, TheOfflineOverlayFollowsTheNetworkAndOffersAReload)
{
    auto& view = makeComponent();
    ASSERT_TRUE (waitForValue (view, scaleEvents, R"(["0.5"])"));
    EXPECT_TRUE (waitForValue (view, "document.getElementById ('offlineTitle') === null", "true"));

    ASSERT_TRUE (evaluate (view, "window.online = false;"
                                 "Object.defineProperty (navigator, 'onLine', { get: () => window.online });"
                                 "window.dispatchEvent (new Event ('offline')); 0"));
    EXPECT_TRUE (waitForValue (view, "[offlineTitle.textContent, offlineMessage.textContent, retryButton.style.display]",
                               R"(["⚠️ You're Offline","Please check your internet connection","none"])"));

    ASSERT_TRUE (evaluate (view, "window.online = true; window.dispatchEvent (new Event ('online')); 0"));
    EXPECT_TRUE (waitForValue (view, "[offlineTitle.textContent, offlineMessage.textContent, retryButton.style.display]",
                               R"(["✓ You're Back Online!","Click the button below to reload","inline-block"])"));

    // The button asks for a reload: a new document of the catalogue, without the overlay.
    ASSERT_TRUE (evaluate (view, "retryButton.click(); window.before = true; 0"));
    EXPECT_TRUE (waitForValue (view, "[window.before === undefined, document.getElementById ('offlineTitle') === null]",
                               "[true,true]"));
    EXPECT_TRUE (waitForValue (view, scaleEvents, R"(["0.5"])"));
}

// Real pointer events go to whatever window is under the pointer, so tests of this
// suite run alone on the shared display (see cmake/Tests.cmake).
using WebGUIComponentPointerTest = WebGUIComponentTest;

TEST_F (WebGUIComponentPointerTest, OnlyAPressInTheCornerStartsAResize)
{
    FakePointer pointer;

    if (! pointer.isAvailable())
        GTEST_SKIP() << "the display has no XTest extension";

    auto& view = makeComponent();
    juce::Component window;
    window.setOpaque (true);
    window.setBounds (40, 40, 400, 300);
    window.addAndMakeVisible (*component);
    component->setBounds (window.getLocalBounds());
    window.addToDesktop (0);
    window.setVisible (true);

    ASSERT_TRUE (waitForValue (view, scaleEvents, R"(["0.5"])"));
    ASSERT_TRUE (waitForValue (view, "[window.innerWidth, window.innerHeight]", "[400,300]"));
    const auto origin = component->getScreenPosition();

    auto click = [&] (int fromRight, int fromBottom, int dx, int dy)
    {
        const int x = origin.x + 400 - fromRight, y = origin.y + 300 - fromBottom;
        pointer.moveTo (x, y);
        runUntil ([] { return false; }, 100);
        pointer.press();
        runUntil ([] { return false; }, 100);
        pointer.moveTo (x + dx, y + dy);
        runUntil ([] { return false; }, 100);
        pointer.release();
        runUntil ([] { return false; }, 200);
    };

    const char* sent = "window.sent.map (m => m.eventType + (m.data.dx !== undefined ? ' ' + m.data.dx + ',' + m.data.dy : ''))";

    click (30, 10, 5, 5);
    click (10, 30, 5, 5);
    EXPECT_TRUE (waitForValue (view, sent, "[]", 1000));

    click (20, 20, -10, -4);
    EXPECT_TRUE (waitForValue (view, sent, R"(["Plugin::resizeStart","Plugin::resizeDelta -10,-4","Plugin::resizeEnd"])"));

    window.removeChildComponent (component.get());
}
