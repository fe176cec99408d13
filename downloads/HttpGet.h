#pragma once

#include "downloads/StopSignal.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>
#include <optional>

/** One GET request of the downloads, made with libcurl.

    Only http and https are spoken, for the first address and for every redirect:
    anything else (file://, ftp:// and the rest) would let a page, a peer or a server
    that redirects read local files or reach other services. A request follows at most
    5 redirects and gives up connecting after 15000 ms. It fails when the transfer moves
    slower than a minimum rate for a while (a server that drip-feeds its headers or its
    body would otherwise hold the calling thread for ever) and when it outlasts an
    overall deadline, refuses a body larger than a cap whether announced or actual, and
    ends at once when its stop signal fires. TLS certificates are verified.

    Threading: one request is used by one thread (any but the audio thread); the stop
    signal may fire from any thread.
*/
class HttpGet
{
public:
    /** The connection time-out. */
    static constexpr int timeoutMs = 15000;
    static constexpr int maxRedirects = 5;

    /** The longest address text accepted anywhere (page requests, stored state, the
        loaders). Longer texts are refused before anything parses them: no catalogue
        address comes near it, and parsing very long texts costs time that grows
        faster than their length. */
    static constexpr int maxUrlLength = 16 * 1024;

    /** The largest body any download accepts, announced or actual: a download is read
        into memory or onto the disk, and neither may be filled by a server. */
    static constexpr juce::int64 maxDownloadBytes = (juce::int64) 256 * 1024 * 1024;

    /** The limits of one transfer. The defaults are the product's; tests shorten them. */
    struct Options
    {
        int connectTimeoutMs = timeoutMs;

        /** A transfer fails once it has moved fewer than lowSpeedBytesPerSecond for
            lowSpeedSeconds on end, the wait for the headers included: a slow but
            working line stays far above it, a drip-feeding server does not. 0 turns
            the rule off. */
        int lowSpeedBytesPerSecond = 1024;
        int lowSpeedSeconds = 15;

        /** The whole transfer, from open() to its last byte: only a server that
            trickles just above the minimum rate gets near it, and it still lets the
            largest body through at about 3.6 Mbit/s. */
        int deadlineMs = 10 * 60 * 1000;

        /** The largest body accepted, announced or actual. */
        juce::int64 maxBodyBytes = maxDownloadBytes;
    };

    /** Why a request failed. */
    enum class Failure
    {
        none,
        refused,    ///< not an allowed address, or a redirect to another scheme
        stopped,    ///< the stop signal fired
        network,    ///< no connection, a broken transfer or too many redirects
        timedOut,   ///< no connection in time, or slower than the minimum rate
        deadline,   ///< the overall deadline passed
        tooLarge,   ///< the body, announced or actual, or the headers over their cap
        incomplete  ///< the body ended before its announced length
    };

    /** True for http and https URLs with a host whose text is at most maxUrlLength long. */
    static bool isAllowed (const juce::URL& url);

    /** Keeps connections open between the requests made with it, so that the many
        files of one host (a pack) are fetched over one connection instead of one each.
        A connection whose transfer failed or was stopped is not kept.

        Threading: its requests may run on any threads; what they share is locked. It
        must outlive every request made with it. */
    class Session
    {
    public:
        Session();
        ~Session();

    private:
        friend class HttpGet;
        struct Share;
        std::unique_ptr<Share> share;

        JUCE_DECLARE_NON_COPYABLE (Session)
    };

    HttpGet (const juce::URL& url, StopSignal& stopSignal);
    HttpGet (const juce::URL& url, StopSignal& stopSignal, const Options& options);
    HttpGet (const juce::URL& url, StopSignal& stopSignal, const Options& options, Session& session);
    ~HttpGet();

    /** Connects and reads the final response's headers. False when the URL is not
        allowed, the transfer failed before the final headers were in, or a stop was
        requested. */
    bool open();

    /** The final status after redirects, -1 before open(). */
    int getStatusCode() const;

    /** The announced body length, -1 when the server gave none (valid after open). */
    juce::int64 getTotalLength() const;

    /** Reads the next piece of the body, waiting for it; 0 at its end, on failure or
        after a stop. At most a few hundred KB wait unread, however fast the server. */
    int read (void* destination, int maxBytes);

    /** True when the body ended: everything announced has been read, or the transfer is over. */
    bool isExhausted() const;

    /** After the last read: true when the body arrived whole (no transfer error, no
        stop, and as many bytes as announced, or the transfer's proper end when no
        length was announced). */
    bool receivedCompleteBody() const;

    /** Reads the whole body into memory. Nothing when the request fails, the body is
        incomplete, announces or exceeds maxBytes or the cap, or a stop is requested. */
    std::optional<juce::MemoryBlock> readBody (juce::int64 maxBytes);

    /** Hands the whole body to sink piece by piece as it arrives, without holding it
        back first: the fastest way into a file. sink returns false to end the transfer
        (a cancel, a failed write). True when the body arrived whole, as
        receivedCompleteBody() tells. Opens the request when open() was not called. */
    using Sink = std::function<bool (const void* data, size_t numBytes)>;
    bool readInto (const Sink& sink);

    /** Why the request failed so far; Failure::none while it has not. */
    Failure getFailure() const noexcept;

private:
    class Transfer;
    std::unique_ptr<Transfer> transfer;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HttpGet)
};
