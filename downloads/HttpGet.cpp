#include "downloads/HttpGet.h"

#include <curl/curl.h>

#include <cctype>
#include <chrono>
#include <cstring>
#include <limits>
#include <mutex>
#include <string_view>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;

// Unread body bytes held for the reader: beyond this the transfer pauses until the
// reader catches up, so a fast server never fills memory through read().
constexpr size_t maxBufferedBytes = 256 * 1024;

// Every header line of every response of one request, redirects included.
constexpr size_t maxHeaderBytes = 256 * 1024;

// curl_global_init must run before the first handle and is not thread-safe in every
// libcurl; a function-local static runs it once, whichever thread comes first.
bool curlIsReady()
{
    static const bool ready = curl_global_init (CURL_GLOBAL_DEFAULT) == CURLE_OK;
    return ready;
}

bool startsWithIgnoringCase (std::string_view text, std::string_view prefix)
{
    if (text.size() < prefix.size())
        return false;

    for (size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower ((unsigned char) text[i]) != std::tolower ((unsigned char) prefix[i]))
            return false;

    return true;
}

HttpGet::Failure failureFor (CURLcode result)
{
    if (result == CURLE_OK)                   return HttpGet::Failure::none;
    if (result == CURLE_UNSUPPORTED_PROTOCOL) return HttpGet::Failure::refused;
    if (result == CURLE_OPERATION_TIMEDOUT)   return HttpGet::Failure::timedOut;
    if (result == CURLE_FILESIZE_EXCEEDED)    return HttpGet::Failure::tooLarge;
    if (result == CURLE_PARTIAL_FILE)         return HttpGet::Failure::incomplete;
    return HttpGet::Failure::network;
}
} // namespace

//==============================================================================
/** The libcurl side of one request: an easy handle driven by a multi handle of its
    own, so that a wait for the network can be woken by the stop signal.

    Threading: the owning request's thread only, except that the stop signal's
    attachment calls curl_multi_wakeup (safe from any thread) until it is destroyed,
    which happens first in the destructor.
*/
class HttpGet::Transfer
{
public:
    Transfer (const juce::String& address, StopSignal& stopSignal, const Options& transferOptions, CURLSH* sharedState)
        : stop (stopSignal), options (transferOptions), share (sharedState)
    {
        if (address.isEmpty())
        {
            fail (Failure::refused);
            return;
        }

        if (! curlIsReady() || (multi = curl_multi_init()) == nullptr || (easy = curl_easy_init()) == nullptr
            || ! configure (address))
        {
            fail (Failure::network);
            return;
        }

        attachment.emplace (stop, [m = multi] { curl_multi_wakeup (m); });
    }

    ~Transfer()
    {
        attachment.reset();
        detach();

        if (easy != nullptr)
            curl_easy_cleanup (easy);

        if (multi != nullptr)
            curl_multi_cleanup (multi);
    }

    void limitBody (juce::int64 maxBytes)
    {
        jassert (! started);
        options.maxBodyBytes = juce::jmin (options.maxBodyBytes, maxBytes);
    }

    bool open()
    {
        if (! started && ! finished)
        {
            started = true;
            deadline = Clock::now() + std::chrono::milliseconds (options.deadlineMs);
            curl_easy_setopt (easy, CURLOPT_MAXFILESIZE_LARGE, (curl_off_t) options.maxBodyBytes);

            if (curl_multi_add_handle (multi, easy) != CURLM_OK)
                fail (Failure::network);
            else
                added = true;
        }

        // A body that broke after the headers is told by read() and receivedCompleteBody(),
        // however quickly it broke.
        return runUntil ([this] { return headersDone; }) && ! stop.isStopRequested();
    }

    bool readInto (const Sink& consumer)
    {
        if (! open())
            return false;

        // What arrived with the headers, and a piece curl holds while paused, go first.
        if (unread() > 0)
        {
            const auto n = unread();
            delivered += (juce::int64) n;
            readPosition = buffer.size();

            if (! consumer (buffer.data() + readPosition - n, n))
                return fail (Failure::stopped);
        }

        sink = &consumer;
        resume();
        runUntil ([] { return false; });
        sink = nullptr;
        return receivedCompleteBody();
    }

