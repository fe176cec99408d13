#include "web/WebGUIComponent.h"

#include "platform/WebViewHelperProcess.h"
#include "platform/WebViewSocket.h"
#include "processor/PluvexAudioProcessor.h"
#include "framework/CatalogueAddress.h"
#include "web/PluvexAudioProcessorEditor.h"
#include "tests/support/CatalogueTestServer.h"
#include "tests/support/FakePointer.h"
#include "tests/support/RawXRequest.h"
#include "tests/support/ScopedStandaloneProgram.h"
#include "tests/support/TestEnvironment.h"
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
        window.reset();
        component.reset();
        processor.reset();
        CatalogueAddress::chooseForTesting (catalogueServer().url ("/catalogue").toRawUTF8());
        WebViewHelperProcess::setHelperProgramForTesting ({});
    }

    /** A component shown on the desktop, which starts its page. */
    WebView& makeComponent()
    {
        component = std::make_shared<WebGUIComponent> (*processor);
        processor->getSharedWebView().setComponent (component);
        show();
        EXPECT_NE (component->getWebView(), nullptr);
        return *component->getWebView();
    }

    // Lets the component go before the window does, as an editor's window would.
    struct Window : juce::Component
    {
        ~Window() override { removeAllChildren(); }
    };

    /** Puts a component into a 400 × 300 window on the desktop. */
    static std::unique_ptr<Window> showIn (WebGUIComponent& c, juce::Point<int> at = { 40, 40 })
    {
        auto w = std::make_unique<Window>();
        w->setOpaque (true);
        w->setBounds (at.x, at.y, 400, 300);
        w->addAndMakeVisible (c);
        c.setBounds (w->getLocalBounds());
        w->addToDesktop (0);
        w->setVisible (true);
        return w;
    }

    void show() { window = showIn (*component); }

    /** Another plug-in instance with its page on screen. */
    struct Instance
    {
        std::unique_ptr<PluvexAudioProcessor> processor = std::make_unique<PluvexAudioProcessor>();
        std::shared_ptr<WebGUIComponent> component;
        std::unique_ptr<Window> window;

        explicit Instance (float scale)
        {
            processor->getParameterManager().getState().setProperty ("scale_fac_id", scale, nullptr);
            component = std::make_shared<WebGUIComponent> (*processor);
            processor->getSharedWebView().setComponent (component);
            window = showIn (*component, { 500, 40 });
        }

        ~Instance()
        {
            window.reset();
            processor->getSharedWebView().setComponent (nullptr);
            component.reset();
        }

        WebView& view() const { return *component->getWebView(); }
    };

    std::unique_ptr<PluvexAudioProcessor> processor;
    std::shared_ptr<WebGUIComponent> component;
    std::unique_ptr<Window> window;
};
} // namespace

TEST_F (WebGUIComponentTest, NothingStartsBeforeTheComponentIsShownAndTheWindowComesWithoutWaiting)
{
    component = std::make_shared<WebGUIComponent> (*processor);
    processor->getSharedWebView().setComponent (component);
    component->setBounds (0, 0, 400, 300);
    component->validateAndRecoverWebView(); // a life check finds nothing to replace

    EXPECT_EQ (component->getWebView(), nullptr);
    EXPECT_EQ (processor->getSharedWebView().getWebView(), nullptr);
    EXPECT_TRUE (ownHelpers().empty());

    // Shown: the view and its socket exist at once; the page's window appears in the
    // socket when the helper has made it.
    show();
    const auto view = component->getWebView();
    ASSERT_NE (view, nullptr);
    EXPECT_EQ (processor->getSharedWebView().getWebView(), view);
    EXPECT_EQ (view->getNativeWindow(), 0u);
    ASSERT_EQ (component->getNumChildComponents(), 1);
    auto* socket = dynamic_cast<WebViewSocket*> (component->getChildComponent (0));
    ASSERT_NE (socket, nullptr);
    EXPECT_EQ (socket->getBounds(), component->getLocalBounds());

    ASSERT_TRUE (runUntil ([&] { return view->getNativeWindow() != 0; }));
    EXPECT_EQ (parentOfXWindow (view->getNativeWindow()), socket->getSocketWindow());
    ASSERT_TRUE (waitForValue (*view, scaleEvents, R"(["0.5"])"));

    // Hidden and shown again: the same view.
    window->setVisible (false);
    window->setVisible (true);
    EXPECT_EQ (component->getWebView(), view);
}

