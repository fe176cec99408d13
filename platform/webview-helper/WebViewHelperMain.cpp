// The web-view helper: one process serves every web view of the plug-in or program
// that started it.
//
// Each view is a WebKitGTK view in a GtkPlug of its own, made inside the XEmbed socket
// that the parent gives it: the parent never has to find or adopt a window of ours by
// an id, which the X server hands to another client once ours has gone. All views
// share one browser context, so the engine's network process and caches are shared;
// each has its own page process, content manager, scripts, bindings and trusted
// origin, so one instance's page never sees another's events or calls. The helper talks to its parent over two pipes (fd 3 in, fd 4 out) in the
// frames of WebViewProtocol.h, every message naming its view by the parent's id.
// Keeping GTK and WebKit out of the plug-in's process means a host that has its own
// GTK, or none, is unaffected, and a crash of the browser engine cannot take the host
// down. The helper ends when the parent's pipe closes.
//
// Threading: everything runs on GTK's main loop.

#include "platform/WebViewProtocol.h"

#include <gtk/gtk.h>
#include <gtk/gtkx.h>
#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <webkit2/webkit2.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace
{
namespace wp = webview_protocol;

constexpr int inFd = 3;
constexpr int outFd = 4;

// The isolated world in which the page-call channel lives: the page's own scripts
// and scripts of other frames cannot reach the channel there, only our relay can.
constexpr const char* relayWorld = "vorn-relay";
constexpr const char* channelName = "vornNativeCall";
constexpr const char* callEventName = "vorn-native-call";

// The longest address that a page of ours repeats: an address has no business being
// longer, and one that is must not fill the page.
constexpr std::size_t maxShownAddress = 2000;

// One script the parent gave every document, with the name it may be replaced by
// (empty: never replaced).
struct InitScript
{
    std::string name;
    WebKitUserScript* script = nullptr; // our reference
};

struct View
{
    std::uint32_t id = wp::noView;
    WebKitWebView* web = nullptr;                // our reference: it lives outside a plug until embedded
    WebKitUserContentManager* content = nullptr; // owned by the web view
    GtkWidget* plug = nullptr;                   // made when the parent gives its socket
    std::string trustedOrigin;
    std::map<std::string, WebKitUserScript*> bindings;
    std::vector<InitScript> initScripts;         // in the order the documents run them

    // A page of ours is on its way or showing: its loads are not the parent's documents.
    bool noticeRequested = false;
    bool noticeShowing = false;

    // The parent's last navigation, until its document commits.
    std::string requestedAddress;
};

struct Helper
{
    WebKitWebContext* context = nullptr;
    std::map<std::uint32_t, std::unique_ptr<View>> views;
    wp::FrameReader reader;
};

Helper helper;

//==============================================================================
void quit()
{
    if (gtk_main_level() > 0)
        gtk_main_quit();
    else
        std::_Exit (0);
}

void send (wp::Type type, std::uint32_t view, std::vector<std::string> fields)
{
    auto frame = wp::encode ({ type, view, std::move (fields) });

    if (! frame)
        return; // a reply too big for the parent is dropped; its evaluation times out there

    const char* p = frame->data();
    auto left = frame->size();

    while (left > 0)
    {
        const auto n = write (outFd, p, left);

        if (n < 0 && errno == EINTR)
            continue;

        if (n <= 0)
        {
            quit(); // the parent is gone
            return;
        }

        p += n;
        left -= static_cast<std::size_t> (n);
    }
}

std::string jsonQuote (const std::string& text)
{
    std::string out = "\"";

    for (unsigned char c : text)
    {
        switch (c)
        {
            case '"':  out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20)
                {
                    char buf[8];
                    std::snprintf (buf, sizeof (buf), "\\u%04x", c);
                    out += buf;
                }
                else
                {
                    out += static_cast<char> (c);
                }
        }
    }

    // U+2028 and U+2029 end lines in older script grammars; escaping keeps the text a literal.
    for (const char* sep : { "\xe2\x80\xa8", "\xe2\x80\xa9" })
        for (auto pos = out.find (sep); pos != std::string::npos; pos = out.find (sep, pos))
            out.replace (pos, 3, sep[2] == '\xa8' ? "\\u2028" : "\\u2029");

    return out + "\"";
}

