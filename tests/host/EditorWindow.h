#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

/** A plug-in's editor in a window of the host's, as a host shows one: made when the
    object is, shown at the top left of the screen, and closed (the window first, then
    the editor, with the plug-in told) by close() or the destructor.

    Threading: the message thread. */
class EditorWindow
{
public:
    explicit EditorWindow (juce::AudioProcessor& plugin);
    ~EditorWindow();

    /** Whether the plug-in gave an editor. */
    bool isOpen() const noexcept { return editor != nullptr; }

    /** The id of the host's window on the X display, through which the plug-in's own
        windows are found; 0 when there is none. */
    unsigned long hostWindow() const;

    void close();

private:
    juce::AudioProcessor& plugin;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    std::unique_ptr<juce::DocumentWindow> window;

    JUCE_DECLARE_NON_COPYABLE (EditorWindow)
};
