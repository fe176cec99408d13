#include "web/PluvexAudioProcessorEditor.h"

#include "platform/WindowCaption.h"
#include "processor/PluvexAudioProcessor.h"
#include "web/PageEvent.h"
#include "web/PageEventTarget.h"
#include "web/PageZoom.h"
#include "web/StandaloneShell.h"
#include "web/WebGUIComponent.h"
#include "framework/SharedTypeface.h"
#include "VornWebAssets.h"

#include <chrono>
#include <cmath>

namespace
{
const juce::String idIsPlaying { "is_playing" };
const juce::String idIsConnectedToBridge { "is_connected_to_bridge" };
const juce::String idBpm { "bpm" };
const juce::Identifier scaleProperty { "scale_fac_id" };

constexpr int positionTimerMs = 40;
constexpr int changePollMs = 10;
constexpr int idleChangePollMs = 200; // while nothing plays: flags from the audio thread still arrive
constexpr int minimumWidth = 980;
constexpr int minimumHeight = 500;
constexpr int standaloneMaximumWidth = 2100;
constexpr int standaloneMaximumHeight = 1350;
constexpr juce::int64 minimumReportIntervalMs = 50;
constexpr double shortSampleSeconds = 0.2;
constexpr int shortSampleStopDelayMs = 100;
constexpr double oneShotSeconds = 1.0;
constexpr double tempoResolution = 0.01;
constexpr double endOfSampleProgress = 0.999999;

// Made by the first editor, kept until the framework shuts down: editors come and go
// with the window, and the default look-and-feel keeps using it in between.
juce::Typeface::Ptr programTypeface()
{
    return pluvex::SharedTypeface::get (VornWebAssets::InterRegular_otf, (size_t) VornWebAssets::InterRegular_otfSize);
}
} // namespace

//==============================================================================
PluvexAudioProcessorEditor::Clock PluvexAudioProcessorEditor::Clock::real()
{
    // Steady: JUCE's 32-bit millisecond counter wraps after 49.7 days, and from then
    // on every report would count as too soon.
    return { []
             {
                 const auto sinceStart = std::chrono::steady_clock::now().time_since_epoch();
                 return (juce::int64) std::chrono::duration_cast<std::chrono::milliseconds> (sinceStart).count();
             },
             [] (int delayMs, std::function<void()> call) { juce::Timer::callAfterDelay (delayMs, std::move (call)); } };
}

//==============================================================================
/*  Picks up what other threads' parameter calls left in the editor's flags. A timer,
    not a posted message: posting from the audio thread would take the message
    queue's lock. */
class PluvexAudioProcessorEditor::ChangePoll : private juce::Timer
{
public:
    explicit ChangePoll (PluvexAudioProcessorEditor& e) : editor (e) { startTimer (idleChangePollMs); }
    ~ChangePoll() override { stopTimer(); }

    void setPeriod (int ms)
    {
        if (getTimerInterval() != ms)
            startTimer (ms);
    }

private:
    void timerCallback() override
    {
        editor.takeChangesFromOtherThreads();
        editor.updateTimers();
    }

    PluvexAudioProcessorEditor& editor;
};

//==============================================================================
std::optional<PluvexAudioProcessorEditor::MainDisplay> PluvexAudioProcessorEditor::desktopMainDisplay()
{
    if (const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
        return MainDisplay { display->totalArea, display->userArea, display->dpi };

    return std::nullopt;
}

PluvexAudioProcessorEditor::PluvexAudioProcessorEditor (PluvexAudioProcessor& p)
    : PluvexAudioProcessorEditor (p, desktopMainDisplay)
{
}

PluvexAudioProcessorEditor::PluvexAudioProcessorEditor (PluvexAudioProcessor& p, DisplaySource source)
    : juce::AudioProcessorEditor (p),
      processor (p),
      displaySource (std::move (source))
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (auto typeface = programTypeface())
        juce::LookAndFeel::getDefaultLookAndFeel().setDefaultSansSerifTypeface (typeface);

    auto& shared = processor.getSharedWebView();
    webGUIComponent = shared.getComponent();

    if (webGUIComponent == nullptr)
    {
        webGUIComponent = std::make_shared<WebGUIComponent> (processor);
        shared.setComponent (webGUIComponent);
    }

    processor.editorOpen = true;
    // The zoom the component gives the page and posts here for the stored resolution:
    // any other value would make that first zoom replace the stored size.
    currentZoom = (float) PageZoom::read (processor.getPreferences());

    changePoll = std::make_unique<ChangePoll> (*this);

    auto& parameters = processor.getParameterManager();

    for (auto* id : { &idIsPlaying, &idIsConnectedToBridge, &idBpm })
        parameters.addListener (*id, this);

    if (const auto display = displaySource())
    {
        displayFactor = std::sqrt ((float) display->totalArea.getWidth() * (float) display->totalArea.getHeight()
                                   / (float) referenceDisplayArea);
        displayDpi = (float) display->dpi;
    }

    addAndMakeVisible (*webGUIComponent);
    sendBPMChanged (parameters.getValue (idBpm));

    if (processor.isStandalone())
        darkTheme = juce::Desktop::getInstance().isDarkModeActive();

    themeToggle.setToggleState (darkTheme, juce::dontSendNotification);

    restoreSize();
    updateTimers();
    setResizable (true, false);

    if (processor.isStandalone())
    {
        useNativeTitleBar();
        applyTheme();
    }
}

