#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <string_view>

/** An address named by a page request: a sample to play or pre-fetch, a WAV file to
    download, a link to open.

    Such a text is refused before anything parses it when it is longer than
    HttpGet::maxUrlLength, or, where it becomes a juce::URL, when its query has more
    than maxQueryParameters parameters: juce::URL reads a query by searching the whole
    text once per parameter, so 16 KB of "&" alone keeps the message thread busy for a
    third of a second. Within both limits a URL costs at most a millisecond or two,
    and a request makes it once.

    Threading: any thread.
*/
class PageAddress
{
public:
    /** Far more than any catalogue address carries (signed addresses have about ten). */
    static constexpr int maxQueryParameters = 64;

    /** True when the text is no longer than HttpGet::maxUrlLength bytes. */
    static bool hasAcceptableLength (std::string_view text) noexcept;

    /** The URL of the text, or nothing when the text is refused. */
    static std::optional<juce::URL> toURL (std::string_view text);

private:
    static int countQueryParameters (std::string_view text) noexcept;
};