std::string htmlEscape (const std::string& text)
{
    std::string out;

    for (char c : text)
    {
        switch (c)
        {
            case '&':  out += "&amp;"; break;
            case '<':  out += "&lt;"; break;
            case '>':  out += "&gt;"; break;
            case '"':  out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default:   out += c;
        }
    }

    return out;
}

// At most `limit` bytes, cut before a UTF-8 continuation byte, marked when cut.
std::string shortened (const std::string& text, std::size_t limit)
{
    if (text.size() <= limit)
        return text;

    auto end = limit;

    while (end > 0 && (static_cast<unsigned char> (text[end]) & 0xc0) == 0x80)
        --end;

    return text.substr (0, end) + "\xe2\x80\xa6";
}

// A short page of our own in place of a page that cannot be shown: what failed, the
// address, and (when trying again can help) a Retry that loads the address again.
std::string noticePage (const std::string& title, const std::string& detail, const std::string& address, bool retry)
{
    const auto shownAddress = htmlEscape (shortened (address, maxShownAddress));

    return "<!doctype html><html><head><meta charset='utf-8'><title>" + htmlEscape (title) + "</title><style>"
           "html, body { height: 100%; margin: 0; }"
           "body { display: flex; align-items: center; justify-content: center; background: #171717;"
           " color: #f3f3f3; font: 15px/1.5 sans-serif; }"
           "main { max-width: 36em; padding: 2em; }"
           "h1 { font-size: 20px; font-weight: 600; margin: 0 0 0.5em; }"
           "#address { color: #a8a8a8; word-break: break-all; }"
           "button { margin-top: 1em; padding: 0.5em 1.5em; border: 0; border-radius: 4px;"
           " background: #8465ff; color: #fff; font: inherit; cursor: pointer; }"
           "button:hover { background: rgb(116, 81, 255); }"
           "</style></head><body><main>"
           "<h1 id='title'>" + htmlEscape (title) + "</h1>"
           "<p id='detail'>" + htmlEscape (detail) + "</p>"
           "<p id='address'>" + shownAddress + "</p>"
           + (retry ? "<button id='retry' data-address='" + htmlEscape (address) + "'"
                      " onclick='location.replace (this.dataset.address)'>Retry</button>"
                    : std::string())
           + "</main></body></html>";
}

// Scripts of ours run only in top-frame documents of the trusted origin (when one is set).
std::string guarded (const View& view, const std::string& script)
{
    if (view.trustedOrigin.empty())
        return script;

    return "if (window.location.origin === " + jsonQuote (view.trustedOrigin) + ") {\n" + script + "\n}";
}

WebKitUserScript* addUserScript (View& view, const std::string& source, const char* world)
{
    auto* script = world == nullptr
        ? webkit_user_script_new (source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                  WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr)
        : webkit_user_script_new_for_world (source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world,
                                            nullptr, nullptr);
    webkit_user_content_manager_add_script (view.content, script);
    return script;
}

void evaluateInPage (View& view, const std::string& script)
{
    webkit_web_view_evaluate_javascript (view.web, script.c_str(), -1, nullptr, nullptr,
                                         nullptr, nullptr, nullptr);
}

// The content manager only appends, so a script replaced in its place takes the ones
// after it along: they are removed and added again behind it, in their order.
void setInitScript (View& view, const std::string& name, const std::string& source)
{
    auto& scripts = view.initScripts;
    auto at = std::find_if (scripts.begin(), scripts.end(), [&] (const InitScript& s) { return ! name.empty() && s.name == name; });

    if (at == scripts.end())
    {
        scripts.push_back ({ name, addUserScript (view, guarded (view, source), nullptr) });
        return;
    }

    for (auto it = at; it != scripts.end(); ++it)
        webkit_user_content_manager_remove_script (view.content, it->script);

    webkit_user_script_unref (at->script);
    at->script = webkit_user_script_new (guarded (view, source).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);

    for (auto it = at; it != scripts.end(); ++it)
        webkit_user_content_manager_add_script (view.content, it->script);
}

