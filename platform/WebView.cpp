/*
 * Keeps the message-thread side of each browser view, whose page runs in a shared helper process.
 * Requests become messages tagged with the view's number, and the helper's answers come back
 * through handleHelperMessage, which passes them to a bound function, a waiting completion or one
 * of the two notification callbacks. Evaluations are matched to their answers by a growing id and
 * share one timer for their deadlines. A view dies once and stays dead: its window id becomes 0,
 * its waiting evaluations fail, and nothing more is sent to the helper for it.
 */
#include "platform/WebView.h"

#include "platform/WebViewHelperProcess.h"
#include "platform/WebViewProtocol.h"

#include <juce_events/juce_events.h>

#include <cctype>
#include <map>
#include <vector>

namespace
{
namespace wp = webview_protocol;

// Accepts "on1" and "$x", but not "1on", "a.b" or an empty name. The casts matter because the
// character functions are undefined for negative char values.
bool isScriptIdentifier (const std::string& name)
{
    if (name.empty() || std::isdigit (static_cast<unsigned char> (name[0])))
        return false;

    for (char ch : name)
        if (const auto c = static_cast<unsigned char> (ch); ! (std::isalnum (c) || c == '_' || c == '$'))
            return false;

    return true;
}
} // namespace

//==============================================================================
/*  One view of the shared helper: what the message thread asked of it, and what the
    helper says about it. */
