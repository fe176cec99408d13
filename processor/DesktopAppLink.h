#pragma once

#include <juce_core/juce_core.h>

#include <memory>

class PluvexAudioProcessor;

/** The Bridge plug-in's end of the Bridge link, as its processor sees it: the client
    that dials the desktop program, the request handler that carries out the program's
    commands, and the playhead synchronisation thread that reports back.

    It is built above the processor, where the link's messages and the request handler
    live (bridge/BridgeDesktopLink): create is declared here and defined there, as the
    processor's editor is, and linked because the Bridge's processor calls it.

    Threading: connect, disconnect, the thread's start and stop and the client's
    callbacks run on the message thread; sendPlayheadSync on the sync thread (or the
    message thread); wakePlayheadSync on any thread, the audio thread included, where
    it never waits.
*/
class DesktopAppLink
{
public:
    /** One report of the Bridge's own playback: position in seconds, tempo, play state. */
    struct PlayheadReport
    {
        double position = 0.0;
        double bpm = 0.0;
        bool playing = false, recording = false;
    };

    virtual ~DesktopAppLink() = default;

    /** One connection attempt to the program on host (an IPv4 address text), unless
        already connected: true when connected. Waits at most 3000 ms. */
    virtual bool connectToHost (const juce::String& host) = 0;

    /** Drops the connection; the disconnection callback follows. */
    virtual void disconnect() = 0;

    /** Sends one "playhead_sync" report; false when not connected or the write failed. */
    virtual bool sendPlayheadSync (const PlayheadReport& report) = 0;

    /** Replaces the sync thread by a new one (50 ms) and starts it; stops and removes it. */
    virtual void startPlayheadSync() = 0;
    virtual void stopPlayheadSync() = 0;

    /** Ends the sync thread's current wait, when the thread's slot is free at once;
        otherwise skips (its next pass reads the state anyway). Never waits. */
    virtual void wakePlayheadSync() noexcept = 0;

    /** True while a sync thread exists and runs (tests). */
    virtual bool isPlayheadSyncRunning() = 0;

    /** The Bridge's link for its processor, with reconnection on but not dialled yet.
        Defined in bridge/. */
    static std::unique_ptr<DesktopAppLink> create (PluvexAudioProcessor& processor);

    /** The program's port that processors built from now on dial: 12000 unless a test
        sets its own, so that parallel tests never take the program's ports. Any thread. */
    static int getPortForNewProcessors() noexcept;
    static void setPortForNewProcessors (int port) noexcept;
};
