#include "web/PageAddress.h"

#include "downloads/HttpGet.h"

#include <algorithm>

bool PageAddress::hasAcceptableLength (std::string_view text) noexcept
{
    return text.size() <= (std::size_t) HttpGet::maxUrlLength;
}

int PageAddress::countQueryParameters (std::string_view text) noexcept
{
    // As juce::URL reads it: the anchor goes first, then everything after the first
    // "?" is split at each "&".
    const auto withoutAnchor = text.substr (0, text.find ('#'));
    const auto query = withoutAnchor.find ('?');

    if (query == std::string_view::npos)
        return 0;

    const auto rest = withoutAnchor.substr (query + 1);
    return 1 + (int) std::count (rest.begin(), rest.end(), '&');
}

std::optional<juce::URL> PageAddress::toURL (std::string_view text)
{
    if (! hasAcceptableLength (text) || countQueryParameters (text) > maxQueryParameters)
        return std::nullopt;

    return juce::URL (juce::String::fromUTF8 (text.data(), (int) text.size()));
}