    int read (void* destination, int maxBytes)
    {
        if (stop.isStopRequested())
            fail (Failure::stopped);

        if (maxBytes <= 0 || ! headersDone || failure == Failure::stopped)
            return 0;

        // What arrived before a failure is still handed on; the caller learns from
        // receivedCompleteBody() that the body is not whole.
        if (unread() == 0)
        {
            if (failure != Failure::none)
                return 0;

            resume();

            if (! runUntil ([this] { return unread() > 0; }))
                return 0;
        }

        const auto n = juce::jmin ((size_t) maxBytes, unread());
        std::memcpy (destination, buffer.data() + readPosition, n);
        readPosition += n;
        delivered += (juce::int64) n;
        return (int) n;
    }

    bool isExhausted() const
    {
        return unread() == 0 && (finished || (announcedLength >= 0 && delivered >= announcedLength));
    }

    bool receivedCompleteBody() const
    {
        if (failure != Failure::none || ! headersDone || unread() > 0 || stop.isStopRequested())
            return false;

        return announcedLength >= 0 ? delivered == announcedLength : finished;
    }

    Failure failure = Failure::none;
    long status = -1;
    juce::int64 announcedLength = -1;

private:
    bool configure (const juce::String& address)
    {
        const auto* version = curl_version_info (CURLVERSION_NOW);
        userAgent = std::string ("curl/") + (version != nullptr ? version->version : "");

        // Strings are copied by libcurl; every option must take, or the rules would not hold.
        return curl_easy_setopt (easy, CURLOPT_URL, address.toRawUTF8()) == CURLE_OK
#if LIBCURL_VERSION_NUM >= 0x075500
            && curl_easy_setopt (easy, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK
            && curl_easy_setopt (easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https") == CURLE_OK
#else
            && curl_easy_setopt (easy, CURLOPT_PROTOCOLS, (long) (CURLPROTO_HTTP | CURLPROTO_HTTPS)) == CURLE_OK
            && curl_easy_setopt (easy, CURLOPT_REDIR_PROTOCOLS, (long) (CURLPROTO_HTTP | CURLPROTO_HTTPS)) == CURLE_OK
#endif
            && curl_easy_setopt (easy, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK
            && curl_easy_setopt (easy, CURLOPT_MAXREDIRS, (long) maxRedirects) == CURLE_OK
            && curl_easy_setopt (easy, CURLOPT_CONNECTTIMEOUT_MS, (long) options.connectTimeoutMs) == CURLE_OK
            && curl_easy_setopt (easy, CURLOPT_LOW_SPEED_LIMIT, (long) options.lowSpeedBytesPerSecond) == CURLE_OK
            && curl_easy_setopt (easy, CURLOPT_LOW_SPEED_TIME, (long) options.lowSpeedSeconds) == CURLE_OK
            && curl_easy_setopt (easy, CURLOPT_NOSIGNAL, 1L) == CURLE_OK
            && curl_easy_setopt (easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L) == CURLE_OK
            && curl_easy_setopt (easy, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK
            && curl_easy_setopt (easy, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK
            && curl_easy_setopt (easy, CURLOPT_USERAGENT, userAgent.c_str()) == CURLE_OK
            && curl_easy_setopt (easy, CURLOPT_HEADERFUNCTION, &Transfer::onHeader) == CURLE_OK
            && curl_easy_setopt (easy, CURLOPT_HEADERDATA, this) == CURLE_OK
            && curl_easy_setopt (easy, CURLOPT_WRITEFUNCTION, &Transfer::onBody) == CURLE_OK
            && curl_easy_setopt (easy, CURLOPT_WRITEDATA, this) == CURLE_OK
            && (share == nullptr || curl_easy_setopt (easy, CURLOPT_SHARE, share) == CURLE_OK);
    }

    /** Drives the transfer until done() holds; false when it ended, failed or was
        stopped first. */
    template <typename Condition>
    bool runUntil (Condition done)
    {
        while (! done())
        {
            if (finished)
                return false;

            if (stop.isStopRequested())
                return fail (Failure::stopped);

            const auto remainingMs = std::chrono::duration_cast<std::chrono::milliseconds> (deadline - Clock::now()).count();

            if (remainingMs <= 0)
                return fail (Failure::deadline);

            int running = 0;

            if (curl_multi_perform (multi, &running) != CURLM_OK)
                return fail (Failure::network);

            collectResult();

            if (done() || finished)
                continue;

            // Returns when a socket is ready, one of curl's timers (time-outs, the
            // once-a-second rate check) runs out, the deadline comes, or the stop
            // signal wakes it: no wait is longer than it needs to be.
            const auto waitMs = (int) juce::jmin ((decltype (remainingMs)) std::numeric_limits<int>::max(), remainingMs);

            if (curl_multi_poll (multi, nullptr, 0, waitMs, nullptr) != CURLM_OK)
                return fail (Failure::network);
        }

        return true;
    }

    void collectResult()
    {
        int left = 0;

        while (auto* message = curl_multi_info_read (multi, &left))
            if (message->msg == CURLMSG_DONE)
                finish (message->data.result);
    }

    void finish (CURLcode result)
    {
        // A cap tripped in a callback has already said why curl stopped.
        if (failure == Failure::none)
            failure = failureFor (result);

        if (failure == Failure::none && ! headersDone)
            takeFinalHeaders();

        finished = true;
        detach();
    }

    bool fail (Failure why)
    {
        if (failure == Failure::none)
            failure = why;

        finished = true;
        detach();
        return false;
    }

    void detach()
    {
        // Removing the handle ends the transfer and closes its connection now, not
        // when the request object goes.
        if (added)
            curl_multi_remove_handle (multi, easy);

        added = false;
    }

    void resume()
    {
        if (paused)
        {
            paused = false;
            curl_easy_pause (easy, CURLPAUSE_CONT);
        }
    }

    size_t unread() const { return buffer.size() - readPosition; }

    void takeFinalHeaders()
    {
        headersDone = true;
        curl_easy_getinfo (easy, CURLINFO_RESPONSE_CODE, &status);

        curl_off_t length = -1;

        if (curl_easy_getinfo (easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK)
            announcedLength = length;
    }

    size_t takeHeader (std::string_view line)
    {
        headerBytes += line.size();

        if (headerBytes > maxHeaderBytes)
        {
            failure = Failure::tooLarge;
            return 0;
        }

        if (headersDone)
            return line.size(); // trailers

        if (startsWithIgnoringCase (line, "HTTP/"))
            locationSeen = false;
        else if (startsWithIgnoringCase (line, "Location:"))
            locationSeen = true;
        else if (line == "\r\n" || line == "\n")
        {
            // The blank line ends one response's headers. An interim 1xx and a redirect
            // that curl is about to follow are not the final response (a proxy's
            // answer to CONNECT never gets here: those headers are suppressed).
            long code = 0;
            curl_easy_getinfo (easy, CURLINFO_RESPONSE_CODE, &code);

            if (code >= 200 && ! (code >= 300 && code < 400 && locationSeen))
                takeFinalHeaders();
        }

        return line.size();
    }

    size_t takeBody (const char* data, size_t size)
    {
        if (! headersDone)
            takeFinalHeaders();

        if ((juce::int64) size > options.maxBodyBytes - received)
        {
            failure = Failure::tooLarge;
            return 0;
        }

        if (sink != nullptr)
        {
            received += (juce::int64) size;
            delivered += (juce::int64) size;

            // Nothing may be thrown through libcurl.
            bool taken = false;

            try
            {
                taken = (*sink) (data, size);
            }
            catch (...)
            {
            }

            if (! taken)
            {
                failure = Failure::stopped;
                return 0;
            }

            return size;
        }

        if (unread() >= maxBufferedBytes)
        {
            // curl keeps this piece and hands it over again after resume().
            paused = true;
            return CURL_WRITEFUNC_PAUSE;
        }

        // Read bytes are dropped once they are at least half the buffer: each byte is
        // moved a bounded number of times, not once per piece that curl hands over.
        if (readPosition > 0 && readPosition >= buffer.size() / 2)
        {
            buffer.erase (buffer.begin(), buffer.begin() + (std::ptrdiff_t) readPosition);
            readPosition = 0;
        }

        buffer.insert (buffer.end(), data, data + size);
        received += (juce::int64) size;
        return size;
    }

    static size_t onHeader (char* data, size_t size, size_t count, void* user)
    {
        return static_cast<Transfer*> (user)->takeHeader (std::string_view (data, size * count));
    }

    static size_t onBody (char* data, size_t size, size_t count, void* user)
    {
        return static_cast<Transfer*> (user)->takeBody (data, size * count);
    }

    StopSignal& stop;
    Options options;
    CURLSH* const share;
    const Sink* sink = nullptr; // while readInto runs
    std::string userAgent;
    CURLM* multi = nullptr;
    CURL* easy = nullptr;
    bool started = false, added = false, finished = false, paused = false;
    bool headersDone = false, locationSeen = false;
    size_t headerBytes = 0;
    Clock::time_point deadline;

    std::vector<char> buffer;
    size_t readPosition = 0;
    juce::int64 received = 0;  // body bytes taken from curl
    juce::int64 delivered = 0; // body bytes handed to the reader

    // Last, so that it is gone before the handles it wakes.
    std::optional<StopSignal::Attachment> attachment;
};

//==============================================================================
struct HttpGet::Session::Share
{
    Share()
    {
        if (! curlIsReady() || (handle = curl_share_init()) == nullptr)
            return;

        curl_share_setopt (handle, CURLSHOPT_LOCKFUNC, &Share::lock);
        curl_share_setopt (handle, CURLSHOPT_UNLOCKFUNC, &Share::unlock);
        curl_share_setopt (handle, CURLSHOPT_USERDATA, this);

        // Only connections (with their host names): cookies and the like stay per request.
        if (curl_share_setopt (handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT) != CURLSHE_OK
            || curl_share_setopt (handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) != CURLSHE_OK)
        {
            curl_share_cleanup (handle);
            handle = nullptr;
        }
    }

    ~Share()
    {
        if (handle != nullptr)
            curl_share_cleanup (handle);
    }

    static void lock (CURL*, curl_lock_data data, curl_lock_access, void* user)
    {
        static_cast<Share*> (user)->mutexes[(size_t) data % numLocks].lock();
    }

    static void unlock (CURL*, curl_lock_data data, void* user)
    {
        static_cast<Share*> (user)->mutexes[(size_t) data % numLocks].unlock();
    }

    static constexpr size_t numLocks = (size_t) CURL_LOCK_DATA_LAST;
    CURLSH* handle = nullptr;
    std::mutex mutexes[numLocks];
};

HttpGet::Session::Session() : share (std::make_unique<Share>()) {}
HttpGet::Session::~Session() = default;

//==============================================================================
bool HttpGet::isAllowed (const juce::URL& url)
{
    const auto scheme = url.getScheme().toLowerCase();
    return (scheme == "http" || scheme == "https")
        && url.getDomain().isNotEmpty()
        && url.toString (true).length() <= maxUrlLength;
}

HttpGet::HttpGet (const juce::URL& url, StopSignal& stopSignal) : HttpGet (url, stopSignal, Options {}) {}

HttpGet::HttpGet (const juce::URL& url, StopSignal& stopSignal, const Options& options)
    : transfer (std::make_unique<Transfer> (isAllowed (url) ? url.toString (true) : juce::String(), stopSignal, options, nullptr))
{
}

HttpGet::HttpGet (const juce::URL& url, StopSignal& stopSignal, const Options& options, Session& session)
    : transfer (std::make_unique<Transfer> (isAllowed (url) ? url.toString (true) : juce::String(), stopSignal, options,
                                            session.share->handle))
{
}

HttpGet::~HttpGet() = default;

bool HttpGet::open() { return transfer->open(); }

int HttpGet::getStatusCode() const { return (int) transfer->status; }

juce::int64 HttpGet::getTotalLength() const { return transfer->announcedLength; }

int HttpGet::read (void* destination, int maxBytes) { return transfer->read (destination, maxBytes); }

bool HttpGet::readInto (const Sink& sink) { return transfer->readInto (sink); }

bool HttpGet::isExhausted() const { return transfer->isExhausted(); }

bool HttpGet::receivedCompleteBody() const { return transfer->receivedCompleteBody(); }

HttpGet::Failure HttpGet::getFailure() const noexcept { return transfer->failure; }

std::optional<juce::MemoryBlock> HttpGet::readBody (juce::int64 maxBytes)
{
    transfer->limitBody (maxBytes);

    if (! open() || getTotalLength() > maxBytes)
        return std::nullopt;

    juce::MemoryOutputStream body;
    juce::HeapBlock<char> piece (65536);

    while (! isExhausted())
    {
        const auto n = read (piece.get(), 65536);

        if (n <= 0)
            break;

        body.write (piece.get(), (size_t) n);
    }

    if (! receivedCompleteBody())
        return std::nullopt;

    return body.getMemoryBlock();
}