//==============================================================================
// The page side of a bound function: a promise per call, settled by callResult.
std::string bindingScript (const std::string& name)
{
    return "(function () {\n"
           "  var b = window.__vornBindings || (window.__vornBindings = { next: 1, pending: {},\n"
           "    settle: function (id, result) { var p = this.pending[id]; if (p) { delete this.pending[id]; p(result); } } });\n"
           "  var name = " + jsonQuote (name) + ";\n"
           "  window[name] = function () {\n"
           "    var args = Array.prototype.slice.call (arguments);\n"
           "    return new Promise (function (resolve) {\n"
           "      var id = b.next++;\n"
           "      b.pending[id] = resolve;\n"
           "      window.dispatchEvent (new CustomEvent (" + jsonQuote (callEventName) + ",\n"
           "        { detail: JSON.stringify ({ id: id, name: name, args: args }) }));\n"
           "    });\n"
           "  };\n"
           "})();";
}

std::string relayScript()
{
    return std::string ("window.addEventListener (") + jsonQuote (callEventName)
         + ", function (e) { if (typeof e.detail === 'string') window.webkit.messageHandlers."
         + channelName + ".postMessage (e.detail); });";
}

// The relay posts {id, name, args} as JSON text; split it with JavaScriptCore's parser.
void onChannelMessage (WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data)
{
    auto& view = *static_cast<View*> (data);

    if (! view.trustedOrigin.empty())
    {
        // Second line of defence: the top document must still be of the trusted origin.
        const char* uri = webkit_web_view_get_uri (view.web);
        const std::string current = uri != nullptr ? uri : "";

        if (current.rfind (view.trustedOrigin, 0) != 0
            || (current.size() > view.trustedOrigin.size()
                && current[view.trustedOrigin.size()] != '/'))
            return;
    }

    auto* value = webkit_javascript_result_get_js_value (result);

    if (! jsc_value_is_string (value))
        return;

    auto* text = jsc_value_to_string (value);
    auto* context = jsc_value_get_context (value);
    auto* parsed = jsc_value_new_from_json (context, text);
    g_free (text);

    if (parsed == nullptr || ! jsc_value_is_object (parsed))
    {
        g_clear_object (&parsed);
        return;
    }

    auto* id = jsc_value_object_get_property (parsed, "id");
    auto* name = jsc_value_object_get_property (parsed, "name");
    auto* args = jsc_value_object_get_property (parsed, "args");

    if (jsc_value_is_number (id) && jsc_value_is_string (name) && jsc_value_is_array (args))
    {
        auto* idText = jsc_value_to_string (id);
        auto* nameText = jsc_value_to_string (name);
        auto* argsJSON = jsc_value_to_json (args, 0);

        if (argsJSON != nullptr && view.bindings.count (nameText) > 0)
            send (wp::Type::call, view.id, { idText, nameText, argsJSON });

        g_free (idText);
        g_free (nameText);
        g_free (argsJSON);
    }

    g_object_unref (id);
    g_object_unref (name);
    g_object_unref (args);
    g_object_unref (parsed);
}

//==============================================================================
// An evaluation's id travels with it, with the view's, so that its answer finds both
// even when the view has gone meanwhile (the parent then drops it).
struct EvaluationTag
{
    std::uint32_t view;
    std::string id;
};