TEST_F (WebGUIComponentTest, ThePageStartsWithItsGlobalsAndGetsTheScaleOnceLoaded)
{
    auto& view = makeComponent();
    EXPECT_EQ (processor->getSharedWebView().getWebView().get(), &view);

    // Sent right after the navigation began, delivered once the page could take it.
    ASSERT_TRUE (waitForValue (view, scaleEvents, R"(["0.5"])"));
    EXPECT_TRUE (waitForValue (view, "[window.seen.zoom, window.seen.agent, window.seen.kind, window.seen.setZoom, window.seen.bound]",
                               R"([1,"Vorn/Plugin","plugin","function","function"])"));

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
        window.reset();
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
    editor->addToDesktop (0);
    editor->setVisible (true); // the page starts when the editor is first shown
    component = processor->getSharedWebView().getComponent();
    ASSERT_NE (component, nullptr);
    ASSERT_NE (component->getWebView(), nullptr);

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
        editor->addToDesktop (0);
        editor->setVisible (true); // the page starts when the editor is first shown
        component = processor->getSharedWebView().getComponent();
        ASSERT_NE (component, nullptr);
        ASSERT_NE (component->getWebView(), nullptr);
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

// Once a helper has ended, the X server gives its window ids to the next client that
// connects; on a shared display that is often another program's helper making its
// page's window. Replacing the dead view must leave such a window where it is.
TEST_F (WebGUIComponentTest, ReplacingADeadViewLeavesAWindowThatTookItsWindowsIdAlone)
{
    auto& first = makeComponent();
    ASSERT_TRUE (waitForValue (first, scaleEvents, R"(["0.5"])"));
    const auto deadWindow = first.getNativeWindow();
    ASSERT_NE (deadWindow, 0u);

    // The helper ends, and another client takes its page window's id before this
    // process has heard of the end (the message loop does not run meanwhile).
    for (auto pid : ownHelpers())
        kill (pid, SIGKILL);

    auto other = TestXWindow::withIdOfEndedClient (deadWindow, 5000);

    if (other == nullptr)
        GTEST_SKIP() << "another client took the ended helper's ids first";

    ASSERT_TRUE (runUntil ([&] { return ! processor->getSharedWebView().isAlive(); }, 3000));
    component->validateAndRecoverWebView();
    ASSERT_TRUE (runUntil ([&] { return component->getWebView().get() != &first; }, 5000));
    EXPECT_TRUE (waitForValue (*component->getWebView(), scaleEvents, R"(["0.5"])"));

    EXPECT_TRUE (other->isMapped());
    EXPECT_EQ (parentOfXWindow (other->getId()), other->getOwnParent());

    // The embedder that showed the dead page is let go of once nobody else's window
    // bears that id.
    EXPECT_EQ (WebViewSocket::getNumberKept(), 1);
    other->destroyWindow();
    window.reset();
    processor->getSharedWebView().setComponent (nullptr);
    component.reset();
    EXPECT_EQ (WebViewSocket::getNumberKept(), 0);
}

TEST_F (WebGUIComponentTest, AReloadAfterANewResolutionStartsWithTheNewZoom)
{
    auto& view = makeComponent();
    ASSERT_TRUE (waitForValue (view, "window.seen.zoom", "1"));

    ASSERT_TRUE (evaluate (view, "sendMessageToPlugin ({ eventType: 'Plugin::setResolution', data: { resolution: 150 } }); 0"));
    ASSERT_TRUE (runUntil ([&] { return component->getZoomFactor() == 1.5; }));

    for (const char* reload : { "location.reload(); window.before = true; 0",
                                "sendMessageToPlugin ({ eventType: 'Plugin::reloadWebView', data: {} }); window.before = true; 0" })
    {
        SCOPED_TRACE (reload);
        ASSERT_TRUE (evaluate (view, reload));
        ASSERT_TRUE (waitForValue (view, "window.before === undefined", "true"));
        EXPECT_TRUE (waitForValue (view, "[window.seen.zoom, window.VORNGLOBALPLUGIN.zoomFactor]", "[1.5,1.5]"));
    }

    processor->getPreferences().setValue ("resolution", 100.0);
}

TEST_F (WebGUIComponentTest, InstancesShareAHelperButNotTheirPagesAndEachRecoversByItself)
{
    Instance a (0.75f), b (1.25f);
    ASSERT_TRUE (waitForValue (a.view(), scaleEvents, R"(["0.75"])"));
    ASSERT_TRUE (waitForValue (b.view(), scaleEvents, R"(["1.25"])"));
    const auto helpers = ownHelpers();
    ASSERT_EQ (helpers.size(), 1u);

    // A page's request is answered in that page only.
    ASSERT_TRUE (evaluate (a.view(), "sendMessageToPlugin ({ eventType: 'Plugin::init' }); 0"));
    EXPECT_TRUE (waitForValue (a.view(), "window.events.map (e => e.eventType)", R"(["Web::setScale","Web::init"])"));
    EXPECT_TRUE (waitForValue (b.view(), "window.events.map (e => e.eventType)", R"(["Web::setScale"])"));

    // One page process ends: only that instance replaces its view, in the same helper.
    // (The old views are held here so that none is mistaken for its replacement.)
    const auto oldA = a.component->getWebView(), oldB = b.component->getWebView();
    const auto pages = childProcesses (helpers[0], "WebKitWebProc");
    ASSERT_GE (pages.size(), 2u);
    kill (pages.front(), SIGKILL);
    ASSERT_TRUE (runUntil ([&] { return ! oldA->isRunning() || ! oldB->isRunning(); }));
    const bool aDied = ! oldA->isRunning();

    a.component->validateAndRecoverWebView();
    b.component->validateAndRecoverWebView();
    auto& died = aDied ? a : b;
    auto& lived = aDied ? b : a;
    ASSERT_TRUE (runUntil ([&] { return died.component->getWebView() != (aDied ? oldA : oldB); }));
    EXPECT_EQ (lived.component->getWebView(), aDied ? oldB : oldA);
    EXPECT_TRUE (waitForValue (died.view(), scaleEvents, aDied ? R"(["0.75"])" : R"(["1.25"])"));
    EXPECT_EQ (died.processor->getSharedWebView().getWebView(), died.component->getWebView());
    EXPECT_EQ (ownHelpers(), helpers);

    // The helper ends: both recover, with one new helper between them.
    const auto beforeA = a.component->getWebView(), beforeB = b.component->getWebView();
    kill (helpers[0], SIGKILL);
    ASSERT_TRUE (runUntil ([&] { return ! beforeA->isRunning() && ! beforeB->isRunning(); }));
    a.component->validateAndRecoverWebView();
    b.component->validateAndRecoverWebView();
    ASSERT_TRUE (runUntil ([&] { return a.component->getWebView() != beforeA && b.component->getWebView() != beforeB; }));
    EXPECT_TRUE (waitForValue (a.view(), scaleEvents, R"(["0.75"])"));
    EXPECT_TRUE (waitForValue (b.view(), scaleEvents, R"(["1.25"])"));
    EXPECT_EQ (ownHelpers().size(), 1u);
    EXPECT_NE (ownHelpers(), helpers);
}

TEST_F (WebGUIComponentTest, AnUnreachableCatalogueSaysWhatFailedAndRetryBringsItWithItsEvents)
{
    int port = 0;
    {
        juce::StreamingSocket listener;
        ASSERT_TRUE (listener.createListener (0, "127.0.0.1"));
        port = listener.getBoundPort();
    }

    const auto address = "http://127.0.0.1:" + juce::String (port) + "/catalogue";
    CatalogueAddress::chooseForTesting (address.toRawUTF8());

    auto& view = makeComponent();
    EXPECT_TRUE (waitForValue (view, "[title.textContent, address.textContent, detail.textContent, retry.textContent]",
                               R"(["This page could not be loaded",")" + address.toStdString()
                                   + R"(","Could not connect: Connection refused","Retry"])"));

    // The catalogue is back: Retry loads it, and it gets what was sent meanwhile.
    LocalPageServer catalogue (port);
    ASSERT_TRUE (catalogue.isRunning());
    catalogue.setPage ("/catalogue", recordingCatalogue);
    ASSERT_TRUE (evaluate (view, "retry.click(); 0"));
    EXPECT_TRUE (waitForValue (view, scaleEvents, R"(["0.5"])"));
    EXPECT_TRUE (waitForValue (view, "[window.seen.kind, window.seen.bound]", R"(["plugin","function"])"));
}

