#pragma once

#include <string>

/** The text-to-number conversions of page requests.

    They follow the C library's strtof and strtod on the text up to its first NUL:
    leading white space skipped; a sign, a decimal or hexadecimal number, an exponent,
    "inf" or "nan"; trailing text ignored. They always read in the C locale, whatever
    locale the host program has set, so a decimal point is always ".".

    Text without a number throws std::invalid_argument ("invalid stof argument",
    "invalid stod argument"); a value the type cannot hold (the C library reports
    ERANGE) throws std::out_of_range ("stof argument out of range", "stod argument out
    of range"). The page sees these texts when a request lets them escape.

    Threading: any thread.
*/
class TextToNumber
{
public:
    static float toFloat (const std::string& text);
    static double toDouble (const std::string& text);

    /** strtod in the C locale, without the checks. */
    static double strtodInCLocale (const char* text, char** end) noexcept;
};
