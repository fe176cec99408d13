#include "framework/TextToNumber.h"

#include "tests/support/CommaLocale.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>

namespace
{
/** "" when the conversion succeeds with `expected` (NaN matches NaN), else what happened. */
template <typename Number>
std::string outcome (const std::function<Number()>& convert, double expected)
{
    try
    {
        const auto value = (double) convert();

        if (std::isnan (expected) ? std::isnan (value) : value == expected)
            return "";

        return "value " + std::to_string (value);
    }
    catch (const std::invalid_argument& e) { return std::string ("invalid_argument: ") + e.what(); }
    catch (const std::out_of_range& e)     { return std::string ("out_of_range: ") + e.what(); }
}

const double inf = std::numeric_limits<double>::infinity();
const double notANumber = std::numeric_limits<double>::quiet_NaN();
} // namespace

TEST (TextToNumber, ReadsTheNumberAtTheStartOfTheText)
{
    struct Case { std::string text; double value; };

    const Case cases[] = {
        { "1.5", 1.5 },
        { "  -2.5", -2.5 },
        { "\t+3", 3.0 },
        { "120.5x", 120.5 },       // trailing text is ignored
        { "2 beats", 2.0 },
        { "0x10", 16.0 },          // hexadecimal
        { "1e3", 1000.0 },
        { "-0", 0.0 },
        { "inf", inf },
        { "-Infinity", -inf },
        { "nan", notANumber },
        { std::string ("5\0" "7", 3), 5.0 }, // only the text up to the first NUL counts
    };

    for (const auto& c : cases)
    {
        EXPECT_EQ (outcome<float> ([&] { return TextToNumber::toFloat (c.text); }, c.value), "") << c.text;
        EXPECT_EQ (outcome<double> ([&] { return TextToNumber::toDouble (c.text); }, c.value), "") << c.text;
    }
}

TEST (TextToNumber, FailuresCarryTheStandardTexts)
{
    const std::string texts[] = { "", "   ", "abc", "-", ".", "x1", std::string ("\0" "5", 2) };

    for (const auto& text : texts)
    {
        EXPECT_EQ (outcome<float> ([&] { return TextToNumber::toFloat (text); }, 0),
                   "invalid_argument: invalid stof argument") << text;
        EXPECT_EQ (outcome<double> ([&] { return TextToNumber::toDouble (text); }, 0),
                   "invalid_argument: invalid stod argument") << text;
    }

    EXPECT_EQ (outcome<float> ([] { return TextToNumber::toFloat ("1e39"); }, 0), "out_of_range: stof argument out of range");
    EXPECT_EQ (outcome<float> ([] { return TextToNumber::toFloat ("-1e39"); }, 0), "out_of_range: stof argument out of range");
    EXPECT_EQ (outcome<float> ([] { return TextToNumber::toFloat ("1e-50"); }, 0), "out_of_range: stof argument out of range");
    EXPECT_EQ (outcome<double> ([] { return TextToNumber::toDouble ("1e39"); }, 1e39), "");
    EXPECT_EQ (outcome<double> ([] { return TextToNumber::toDouble ("1e309"); }, 0), "out_of_range: stod argument out of range");
}

TEST (TextToNumber, ReadsAPointWhateverLocaleTheHostSet)
{
    CommaLocale comma;

    if (! comma.isActive())
        GTEST_SKIP() << "no German locale data to test with";

    ASSERT_EQ (std::strtod ("1,5", nullptr), 1.5); // the host's locale is in force

    EXPECT_EQ (TextToNumber::toDouble ("1.5"), 1.5);
    EXPECT_EQ (TextToNumber::toFloat ("-2.25"), -2.25f);
    EXPECT_EQ (TextToNumber::toDouble ("1,5"), 1.0);
}