void onEvaluated (GObject* source, GAsyncResult* result, gpointer data)
{
    std::unique_ptr<EvaluationTag> tag (static_cast<EvaluationTag*> (data));

    GError* error = nullptr;
    auto* value = webkit_web_view_evaluate_javascript_finish (WEBKIT_WEB_VIEW (source), result, &error);

    if (value == nullptr)
    {
        send (wp::Type::evaluated, tag->view,
              { tag->id, "0", error != nullptr ? error->message : "Script evaluation failed" });
        g_clear_error (&error);
        return;
    }

    // Values without a JSON form (undefined, functions) come back as null.
    auto* json = jsc_value_to_json (value, 0);
    send (wp::Type::evaluated, tag->view, { tag->id, "1", json != nullptr ? json : "null" });
    g_free (json);
    g_object_unref (value);
}

void showNotice (View& view, const std::string& html, const std::string& address)
{
    view.noticeRequested = true;

    if (address.empty())
        webkit_web_view_load_html (view.web, html.c_str(), nullptr);
    else
        webkit_web_view_load_alternate_html (view.web, html.c_str(), address.c_str(), nullptr);
}

constexpr const char* failedTitle = "This page could not be loaded";

// A failed load still finishes, and then our page loads in its place: neither is a
// document of the parent's.
void onLoadChanged (WebKitWebView* web, WebKitLoadEvent event, gpointer data)
{
    auto& view = *static_cast<View*> (data);

    if (event == WEBKIT_LOAD_STARTED)
    {
        view.noticeShowing = view.noticeRequested;
        view.noticeRequested = false;
    }
    else if (event == WEBKIT_LOAD_COMMITTED && ! view.noticeShowing && ! view.requestedAddress.empty())
    {
        // Some addresses (ports that browsers reserve for other services) the engine
        // replaces with an empty page, without a word.
        const char* uri = webkit_web_view_get_uri (web);
        const auto requested = std::move (view.requestedAddress);
        view.requestedAddress.clear();

        if (uri != nullptr && std::string (uri) == "about:blank" && requested != "about:blank")
            showNotice (view, noticePage (failedTitle, "The web engine refused to load this address.", requested, false),
                        requested);
    }
    else if (event == WEBKIT_LOAD_FINISHED && ! view.noticeShowing && ! view.noticeRequested)
    {
        const char* uri = webkit_web_view_get_uri (web);
        send (wp::Type::loaded, view.id, { uri != nullptr ? uri : "" });
    }
}

// The engine's own answer to a failed load is its raw error text or nothing at all.
gboolean onLoadFailed (WebKitWebView*, WebKitLoadEvent, gchar* failingUri, GError* error, gpointer data)
{
    // Not failures: a load replaced by another, a download, media handled elsewhere.
    if (g_error_matches (error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED)
        || g_error_matches (error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE)
        || g_error_matches (error, WEBKIT_PLUGIN_ERROR, WEBKIT_PLUGIN_ERROR_WILL_HANDLE_LOAD))
        return FALSE;

    auto& view = *static_cast<View*> (data);
    const std::string address = failingUri != nullptr ? failingUri : "";
    view.requestedAddress.clear();
    showNotice (view, noticePage (failedTitle, error->message, address, true), address);
    return TRUE;
}

void onWebProcessTerminated (WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data)
{
    send (wp::Type::terminated, static_cast<View*> (data)->id, { std::to_string (static_cast<int> (reason)) });
}

void forget (std::uint32_t id);

// A view without its window ends; the helper and its other views do not.
void lose (View& view)
{
    view.plug = nullptr;
    const auto id = view.id;
    send (wp::Type::terminated, id, { "window" });
    forget (id);
}

// The plug goes when its embedder's window is destroyed first, or when the embedder
// lets go of it (GTK ends a plug that is moved to the root window).
void onPlugDestroyed (GtkWidget*, gpointer data)
{
    lose (*static_cast<View*> (data));
}

//==============================================================================
void initialise (const std::vector<std::string>& f)
{
    if (helper.context != nullptr || f.size() < 2)
        return;

    auto* data = webkit_website_data_manager_new ("base-data-directory", f[0].c_str(),
                                                  "base-cache-directory", f[1].c_str(), nullptr);
    helper.context = webkit_web_context_new_with_website_data_manager (data);
    g_object_unref (data);

}