PluvexAudioProcessorEditor::~PluvexAudioProcessorEditor()
{
    JUCE_ASSERT_MESSAGE_THREAD

    // Once removed, no other thread is inside parameterChanged any more (the manager
    // holds the listener lock around its calls), so the flags can go with the editor.
    auto& parameters = processor.getParameterManager();

    for (auto* id : { &idIsPlaying, &idIsConnectedToBridge, &idBpm })
        parameters.removeListener (*id, this);

    changePoll.reset();
    processor.editorOpen = false;

    if (webGUIComponent != nullptr)
        removeChildComponent (webGUIComponent.get());

    webGUIComponent.reset();
    stopTimer();
}

//==============================================================================
void PluvexAudioProcessorEditor::paint (juce::Graphics& g)
{
    if (processor.isStandalone())
        g.fillAll (juce::Colour (0xff000000));
}

void PluvexAudioProcessorEditor::resized()
{
    const auto scale = juce::jmax (minimumScale, juce::jmin (maximumScale, (float) getHeight() / (float) baseHeight));
    processor.getParameterManager().getState().setProperty (scaleProperty, (double) scale, nullptr);

    if (webGUIComponent != nullptr)
        webGUIComponent->setBounds (getLocalBounds());
}

//==============================================================================
void PluvexAudioProcessorEditor::restoreSize()
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (processor.isStandalone())
    {
        // The size the editor had when the program closed last (or the page set),
        // within the limits and the display.
        setResizeLimits (minimumWidth, minimumHeight, standaloneMaximumWidth, standaloneMaximumHeight);
        const auto size = limitSize ({ storedDimension ("width", baseWidth), storedDimension ("height", baseHeight) });
        setSize (size.x, size.y);
        return;
    }

    const auto a = displayDpi / referenceDpi * displayFactor;
    displayScale = a;
    minimumScale = juce::jmax (0.65f, a / 1.5f);
    maximumScale = a * 1.875f;

    if (webGUIComponent != nullptr)
        webGUIComponent->maximumZoom = a * 1.875f;

    const auto stored = (float) processor.getParameterManager().getState().getProperty (scaleProperty, a);
    const auto f = juce::jmax (minimumScale, juce::jmin (maximumScale, stored));

    auto& preferences = processor.getPreferences();
    auto w = (int) preferences.getValueOrDefault ("width", baseWidth);
    auto h = (int) preferences.getValueOrDefault ("height", baseHeight);

    if (const auto display = displaySource())
    {
        w = juce::jmin (w, display->userArea.getWidth());
        h = juce::jmin (h, display->userArea.getHeight());
    }

    w = juce::jmax (w, minimumWidth);

    // The limits go first: applying them afterwards would squeeze the restored size.
    setResizeLimits (minimumWidth, minimumHeight,
                     juce::jmax (minimumWidth, (int) ((float) baseWidth * maximumScale)),
                     juce::jmax (minimumHeight, (int) ((float) baseHeight * maximumScale)));

    if (w > 0 && h > 0)
        setSize (w, h);
    else
        setSize (juce::roundToInt ((float) baseWidth * f), juce::roundToInt ((float) baseHeight * f));
}

int PluvexAudioProcessorEditor::storedDimension (const char* key, int fallback)
{
    // The preferences come from a file: anything but a finite number reads as missing,
    // and a number is limited before it becomes an int.
    const auto value = processor.getPreferences().getValue (key);

    if (! (value.isInt() || value.isInt64() || value.isDouble()) || ! std::isfinite ((double) value))
        return fallback;

    return (int) juce::jlimit (0.0, (double) std::numeric_limits<short>::max(), (double) value);
}

void PluvexAudioProcessorEditor::applyZoom (float zoom)
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (! std::isfinite (zoom) || zoom <= 0.0f || zoom == currentZoom)
        return;

    currentZoom = zoom;
    const auto size = limitSize ({ (int) ((float) baseWidth * zoom * displayScale),
                                   (int) ((float) baseHeight * zoom * displayScale) });

    auto& preferences = processor.getPreferences();
    preferences.setValue ("width", size.x);
    preferences.setValue ("height", size.y);
    setSize (size.x, size.y);
}

