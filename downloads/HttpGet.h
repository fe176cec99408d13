#pragma once

#include "downloads/StopSignal.h"

#include <juce_core/juce_core.h>

#include <optional>

/** One GET request of the downloads.

    Only http and https addresses are fetched (anything else, file:// in particular,
    would let a page or a peer read local files or devices). Every request has a
    15000 ms connection and stall time-out and follows at most 5 redirects, and it is
    interrupted at once when its stop signal fires.

    Threading: one request is used by one thread (any but the audio thread); the stop
    signal may fire from any thread.
*/
class HttpGet
{
public:
    static constexpr int timeoutMs = 15000;
    static constexpr int maxRedirects = 5;

    /** The longest address text accepted anywhere (page requests, stored state, the
        loaders). Longer texts are refused before anything parses them: no catalogue
        address comes near it, and parsing very long texts costs time that grows
        faster than their length. */
    static constexpr int maxUrlLength = 16 * 1024;

    /** True for http and https URLs with a host. */
    static bool isAllowed (const juce::URL& url);

    HttpGet (const juce::URL& url, StopSignal& stopSignal);

    /** Connects and reads the response headers. False when the URL is not allowed,
        no connection could be made or a stop was requested. */
    bool open();

    /** The final status after redirects (valid after open). */
    int getStatusCode();

    /** The announced body length, -1 when the server gave none (valid after open). */
    juce::int64 getTotalLength();

    /** Reads the next piece of the body; 0 at its end, on failure or after a stop. */
    int read (void* destination, int maxBytes);

    /** True when the body ended: everything announced has been read, or the stream is done. */
    bool isExhausted();

    /** After the last read: true when the body arrived whole (no transfer error, no
        stop, and as many bytes as announced). */
    bool receivedCompleteBody();

    /** Reads the whole body into memory. Nothing when the request fails, the body
        is incomplete, announces or exceeds maxBytes, or a stop is requested. */
    std::optional<juce::MemoryBlock> readBody (juce::int64 maxBytes);

private:
    const bool allowed;
    StopSignal& stop;
    juce::WebInputStream stream;
    StopSignal::Attachment attachment;
    juce::int64 bytesRead = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HttpGet)
};
