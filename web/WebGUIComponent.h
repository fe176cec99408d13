#pragma once

#include "platform/WebView.h"
#include "web/PageHost.h"

#include <juce_gui_extra/juce_gui_extra.h>

#include <atomic>
#include <deque>
#include <memory>

class PluvexAudioProcessor;
class WebMessageHandler;
class WebViewSocket;

/** Shows the catalogue page.

    The first time it is on screen with a size, it makes the page's web view (shared
    with the processor, so the page outlives the editor), binds the page function
    sendMessageToPlugin, gives every document the start-up script and loads the
    catalogue; until then it starts nothing, so an editor that a host builds and never
    shows costs no web view. The view's window is made in a socket of this component's
    (WebViewSocket) and appears when the helper has made it, without waiting for it.
    The component checks about every ten seconds that the view still runs and replaces
    a dead one, carries the page's zoom (a reload starts with the current one), starts
    native file drags and sends page events. It owns the page's WebMessageHandler.

    Every document that loads in the view, whether we navigated or the page reloaded
    itself, gets the start-up events once it has loaded: the scale and, from the open
    editor, the tempo and (in the standalone program) the theme. Other events sent
    while a navigation of ours is loading are held and delivered after them, in order.
    A catalogue that cannot be loaded shows the web view's own page with a Retry; the
    events wait for the catalogue that a Retry brings. A catalogue address that the
    product refuses is named, with the reason, in a page of the view's own. When no
    view can start because its helper program is missing, the component says so in
    plain words and names the file; the life check tries again.

    Threading: message thread only (page calls, the life check's timer, the probe's
    report and the posted zoom all arrive there).
*/
class WebGUIComponent : public juce::Component,
                        public juce::DragAndDropContainer,
                        public PageHost,
                        private juce::Timer
{
public:
    explicit WebGUIComponent (PluvexAudioProcessor& processor);
    ~WebGUIComponent() override;

    //==============================================================================
    /** The page's design size; "Plugin::setDimensions" limits the editor with it. */
    int baseWidth = 1200;
    int baseHeight = 800;

    /** Read by "Plugin::setDimensions"; a plug-in's editor replaces it when it restores its size. */
    float maximumZoom = 1.5f;

    //==============================================================================
    /** The start-up script for this zoom and program kind. Any thread. */
    static std::string buildInitScript (double zoom, bool standalone);

    /** The catalogue page's address (fixed for the program's life). */
    static juce::String getSiteURL();

    /** Binds sendMessageToPlugin in the current view to onSendMessageToPlugin. */
    void setupBindings();

    /** The page entry: the page call's arguments as a JSON array, handed to the message
        handler; returns the JSON of the call's result (always empty). */
    std::string onSendMessageToPlugin (const std::string& argumentsJSON);

    /** Send one event to the page through this component's view; nothing when the
        view has no native window. */
    void sendEventToWeb (const juce::String& eventType, const juce::var& data);
    void sendStringEventToWeb (const juce::String& eventType, const juce::String& data) override;
    void sendError (const juce::String& text);

    /** Loads an address, or the catalogue again ("Plugin::reloadWebView"). Nothing
        when the view is dead. */
    void navigate (const juce::String& address);
    void reloadWebView() override;

    /** Stores the zoom and has the editor apply it (posted, looked up when it runs). */
    void setZoom (double zoom) override;
    double getZoomFactor() const noexcept { return zoomFactor; }

    juce::Point<int> getPageSize() const override { return { getWidth(), getHeight() }; }
    juce::Point<int> getBaseSize() const override { return { baseWidth, baseHeight }; }
    float getMaximumPageZoom() const override { return maximumZoom; }

    /** Starts the system's drag of one file out of the program, as a copy. */
    void simulateDragAndDrop (const juce::String& filePath) override;

    /** The life check: probes the processor's view, then recovers when it is dead. */
    void validateAndRecoverWebView();
    void recoverWebView (bool alive);

    /** The page's view; empty until the component was first shown. */
    std::shared_ptr<WebView> getWebView() const { return webView; }
    WebMessageHandler& getMessageHandler() noexcept { return *messageHandler; }

    /** "Web::setScale"'s text: general form, up to six significant digits. Any thread. */
    static juce::String scaleText (float scale);

    //==============================================================================
    void resized() override;

private:
    class ShowWatcher;

    void timerCallback() override;
    void startPage();
    void loadCatalogue();
    void showWhyThereIsNoPage();
    void adopt (std::shared_ptr<WebView> view);
    void release (WebView& view);
    void setStartupScript (double zoom);
    void startNavigation (const juce::String& address);
    void pageLoaded();
    juce::StringArray sendStartupEvents();
    void deliver (const juce::String& eventType, const juce::String& script);
    void postEditorZoom();
    void sendScale();

    PluvexAudioProcessor& processor;
    std::shared_ptr<WebView> webView;
    double zoomFactor = 1.0;
    std::unique_ptr<WebMessageHandler> messageHandler;

    std::unique_ptr<WebViewSocket> socket;
    std::unique_ptr<juce::Label> noPageMessage;
    std::unique_ptr<ShowWatcher> showWatcher;
    bool pageStarted = false;
    bool loading = false;
    struct HeldEvent
    {
        juce::String eventType, script;
    };

    std::deque<HeldEvent> held;

    JUCE_DECLARE_WEAK_REFERENCEABLE (WebGUIComponent)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WebGUIComponent)
};
