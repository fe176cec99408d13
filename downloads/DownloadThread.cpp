#include "downloads/DownloadThread.h"

#include "downloads/PackDownloader.h"

DownloadThread::DownloadThread (const std::string& samples, const std::string& oneShots, const std::string& presets,
                                const juce::File& folder, const juce::String& id, const juce::String& type,
                                std::function<void()> done, HttpGet::Options transferOptions)
    : ProgressWindowThread ("Pack Sync", "Downloading samples"),
      samplesListURL (samples), oneShotsListURL (oneShots), presetsListURL (presets), downloadFolder (folder),
      packId (id), packType (type), completion (std::move (done)), options (transferOptions)
{
    if (auto* window = getAlertWindow())
    {
        window->setDropShadowEnabled (true);
        window->setMessage ({});

        counterLabel = addLabel();
        counterLabel->setInterceptsMouseClicks (false, false);
        counterLabel->setJustificationType (juce::Justification::centred);
        counterLabel->setFont (getWindowLookAndFeel().getAlertWindowMessageFont());
        counterLabel->setColour (juce::Label::textColourId, juce::Colour (0xFFB7B7B7));
        counterLabel->setText (" ", juce::dontSendNotification);
        counterLabel->setBorderSize ({ 10, 0, 0, 0 });
        counterLabel->setSize (juce::jmax (200, window->getWidth() * 8 / 10), 28);
    }
}

DownloadThread::~DownloadThread()
{
    stopAndWait();
}

void DownloadThread::setSyncedCounterText (const juce::String& text)
{
    const juce::ScopedLock sl (counterLock);
    counterText = text;
}

void DownloadThread::refreshWindow()
{
    juce::String text;
    {
        const juce::ScopedLock sl (counterLock);
        text = counterText;
    }

    if (counterLabel != nullptr && text.isNotEmpty())
        counterLabel->setText (text, juce::dontSendNotification);
}

void DownloadThread::runJob()
{
    setStatusMessage ("Downloading samples... ");
    setProgress (0.0);

    const auto make = [this] (PackDownloader::Category category, const std::string& url)
    {
        auto downloader = std::make_unique<PackDownloader> (
            category, juce::String::fromUTF8 (url.data(), (int) url.size()), downloadFolder,
            [this] (float percent) { setProgress (percent / 100.0); },
            [this] { return threadShouldExit(); },
            packId, packType,
            [this] (const juce::String& text) { setSyncedCounterText (text.trim()); },
            getStopSignal(), options);

        // Cancel lets an archive finish unpacking, so no pack is left half unpacked;
        // only the owner's stop cuts it short.
        downloader->stopsUnpacking = [this] { return isStoppingForGood(); };
        return downloader;
    };

    const struct { PackDownloader::Category category; const std::string& url; const char* message; } steps[] = {
        { PackDownloader::Category::samples, samplesListURL, "Downloading Samples..." },
        { PackDownloader::Category::oneShots, oneShotsListURL, "Downloading OneShots..." },
        { PackDownloader::Category::presets, presetsListURL, "Downloading Presets..." },
    };

    for (const auto& step : steps)
    {
        if (threadShouldExit())
            break;

        setStatusMessage (step.message);
        make (step.category, step.url)->run();
    }
}

void DownloadThread::jobEnded()
{
    // However the sync ended: cancelled, failed, thrown out of, or stopped.
    if (completion != nullptr)
        juce::MessageManager::callAsync (completion);
}