juce::Point<int> PluvexAudioProcessorEditor::limitSize (juce::Point<int> wanted)
{
    JUCE_ASSERT_MESSAGE_THREAD

    auto size = wanted;
    const auto* limits = getConstrainer();

    if (limits != nullptr)
        size = { juce::jmin (size.x, limits->getMaximumWidth()), juce::jmin (size.y, limits->getMaximumHeight()) };

    if (const auto display = displaySource())
    {
        const auto room = display->userArea.getBottomRight() - display->userArea.getPosition() - windowFrameSize();
        size = { juce::jmin (size.x, room.x), juce::jmin (size.y, room.y) };
    }

    if (limits != nullptr)
        size = { juce::jmax (size.x, limits->getMinimumWidth()), juce::jmax (size.y, limits->getMinimumHeight()) };

    return size;
}

juce::Point<int> PluvexAudioProcessorEditor::windowFrameSize()
{
    // What the window around the editor adds: its title bar and borders, and the
    // system's frame around that when there is one.
    auto* window = getTopLevelComponent();
    juce::Point<int> frame { window->getWidth() - getWidth(), window->getHeight() - getHeight() };

    if (auto* peer = window->getPeer())
        if (const auto border = peer->getFrameSizeIfPresent())
            frame += { border->getLeftAndRight(), border->getTopAndBottom() };

    return { juce::jmax (0, frame.x), juce::jmax (0, frame.y) };
}

//==============================================================================
void PluvexAudioProcessorEditor::setDarkMode (bool dark)
{
    JUCE_ASSERT_MESSAGE_THREAD
    darkTheme = dark;
    themeToggle.setToggleState (dark, juce::dontSendNotification);
    applyTheme();
}

void PluvexAudioProcessorEditor::applyTheme()
{
    JUCE_ASSERT_MESSAGE_THREAD
    darkTheme = themeToggle.getToggleState();
    sendEvent ("Web::onThemeChanged", darkTheme);

    if (processor.isStandalone())
        colourStandaloneWindow();

    repaint();
}

juce::DocumentWindow* PluvexAudioProcessorEditor::findStandaloneWindow()
{
    // The program's own window, as its shell reports it: none while the window is
    // still being made (it then sets its caption itself when first shown).
    if (auto* shell = StandaloneShell::getInstance())
        return shell->getMainWindow();

    return nullptr;
}

void PluvexAudioProcessorEditor::colourStandaloneWindow()
{
    if (auto* window = findStandaloneWindow())
        if (auto* peer = window->getPeer())
            WindowCaption::setDarkTheme (peer->getNativeHandle(), darkTheme);
}

void PluvexAudioProcessorEditor::useNativeTitleBar()
{
    if (auto* window = findStandaloneWindow())
    {
        window->setUsingNativeTitleBar (true);
        window->setDropShadowEnabled (true);
    }
}

//==============================================================================
void PluvexAudioProcessorEditor::sendEvent (const juce::String& eventType, const juce::var& data)
{
    if (eventTarget != nullptr)
        eventTarget->evaluateInPage (PageEvent::toScript (eventType, data));
    else if (webGUIComponent != nullptr)
        webGUIComponent->sendEventToWeb (eventType, data);
}

void PluvexAudioProcessorEditor::sendBPMChanged (double bpm)
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (webGUIComponent == nullptr || ! std::isfinite (bpm))
        return;

    if (! std::isnan (lastReportedTempo) && std::abs (bpm - lastReportedTempo) < tempoResolution)
        return;

    auto* data = new juce::DynamicObject();
    data->setProperty ("bpm", bpm);
    sendEvent ("Web::onBPMChanged", juce::var (data));
    lastReportedTempo = bpm;
}

juce::StringArray PluvexAudioProcessorEditor::sendPageStartEvents()
{
    JUCE_ASSERT_MESSAGE_THREAD

    juce::StringArray sent;
    const auto bpm = (double) processor.getParameterManager().getValue (idBpm);

    // A new document knows nothing of what the last one was told.
    lastReportedTempo = std::numeric_limits<double>::quiet_NaN();
    sendBPMChanged (bpm);

    if (! std::isnan (lastReportedTempo))
        sent.add ("Web::onBPMChanged");

    if (processor.isStandalone())
    {
        sendEvent ("Web::onThemeChanged", darkTheme);
        sent.add ("Web::onThemeChanged");
    }

    return sent;
}

