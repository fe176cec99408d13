#include "web/WebMessageHandler.h"

#include "processor/KeyNames.h"
#include "processor/PluvexAudioProcessor.h"
#if ! VORN_BRIDGE
 #include "web/BridgeRequests.h"
 #include "web/DownloadRequests.h"
 #include "web/PluvexAudioProcessorEditor.h"
 #include "web/ProcessorViewEventTarget.h"
 #include "web/RenderRequests.h"
#endif
#include "web/EchoedText.h"
#include "web/PageAddress.h"
#include "web/PageEvent.h"
#include "web/PageEventTarget.h"
#include "web/PageHost.h"
#include "web/PageZoom.h"
#include "web/StandaloneShell.h"

#include "downloads/CopyFilesThread.h"
#include "framework/DisplayPresence.h"
#include "platform/BrowserLauncher.h"
#include "platform/OperatingSystemName.h"
#include "processor/Constants.h"
#include "framework/TextToNumber.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <unordered_set>

namespace
{
// "Plugin::fetchMP3s" acts on at most this many entries of its list: far more than a
// page lists at once, and each entry may queue a download and a decode while the
// decoded-sample cache keeps only 60 of them.
constexpr std::size_t maxFetchEntries = 1000;

// ... and on at most this much address text in all: a page's list of a thousand
// ordinary addresses has a few hundred KB, while a thousand of the longest ones would
// take seconds to parse.
constexpr std::size_t maxFetchAddressBytes = 1024 * 1024;

// A sample's id is stored in the plug-in state and repeated in every event about the
// sample; catalogue ids are a few dozen characters.
constexpr std::size_t maxSampleIdBytes = 1024;

juce::String fromUTF8 (const std::string& text)
{
    return juce::String::fromUTF8 (text.data(), (int) text.size());
}

// The page's numbers travel as text. A text that names NaN or infinity is a failed
// conversion like text without a number: no handler may store or divide by one.
float finiteFloat (const std::string& text)
{
    const auto value = TextToNumber::toFloat (text);

    if (std::isnan (value))
        throw std::invalid_argument ("invalid stof argument");

    if (std::isinf (value))
        throw std::out_of_range ("stof argument out of range");

    return value;
}

double finiteDouble (const std::string& text)
{
    const auto value = TextToNumber::toDouble (text);

    if (std::isnan (value))
        throw std::invalid_argument ("invalid stod argument");

    if (std::isinf (value))
        throw std::out_of_range ("stod argument out of range");

    return value;
}

std::string removeAll (std::string text, char unwanted)
{
    text.erase (std::remove (text.begin(), text.end(), unwanted), text.end());
    return text;
}

/** Key texts may hold ASCII letters, digits and "#" only. */
bool isPlainKeyText (const std::string& text)
{
    return std::all_of (text.begin(), text.end(), [] (char c)
    {
        const auto u = (unsigned char) c;
        return u < 0x80 && (std::isalnum (u) != 0 || c == '#');
    });
}

/** A screen coordinate from the page: an integer's low 32 bits, or a floating
    number cut towards zero. Nothing for other kinds or a number no int can hold. */
[[maybe_unused]] std::optional<int> screenCoordinate (const PageValue& value)
{
    if (value.isInt64())
        return (int) (std::int32_t) (std::uint32_t) (std::uint64_t) value.getInt64();

    if (value.isFloat64())
    {
        const auto v = std::trunc (value.getFloat64());

        if (std::isfinite (v) && v >= (double) std::numeric_limits<int>::min() && v <= (double) std::numeric_limits<int>::max())
            return (int) v;
    }

    return std::nullopt;
}

/** Only web addresses go to the browser: an http or https URL with a host. */
[[maybe_unused]] bool isWebAddress (const juce::String& text)
{
    if (! (text.startsWithIgnoreCase ("http://") || text.startsWithIgnoreCase ("https://")))
        return false;

    // The authority runs from "://" to the first "/", "?" or "#"; the host is what is
    // left of it without user information and port.
    const auto afterScheme = text.fromFirstOccurrenceOf ("://", false, false);
    const auto end = afterScheme.indexOfAnyOf ("/?#");
    const auto authority = end < 0 ? afterScheme : afterScheme.substring (0, end);
    const auto host = authority.fromLastOccurrenceOf ("@", false, false).upToFirstOccurrenceOf (":", false, false);
    return host.isNotEmpty() && ! host.containsAnyOf (" \t\r\n\\");
}

/** General number form with six significant digits, in any locale. */
[[maybe_unused]] juce::String generalNumberText (double value)
{
    char buffer[64] {};
    const auto result = std::to_chars (std::begin (buffer), std::end (buffer) - 1, value, std::chars_format::general, 6);
    return result.ec == std::errc() ? juce::String (buffer, (size_t) (result.ptr - buffer)) : juce::String ("0");
}

/** Whether an address names the web: http or https, in any letter case. */
[[maybe_unused]] bool hasWebScheme (std::string_view text)
{
    const auto startsWith = [text] (std::string_view prefix)
    {
        return text.size() >= prefix.size()
            && std::equal (prefix.begin(), prefix.end(), text.begin(),
                           [] (char a, char b) { return std::tolower ((unsigned char) a) == std::tolower ((unsigned char) b); });
    };

    return startsWith ("http://") || startsWith ("https://");
}

/** Sets a parameter to a value kept within its range: the Bridge's values come from
    another process, and hidden parameters store what they are given. */
[[maybe_unused]] void setWithinRange (pluvex::ParameterManager& parameters, const juce::String& id, float value)
{
    const auto range = parameters.getParamData (id).range;
    parameters.setValue (id, juce::jlimit (range.start, range.end, value));
}

/** Limits an editor size to the main display's user area, when there is a display. */
[[maybe_unused]] juce::Point<int> limitToMainDisplay (int width, int height)
{
    if (auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
        return { juce::jmin (display->userArea.getWidth(), width), juce::jmin (display->userArea.getHeight(), height) };

    return { width, height };
}

[[maybe_unused]] int wholePartWithin (double value, int low, int high)
{
    return (int) juce::jlimit ((double) low, (double) high, std::trunc (value));
}

#if VORN_BRIDGE
/** The Bridge has no page: what its handlers would send one goes nowhere. */
class NoPage : public PageHost,
               public PageEventTarget
{
public:
    void sendStringEventToWeb (const juce::String&, const juce::String&) override {}
    juce::Point<int> getPageSize() const override { return {}; }
    juce::Point<int> getBaseSize() const override { return {}; }
    float getMaximumPageZoom() const override { return 1.0f; }
    void setZoom (double) override {}
    void reloadWebView() override {}
    bool evaluateInPage (const juce::String&) override { return false; }
    void simulateDragAndDrop (const juce::String&) override {}
};

NoPage& noPage()
{
    static NoPage page;
    return page;
}
#endif
} // namespace

//==============================================================================
#if VORN_BRIDGE
WebMessageHandler::WebMessageHandler (PluvexAudioProcessor& p)
    : processor (p), component (noPage()),
      // Not owned: the one page stand-in lives as long as the module.
      events (std::shared_ptr<PageEventTarget>(), &noPage())
{
#else
WebMessageHandler::WebMessageHandler (PluvexAudioProcessor& p, PageHost& c)
    : WebMessageHandler (p, c, std::make_shared<ProcessorViewEventTarget> (p.getSharedWebView()))
{
}

WebMessageHandler::WebMessageHandler (PluvexAudioProcessor& p, PageHost& c, std::shared_ptr<PageEventTarget> e)
    : processor (p), component (c), events (std::move (e)),
      bridgeRequests (std::make_unique<BridgeRequests> (p, *this)),
      downloadRequests (std::make_unique<DownloadRequests> (*this, p)),
      renderRequests (std::make_unique<RenderRequests> (*this, p, c))
{
#endif
    jassert (events != nullptr);
    registerHandlers();

    const auto documents = juce::File::getSpecialLocation (juce::File::userDocumentsDirectory);
    folderChooser = std::make_unique<juce::FileChooser> ("Choose save location for downloaded files",
                                                         documents.isDirectory() ? documents : juce::File(),
                                                         juce::String(), true);

    // Without a display no dialog can be shown (JUCE's own dialogs would crash): that
    // counts as cancelled.
    chooseFolder = [this] (std::function<void (const juce::File&)> chosen)
    {
        if (! pluvex::hasDisplay())
            return chosen (juce::File());

        folderChooser->launchAsync (juce::FileBrowserComponent::canSelectDirectories,
                                    [chosen = std::move (chosen)] (const juce::FileChooser& chooser)
                                    {
                                        chosen (chooser.getResult());
                                    });
    };

    askToCopy = [] (std::function<void (int)> answered)
    {
        if (! pluvex::hasDisplay())
            return answered (0);

        juce::NativeMessageBox::showYesNoCancelBox (juce::MessageBoxIconType::NoIcon, "Copy Existing Files?",
                                                    "Would you like to copy existing files to the new location?",
                                                    nullptr, juce::ModalCallbackFunction::create (std::move (answered)));
    };
}

WebMessageHandler::~WebMessageHandler()
{
    shuttingDown = true;
    lifetime.revoke();
}

//==============================================================================
#if VORN_BRIDGE
void WebMessageHandler::registerHandlers()
{
    // The Bridge's requests come only from the program's commands, which name 13 of
    // these; the others are kept so the table reads as the product's, and do nothing.
    const Handler none = [] (const PageValue&) {};

    const HandlerEntry entries[] = {
        { "Plugin::init", [this] (const PageValue&) { component.sendStringEventToWeb ("Web::init", "Hello from C++"); } },
        { "Plugin::playMP3",              [this] (const PageValue& d) { handlePlayMP3 (d); } },
        { "Plugin::pauseMP3",             [this] (const PageValue& d) { handlePauseMP3 (d); } },
        { "Plugin::stopMP3",              [this] (const PageValue&) { processor.pausePlayback(); } },
        { "Plugin::seek",                 [this] (const PageValue& d) { handleSeek (d); } },
        { "Plugin::setLoop",              [this] (const PageValue& d) { handleSetLoop (d); } },
        { "Plugin::setKey",               [this] (const PageValue& d) { handleSetKey (d); } },
        { "Plugin::setPitch",             [this] (const PageValue& d) { handleSetPitch (d); } },
        { "Plugin::setTranspose",         [this] (const PageValue& d) { handleSetTranspose (d); } },
        { "Plugin::setBPM",               [this] (const PageValue& d) { handleSetBPM (d); } },
        { "Plugin::setTimestretch",       [this] (const PageValue& d) { handleSetTimestretch (d); } },
        { "Plugin::setVol",               [this] (const PageValue& d) { handleSetVol (d); } },
        { "Plugin::setDownloadLocation",  none },
        { "Plugin::downloadWAV",          none },
        { "Plugin::openLink",             none },
        { "Plugin::setDimensions",        none },
        { "Plugin::getPluginState",       none },
        { "Plugin::openFolder",           none },
        { "Plugin::dragRowSample",        none },
        { "Plugin::dragSample",           none },
        { "Plugin::renderModifiedWAV",    none },
        { "Plugin::syncSounds",           none },
        { "Plugin::getFilePath",          none },
        { "Plugin::getSyncedFiles",       none },
        { "Plugin::setAutoSync",          none },
        { "Plugin::queryFileList",        none },
        { "Plugin::setResolution",        none },
        { "Plugin::setReverse",           [this] (const PageValue& d) { handleSetReverse (d); } },
        { "Plugin::setTonality",          none }, // the program's tonality changes nothing here
        { "Plugin::fetchMP3s",            [this] (const PageValue& d) { handleFetchMP3s (d); } },
        { "Plugin::resizeStart",          none },
        { "Plugin::resizeDelta",          none },
        { "Plugin::resizeEnd",            none },
    };

    static_assert (std::size (entries) == 33);
#else
void WebMessageHandler::registerHandlers()
{
    // The bodies of these requests come with the parts of the program they drive;
    // until then each is accepted and does nothing.
    const Handler toCome = [] (const PageValue&) {};

    const HandlerEntry entries[] = {
        { "Plugin::init", [this] (const PageValue&) { component.sendStringEventToWeb ("Web::init", "Hello from C++"); } },
        { "Plugin::playMP3",              [this] (const PageValue& d) { handlePlayMP3 (d); } },
        { "Plugin::pauseMP3",             [this] (const PageValue& d) { handlePauseMP3 (d); } },
        { "Plugin::stopMP3",              [this] (const PageValue&) { processor.pausePlayback(); } },
        { "Plugin::seek",                 [this] (const PageValue& d) { handleSeek (d); } },
        { "Plugin::setLoop",              [this] (const PageValue& d) { handleSetLoop (d); } },
        { "Plugin::setKey",               [this] (const PageValue& d) { handleSetKey (d); } },
        { "Plugin::setBPM",               [this] (const PageValue& d) { handleSetBPM (d); } },
        { "Plugin::setTimestretch",       [this] (const PageValue& d) { handleSetTimestretch (d); } },
        { "Plugin::setPitch",             [this] (const PageValue& d) { handleSetPitch (d); } },
        { "Plugin::setTranspose",         [this] (const PageValue& d) { handleSetTranspose (d); } },
        { "Plugin::setVol",               [this] (const PageValue& d) { handleSetVol (d); } },
        { "Plugin::setDownloadLocation",  [this] (const PageValue&) { launchFolderChooser(); } },
        { "Plugin::downloadWAV",          [this] (const PageValue& d) { handleDownloadWAV (d); } },
        { "Plugin::openLink",             [this] (const PageValue& d) { handleOpenLink (d); } },
        { "Plugin::setTheme",             [this] (const PageValue& d) { handleSetTheme (d); } },
        { "Plugin::setDimensions",        [this] (const PageValue& d) { handleSetDimensions (d); } },
        { "Plugin::openAudioSettings",    [this] (const PageValue& d) { handleOpenAudioSettings (d); } },
        { "Plugin::getPluginState",       [this] (const PageValue& d) { handleGetPluginState (d); } },
        { "Plugin::openFolder",           [this] (const PageValue& d) { downloadRequests->handleOpenFolder (d); } },
        { "Plugin::dragRowSample",        [] (const PageValue&) {} }, // the page sends it; nothing needs doing
        { "Plugin::dragSample",           [this] (const PageValue& d) { renderRequests->handleDragSample (d); } },
        { "Plugin::renderModifiedWAV",    [this] (const PageValue& d) { renderRequests->handleRenderModifiedWAV (d); } },
        { "Plugin::syncSounds",           [this] (const PageValue& d) { downloadRequests->handleSyncSounds (d); } },
        { "Plugin::syncPack",             [this] (const PageValue& d) { downloadRequests->handleSyncPack (d); } },
        { "Plugin::getFilePath",          [this] (const PageValue& d) { downloadRequests->handleGetFilePath (d); } },
        { "Plugin::getSyncedFiles",       [this] (const PageValue& d) { downloadRequests->handleGetSyncedFiles (d); } },
        { "Plugin::setAutoSync",          [this] (const PageValue& d) { downloadRequests->handleSetAutoSync (d); } },
        { "Plugin::setConnectedToBridge", [this] (const PageValue& d) { bridgeRequests->handleSetConnectedToBridge (d); } },
        { "Plugin::getBridgeStatus",      [this] (const PageValue& d) { bridgeRequests->handleGetBridgeStatus (d); } },
        { "Plugin::queryFileList",        [this] (const PageValue& d) { downloadRequests->handleQueryFileList (d); } },
        { "Plugin::setResolution",        [this] (const PageValue& d) { handleSetResolution (d); } },
        { "Plugin::setReverse",           [this] (const PageValue& d) { handleSetReverse (d); } },
        { "Plugin::fetchMP3s",            [this] (const PageValue& d) { handleFetchMP3s (d); } },
        { "Plugin::resizeStart",          [this] (const PageValue&) { resizeStartSize = component.getPageSize(); } },
        { "Plugin::resizeDelta",          [this] (const PageValue& d) { handleResizeDelta (d); } },
        { "Plugin::beginDragWindow",      [this] (const PageValue& d) { handleBeginDragWindow (d); } },
        { "Plugin::dragWindow",           [this] (const PageValue& d) { handleDragWindow (d); } },
        { "Plugin::endDragWindow",        [this] (const PageValue&) { isDraggingWindow = false; } },
        { "Plugin::resizeEnd",            [this] (const PageValue& d) { handleResizeEnd (d); } },
        { "Plugin::setTonality",          [this] (const PageValue& d) { handleSetTonality (d); } },
        { "Plugin::reloadWebView",        [this] (const PageValue&) { handleReloadWebView(); } },
    };

    static_assert (std::size (entries) == 42);
#endif

    for (const auto& entry : entries)
    {
        [[maybe_unused]] const auto inserted = handlers.emplace (entry.name, entry.handler).second;
        jassert (inserted);
    }
}

void WebMessageHandler::replaceHandler (const std::string& name, Handler handler)
{
    const auto found = handlers.find (name);
    jassert (found != handlers.end());

    if (found != handlers.end())
        found->second = std::move (handler);
}

//==============================================================================
std::string WebMessageHandler::handlePageCall (const std::string& argumentsJSON)
{
    JUCE_ASSERT_MESSAGE_THREAD

    // Nothing thrown here may reach the web view's callback: it would end the host.
    try
    {
        const auto arguments = PageValue::parse (argumentsJSON);

        if (arguments.isArray() && arguments.size() > 0 && arguments.element (0).isObject())
            handleMessage (arguments.element (0));
    }
    catch (const std::exception& e)
    {
        reportEntryError (juce::String::fromUTF8 (e.what()));
    }
    catch (...)
    {
        reportEntryError ("unknown error");
    }

    return {};
}

void WebMessageHandler::reportEntryError (const juce::String& text)
{
    try
    {
        component.sendStringEventToWeb ("Web::onError", "Error processing message from client: " + text);
    }
    catch (...)
    {
    }
}

void WebMessageHandler::handleMessage (const PageValue& message)
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (! message.isObject() || ! message["eventType"].isString())
        return;

    const auto& name = message["eventType"].getString();

    try
    {
        const auto& data = message["data"];

        if (const auto found = handlers.find (name); found != handlers.end())
            found->second (data);
        else
            sendError ("Unknown message type: " + EchoedText::fromUTF8 (name));

#if ! VORN_BRIDGE
        if (shouldForwardToBridge (name))
            tryForwardToBridge (name, data);
#endif
    }
    catch (const std::exception& e)
    {
        sendError (juce::String::fromUTF8 (e.what()));
    }
}

//==============================================================================
#if ! VORN_BRIDGE
bool WebMessageHandler::shouldForwardToBridge (const std::string& name) const
{
    static const std::unordered_set<std::string> forwarded {
        "Plugin::playMP3", "Plugin::pauseMP3", "Plugin::stopMP3", "Plugin::seek", "Plugin::setLoop",
        "Plugin::setKey", "Plugin::setBPM", "Plugin::setTimestretch", "Plugin::setPitch",
        "Plugin::setTranspose", "Plugin::setVol", "Plugin::setReverse", "Plugin::fetchMP3s",
        "Plugin::setTonality"
    };

    return processor.isBridgeConnected() && forwarded.count (name) > 0;
}

void WebMessageHandler::tryForwardToBridge (const std::string& name, const PageValue& data)
{
    if (! processor.isStandalone())
        return;

    try
    {
        processor.forwardToBridge (fromUTF8 (name), data);
    }
    catch (const std::exception&)
    {
        // Not reported, and not run locally again: the request has already been handled here.
    }
}
#endif

const juce::StringArray& WebMessageHandler::getKeyNames()
{
    return KeyNames::all();
}

//==============================================================================
void WebMessageHandler::sendEventToWeb (const juce::String& eventType, const juce::var& data)
{
    JUCE_ASSERT_MESSAGE_THREAD
    events->evaluateInPage (PageEvent::toScript (eventType, data));
}

void WebMessageHandler::sendStringEventToWeb (const juce::String& eventType, const juce::String& data)
{
    sendEventToWeb (eventType, juce::var (data));
}

void WebMessageHandler::sendError (const juce::String& message)
{
    sendStringEventToWeb ("Web::onError", message);
}

void WebMessageHandler::sendRenderMessage (const juce::String& id, float progress)
{
    sendIdAndProgressFromAnyThread ("Web::onRenderProgress", id, progress);
}

void WebMessageHandler::sendProgressMessage (const juce::String& id, float progress)
{
    sendIdAndProgressFromAnyThread ("Web::onModifiedWAVProgress", id, progress);
}

void WebMessageHandler::sendIdAndProgressFromAnyThread (const char* eventType, const juce::String& id, float progress)
{
    auto* messageManager = juce::MessageManager::getInstanceWithoutCreating();

    if (messageManager != nullptr && messageManager->isThisTheMessageThread())
        return sendIdAndProgress (eventType, id, progress);

    juce::MessageManager::callAsync ([this, alive = lifetime.getHandle(), eventType, id, progress]
    {
        if (const auto scope = alive.enter())
            sendIdAndProgress (eventType, id, progress);
    });
}

void WebMessageHandler::sendIdAndProgress (const char* eventType, const juce::String& id, float progress)
{
    auto data = juce::DynamicObject::Ptr (new juce::DynamicObject());
    data->setProperty ("id", id);
    data->setProperty ("progress", (double) progress);
    sendEventToWeb (eventType, juce::var (data.get()));
}

//==============================================================================
juce::String WebMessageHandler::normaliseKeyName (const juce::String& key)
{
    if (key == "-1")
        return "C";

    return key.endsWith ("m") ? key.dropLastCharacters (1) : key;
}

int WebMessageHandler::keyNameToIndex (const juce::String& key)
{
    static const std::pair<const char*, int> names[] = {
        { "A", 0 }, { "A#", 1 }, { "Bb", 1 }, { "B", 2 }, { "C", 3 }, { "C#", 4 }, { "Db", 4 },
        { "D", 5 }, { "D#", 6 }, { "Eb", 6 }, { "E", 7 }, { "F", 8 }, { "F#", 9 }, { "Gb", 9 },
        { "G", 10 }, { "G#", 11 }, { "Ab", 11 }
    };

    for (const auto& [name, index] : names)
        if (key == name)
            return index;

    return -1;
}

double WebMessageHandler::parseTimeToSeconds (const juce::String& text)
{
    const auto utf8 = text.toStdString();
    const auto numParts = std::count (utf8.begin(), utf8.end(), ':') == 3 ? 4 : 3;
    std::int64_t parts[4] {};

    // Each part: optional blanks, an optional sign, decimal digits, then one separator
    // of any kind. The first part that cannot be read ends the reading.
    const char* p = utf8.c_str();

    for (int i = 0; i < numParts; ++i)
    {
        while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
            ++p;

        std::int64_t value = 0;
        const auto* start = (*p == '+' || *p == '-') ? p + 1 : p;

        if (*start < '0' || *start > '9')
            break;

        const auto result = std::from_chars (start, utf8.c_str() + utf8.size(), value);

        if (result.ec != std::errc() || value > std::numeric_limits<int>::max() || value < std::numeric_limits<int>::min())
            break;

        parts[i] = *p == '-' ? -value : value;
        p = result.ptr;

        if (*p == 0)
            break;

        ++p;
    }

    if (numParts == 4)
        return (double) parts[0] * 3600.0 + (double) parts[1] * 60.0 + (double) parts[2] + (double) parts[3] / 1000.0;

    return (double) parts[0] * 60.0 + (double) parts[1] + (double) parts[2] / 1000.0;
}

void WebMessageHandler::sendCurrentRenderProgress()
{
    sendRenderMessage (processor.getCurrentMP3Id(), 0.0f);
}

//==============================================================================
void WebMessageHandler::handlePlayMP3 (const PageValue& data)
{
    const auto& urlText = data["url"].getString();
    const auto& id = data["ID"].getString();
    const auto& bpmText = data["bpm"].getString();
    const auto& keyText = data["key"].getString();

#if VORN_BRIDGE
    // A one-shot neither loops nor follows the host's tempo; set before anything else
    // can fail, as the program expects.
    processor.getParameterManager().setValue ("override_bypass_timestretch",
                                              id.find ("oneshot") != std::string::npos ? 1.0f : 0.0f);

    // Only web addresses are fetched: the program's commands come from another process.
    if (! hasWebScheme (urlText))
        return;
#endif

    double seek = 0.0;

    if (const auto& seekValue = data["seek"]; seekValue.isString())
    {
        seek = finiteDouble (seekValue.getString());

        // The page's "from the start": 0 alone would mean "where it is" to the player.
        if (seek == 0.0)
            seek = 0.0001;
    }
    else if (! seekValue.isAbsent())
    {
        seek = seekValue.getFloat64();

        if (! std::isfinite (seek))
            throw std::out_of_range ("stod argument out of range");

        // The program's commands give the start as a number: the same "from the start".
        if (VORN_BRIDGE && seek == 0.0)
            seek = 0.0001;
    }

    double loopStart = 0.0, loopEnd = 0.0;
    bool loopGiven = false;

    if (const auto& start = data["loopStart"]; start.isString() && ! start.getString().empty())
    {
        loopStart = parseTimeToSeconds (fromUTF8 (start.getString()));
        loopGiven = true;
    }

    if (const auto& end = data["loopEnd"]; end.isString() && ! end.getString().empty())
    {
        loopEnd = parseTimeToSeconds (fromUTF8 (end.getString()));
        loopGiven = true;
    }

    // An address or an id refused for its size fails like a sample that cannot be
    // loaded: silently, and before anything changes.
    const auto url = PageAddress::toURL (urlText);

    if (! url.has_value() || id.size() > maxSampleIdBytes)
        return;

    const auto key = fromUTF8 (keyText);
    processor.sampleKeyIsMajor = ! key.endsWith ("m");

    auto keyName = normaliseKeyName (key);

    if (keyName.isEmpty())
        keyName = "C";

    const auto keyIndex = juce::jmax (0, keyNameToIndex (keyName));

    float tempo = -1.0f;

    try
    {
        tempo = finiteFloat (bpmText);
    }
    catch (const std::exception&)
    {
        // A sample without a readable tempo plays without one.
    }

    std::optional<std::pair<double, double>> loop;

    if (loopGiven && loopStart != loopEnd)
        loop = std::make_pair (loopStart, loopEnd);

    processor.setNewURLAndPlay (*url, fromUTF8 (id), (double) tempo, loop, keyIndex, seek);
}

void WebMessageHandler::handlePauseMP3 (const PageValue&)
{
    processor.stopPlayback();

    auto data = juce::DynamicObject::Ptr (new juce::DynamicObject());
    data->setProperty ("ID", processor.getCurrentMP3Id());
    sendEventToWeb ("Web::onPause", juce::var (data.get()));
}

void WebMessageHandler::handleSeek (const PageValue& data)
{
#if VORN_BRIDGE
    // The program's seek is a number; a text is read as one too. Nothing is reported.
    double seconds = 0.0;

    if (data.isFloat64())
        seconds = data.getFloat64();
    else if (data.isString())
        seconds = finiteDouble (data.getString());
    else
        return;

    if (std::isnan (seconds))
        return;

    processor.setPositionSeconds (juce::jmax (0.0, seconds));
#else
    double seconds = 0.0;

    try
    {
        seconds = finiteDouble (data.getStringOrEmpty());
    }
    catch (const std::exception&)
    {
        return;
    }

    processor.setPositionSeconds (seconds);
    sendEventToWeb ("Web::onSeekChanged", seconds);
#endif
}

void WebMessageHandler::handleSetTranspose (const PageValue& data)
{
    auto& parameters = processor.getParameterManager();

#if VORN_BRIDGE
    // Both members are optional: a missing or other-kind "enabled" unlocks the key, a
    // missing "shouldPitchShift" keeps the pitch shift as it is.
    const auto& enabled = data["enabled"];
    parameters.setValue ("should_lock_key", enabled.isBool() && enabled.getBool() ? 1.0f : 0.0f);

    if (const auto& shift = data["shouldPitchShift"]; shift.isBool())
        parameters.setValue ("should_pitch_shift", shift.getBool() ? 1.0f : 0.0f);
#else
    parameters.setValue ("should_lock_key", data["enabled"].getBool() ? 1.0f : 0.0f);
#endif
}

void WebMessageHandler::handleSetLoop (const PageValue& data)
{
    if (data.isBool())
        processor.getParameterManager().setValueNormalised ("is_looping", data.getBool() ? 1.0f : 0.0f);
}

void WebMessageHandler::handleSetKey (const PageValue& data)
{
    const auto& keyText = data["key"].getString();
    selectedKeyText = fromUTF8 (keyText);

    if (! isPlainKeyText (keyText))
    {
        sendError ("Invalid key sent");
        return;
    }

    auto keyName = normaliseKeyName (selectedKeyText);

    if (keyName.isEmpty())
        keyName = "C";

    auto& parameters = processor.getParameterManager();
    const auto index = (float) juce::jmax (0, keyNameToIndex (keyName));
    parameters.setValue ("key", index);
    parameters.setValue ("user_selected_key", index);

    if (const auto& shift = data["shift"]; ! shift.isAbsent())
    {
        if (const auto& shiftText = shift.getString(); ! shiftText.empty())
        {
            try
            {
                parameters.setValue ("shift", finiteFloat (shiftText));
            }
            catch (const std::exception&)
            {
                // An unreadable shift keeps the current one.
            }
        }
    }

    if (const auto& state = data["state"]; ! state.isAbsent())
        parameters.setValue ("should_pitch_shift", state.getBool() ? 1.0f : 0.0f);

    sendCurrentRenderProgress();
}

void WebMessageHandler::handleSetBPM (const PageValue& data)
{
    try
    {
        const auto bpm = finiteFloat (data.getString());
        processor.getParameterManager().getState().setProperty ("bpm", (double) bpm, nullptr);
    }
    catch (const std::exception&)
    {
        sendError ("Error parsing BPM from string.");
    }
}

void WebMessageHandler::handleSetTimestretch (const PageValue& data)
{
    auto& parameters = processor.getParameterManager();

    try
    {
        const auto on = data["state"].getBool();
        parameters.setValueNormalised ("is_looping", on ? 1.0f : 0.0f);

        const auto factor = finiteFloat (data["factor"].getString());

        // A factor of 0 or below names no tempo.
        if (! (factor > 0.0f))
            throw std::out_of_range ("stof argument out of range");

#if VORN_BRIDGE
        setWithinRange (parameters, "timestretch_factor", 1.0f / factor);
#else
        parameters.setValue ("timestretch_factor", 1.0f / factor);
#endif
        parameters.setValue ("should_timestretch", on ? 1.0f : 0.0f);

        if (on)
        {
            auto tempo = juce::DynamicObject::Ptr (new juce::DynamicObject());
            tempo->setProperty ("bpm", (double) parameters.getValue ("bpm"));
            sendEventToWeb ("Web::onBPMChanged", juce::var (tempo.get()));
        }

        sendCurrentRenderProgress();
    }
    catch (const std::exception&)
    {
        sendError ("Error parsing timestretch from string.");
    }
}

void WebMessageHandler::handleSetPitch (const PageValue& data)
{
    try
    {
        const auto pitch = finiteFloat (removeAll (data["pitch"].getString(), '+'));
        auto& parameters = processor.getParameterManager();
#if VORN_BRIDGE
        setWithinRange (parameters, "shift", pitch);
#else
        parameters.setValue ("shift", pitch);
#endif
        parameters.setValue ("should_pitch_shift", 1.0f);
        sendCurrentRenderProgress();
    }
    catch (const std::exception&)
    {
        sendError ("Error parsing pitch value");
    }
}

void WebMessageHandler::handleSetVol (const PageValue& data)
{
    try
    {
#if VORN_BRIDGE
        setWithinRange (processor.getParameterManager(), "volume", finiteFloat (data.getString()));
#else
        processor.getParameterManager().setValue ("volume", finiteFloat (data.getString()));
#endif
    }
    catch (const std::exception&)
    {
        sendError ("Error parsing volume from string.");
    }
}

void WebMessageHandler::handleSetReverse (const PageValue& data)
{
    try
    {
#if VORN_BRIDGE
        // The program's reverse holds for the next sample too, so the parameter is set
        // whether or not a player exists.
        if (const auto& reverse = data["reverse"]; reverse.isBool())
        {
            processor.getParameterManager().setValueNormalised ("should_reverse", reverse.getBool() ? 1.0f : 0.0f);
            processor.setReverse (reverse.getBool());
        }
#else
        // Without a player there is nothing to reverse, and the parameter stays as it is.
        if (const auto& reverse = data["reverse"]; reverse.isBool())
            processor.setReverse (reverse.getBool());
#endif
    }
    catch (const std::exception&)
    {
        sendError ("Error in handleSetReverse");
    }
}

void WebMessageHandler::handleSetTonality (const PageValue& data)
{
    try
    {
        const auto& tonality = data["tonality"];

        if (! tonality.isString())
        {
            sendError ("Invalid tonality data");
            return;
        }

        processor.getParameterManager().setValue ("user_selected_key_is_minor", tonality.getString() == "minor" ? 1.0f : 0.0f);
        sendCurrentRenderProgress();
    }
    catch (const std::exception&)
    {
        sendError ("Error in handleSetTonality");
    }
}

void WebMessageHandler::handleFetchMP3s (const PageValue& data)
{
#if ! VORN_BRIDGE
    // Playback goes to the Bridge, which gets this request forwarded and fetches itself.
    if (processor.routedToBridge.load())
        return;
#endif

    const auto& files = data["files"];

    if (files.isAbsent())
        return;

    // The whole list is read first, so a bad element starts no download at all. Only
    // the first entries are read, up to a count and a total of address text, so one
    // message can neither queue unbounded work nor hold the message thread while its
    // addresses are parsed. An address refused for its size is skipped, as its fetch
    // would fail silently.
    std::vector<juce::URL> toFetch;
    const auto numFiles = std::min (files.size(), maxFetchEntries);
    std::size_t addressBytes = 0;

    for (std::size_t i = 0; i < numFiles; ++i)
    {
        const auto& text = files.element (i).getString();

        if (! PageAddress::hasAcceptableLength (text))
            continue;

        if ((addressBytes += text.size()) > maxFetchAddressBytes)
            break;

#if VORN_BRIDGE
        // The program's list: web addresses only, tested against the cache alone, so
        // an address named twice is fetched twice.
        if (! hasWebScheme (text))
            continue;

        if (const auto url = PageAddress::toURL (text); url.has_value() && ! processor.getSampleCache().contains (url->toString (true)))
            toFetch.push_back (*url);
#else
        if (const auto url = PageAddress::toURL (text); url.has_value() && ! processor.isCachedOrPending (*url))
            toFetch.push_back (*url);
#endif
    }

    for (const auto& url : toFetch)
        processor.downloadMP3 (url);
}

//==============================================================================
// The window, view and settings requests: the Bridge's table names them, but no
// command of the program reaches them there.
#if ! VORN_BRIDGE
void WebMessageHandler::launchFolderChooser()
{
    chooseFolder ([this, alive = lifetime.getHandle()] (const juce::File& chosen)
    {
        if (const auto scope = alive.enter())
            handleSetDownloadLocation (chosen);
    });
}

void WebMessageHandler::handleSetDownloadLocation (const juce::File& chosenFolder)
{
    // A cancelled chooser gives no folder, and then nothing changes.
    if (chosenFolder == juce::File())
        return;

    auto newLocation = chosenFolder.getFileName() == vorn::productName ? chosenFolder
                                                                       : chosenFolder.getChildFile (vorn::productName);

    if (! newLocation.exists())
        newLocation.createDirectory();

    const auto oldText = processor.getPreferences().getValue (vorn::downloadLocationKey).toString();

    if (oldText.isEmpty() || ! juce::File::isAbsolutePath (oldText))
        return setDownloadLocation (newLocation);

    // The same folder again, or one folder inside the other, is never copied: the copy
    // would read what it writes, and its closing delete would remove the library.
    const juce::File oldLocation (oldText);

    if (CopyFilesThread::overlap (oldLocation, newLocation))
        return setDownloadLocation (newLocation);

    askToCopy ([this, alive = lifetime.getHandle(), oldLocation, newLocation] (int answer)
    {
        const auto scope = alive.enter();

        if (! scope)
            return;

        if (answer == 1)
        {
            // The copy runs on its own thread while the new location already holds.
            processor.copyExistingFiles (oldLocation, newLocation);
            setDownloadLocation (newLocation);
        }
        else if (answer == 2)
        {
            setDownloadLocation (newLocation);
        }
    });
}

void WebMessageHandler::setDownloadLocation (const juce::File& folder)
{
    auto& preferences = processor.getPreferences();
    preferences.setValue (vorn::downloadLocationKey, folder.getFullPathName());
    preferences.save();
    sendStringEventToWeb ("Web::onDownloadLocationChanged", folder.getFullPathName());
}

void WebMessageHandler::handleDownloadWAV (const PageValue& data)
{
    try
    {
        const auto& text = data.getString();
        const auto location = processor.getPreferences().getValue (vorn::downloadLocationKey).toString();
        const auto url = PageAddress::toURL (text);

        if (! url.has_value() || url->toString (false).isEmpty())
        {
            sendError ("Invalid URL");
            return;
        }

        // Without a download folder there is nowhere to write: a relative "Processed"
        // would land wherever the host's working folder happens to be.
        if (location.isEmpty() || ! juce::File::isAbsolutePath (location))
            throw std::runtime_error ("no download location");

        processor.getWAVDownloader().startDownload (*url, juce::File (location).getChildFile ("Processed"));
    }
    catch (const std::exception&)
    {
        sendError ("Error parsing download location from string.");
    }
}

void WebMessageHandler::handleOpenLink (const PageValue& data)
{
    const auto& text = data.getString();
    const auto address = PageAddress::hasAcceptableLength (text) ? fromUTF8 (text) : juce::String();

    if (! isWebAddress (address))
    {
        sendError ("Invalid URL");
        return;
    }

    BrowserLauncher::openInDefaultBrowser (address);
}

void WebMessageHandler::handleSetTheme (const PageValue& data)
{
    bool dark = false;

    try
    {
        if (const auto& isDark = data["isDark"]; isDark.isBool())
            dark = isDark.getBool();
        else if (isDark.isInt64())
            dark = isDark.getInt64() != 0;
        else if (isDark.isString())
            dark = isDark.getString() == "true";
    }
    catch (const std::exception&)
    {
        sendError ("Error in handleSetTheme");
        return;
    }

    juce::MessageManager::callAsync ([this, alive = lifetime.getHandle(), dark]
    {
        if (const auto scope = alive.enter())
            if (auto* editor = dynamic_cast<PluvexAudioProcessorEditor*> (processor.getActiveEditor()))
                editor->setDarkMode (dark);
    });
}

void WebMessageHandler::handleSetDimensions (const PageValue& data)
{
    try
    {
        auto width = finiteFloat (data["width"].getString());
        auto height = finiteFloat (data["height"].getString());

        const auto base = component.getBaseSize();
        const auto maximumZoom = component.getMaximumPageZoom();
        width = juce::jmin ((float) base.x * maximumZoom, juce::jmax (980.0f, width));
        height = juce::jmin ((float) base.y * maximumZoom, juce::jmax (500.0f, height));

        auto size = limitToMainDisplay ((int) width, (int) height);

        // What the open editor will take is what the preferences keep.
        if (auto* editor = dynamic_cast<PluvexAudioProcessorEditor*> (processor.getActiveEditor()))
            size = editor->limitSize (size);

        juce::MessageManager::callAsync ([this, alive = lifetime.getHandle(), size]
        {
            if (const auto scope = alive.enter())
                if (auto* editor = processor.getActiveEditor())
                    resizeEditor (*editor, size);
        });

        auto& preferences = processor.getPreferences();
        preferences.setValue ("width", (double) size.x);
        preferences.setValue ("height", (double) size.y);
    }
    catch (const std::exception&)
    {
        sendError ("Error parsing dimensions from string.");
    }
}

void WebMessageHandler::handleReloadWebView()
{
    // Posted: the page's call returns before its document goes.
    juce::MessageManager::callAsync ([this, alive = lifetime.getHandle()]
    {
        if (const auto scope = alive.enter())
            component.reloadWebView();
    });
}

void WebMessageHandler::handleOpenAudioSettings (const PageValue&)
{
    if (! processor.isStandalone() || StandaloneShell::getInstance() == nullptr)
        return;

    // Looked up again when the post runs: the program may be closing by then.
    juce::MessageManager::callAsync ([]
    {
        if (auto* shell = StandaloneShell::getInstance())
            shell->showAudioSettingsDialog();
    });
}

void WebMessageHandler::handleGetPluginState (const PageValue&)
{
    juce::MessageManager::callAsync ([this, alive = lifetime.getHandle(), state = buildPluginState()]
    {
        if (const auto scope = alive.enter())
            sendEventToWeb ("Web::onPluginState", state);
    });
}

juce::var WebMessageHandler::buildPluginState()
{
    auto& parameters = processor.getParameterManager();
    auto& preferences = processor.getPreferences();
    const auto isOn = [&parameters] (const char* id) { return parameters.getValue (id) != 0.0f; };

    const auto key = parameters.getValue ("should_lock_key") > 0.5f ? lockedKeyText() : sampleKeyText();

    // Halves go to the even neighbour, as the page shows them.
    const auto shift = (int) std::nearbyint (parameters.getValue ("shift"));

    const auto factor = parameters.getValue ("timestretch_factor");
    // The percentage in use, as the page's and the editor's zoom come from it.
    const auto resolution = PageZoom::percentOf (preferences.getValue (vorn::resolutionKey));
    const auto size = component.getPageSize();

    auto state = juce::DynamicObject::Ptr (new juce::DynamicObject());
    state->setProperty ("bpm", (double) parameters.getValue ("bpm"));
    state->setProperty ("key", key);
    state->setProperty ("tonality", processor.sampleKeyIsMajor.load() ? "major" : "minor");
    state->setProperty ("shift", (shift >= 1 ? "+" : "") + juce::String (shift));
    state->setProperty ("shouldPitchShift", isOn ("should_lock_key"));
    state->setProperty ("shouldTimestretch", isOn ("should_timestretch"));
    state->setProperty ("timestretchFactor", generalNumberText (factor > 0.0f ? 1.0 / (double) factor : 1.0));
    state->setProperty ("volume", (double) parameters.getValue ("volume"));
    // What the player does, not what the parameters last said: a restored state can
    // say "playing" and "looping" while nothing is loaded.
    state->setProperty ("isPlaying", processor.isPlaying());
    state->setProperty ("isReverse", isOn ("should_reverse"));
    state->setProperty ("isLooping", processor.isLooping());
    state->setProperty ("downloadLocation", preferences.getValue (vorn::downloadLocationKey));
    state->setProperty ("currentMP3", processor.getCurrentSampleURL().toString (true));
    state->setProperty ("width", size.x);
    state->setProperty ("height", size.y);
    state->setProperty ("ID", processor.getCurrentMP3Id());
    state->setProperty ("autoSync", (bool) preferences.getValue (vorn::autoSyncKey));
    state->setProperty ("resolution", juce::String ((int) resolution));
    state->setProperty ("version", VORN_VERSION);
    state->setProperty ("buildType", "production");
    state->setProperty ("platform", OperatingSystemName::current());
    state->setProperty ("connectedToBridge", processor.isBridgeConnected());
    return juce::var (state.get());
}

juce::String WebMessageHandler::lockedKeyText()
{
    // The page's own spelling ("F#m") while it still names the key in effect; after a
    // state restore, a preset or a refused text, the name of the key the state holds.
    const auto keyInEffect = juce::jlimit (0, getKeyNames().size() - 1,
                                           juce::roundToInt (processor.getParameterManager().getValue ("key")));

    if (selectedKeyText.isNotEmpty() && isPlainKeyText (selectedKeyText.toStdString())
        && keyNameToIndex (normaliseKeyName (selectedKeyText)) == keyInEffect)
        return selectedKeyText; // a key name, so a few characters at most

    return getKeyNames()[keyInEffect];
}

juce::String WebMessageHandler::sampleKeyText()
{
    const auto sampleKey = processor.getSampleKey();
    return juce::isPositiveAndBelow (sampleKey, getKeyNames().size()) ? getKeyNames()[sampleKey] : juce::String ("C");
}

void WebMessageHandler::handleSetResolution (const PageValue& data)
{
    try
    {
        float value = 0.0f;

        if (const auto& resolution = data["resolution"]; resolution.isInt64())
            value = (float) resolution.getInt64();
        else if (resolution.isFloat64())
            value = (float) resolution.getFloat64();
        else if (resolution.isString())
            value = finiteFloat (removeAll (resolution.getString(), '%'));
        else
            return;

        if (! std::isfinite (value))
            return;

        value = juce::jlimit ((float) PageZoom::minimumPercent, (float) PageZoom::maximumPercent, value);
        component.setZoom (PageZoom::toZoom (value));

        auto& preferences = processor.getPreferences();
        preferences.setValue (vorn::resolutionKey, (double) value);
        preferences.save();
    }
    catch (const std::exception&)
    {
        // Not reported: the page sends these while the user drags its zoom control.
    }
}

void WebMessageHandler::handleResizeDelta (const PageValue& data)
{
    try
    {
        const auto delta = [&data] (const char* name)
        {
            const auto& value = data[name];
            return value.isAbsent() ? 0.0f : finiteFloat (value.getString());
        };

        const auto dx = delta ("dx");
        const auto dy = delta ("dy");

        const auto size = limitToMainDisplay (wholePartWithin ((double) resizeStartSize.x + dx, 980, 1800),
                                              wholePartWithin ((double) resizeStartSize.y + dy, 500, 1200));

        auto* editor = processor.getActiveEditor();

        if (editor == nullptr)
            return;

        const auto taken = resizeEditor (*editor, size);

        auto& preferences = processor.getPreferences();
        preferences.setValue ("width", taken.x);
        preferences.setValue ("height", taken.y);
    }
    catch (const std::exception&)
    {
        // Not reported: a resize step that cannot be read is simply skipped.
    }
}

juce::Point<int> WebMessageHandler::resizeEditor (juce::AudioProcessorEditor& editor, juce::Point<int> size)
{
    // The product's editor keeps within its resize limits and its window on the display.
    if (auto* productEditor = dynamic_cast<PluvexAudioProcessorEditor*> (&editor))
        size = productEditor->limitSize (size);

    editor.setBounds (editor.getX(), editor.getY(), size.x, size.y);
    return size;
}

void WebMessageHandler::handleResizeEnd (const PageValue&)
{
    if (auto* editor = processor.getActiveEditor())
    {
        auto& preferences = processor.getPreferences();
        preferences.setValue ("width", editor->getWidth());
        preferences.setValue ("height", editor->getHeight());
        preferences.save();
    }
}

juce::Component* WebMessageHandler::findStandaloneMainWindow() const
{
    if (! processor.isStandalone())
        return nullptr;

    if (auto* shell = StandaloneShell::getInstance())
        return shell->getMainWindow();

    return nullptr;
}

void WebMessageHandler::handleBeginDragWindow (const PageValue& data)
{
    isDraggingWindow = true;

    auto* window = findStandaloneMainWindow();

    if (window == nullptr)
        return;

    dragStartWindowPosition = window->getPosition();

    if (! data.isObject() || ! data.hasMember ("startScreenX") || ! data.hasMember ("startScreenY"))
        return;

    if (const auto x = screenCoordinate (data["startScreenX"]))
        dragStartScreenPosition.x = *x;

    if (const auto y = screenCoordinate (data["startScreenY"]))
        dragStartScreenPosition.y = *y;
}

void WebMessageHandler::handleDragWindow (const PageValue& data)
{
    if (! isDraggingWindow || ! processor.isStandalone())
        return;

    const auto coordinate = [&data] (const char* name)
    {
        return data.isObject() ? screenCoordinate (data[name]).value_or (0) : 0;
    };

    const auto x = coordinate ("currentScreenX");
    const auto y = coordinate ("currentScreenY");
    const auto dx = (std::int64_t) x - dragStartScreenPosition.x;
    const auto dy = (std::int64_t) y - dragStartScreenPosition.y;
    const bool bigJump = std::abs (dx) > 500 || std::abs (dy) > 500;

    // Some systems report a far-off y now and then while a window moves; three such
    // reports in a row start the drag afresh from there.
    bool glitch = false;

    if (std::abs ((std::int64_t) lastDragY.value_or (y) - y) > 1000)
    {
        if (++jumpCount > 2)
        {
            jumpCount = 0;
            glitch = true;
        }
    }
    else
    {
        jumpCount = 0;
    }

    lastDragY = y;

    auto* window = findStandaloneMainWindow();

    if (bigJump || glitch)
    {
        dragStartScreenPosition = { x, y };

        if (window != nullptr)
            dragStartWindowPosition = window->getPosition();

        return;
    }

    if (window == nullptr)
        return;

    auto position = dragStartWindowPosition + juce::Point<int> ((int) dx, (int) dy);

    if (auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForRect (window->getBounds().withPosition (position)))
    {
        const auto area = display->userArea;
        const auto width = window->getWidth();

        position.x = position.x < area.getX() - width + 100 ? area.getX() - width + 100
                                                            : juce::jmin (area.getRight() - 100, position.x);
        position.y = position.y < area.getY() ? area.getY() : juce::jmin (area.getBottom() - 30, position.y);
    }

    window->setBounds (window->getBounds().withPosition (position));
}
#endif
