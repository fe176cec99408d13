#pragma once

#include "tests/support/LocalHttpServer.h"

/** One local HTTP server for the whole test run, serving audio files made once:
      tone48k.wav   1 s, 48000 Hz, stereo
      tone44k.wav   44100 samples, 44100 Hz, stereo
      long44k.wav   10 s, 44100 Hz, stereo (for slow and stalled transfers)
      tone.mp3      1 s of 44100 Hz stereo, encoded by lame
      page.html     an HTML page
    Threading: get() on the test thread. */
class ServedAudio
{
public:
    static ServedAudio& get();

    LocalHttpServer& server() { return *httpServer; }
    juce::File folder() const { return root; }
    juce::String url (const juce::String& path) const { return httpServer->url (path); }
    bool isReady() const { return ready; }

private:
    ServedAudio();

    juce::File root;
    std::unique_ptr<LocalHttpServer> httpServer;
    bool ready = false;
};