TEST_F (WebGUIComponentTest, ARefusedCatalogueAddressIsNamedWithTheReason)
{
    CatalogueAddress::chooseForTesting ("http://catalogue.example/page");
    const auto reason = CatalogueAddress::whyRefused ("http://catalogue.example/page").toStdString();

    auto& view = makeComponent();
    EXPECT_TRUE (waitForValue (view, "[title.textContent, address.textContent, detail.textContent, typeof retry]",
                               R"(["This catalogue address is not accepted","http://catalogue.example/page",")"
                                   + reason + R"(","undefined"])"));
}

TEST_F (WebGUIComponentTest, WithoutItsHelperTheComponentNamesTheMissingFileAndRecoversOnceItIsBack)
{
    const auto missing = TestEnvironment::home().getChildFile ("nowhere").getChildFile (VORN_WEBVIEW_HELPER_NAME);
    WebViewHelperProcess::setHelperProgramForTesting (missing);

    auto& view = makeComponent();
    EXPECT_FALSE (view.hasPlatformImplementation());
    ASSERT_EQ (component->getNumChildComponents(), 1);
    auto* message = dynamic_cast<juce::Label*> (component->getChildComponent (0));
    ASSERT_NE (message, nullptr);
    EXPECT_TRUE (message->isVisible());
    EXPECT_TRUE (message->getText().contains (missing.getFullPathName())) << message->getText();
    EXPECT_TRUE (message->getText().contains ("missing"));
    EXPECT_TRUE (ownHelpers().empty());

    // Installed again: the next life check brings the page, and the message goes.
    WebViewHelperProcess::setHelperProgramForTesting ({});
    component->validateAndRecoverWebView();
    ASSERT_TRUE (runUntil ([&] { return component->getWebView().get() != &view; }));
    EXPECT_TRUE (waitForValue (*component->getWebView(), scaleEvents, R"(["0.5"])"));
    EXPECT_TRUE (runUntil ([&] { return component->getNumChildComponents() == 1
                                     && dynamic_cast<WebViewSocket*> (component->getChildComponent (0)) != nullptr; }));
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
}
