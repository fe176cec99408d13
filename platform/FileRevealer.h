#pragma once

#include <juce_core/juce_core.h>

/** Shows a file or folder in the desktop's file manager.

    The file manager is asked over the session bus (org.freedesktop.FileManager1's
    ShowItems with the item's file URI), which opens the folder that holds the item
    with the item selected. Where no session bus or no such file manager answers, the
    folder itself (the item's own folder for a file) is handed to the desktop's
    opener instead. Both run detached through BrowserLauncher, so nothing here waits
    for the desktop, and no path passes through a shell.

    Threading: any thread.
*/
class FileRevealer
{
public:
    /** True when the reveal was started; whether a file manager showed it is not known. */
    static bool reveal (const juce::File& item);

    /** The file URI of an absolute path, every byte but unreserved ones and "/"
        percent-encoded. */
    static juce::String fileURI (const juce::File& item);

    /** The bus-call program and the file manager's names on the bus. */
    static constexpr const char* busCallProgram = "gdbus";
    static constexpr const char* fileManagerName = "org.freedesktop.FileManager1";
    static constexpr const char* fileManagerPath = "/org/freedesktop/FileManager1";
};
