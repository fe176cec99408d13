#include "web/WebGUIComponent.h"

#include "platform/FileRevealer.h"
#include "processor/PluvexAudioProcessor.h"
#include "tests/support/CatalogueTestServer.h"
#include "tests/support/FakePointer.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/WebViewTestSupport.h"

#include <gtest/gtest.h>

using namespace webview_test;

namespace
{
// Asks for the drag of a sample when the button goes down in it, as the catalogue does.
const char* dragCatalogue = R"html(<!doctype html><html><head><script>
window.moved = 0;
window.pressed = 0;
document.addEventListener ('mousemove', function () { window.moved++; });
document.addEventListener ('mousedown', function () {
  window.pressed++;
  window.sendMessageToPlugin ({ eventType: 'Plugin::dragSample',
                                data: { folder: '/Vorn/Samples', filename: 'My Kick #1.wav', useOriginal: true, id: 'k' } });
});
</script></head><body style="margin:0;width:100vw;height:100vh">catalogue</body></html>)html";

// What GDK calls a copy; a move would be 4.
constexpr int copyAction = 2;

// Lets the component go before the window does, as an editor's window would.
struct Window : juce::Component
{
    ~Window() override { removeAllChildren(); }
};

class FileDragPointerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        VORN_SKIP_WITHOUT_DISPLAY();
        catalogueServer().setPage ("/catalogue", dragCatalogue);
        processor = std::make_unique<PluvexAudioProcessor>();

        base = TestEnvironment::home().getChildFile ("file-drag");
        base.deleteRecursively();
        processor->getPreferences().setValue ("download_location", base.getChildFile ("Vorn").getFullPathName());
    }

    void TearDown() override
    {
        window.reset();

        if (processor != nullptr)
            processor->getSharedWebView().setComponent (nullptr);

        component.reset();
        processor.reset();
    }

    WebView& showComponent()
    {
        component = std::make_shared<WebGUIComponent> (*processor);
        processor->getSharedWebView().setComponent (component);
        window = std::make_unique<Window>();
        window->setOpaque (true);
        window->setBounds (40, 40, 400, 300);
        window->addAndMakeVisible (*component);
        component->setBounds (window->getLocalBounds());
        window->addToDesktop (0);
        window->setVisible (true);
        return *component->getWebView();
    }

    std::unique_ptr<PluvexAudioProcessor> processor;
    std::shared_ptr<WebGUIComponent> component;
    std::unique_ptr<Window> window;
    juce::File base;
};
} // namespace

TEST_F (FileDragPointerTest, APressInThePageDragsTheFileOntoAnotherProgramAsACopy)
{
    FakePointer pointer;

    if (! pointer.isAvailable())
        GTEST_SKIP() << "the display has no XTest extension";

    const auto sample = base.getChildFile ("Vorn/Samples/My Kick #1.wav");
    ASSERT_TRUE (sample.getParentDirectory().createDirectory());
    ASSERT_TRUE (sample.replaceWithText ("RIFF"));

    // Another program's window, well away from the page.
    const auto log = base.getChildFile ("drop-target.log");
    juce::ChildProcess target;
    ASSERT_TRUE (target.start (juce::StringArray { VORN_DROP_TARGET_PROGRAM, log.getFullPathName(), "900", "400", "200", "200" }, 0));
    const auto logged = [&log] (const juce::String& text) { return log.loadFileAsString().contains (text); };

    auto& view = showComponent();
    ASSERT_TRUE (waitForValue (view, "document.readyState", "\"complete\""));
    ASSERT_TRUE (runUntil ([&] { return logged ("ready"); }));

    // A drag asked for while the button is up starts nothing: it would hold the pointer
    // (the page would see no more moves) until the next click dropped the file. The
    // evaluation after it answers once the page's process has taken the request.
    const auto uri = FileRevealer::fileURI (sample);
    ASSERT_TRUE (view.startFileDrag (uri.toStdString()));
    ASSERT_TRUE (waitForValue (view, "document.readyState", "\"complete\""));

    const auto origin = component->getScreenPosition();
    ASSERT_TRUE (runUntil ([&]
    {
        pointer.moveTo (origin.x + 100 + (int) (juce::Time::getMillisecondCounter() / 50 % 2), origin.y + 100);
        auto moved = evaluate (view, "window.moved > 0", 1000);
        return moved && moved->result == "true";
    }));

    pointer.press();
    ASSERT_TRUE (waitForValue (view, "window.pressed", "1"));

    // The drag starts once the request's posted step has reached the page's process;
    // the target sees it as soon as the pointer moves over it.
    int step = 0;
    const auto over = runUntil ([&]
    {
        pointer.moveTo (1000 + (++step % 2) * 10, 500);
        return logged ("motion");
    });

    pointer.release();
    ASSERT_TRUE (over) << log.loadFileAsString();
    ASSERT_TRUE (runUntil ([&] { return logged ("drop "); })) << log.loadFileAsString();

    const auto lines = juce::StringArray::fromLines (log.loadFileAsString().trim());
    EXPECT_TRUE (uri.endsWith ("/Samples/My%20Kick%20%231.wav")) << uri;
    EXPECT_EQ (lines, juce::StringArray (juce::Array<juce::String> { "ready", "motion " + juce::String (copyAction), "drop " + uri + "\\r\\n" }));

    if (! target.waitForProcessToFinish (10000))
        target.kill();
}

using FileDragTest = FileDragPointerTest;

TEST_F (FileDragTest, OnlyOneEncodedFileAddressIsHandedToThePagesProcess)
{
    auto& view = showComponent();
    ASSERT_TRUE (waitForValue (view, "document.readyState", "\"complete\""));

    struct Case { const char* what; std::string uri; bool taken; };

    const Case cases[] = {
        { "an encoded file address", "file:///tmp/My%20Kick%20%231.wav", true },
        { "another scheme", "https://catalogue.example/a.wav", false },
        { "a relative file address", "file:a.wav", false },
        { "a space", "file:///tmp/My Kick.wav", false },
        { "a second line", "file:///tmp/a.wav\r\nfile:///etc/passwd", false },
        { "bytes past ASCII", "file:///tmp/\xc3\xa9.wav", false },
        { "past the length bound", "file:///" + std::string (WebView::maxDragURI, 'a'), false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (view.startFileDrag (c.uri), c.taken) << c.what;
}