struct WebView::Pimpl : public WebViewHelperProcess::Client,
                        public std::enable_shared_from_this<Pimpl>,
                        private juce::Timer
{
    struct Pending
    {
        CompletionHandler completion;
        // A value of the millisecond counter, which wraps: compare it by signed difference, not
        // with a plain less-than.
        juce::uint32 deadline;
    };

    ~Pimpl() override
    {
        stopTimer();

        if (process != nullptr)
        {
            if (! dead)
                process->send ({ wp::Type::destroy, view, {} });

            process->removeClient (view);
        }

        // The completions run from the message queue, after this destructor, so none of them is
        // called while the view is half gone.
        failAllPending ("The web view was closed", true);
    }

    //==============================================================================
    bool start (const Options& options)
    {
        process = WebViewHelperProcess::get();

        if (process == nullptr)
            return false;

        // weak_from_this works only once a shared_ptr owns this object, which is why start is
        // separate from construction. The helper's map holds a weak pointer, so it does not keep a
        // closed view alive.
        view = process->addClient (weak_from_this());

        // Everything sent from here on reaches the helper after this view exists there.
        if (! process->send ({ wp::Type::create, view, { options.customUserAgent,
                                                         options.enableDebugMode ? "1" : "0",
                                                         options.trustedOrigin } }))
        {
            // With the process let go, the destructor has nothing to tell the helper and send
            // returns false.
            process->removeClient (view);
            process.reset();
            return false;
        }

        return true;
    }

    bool send (wp::Type type, std::vector<std::string> fields)
    {
        // True means the message was queued, not that the helper has acted on it.
        return process != nullptr && process->send ({ type, view, std::move (fields) });
    }

    //==============================================================================
    void handleHelperMessage (const wp::Message& m) override
    {
        const auto& f = m.fields;

        // Messages already on their way when the view died are dropped here.
        if (dead)
            return;

        // Each branch that reads fields checks their number first, so a message of another shape
        // is ignored.
        if (m.type == wp::Type::ready && f.size() == 1)
        {
            windowReady (std::strtoul (f[0].c_str(), nullptr, 10));
        }
        else if (m.type == wp::Type::call && f.size() == 3)
        {
            answerCall (f[0], f[1], f[2]);
        }
        else if (m.type == wp::Type::evaluated && f.size() == 3)
        {
            // The fields are the id, "1" for success, and the result or the error text. So 7, "1",
            // "42" completes evaluation 7 with no error and 42, while 7, "0" and an empty text
            // gives "Script error" and "null".
            const bool ok = f[1] == "1";
            complete (std::strtoull (f[0].c_str(), nullptr, 10),
                      ok ? std::string() : (f[2].empty() ? "Script error" : f[2]),
                      ok ? f[2] : "null");
        }
        else if (m.type == wp::Type::loaded && ! f.empty() && pageLoaded)
        {
            auto callback = pageLoaded; // the callback may replace itself
            callback (f[0]);
        }
        else if (m.type == wp::Type::terminated)
        {
            die();
        }
    }

    void helperEnded() override
    {
        die();
    }

    void windowReady (unsigned long id)
    {
        // Only the first window counts, and only when a socket was given. Text that is no number
        // parses as 0 and is ignored too.
        if (window != 0 || id == 0 || socket == 0)
            return;

        window = id; // its errors are tolerated already (WebViewHelperProcess)

        if (auto callback = windowCallback)
            callback (window);
    }

    void answerCall (const std::string& id, const std::string& name, const std::string& args)
    {
        auto it = bindings.find (name);

        if (it == bindings.end())
            return;

        auto callback = it->second; // the callback may unbind itself
        std::string result;

        try
        {
            result = callback (args);
        }
        catch (...)
        {
            jassertfalse; // callbacks report their own errors; nothing may escape into the view
        }

        // The result stays empty when the callback threw, so the page then gets null as well.
        if (! dead)
            send (wp::Type::callResult, { id, result.empty() ? "null" : result });
    }

    void complete (juce::uint64 id, const std::string& error, const std::string& result)
    {
        auto it = pending.find (id);

        if (it == pending.end())
            return; // timed out already

        // The entry goes and the timer is set for the next one before the completion runs. The
        // completion may therefore start another evaluation, and nothing it triggers can complete
        // this one a second time.
        auto completion = std::move (it->second.completion);
        pending.erase (it);
        armDeadlineTimer();

        if (completion)
            completion (error, result);
    }

    void die()
    {
        // The page's end and the helper's end can both be reported; the first one does the work.
        if (dead)
            return;

        // The state changes before any callback runs, so a completion that asks finds the view
        // stopped and cannot add a new evaluation. The old window is remembered because the
        // callback gets 0 only if a window had existed.
        const auto hadWindow = window != 0;
        window = 0;
        dead = true;
        failAllPending ("The web view has stopped", false);

        if (auto callback = windowCallback; callback && hadWindow)
            callback (0); // whoever shows the window lets go of it now, not when it is replaced
    }

    void failAllPending (const std::string& error, bool later)
    {
        // Completions run from a local map, so one that reaches back into this view cannot disturb
        // the loop.
        auto waiting = std::move (pending);
        pending.clear();
        stopTimer();

        for (auto& [id, p] : waiting)
        {
            if (! p.completion)
                continue;

            // The posted call captures only the handler and the error text, so it does not need
            // the view to exist any more.
            if (later)
                juce::MessageManager::callAsync ([c = std::move (p.completion), error] { c (error, "null"); });
            else
                p.completion (error, "null");
        }
    }

    /** The timer runs only while an evaluation waits, and fires at the earliest
        deadline: ids grow with time and every evaluation gets the same time-out, so
        the first entry's deadline is the earliest. An idle view wakes nothing. */
    void armDeadlineTimer()
    {
        if (pending.empty())
        {
            stopTimer();
            return;
        }

        const auto deadline = pending.begin()->second.deadline;

        if (isTimerRunning() && deadline == armedDeadline)
            return;

        armedDeadline = deadline;
        // Unsigned subtraction survives the counter's wrap: a deadline of 1000 seen at 4294966296
        // leaves 2000 ms. A deadline already past gives a negative number, which becomes a 1 ms
        // timer.
        const auto left = static_cast<juce::int32> (deadline - juce::Time::getMillisecondCounter());
        startTimer (juce::jmax (1, static_cast<int> (left)));
    }

    void timerCallback() override
    {
        const auto now = juce::Time::getMillisecondCounter();
        // Ids are collected first because complete erases entries and runs code that may change
        // the map during the loop.
        std::vector<juce::uint64> expired;

        for (auto& [id, p] : pending)
        {
            if (static_cast<juce::int32> (now - p.deadline) < 0)
                break; // later entries have later deadlines

            expired.push_back (id);
        }

        // The timer repeats by itself. If it fired slightly early, the first deadline is unchanged
        // and armDeadlineTimer would leave the old long interval running; stopping it forces a new
        // one to be worked out.
        stopTimer();

        for (auto id : expired)
            complete (id, "The script did not finish in time", "null");

        armDeadlineTimer();
    }

    //==============================================================================
    std::shared_ptr<WebViewHelperProcess> process;
    std::uint32_t view = wp::noView;

    std::map<std::string, CallbackFn> bindings;
    // Ordered by id, so the first entry is the oldest evaluation.
    std::map<juce::uint64, Pending> pending;
    juce::uint64 nextEvaluation = 1;
    juce::uint32 armedDeadline = 0;
    std::function<void (const std::string&)> pageLoaded;
    std::function<void (unsigned long)> windowCallback;
    unsigned long socket = 0, window = 0;
    bool started = false;
    bool dead = false;
};