void create (std::uint32_t id, const std::vector<std::string>& f)
{
    if (helper.context == nullptr || id == wp::noView || f.size() < 3 || helper.views.count (id) > 0)
        return;

    auto owned = std::make_unique<View>();
    auto& view = *owned;
    view.id = id;
    view.trustedOrigin = f[2];

    auto* content = webkit_user_content_manager_new();
    view.web = WEBKIT_WEB_VIEW (g_object_new (WEBKIT_TYPE_WEB_VIEW,
                                              "web-context", helper.context,
                                              "user-content-manager", content,
                                              nullptr));
    g_object_ref_sink (view.web); // ours until the view goes, in a plug or not
    view.content = content;
    g_object_unref (content); // the web view holds it now

    auto* settings = webkit_web_view_get_settings (view.web);

    if (! f[0].empty())
        webkit_settings_set_user_agent (settings, f[0].c_str());

    webkit_settings_set_enable_developer_extras (settings, f[1] == "1");

    g_signal_connect (view.content, (std::string ("script-message-received::") + channelName).c_str(),
                      G_CALLBACK (onChannelMessage), &view);
    webkit_user_content_manager_register_script_message_handler_in_world (view.content, channelName, relayWorld);
    webkit_user_script_unref (addUserScript (view, guarded (view, relayScript()), relayWorld));

    g_signal_connect (view.web, "load-changed", G_CALLBACK (onLoadChanged), &view);
    g_signal_connect (view.web, "load-failed", G_CALLBACK (onLoadFailed), &view);
    g_signal_connect (view.web, "web-process-terminated", G_CALLBACK (onWebProcessTerminated), &view);

    helper.views[id] = std::move (owned);
}

// The parent's socket may have gone before we got to it (its owner let go of the
// view): a plug that finds no socket is not made, and the view ends.
void embed (View& view, const std::string& socketText)
{
    char* end = nullptr;
    const auto socket = std::strtoul (socketText.c_str(), &end, 10);

    if (view.plug != nullptr || socket == 0 || socket > 0xffffffffUL || end == socketText.c_str() || *end != 0)
        return; // one socket per view; an id that is none is ignored

    auto* plug = gtk_plug_new (static_cast<Window> (socket));

    if (! gtk_plug_get_embedded (GTK_PLUG (plug)))
    {
        gtk_widget_destroy (plug);
        return lose (view);
    }

    view.plug = plug;
    g_signal_connect (plug, "destroy", G_CALLBACK (onPlugDestroyed), &view);
    gtk_container_add (GTK_CONTAINER (plug), GTK_WIDGET (view.web));
    gtk_widget_show_all (plug);
    send (wp::Type::ready, view.id, { std::to_string (static_cast<unsigned long> (gtk_plug_get_id (GTK_PLUG (plug)))) });
}

// Drops a view whose plug is gone already, or that never had one.
void forget (std::uint32_t id)
{
    auto it = helper.views.find (id);

    if (it == helper.views.end())
        return;

    auto& view = *it->second;
    g_signal_handlers_disconnect_by_data (view.content, &view);
    g_signal_handlers_disconnect_by_data (view.web, &view);

    for (auto& [name, script] : view.bindings)
        webkit_user_script_unref (script);

    for (auto& init : view.initScripts)
        webkit_user_script_unref (init.script);

    if (view.plug == nullptr)
        gtk_widget_destroy (GTK_WIDGET (view.web)); // in a plug, it went with the plug

    g_object_unref (view.web);
    helper.views.erase (it);
}

void destroy (std::uint32_t id)
{
    auto it = helper.views.find (id);

    if (it == helper.views.end())
        return;

    auto* plug = it->second->plug;

    if (plug != nullptr)
    {
        g_signal_handlers_disconnect_by_data (plug, it->second.get());
        gtk_widget_destroy (plug); // and the web view inside it
    }

    forget (id);
}

