#pragma once

#include "downloads/HttpGet.h"
#include "downloads/ProgressWindowThread.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <string>

/** Synchronises the packs of the three catalogue lists (samples, one-shots, presets)
    into the download folder, one category after the other (PackDownloader), behind
    the progress window "Downloading samples": a bar, the category being fetched and
    a counter line such as "1 / 3 synced".

    An empty pack id and type synchronise every pack of every list; a pack id and type
    only that pack in the lists of that category. The completion, when given, is posted
    to the message thread once the work has ended, also after Cancel, a failure or the
    owner's stop; what it captures must guard itself against having gone meanwhile.

    Threading: see ProgressWindowThread. The work and the downloaders' callbacks run
    on the thread; the counter text is handed over under a lock and shown by the
    window's refresh on the message thread, so the thread never touches a component.
*/
class DownloadThread : public ProgressWindowThread
{
public:
    DownloadThread (const std::string& samplesListURL, const std::string& oneShotsListURL,
                    const std::string& presetsListURL, const juce::File& downloadFolder,
                    const juce::String& packId, const juce::String& packType,
                    std::function<void()> completion, HttpGet::Options options = {});
    ~DownloadThread() override;

    /** Shows text in the counter line, from the window's next refresh on. Any thread. */
    void setSyncedCounterText (const juce::String& text);

    /** The counter line's text (for tests). Message thread. */
    juce::String getCounterText() const { return counterLabel != nullptr ? counterLabel->getText() : juce::String(); }

private:
    void runJob() override;
    void jobEnded() override;
    void refreshWindow() override;

    juce::Label* counterLabel = nullptr; // the window's; nullptr without a display
    const std::string samplesListURL, oneShotsListURL, presetsListURL;
    const juce::File downloadFolder;
    const juce::String packId, packType;
    const std::function<void()> completion;
    const HttpGet::Options options;

    juce::CriticalSection counterLock;
    juce::String counterText;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DownloadThread)
};