//==============================================================================
WebView::WebView() : WebView (Options {}) {}

WebView::WebView (const Options& options)
    : pimpl (std::make_shared<Pimpl>())
{
    JUCE_ASSERT_MESSAGE_THREAD
    pimpl->started = pimpl->start (options);
}

// Normally this ends the Pimpl too, but while a helper message is being delivered the dispatcher
// holds it until the handler returns.
WebView::~WebView()
{
    JUCE_ASSERT_MESSAGE_THREAD
}

bool WebView::hasPlatformImplementation() const
{
    return pimpl->started;
}

std::string WebView::getHelperProgramPath()
{
    return WebViewHelperProcess::getHelperProgram().getFullPathName().toStdString();
}

bool WebView::isRunning() const
{
    return pimpl->started && ! pimpl->dead;
}

bool WebView::embedInto (unsigned long socketWindow)
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (socketWindow == 0 || pimpl->socket != 0 || ! isRunning()
        || ! pimpl->send (wp::Type::embed, { std::to_string (socketWindow) }))
        return false;

    // Remembered only after the message was queued, so a refused call can be tried again.
    pimpl->socket = socketWindow;
    return true;
}

unsigned long WebView::getNativeWindow() const
{
    return pimpl->window;
}

void WebView::setNativeWindowCallback (std::function<void (unsigned long)> callback)
{
    JUCE_ASSERT_MESSAGE_THREAD
    pimpl->windowCallback = std::move (callback);
}

bool WebView::bind (const std::string& functionName, CallbackFn&& callback)
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (! isScriptIdentifier (functionName) || ! isRunning() || ! callback)
    {
        jassert (isScriptIdentifier (functionName));
        return false;
    }

    // The helper needs to hear of a name once; binding it again only swaps the function kept here.
    const bool known = pimpl->bindings.count (functionName) > 0;
    pimpl->bindings[functionName] = std::move (callback);
    return known || pimpl->send (wp::Type::bind, { functionName });
}

bool WebView::unbind (const std::string& functionName)
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (pimpl->bindings.erase (functionName) == 0)
        return false;

    // A dead view still forgets the binding and reports success, without a message.
    if (isRunning())
        pimpl->send (wp::Type::unbind, { functionName });

    return true;
}

bool WebView::addInitScript (const std::string& script)
{
    JUCE_ASSERT_MESSAGE_THREAD
    return isRunning() && pimpl->send (wp::Type::addInitScript, { script });
}

bool WebView::setInitScript (const std::string& name, const std::string& script)
{
    JUCE_ASSERT_MESSAGE_THREAD
    return ! name.empty() && isRunning() && pimpl->send (wp::Type::setInitScript, { name, script });
}

bool WebView::navigate (const std::string& address)
{
    JUCE_ASSERT_MESSAGE_THREAD
    return isRunning() && pimpl->send (wp::Type::navigate, { address });
}

bool WebView::showNotice (const std::string& title, const std::string& detail, const std::string& address)
{
    JUCE_ASSERT_MESSAGE_THREAD
    return isRunning() && pimpl->send (wp::Type::showNotice, { title, detail, address });
}

bool WebView::evaluateJavascript (const std::string& script, CompletionHandler&& completion)
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (! isRunning())
        return false;

    const auto id = pimpl->nextEvaluation++;

    // Nothing is registered when sending fails, so the completion is never called. Registering
    // after sending is early enough, since answers are delivered on this same thread once this
    // call has returned.
    if (! pimpl->send (wp::Type::evaluate, { std::to_string (id), script }))
        return false;

    pimpl->pending[id] = { std::move (completion),
                           juce::Time::getMillisecondCounter() + static_cast<juce::uint32> (evaluationTimeoutMs) };
    pimpl->armDeadlineTimer();
    return true;
}

void WebView::setPageLoadedCallback (std::function<void (const std::string&)> callback)
{
    JUCE_ASSERT_MESSAGE_THREAD
    pimpl->pageLoaded = std::move (callback);
}

bool WebView::startFileDrag (const std::string& fileURI)
{
    JUCE_ASSERT_MESSAGE_THREAD

    // The helper offers the address as the list's one line: nothing may end it early.
    if (fileURI.rfind ("file:///", 0) != 0 || fileURI.size() > maxDragURI)
        return false;

    for (const auto c : fileURI)
        if (c <= 0x20 || c >= 0x7f)
            return false;

    return isRunning() && pimpl->send (wp::Type::startDrag, { fileURI });
}
