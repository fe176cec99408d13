// JUCE's X connection, for holding the server while an embedder lets go.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include "platform/WebViewSocket.h"

#include "platform/ForeignWindowErrors.h"
#include "platform/WebView.h"

#include <juce_gui_extra/juce_gui_extra.h>

#include <vector>

namespace
{
/** An embedder that has let go of nothing yet, with the window id it showed. */
struct Kept
{
    std::unique_ptr<juce::XEmbedComponent> embedder;
    unsigned long plug = 0;
};

/** Embedders left alone at exit or when the module is unloaded: the X connection may
    have gone by then, and deleting them would make the very requests that keeping them
    avoids. An empty list goes with the module and leaves nothing behind; embedders
    still kept then are moved to a list that is never destroyed. */
template <typename Entry>
struct LeftAloneAtExit
{
    std::vector<Entry> entries;

    ~LeftAloneAtExit()
    {
        if (entries.empty())
            return;

        static auto* stillKept = new std::vector<Entry>();

        for (auto& entry : entries)
            stillKept->push_back (std::move (entry));
    }
};

// Message thread.
std::vector<Kept>& kept()
{
    static LeftAloneAtExit<Kept> list;
    return list.entries;
}

/** An embedder that has let go, deleted by a message posted after the calls it may
    have posted to itself. A message the framework drops unrun at shutdown keeps its
    embedder: by then the X connection and its error handlers may be gone, and deleting
    it would destroy a window that went with its parent, with no handler left to take
    the error. */
class LetGoEmbedder
{
public:
    explicit LetGoEmbedder (std::unique_ptr<juce::XEmbedComponent> e) : embedder (std::move (e)) {}

    ~LetGoEmbedder()
    {
        if (embedder != nullptr)
            leftAtShutdown().push_back (std::move (embedder));
    }

    void deleteNow() { embedder.reset(); }

private:
    // Never destroyed, and made only when needed: the framework may drop its messages
    // after this file's other statics have gone.
    static std::vector<std::unique_ptr<juce::XEmbedComponent>>& leftAtShutdown()
    {
        static auto* list = new std::vector<std::unique_ptr<juce::XEmbedComponent>>();
        return *list;
    }

    std::unique_ptr<juce::XEmbedComponent> embedder;
};

/** Whether the embedder's requests on letting go can only reach its own windows, or
    none: the page's window is inside its socket, or no window bears its id (and none
    can be made while the server is held). Called while holding the server. */
bool canLetGo (::Display* display, const Kept& k)
{
    // Named again: the requests below and the embedder's own may fail on either window,
    // and the error filter keeps only the windows named last.
    ForeignWindowErrors::tolerate (k.embedder->getHostWindowID());
    ForeignWindowErrors::tolerate (k.plug);

    auto* x = juce::X11Symbols::getInstance();
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    bool inside = false;

    if (x->xQueryTree (display, (::Window) k.embedder->getHostWindowID(), &root, &parent, &children, &count) != 0)
    {
        for (unsigned int i = 0; i < count; ++i)
            inside = inside || children[i] == k.plug;

        x->xFree (children);
    }

    // Before the helper said which window it made, the embedder can only know one that
    // is inside the socket now (the helper makes one window per socket).
    if (inside || k.plug == 0)
        return true;

    // Fails (BadWindow, which the error filter drops) when no window has the id.
    XWindowAttributes attributes {};
    return x->xGetWindowAttributes (display, (::Window) k.plug, &attributes) == 0;
}

/** Lets go of every kept embedder for which that is safe now. */
void letGoWhatIsSafe()
{
    auto& list = kept();
    auto* system = juce::XWindowSystem::getInstanceWithoutCreating();
    auto* display = system != nullptr ? system->getDisplay() : nullptr;

    if (list.empty() || display == nullptr)
        return;

    auto* x = juce::X11Symbols::getInstance();
    juce::XWindowSystemUtilities::ScopedXLock lock;

    // While the server is held, no other client can take an id that is free now, nor
    // end and leave one free: what canLetGo finds stays true until the embedder is gone.
    x->xGrabServer (display);

    for (auto it = list.begin(); it != list.end();)
    {
        if (canLetGo (display, *it))
        {
            it->embedder->removeClient(); // its requests run now, while the server is held (it syncs)

            // A size change of the page's window has JUCE's embedder post a call to
            // itself; one posted before now runs before this, after which nothing
            // can post another (it has no window to hear about).
            juce::MessageManager::callAsync ([gone = std::make_shared<LetGoEmbedder> (std::move (it->embedder))] { gone->deleteNow(); });
            it = list.erase (it);
        }
        else
        {
            ++it;
        }
    }

    x->xUngrabServer (display);
    x->xSync (display, False);
}
} // namespace

//==============================================================================
WebViewSocket::WebViewSocket (std::shared_ptr<WebView> v)
    : view (std::move (v))
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (view == nullptr || ! view->isRunning())
        return;

    embedder = std::make_unique<juce::XEmbedComponent> (true, false);
    socket = embedder->getHostWindowID();
    addAndMakeVisible (*embedder);
    resized();
    ForeignWindowErrors::tolerate (socket);

    // The helper looks the socket up as soon as it has the id: it must exist on the
    // server by then, not only in our connection's buffer.
    if (auto* system = juce::XWindowSystem::getInstanceWithoutCreating(); system != nullptr && system->getDisplay() != nullptr)
        juce::X11Symbols::getInstance()->xSync (system->getDisplay(), False);

    view->setNativeWindowCallback ([safe = juce::Component::SafePointer<WebViewSocket> (this)] (unsigned long window)
    {
        if (safe != nullptr)
            safe->windowChanged (window);
    });

    if (! view->embedInto (socket))
        letGo();
}

WebViewSocket::~WebViewSocket()
{
    JUCE_ASSERT_MESSAGE_THREAD
    letGo();

    if (view != nullptr)
        view->setNativeWindowCallback ({});
}

int WebViewSocket::getNumberKept()
{
    JUCE_ASSERT_MESSAGE_THREAD
    return (int) kept().size();
}

void WebViewSocket::resized()
{
    // JUCE gives the page's window the embedder's size, and X refuses a size of 0
    // (BadValue, which no window filter can tell apart): never less than 1 × 1.
    if (embedder != nullptr)
        embedder->setBounds (getLocalBounds().withSize (juce::jmax (1, getWidth()), juce::jmax (1, getHeight())));
}

void WebViewSocket::parentHierarchyChanged()
{
    // The embedder makes its key window for a new peer after this runs.
    juce::MessageManager::callAsync ([safe = juce::Component::SafePointer<WebViewSocket> (this)]
    {
        if (safe != nullptr)
            safe->nameFocusWindow();
    });
}

void WebViewSocket::windowChanged (unsigned long window)
{
    nameFocusWindow();

    if (window != 0)
        plug = window;
    else
        letGo(); // the view died: its window has gone or is about to
}

void WebViewSocket::nameFocusWindow()
{
    // JUCE's embedder gives the X input focus to a key window of its own while the page
    // has none. A host that asks where the focus is and then walks up from there fails
    // on that window once the embedder has let go of it.
    if (auto* peer = getPeer(); peer != nullptr && embedder != nullptr)
        ForeignWindowErrors::tolerate (juce::juce_getCurrentFocusWindow (peer));
}

void WebViewSocket::letGo()
{
    if (embedder == nullptr)
        return;

    nameFocusWindow();

    // Unshown first: JUCE then moves only the socket, which is ours, to the root window.
    removeChildComponent (embedder.get());
    kept().push_back ({ std::move (embedder), plug });
    socket = 0;
    letGoWhatIsSafe();
}
