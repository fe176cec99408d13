#pragma once

#include "web/StandaloneShell.h"

// The framework's standalone window and plug-in holder. Their header expects the
// plug-in client and the audio utilities before it; only the program's own sources
// include it (a plug-in has no holder).
#include <juce_audio_plugin_client/juce_audio_plugin_client.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

#include <memory>
#include <optional>

class DragStrip;

/** The program's main window: the framework's standalone window (which owns the
    plug-in holder, the processor and its editor) with the program's caption.

    Before it is first shown it gets the system's own title bar with the dark caption,
    and the framework's "Options" button goes (its menu stays unreachable: the page
    opens the audio settings instead). A drag strip along its top moves it. It is
    the program's shell for the code below it (StandaloneShell) while it exists.

    Position: the framework stores the window's own top-left corner ("windowX",
    "windowY") and asks for it again at the next start, where it is pulled back onto
    the display it overlaps most. A window manager places its frame, not the window,
    at an asked position before it knows the frame's size; so once the frame is known
    the window is put back where it was asked to be (with the frame kept on the
    display), and every start opens it where the last one closed it. The editor's size
    is stored in the preferences ("width", "height") when the window closes (unless it
    is maximised or minimised then), and the editor opens at it again.

    Threading: message thread only. The audio device's thread runs the processor
    through the holder, never through the window.
*/
class MainWindow : public juce::StandaloneFilterWindow,
                   public StandaloneShell
{
public:
    /** The strip along the top: its height and its insets from the window's edges,
        clear of the caption's corners. */
    static constexpr double dragStripHeight = 25.0;
    static constexpr double dragStripLeftInset = 8.0;
    static constexpr double dragStripRightInset = 72.0;

    /** The caption's colour and theme variant once the window is shown. */
    static constexpr juce::uint32 captionColour = 0xff282828;

    /** Makes the holder (and with it the processor and the audio device) and the
        editor, and places the window. `settings`: the program's user settings, not
        owned; nullptr stores nothing. */
    MainWindow (const juce::String& title, juce::PropertySet* settings);
    ~MainWindow() override;

    //==============================================================================
    juce::DocumentWindow* getMainWindow() override { return this; }

    /** Opens a new audio settings dialog over the holder's device manager. */
    void showAudioSettingsDialog() override;

    juce::StandalonePluginHolder& getHolder() noexcept { return *pluginHolder; }

    /** Whether the window has been shown (and its caption set) since it was made. */
    bool hasBeenShown() const noexcept { return shownOnce; }

    //==============================================================================
    void visibilityChanged() override;
    void moved() override;

private:
    /** Where the window goes at start-up: where it was closed, pulled back onto the
        display it overlaps most; or centred on the main display. */
    static juce::Rectangle<int> placement (juce::Rectangle<int> window, juce::PropertySet* settings);

    void setUpCaptionOnFirstShow();
    void placeOnceFrameIsKnown();
    void storeEditorSize();
    juce::Component* findOptionsButton();

    bool shownOnce = false;
    std::optional<juce::Point<int>> wantedPosition;
    std::unique_ptr<DragStrip> dragStrip;
    std::unique_ptr<StandaloneShell::Registration> registration;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainWindow)
};