//==============================================================================
// File drags out of the page. The pointer button that starts one is held in the
// page's window, which is ours, so only this process can start the system's drag. The
// plug is the drag's source, not the web view: the engine treats a drag of its own
// view as one of the page's. The address rides on the plug until the next drag.
constexpr const char* dragURIKey = "vorn-drag-uri";
constexpr const char* dragHandlerKey = "vorn-drag-handler";

void onDragDataGet (GtkWidget* widget, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer)
{
    if (auto* uri = static_cast<gchar*> (g_object_get_data (G_OBJECT (widget), dragURIKey)))
    {
        gchar* uris[] = { uri, nullptr };
        gtk_selection_data_set_uris (data, uris);
    }
}

void startFileDrag (View& view, const std::string& uri)
{
    // The parent sends percent-encoded file addresses; check again, as for any message.
    if (view.plug == nullptr || uri.rfind ("file:///", 0) != 0)
        return;

    for (const auto c : uri)
        if (static_cast<unsigned char> (c) <= 0x20 || static_cast<unsigned char> (c) >= 0x7f)
            return;

    // With the button up already (a slow render came first) a drag would follow the
    // pointer until the next click and drop the file wherever that lands.
    auto* window = gtk_widget_get_window (view.plug);
    auto* pointer = gdk_seat_get_pointer (gdk_display_get_default_seat (gtk_widget_get_display (view.plug)));
    auto buttons = static_cast<GdkModifierType> (0);

    if (window == nullptr || pointer == nullptr)
        return;

    gdk_window_get_device_position (window, pointer, nullptr, nullptr, &buttons);

    if ((buttons & GDK_BUTTON1_MASK) == 0)
        return;

    auto* plug = G_OBJECT (view.plug);
    g_object_set_data_full (plug, dragURIKey, g_strdup (uri.c_str()), g_free);

    if (g_object_get_data (plug, dragHandlerKey) == nullptr)
    {
        g_signal_connect (view.plug, "drag-data-get", G_CALLBACK (onDragDataGet), nullptr);
        g_object_set_data (plug, dragHandlerKey, GINT_TO_POINTER (1));
    }

    // Copy only: a move into a file manager would take the file out of the library.
    auto* targets = gtk_target_list_new (nullptr, 0);
    gtk_target_list_add_uri_targets (targets, 0);
    gtk_drag_begin_with_coordinates (view.plug, targets, GDK_ACTION_COPY, 1, nullptr, -1, -1);
    gtk_target_list_unref (targets);
}

void handle (const wp::Message& m)
{
    if (m.type == wp::Type::init)
        return initialise (m.fields);

    if (m.type == wp::Type::create)
        return create (m.view, m.fields);

    if (m.type == wp::Type::destroy)
        return destroy (m.view);

    auto it = helper.views.find (m.view);

    if (it == helper.views.end() || m.fields.empty())
        return; // a view that has gone, or was never made

    auto& view = *it->second;
    const auto& f = m.fields;

    switch (m.type)
    {
        case wp::Type::embed:
            embed (view, f[0]);
            break;

        case wp::Type::addInitScript:
            view.initScripts.push_back ({ {}, addUserScript (view, guarded (view, f[0]), nullptr) });
            break;

        case wp::Type::setInitScript:
            if (f.size() >= 2)
                setInitScript (view, f[0], f[1]);
            break;

        case wp::Type::bind:
        {
            if (view.bindings.count (f[0]) > 0)
                break;

            const auto script = guarded (view, bindingScript (f[0]));
            view.bindings[f[0]] = addUserScript (view, script, nullptr);
            evaluateInPage (view, script); // the current document gets it too, not only later ones
            break;
        }

        case wp::Type::unbind:
        {
            auto b = view.bindings.find (f[0]);

            if (b == view.bindings.end())
                break;

            webkit_user_content_manager_remove_script (view.content, b->second);
            webkit_user_script_unref (b->second);
            view.bindings.erase (b);
            evaluateInPage (view, "delete window[" + jsonQuote (f[0]) + "];");
            break;
        }

        case wp::Type::navigate:
            view.noticeRequested = false; // the parent's load replaces a page of ours on its way
            view.requestedAddress = f[0];
            webkit_web_view_load_uri (view.web, f[0].c_str());
            break;

        case wp::Type::showNotice:
            if (f.size() >= 3)
                showNotice (view, noticePage (f[0], f[1], f[2], false), {});
            break;

        case wp::Type::evaluate:
            if (f.size() >= 2)
                webkit_web_view_evaluate_javascript (view.web, f[1].c_str(), static_cast<gssize> (f[1].size()),
                                                     nullptr, nullptr, nullptr, onEvaluated,
                                                     new EvaluationTag { view.id, f[0] });
            break;

        case wp::Type::startDrag:
            startFileDrag (view, f[0]);
            break;

        case wp::Type::callResult:
            if (f.size() >= 2)
                evaluateInPage (view, "window.__vornBindings && window.__vornBindings.settle (" + jsonQuote (f[0])
                                          + ", " + f[1] + ");");
            break;

        default:
            break;
    }
}

