#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

/** A browser view that shows a web page in a native window and lets native code and
    the page call each other.

    The views of a process run in one helper process (the program "vorn-webview",
    installed next to the binary that contains this code, looked for beside the real
    file when that binary was loaded through a symbolic link), so the browser engine
    and its GUI toolkit never load into a host's process and cannot take it down. The helper starts with the first view and
    ends when the last one goes. Its views share the engine's context (one network
    process, one cache) but not their pages: each view has its own page process,
    scripts, bound functions and trusted origin. A view's window is made inside an
    XEmbed socket of ours (embedInto; WebViewSocket makes one and shows it), never
    adopted by its id: the X server gives the ids of a client that has gone to the
    next one, so an id that travelled from the helper may name someone else's window
    by the time it arrives. A view that is given no socket has no window, and still
    loads pages and runs scripts.

    Data crosses as JSON text: the arguments of page calls, the results returned to the
    page and the results of evaluations. Callers parse and write it with the page-value
    code of their own layer.

    Making a view never waits for the helper: the view exists at once, and its calls
    are sent in order as the helper can take them (they are queued, up to
    maxQueuedBytes in all). The window appears later, once the helper has made it in
    the socket: the native-window callback says when, and getNativeWindow() is 0 until
    then.

    The view dies when its page process ends or its window is destroyed by its
    embedder (the helper's other views live on), or when the helper ends (all its views
    die): from then on it has no native window, its calls fail, and every evaluation
    still waiting completes with an error. It is never restarted; callers replace a
    dead view with a new one, which starts a new helper when the old one has ended.

    Threading: message thread only. Every callback (bound functions, completions, the
    load and window notifications) is called on the message thread, never from inside
    the call that registered it.
*/
class WebView
{
public:
    struct Options
    {
        /** Lets the page be inspected with the engine's developer tools. */
        bool enableDebugMode = false;

        /** Replaces the engine's user agent when not empty. */
        std::string customUserAgent;

        /** When set (for example "https://catalogue.example"), init scripts and bound
            functions are given only to top-frame documents of exactly this origin, and
            calls from any other document are dropped. Empty: every top-frame document. */
        std::string trustedOrigin;
    };

    /** Starts the helper and returns without waiting for it. When the helper cannot be
        started the view has no platform implementation. */
    WebView();
    explicit WebView (const Options& options);

    /** Ends the helper. Evaluations still waiting complete later with an error. */
    ~WebView();

    /** True when the helper was started (it may have died since). False when it could
        not be, for one because the helper program is missing (see getHelperProgramPath). */
    bool hasPlatformImplementation() const;

    /** Where the helper program is expected. */
    static std::string getHelperProgramPath();

    /** True from a successful start until the helper or the page process ends, while
        the window is still on its way too: calls made now are carried out. */
    bool isRunning() const;

    /** Has the helper make the page's window inside `socketWindow`, an X window of
        this process that stays until the view has let go of it (see WebViewSocket);
        once per view. False when the view is not running, its queue is full, or it
        was given a socket already. */
    bool embedInto (unsigned long socketWindow);

    /** The X window of the page, 0 when there is none (not made yet, no socket given,
        or the view died). */
    unsigned long getNativeWindow() const;

    /** Called with the page's X window when it exists, and with 0 when the view dies
        after that (the window is gone, or goes with the view). */
    void setNativeWindowCallback (std::function<void (unsigned long window)> callback);

    /** Receives the arguments of one page call as a JSON array and returns the JSON of
        the value with which the call's promise resolves (empty text means null). */
    using CallbackFn = std::function<std::string (const std::string& argumentsJSON)>;

    /** Makes window[functionName] call `callback`, in the current document and every
        later one. The name must be a plain script identifier; false otherwise, or when
        the view is not running. Binding a bound name again replaces its callback. */
    bool bind (const std::string& functionName, CallbackFn&& callback);

    /** Removes a binding; false when there was none. */
    bool unbind (const std::string& functionName);

    /** Runs `script` at the start of every later document, in the order added; false
        when the view is not running or its queue is full. */
    bool addInitScript (const std::string& script);

    /** Like addInitScript, for a script that may change: the script last set under
        `name` is replaced in its place in the order (later documents run the new one),
        or, the first time, added after the others. False when the view is not
        running, the name is empty, or the queue is full. */
    bool setInitScript (const std::string& name, const std::string& script);

    /** Loads the address; false when the view is not running or its queue is full.

        When the load fails (refused, unreachable, a name that does not resolve, a port
        the engine refuses, a bad certificate), the view shows a short page of its own
        instead of the engine's raw text or a blank page: what failed, the address, and
        a Retry button that loads the address again. A load that another load or a
        download replaces is no failure. */
    bool navigate (const std::string& address);

    /** Shows a short page of the view's own in place of a document that the caller will
        not load: a title, a detail and the address, with no way on. False when the
        view is not running or its queue is full. */
    bool showNotice (const std::string& title, const std::string& detail, const std::string& address);

    /** Gets an error text (empty on success) and the result as JSON ("null" for values
        without a JSON form, and on error). The engine does not keep the order of the
        members of a resulting object across its processes: read them by name. */
    using CompletionHandler = std::function<void (const std::string& error, const std::string& resultJSON)>;

    /** Evaluates `script` in the current document; before the window is ready, in the
        document that is current when the queued call reaches the helper. Returns false
        when it cannot be started (the view is not running, the script is too long, or
        the queue is full); the completion is then never called. Otherwise the
        completion, if any, is called exactly once: with the result, with the script's
        error, or with an error when no answer came within evaluationTimeoutMs of this
        call or the view died or was destroyed first. */
    bool evaluateJavascript (const std::string& script, CompletionHandler&& completion = {});

    /** Called with the address each time a document has finished loading; the view's
        own pages (failed loads, notices) do not count. */
    void setPageLoadedCallback (std::function<void (const std::string& address)> callback);

    /** Starts the system's drag of one file from the page's window, as the user's
        held pointer button moves: the page's window has the button, so only its
        process can start the drag. The file is offered as a copy only, never to be
        moved. fileURI is the file's "file:///" address with every byte outside
        unreserved characters and "/" percent-encoded; anything else, or a view that
        is not running, gives false. Whether a drag follows (the button may be up
        already) is not reported. */
    bool startFileDrag (const std::string& fileURI);

    /** The longest file address a drag takes. */
    static constexpr std::size_t maxDragURI = 16384;

    static constexpr int evaluationTimeoutMs = 5000;

    /** What may wait to be sent to the helper, in bytes of frames, for all views. */
    static constexpr std::size_t maxQueuedBytes = 32u * 1024u * 1024u;

private:
    struct Pimpl;
    std::shared_ptr<Pimpl> pimpl;

    WebView (const WebView&) = delete;
    WebView& operator= (const WebView&) = delete;
};
