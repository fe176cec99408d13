#include "framework/TextToNumber.h"

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <locale.h>
#include <stdexcept>

namespace
{
locale_t cLocale()
{
    // Made once and kept for the program's life; newlocale's objects are read-only.
    static const locale_t locale = newlocale (LC_ALL_MASK, "C", (locale_t) nullptr);
    return locale;
}

/** Runs one strtof/strtod call with errno saved around it. */
template <typename Number, typename Convert>
Number convert (const std::string& text, Convert&& strtoNumber, const char* invalidText, const char* rangeText)
{
    const auto savedErrno = errno;
    errno = 0;

    const char* start = text.c_str();
    char* end = nullptr;
    const Number value = strtoNumber (start, &end);
    const auto error = errno;
    errno = savedErrno;

    if (end == start)
        throw std::invalid_argument (invalidText);

    if (error == ERANGE)
        throw std::out_of_range (rangeText);

    return value;
}
} // namespace

float TextToNumber::toFloat (const std::string& text)
{
    return convert<float> (text,
                           [] (const char* s, char** e) { return strtof_l (s, e, cLocale()); },
                           "invalid stof argument", "stof argument out of range");
}

double TextToNumber::toDouble (const std::string& text)
{
    return convert<double> (text,
                            [] (const char* s, char** e) { return strtod_l (s, e, cLocale()); },
                            "invalid stod argument", "stod argument out of range");
}

double TextToNumber::strtodInCLocale (const char* text, char** end) noexcept
{
    return strtod_l (text, end, cLocale());
}
