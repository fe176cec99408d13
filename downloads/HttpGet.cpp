#include "downloads/HttpGet.h"

bool HttpGet::isAllowed (const juce::URL& url)
{
    const auto scheme = url.getScheme().toLowerCase();
    return (scheme == "http" || scheme == "https") && url.getDomain().isNotEmpty();
}

HttpGet::HttpGet (const juce::URL& url, StopSignal& stopSignal)
    : allowed (isAllowed (url)),
      stop (stopSignal),
      stream (url, false),
      attachment (stopSignal, stream)
{
    stream.withConnectionTimeout (timeoutMs).withNumRedirectsToFollow (maxRedirects);
}

bool HttpGet::open()
{
    if (! allowed || stop.isStopRequested())
        return false;

    return stream.connect (nullptr) && ! stop.isStopRequested();
}

int HttpGet::getStatusCode() { return stream.getStatusCode(); }

juce::int64 HttpGet::getTotalLength() { return stream.getTotalLength(); }

int HttpGet::read (void* destination, int maxBytes)
{
    if (stop.isStopRequested())
        return 0;

    const auto n = juce::jmax (0, stream.read (destination, maxBytes));
    bytesRead += n;
    return n;
}

bool HttpGet::isExhausted()
{
    const auto total = stream.getTotalLength();
    return (total >= 0 && bytesRead >= total) || stream.isExhausted();
}

bool HttpGet::receivedCompleteBody()
{
    const auto total = stream.getTotalLength();
    return ! stop.isStopRequested() && ! stream.isError() && (total < 0 || bytesRead == total);
}

std::optional<juce::MemoryBlock> HttpGet::readBody (juce::int64 maxBytes)
{
    if (! open() || getTotalLength() > maxBytes)
        return std::nullopt;

    juce::MemoryOutputStream body;
    juce::HeapBlock<char> piece (65536);

    while (! isExhausted())
    {
        const auto n = read (piece.get(), 65536);

        if (n <= 0)
            break;

        if ((juce::int64) body.getDataSize() + n > maxBytes)
            return std::nullopt;

        body.write (piece.get(), (size_t) n);
    }

    if (! receivedCompleteBody())
        return std::nullopt;

    return body.getMemoryBlock();
}
