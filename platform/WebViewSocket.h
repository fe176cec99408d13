#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

class WebView;

namespace juce
{
class XEmbedComponent;
}

/** Shows a web view's page: the XEmbed socket in which the view's helper makes the
    page's window.

    The socket (JUCE's embedder, juce::XEmbedComponent (true, false)) is made with this
    component and given to the view at once; the page's window appears in it once the
    helper has made it, without anyone waiting for it. The view is kept while the
    socket lives, so its window never goes before the socket has let go of it.

    Letting go. JUCE's embedder remembers the id of the window it shows and, when it
    goes, unmaps that window and moves it to the root window; nothing tells it that
    the window was destroyed. Once a helper has ended, the X server gives its window
    ids to the next client that connects, so those requests could unmap and move a
    window of another program, or another instance's page (GTK ends a plug that is
    moved to the root window). So the socket lets go while it holds the X server (no
    other client's request runs meanwhile), and only when the page's window is still
    inside it or is no window at all; otherwise the embedder is kept, unshown and
    asking nothing of the server, until a later let-go finds that this holds. The
    socket lets go as soon as the view dies, so a dead page's window id is never
    resized, focused or sent events in the meantime. The embedder object itself goes
    a message later: JUCE's embedder posts calls to itself when the page's window
    changes size, and one still waiting would run on a deleted object.

    Threading: message thread only.
*/
class WebViewSocket : public juce::Component
{
public:
    /** Makes the socket and gives it to the view; takes the view's native-window
        callback. Shows nothing when the view does not run. */
    explicit WebViewSocket (std::shared_ptr<WebView> view);

    ~WebViewSocket() override;

    /** The socket's X window; 0 once it has let go (or when there was none). */
    unsigned long getSocketWindow() const noexcept { return socket; }

    /** Embedders not let go of yet because a window of someone else's bears the id
        of the page's window they showed. For tests. */
    static int getNumberKept();

    void resized() override;
    void parentHierarchyChanged() override;

private:
    void windowChanged (unsigned long window);
    void letGo();
    void nameFocusWindow();

    std::shared_ptr<WebView> view;
    std::unique_ptr<juce::XEmbedComponent> embedder;
    unsigned long socket = 0, plug = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WebViewSocket)
};