gboolean onInput (gint fd, GIOCondition, gpointer)
{
    char buffer[65536];
    const auto n = read (fd, buffer, sizeof (buffer));

    if (n < 0 && (errno == EINTR || errno == EAGAIN))
        return G_SOURCE_CONTINUE;

    if (n <= 0)
    {
        quit(); // the parent closed its end or died
        return G_SOURCE_REMOVE;
    }

    helper.reader.append (buffer, static_cast<std::size_t> (n));

    for (std::string payload;;)
    {
        const auto r = helper.reader.next (payload);

        if (r == wp::FrameReader::Result::needMore)
            break;

        auto message = r == wp::FrameReader::Result::frame ? wp::decode (payload.data(), payload.size())
                                                           : std::nullopt;
        if (! message)
        {
            quit(); // a parent that breaks the framing cannot be trusted further
            return G_SOURCE_REMOVE;
        }

        handle (*message);
    }

    return G_SOURCE_CONTINUE;
}

bool pipesAreOpen()
{
    return fcntl (inFd, F_GETFD) != -1 && fcntl (outFd, F_GETFD) != -1;
}
} // namespace

int main (int argc, char** argv)
{
    if (! pipesAreOpen())
    {
        std::fprintf (stderr, "This program is started by Vorn and is not meant to be run by hand.\n");
        return 2;
    }

    // Descriptors the host left open (its sockets, devices) are none of our business.
    close_range (outFd + 1, ~0u, 0);

    // WebKit's own child processes must not inherit the pipes, or the parent would
    // not see the pipe close when this process dies.
    fcntl (inFd, F_SETFD, FD_CLOEXEC);
    fcntl (outFd, F_SETFD, FD_CLOEXEC);
    signal (SIGPIPE, SIG_IGN);

    // Composited rendering costs every page process its own GL driver state and layer
    // buffers (about 100 MB a page here, against under 40 without); a catalogue page
    // needs none of it. The engine's page processes inherit these from us. Someone who
    // has set them (to "0", say) keeps their choice.
    setenv ("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);
    setenv ("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", 0);

    gdk_set_allowed_backends ("x11"); // GtkPlug exists only on X11
    g_set_prgname ("vorn-webview");

    if (! gtk_init_check (&argc, &argv))
        return 3;

    // An X error about one view's window (its embedder destroyed it first, say) would
    // end GDK's process, and with it every view of every instance. An outermost trap
    // that is never lifted takes the errors that no inner trap of GDK's wants.
    gdk_x11_display_error_trap_push (gdk_display_get_default());

    g_unix_fd_add (inFd, static_cast<GIOCondition> (G_IO_IN | G_IO_HUP | G_IO_ERR), onInput, nullptr);
    gtk_main();
    return 0;
}
