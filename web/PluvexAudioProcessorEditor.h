#pragma once

#include "framework/ParameterManager.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <functional>
#include <limits>
#include <memory>
#include <optional>

class PageEventTarget;
class PluvexAudioProcessor;
class WebGUIComponent;

/** The product's editor: the shared web-view component over its whole area.

    It restores and limits its size, turns its height into the page's scale factor,
    applies the page's zoom, tells the page when playback starts or stops, when the
    tempo changes and where the play position is, stops a sample that has played to
    its end and, in the standalone program, themes the main window's caption.

    The page and its web view belong to the processor, not to the editor, so closing
    and reopening the editor keeps the loaded page.

    Threading: message thread only, except parameterChanged, which the parameter
    manager calls on whatever thread changed the value (the audio thread included).
    Off the message thread it only raises an atomic flag; a poll on the message thread
    then reads the parameter's current value, so the audio thread never allocates,
    locks or posts a message, and a late flag never brings back an old value. The poll
    runs every 10 ms and the position timer every 40 ms only while a sample plays (or
    the page was last told it does); otherwise the position timer stops and the poll
    slows to 200 ms, so an open editor with nothing playing costs next to nothing.
*/
class PluvexAudioProcessorEditor : public juce::AudioProcessorEditor,
                                   public juce::ValueTree::Listener,
                                   public juce::Timer,
                                   public pluvex::ParameterManager::Listener
{
public:
    /** What the editor needs of the desktop's main display. */
    struct MainDisplay
    {
        juce::Rectangle<int> totalArea;
        juce::Rectangle<int> userArea;
        double dpi = 96.0;
    };

    /** Asked whenever the editor needs the main display; nothing when there is none. */
    using DisplaySource = std::function<std::optional<MainDisplay>()>;

    /** The editor's time: the milliseconds that space the position reports, and the
        delayed call that sends the stop of a very short sample. Message thread. */
    struct Clock
    {
        std::function<juce::int64()> now;
        std::function<void (int delayMs, std::function<void()> call)> callAfter;

        /** A steady millisecond count and JUCE's timers. */
        static Clock real();
    };

    /** The main display as the desktop reports it. Message thread. */
    static std::optional<MainDisplay> desktopMainDisplay();

    explicit PluvexAudioProcessorEditor (PluvexAudioProcessor& processor);
    PluvexAudioProcessorEditor (PluvexAudioProcessor& processor, DisplaySource displaySource);
    ~PluvexAudioProcessorEditor() override;

    //==============================================================================
    /** Resizes the editor for a page zoom (1 = the page's design size), within
        limitSize, and stores the size in the preferences. The same zoom again, or one
        that is not a finite number above 0, changes nothing. Message thread. */
    void applyZoom (float zoom);

    /** The size nearest to `wanted` that keeps within the editor's resize limits and
        keeps the window around the editor (its frame counted) within the main display's
        user area. On a display smaller than the minimum size the minimum wins, as when
        the size is restored. Every request that resizes the editor goes through here.
        Message thread. */
    juce::Point<int> limitSize (juce::Point<int> wanted);

    /** Takes the theme from the theme toggle, tells the page ("Web::onThemeChanged")
        and, in the standalone program, colours the main window's caption. Message thread. */
    void applyTheme();

    /** Sets the dark-theme state and the toggle (without notification), then applyTheme.
        What "Plugin::setTheme" does. Message thread. */
    void setDarkMode (bool dark);

    /** The initial size from the preferences and the display, and the size limits.
        Message thread. */
    void restoreSize();

    /** Reports the tempo to the page when it changed by 0.01 or more since the last
        report (or was never reported). Message thread. */
    void sendBPMChanged (double bpm);

    /** The editor's part of what a freshly loaded page is told: the tempo, whatever was
        reported before, and in the standalone program the theme. Returns the types of
        the events sent. Called by the web-view component after each load. Message thread. */
    juce::StringArray sendPageStartEvents();

    /** Listener of "is_playing", "is_connected_to_bridge" and "bpm". Any thread. */
    void parameterChanged (const juce::String& id, float value) override;

    /** Every 40 ms while a sample plays: the position report and the stop at the end of
        a sample. Message thread. */
    void timerCallback() override;

    /** Runs the position timer and the fast poll while a sample plays, rests them
        otherwise. Message thread. */
    void updateTimers();

    //==============================================================================
    void mouseDown (const juce::MouseEvent&) override {}
    void paint (juce::Graphics& g) override;
    void resized() override;

    /** The host's display scale is ignored: the editor scales from its own size. */
    void setScaleFactor (float) override {}

    //==============================================================================
    float getCurrentZoom() const noexcept { return currentZoom; }
    bool isDarkTheme() const noexcept { return darkTheme; }
    juce::ToggleButton& getThemeToggle() noexcept { return themeToggle; }
    float getMinimumScale() const noexcept { return minimumScale; }
    float getMaximumScale() const noexcept { return maximumScale; }
    float getDisplayScale() const noexcept { return displayScale; }
    const std::shared_ptr<WebGUIComponent>& getWebGUIComponent() const noexcept { return webGUIComponent; }

    /** Sends the editor's events to this page instead of the web-view component
        (nullptr: the component again). For tests. Message thread. */
    void setEventTargetForTesting (PageEventTarget* target) noexcept { eventTarget = target; }

    /** Takes the editor's time from `clock` instead of the real one. For tests. Message thread. */
    void setClockForTesting (Clock newClock) { clock = std::move (newClock); }

private:
    //==============================================================================
    class ChangePoll;
    friend class ChangePoll;

    void sendEvent (const juce::String& eventType, const juce::var& data);
    void handleParameterChange (const juce::String& id, float value);
    void takeChangesFromOtherThreads();
    bool positionCanChange();
    void playingChanged (float value);
    void reportPosition();
    void stopAtEndOfSample();
    juce::DocumentWindow* findStandaloneWindow();
    void colourStandaloneWindow();
    void useNativeTitleBar();
    bool positionGoesToBridge() const;
    juce::Point<int> windowFrameSize();
    int storedDimension (const char* key, int fallback);

    //==============================================================================
    float minimumScale = 0.65f;
    float maximumScale = 1.875f;
    const int baseWidth = 1120;
    const int baseHeight = 720;
    const int referenceDisplayArea = 3317760;
    float displayScale = 1.0f;
    float displayFactor = 1.0f;
    float displayDpi = 96.0f;
    float currentZoom = 1.0f; // a factor, as applyZoom takes it
    const float referenceDpi = 96.0f;
    float lastPlayingValue = -1.0f;

    PluvexAudioProcessor& processor;
    std::shared_ptr<WebGUIComponent> webGUIComponent;

    // Holds the dark-theme state; never shown.
    juce::ToggleButton themeToggle;
    bool darkTheme = true;

    double lastReportedPosition = 0.0;
    double lastReportedTempo = std::numeric_limits<double>::quiet_NaN();
    std::optional<juce::int64> lastPositionReportMs;

    DisplaySource displaySource;
    Clock clock = Clock::real();
    PageEventTarget* eventTarget = nullptr;

    // Set by other threads' parameter calls; the poll then reads the current values.
    std::atomic<bool> playingChangedElsewhere { false };
    std::atomic<bool> tempoChangedElsewhere { false };
    std::unique_ptr<ChangePoll> changePoll;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PluvexAudioProcessorEditor)
};