//==============================================================================
void PluvexAudioProcessorEditor::parameterChanged (const juce::String& id, float value)
{
    // Inside block processing (the audio thread, or a host rendering on the message
    // thread) the player lock is held, and handling a change reads the player: only
    // flags there. The poll reads the values themselves, so a change seen late here
    // can never overwrite a newer one.
    if (juce::MessageManager::existsAndIsCurrentThread() && ! processor.isRenderingOnThisThread())
    {
        handleParameterChange (id, value);
        return;
    }

    if (id == idIsPlaying)
        playingChangedElsewhere = true;
    else if (id == idBpm)
        tempoChangedElsewhere = true;
}

void PluvexAudioProcessorEditor::takeChangesFromOtherThreads()
{
    auto& parameters = processor.getParameterManager();

    if (playingChangedElsewhere.exchange (false))
        handleParameterChange (idIsPlaying, parameters.getValue (idIsPlaying));

    if (tempoChangedElsewhere.exchange (false))
        handleParameterChange (idBpm, parameters.getValue (idBpm));
}

void PluvexAudioProcessorEditor::handleParameterChange (const juce::String& id, float value)
{
    if (id == idIsPlaying)
    {
        playingChanged (value);
        updateTimers();
    }
    else if (id == idBpm)
    {
        sendBPMChanged (value);
    }
}

bool PluvexAudioProcessorEditor::positionCanChange()
{
    if (lastPlayingValue > 0.5f)
        return true;

    const juce::SpinLock::ScopedLockType sl (processor.getPlayerLock());
    const auto* player = processor.getPlayerWhileLocked();
    return player != nullptr && player->isPlaying();
}

void PluvexAudioProcessorEditor::updateTimers()
{
    // Only a playing sample moves the position or reaches its end; while none plays the
    // position timer rests and the poll slows, and a start (seen at once on this thread,
    // or by the poll from another) brings both back.
    const auto active = positionCanChange();

    if (active != isTimerRunning())
    {
        if (active)
            startTimer (positionTimerMs);
        else
            stopTimer();
    }

    if (changePoll != nullptr)
        changePoll->setPeriod (active ? changePollMs : idleChangePollMs);
}

void PluvexAudioProcessorEditor::playingChanged (float value)
{
    if (value == lastPlayingValue)
        return;

    auto* object = new juce::DynamicObject();
    object->setProperty ("ID", processor.getCurrentMP3Id());
    const juce::var data (object);
    lastPlayingValue = value;

    if (value > 0.5f)
    {
        sendEvent ("Web::onStart", data);
        return;
    }

    // A very short sample stops almost as soon as it starts; the delay lets the page
    // take the start in before it hears of the stop.
    if (processor.getSampleLengthSeconds() <= shortSampleSeconds)
    {
        clock.callAfter (shortSampleStopDelayMs, [safe = juce::Component::SafePointer<PluvexAudioProcessorEditor> (this), data]
        {
            if (safe != nullptr)
                safe->sendEvent ("Web::onStop", data);
        });
        return;
    }

    sendEvent ("Web::onStop", data);
}

//==============================================================================
void PluvexAudioProcessorEditor::timerCallback()
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (! positionGoesToBridge())
        reportPosition();

    stopAtEndOfSample();
    updateTimers();
}

bool PluvexAudioProcessorEditor::positionGoesToBridge() const
{
    return processor.isStandalone() && processor.routedToBridge.load() && processor.bridgeConnected.load();
}

void PluvexAudioProcessorEditor::reportPosition()
{
    auto& lock = processor.getPlayerLock();

    {
        const juce::SpinLock::ScopedLockType sl (lock);
        const auto* player = processor.getPlayerWhileLocked();

        if (player == nullptr || ! player->isPlaying())
            return;
    }

    double position;

    {
        const juce::SpinLock::ScopedLockType sl (lock);
        const auto* player = processor.getPlayerWhileLocked();

        if (player == nullptr)
            return;

        position = (double) (float) player->getPositionSeconds();
    }

    if (position == lastReportedPosition)
        return;

    const auto now = clock.now();

    if (lastPositionReportMs.has_value() && now - *lastPositionReportMs < minimumReportIntervalMs)
        return;

    lastReportedPosition = position;
    lastPositionReportMs = now;

    // A one-shot is over before the page could draw its progress: show it as full.
    const auto length = processor.getSampleLengthSeconds();
    sendEvent ("Web::onSeekChanged", length <= oneShotSeconds ? 1.0 : position);
}

void PluvexAudioProcessorEditor::stopAtEndOfSample()
{
    bool atEnd;

    {
        const juce::SpinLock::ScopedLockType sl (processor.getPlayerLock());
        const auto* player = processor.getPlayerWhileLocked();

        if (player == nullptr)
            return;

        atEnd = player->getProgress() >= endOfSampleProgress && ! player->isLooping();
    }

    if (atEnd)
        processor.pausePlayback();
}
