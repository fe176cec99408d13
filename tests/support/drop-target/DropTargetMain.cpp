// A drop target for the file-drag tests: a window at a given place on the display that
// takes a text/uri-list drop and records what it was offered and given.
//
// Usage: vorn-drop-target LOG X Y WIDTH HEIGHT
// Appends to LOG, one line each: "ready" once the window is on the display; "motion
// ACTIONS" at the first drag over it (the offered actions as GDK's bit mask); "drop
// DATA" with the dropped list as received (line ends escaped as \r and \n); then it
// exits. It also exits after two minutes, so a failed test leaves nothing behind.
//
// Threading: everything runs on GTK's main loop.

#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace
{
FILE* logFile = nullptr;
bool sawMotion = false;

void logLine (const std::string& line)
{
    std::fprintf (logFile, "%s\n", line.c_str());
    std::fflush (logFile);
}

gboolean onMapped (GtkWidget*, GdkEvent*, gpointer)
{
    logLine ("ready");
    return FALSE;
}

gboolean onMotion (GtkWidget*, GdkDragContext* context, gint, gint, guint time, gpointer)
{
    if (! sawMotion)
    {
        sawMotion = true;
        logLine ("motion " + std::to_string (static_cast<int> (gdk_drag_context_get_actions (context))));
    }

    gdk_drag_status (context, GDK_ACTION_COPY, time);
    return TRUE;
}

void onReceived (GtkWidget*, GdkDragContext* context, gint, gint, GtkSelectionData* data, guint, guint time, gpointer)
{
    std::string text;
    const auto* bytes = gtk_selection_data_get_data (data);

    for (int i = 0; bytes != nullptr && i < gtk_selection_data_get_length (data); ++i)
    {
        const auto c = static_cast<char> (bytes[i]);
        text += c == '\r' ? std::string ("\\r") : c == '\n' ? std::string ("\\n") : std::string (1, c);
    }

    logLine ("drop " + text);
    gtk_drag_finish (context, TRUE, FALSE, time);
    gtk_main_quit();
}

gboolean onTimeout (gpointer)
{
    gtk_main_quit();
    return G_SOURCE_REMOVE;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 6)
        return 2;

    logFile = std::fopen (argv[1], "a");

    if (logFile == nullptr)
        return 2;

    gdk_set_allowed_backends ("x11");

    if (! gtk_init_check (nullptr, nullptr))
        return 3;

    auto* window = gtk_window_new (GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size (GTK_WINDOW (window), std::atoi (argv[4]), std::atoi (argv[5]));
    gtk_window_move (GTK_WINDOW (window), std::atoi (argv[2]), std::atoi (argv[3]));

    auto* targets = gtk_target_list_new (nullptr, 0);
    gtk_target_list_add_uri_targets (targets, 0);
    gtk_drag_dest_set (window, GTK_DEST_DEFAULT_DROP, nullptr, 0, GDK_ACTION_COPY);
    gtk_drag_dest_set_target_list (window, targets);
    gtk_target_list_unref (targets);

    g_signal_connect (window, "map-event", G_CALLBACK (onMapped), nullptr);
    g_signal_connect (window, "drag-motion", G_CALLBACK (onMotion), nullptr);
    g_signal_connect (window, "drag-data-received", G_CALLBACK (onReceived), nullptr);
    g_timeout_add_seconds (120, onTimeout, nullptr);

    gtk_widget_show_all (window);
    gtk_main();
    std::fclose (logFile);
    return 0;
}
