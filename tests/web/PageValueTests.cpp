#include "web/PageValue.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

namespace
{
std::string errorOf (const std::function<void()>& read)
{
    try
    {
        read();
    }
    catch (const PageValue::Error& e)
    {
        return e.what();
    }

    return "<no error>";
}
} // namespace

TEST (PageValue, NumbersWithoutFractionOrExponentAreInt64AndOthersFloat64)
{
    struct Case { const char* json; PageValue::Kind kind; double value; };

    const Case cases[] = {
        { "5",                     PageValue::Kind::int64,   5.0 },
        { "-12",                   PageValue::Kind::int64,   -12.0 },
        { "5.0",                   PageValue::Kind::float64, 5.0 },
        { "1e2",                   PageValue::Kind::float64, 100.0 },
        { "-0.25",                 PageValue::Kind::float64, -0.25 },
        { "9223372036854775807",   PageValue::Kind::int64,   9223372036854775807.0 },
        { "-9223372036854775808",  PageValue::Kind::int64,   -9223372036854775808.0 },
        { "9223372036854775808",   PageValue::Kind::float64, 9223372036854775808.0 }, // too large: a float, as in a browser
    };

    for (const auto& c : cases)
    {
        const auto v = PageValue::parse (c.json);
        EXPECT_EQ (v.getKind(), c.kind) << c.json;

        if (c.kind == PageValue::Kind::int64)
            EXPECT_EQ ((double) v.getInt64(), c.value) << c.json;
        else
            EXPECT_EQ (v.getFloat64(), c.value) << c.json;
    }

    EXPECT_EQ (PageValue::parse ("9223372036854775807").getInt64(), INT64_MAX);
    EXPECT_EQ (PageValue::parse ("-9223372036854775808").getInt64(), INT64_MIN);
}

TEST (PageValue, AbsentMembersDifferFromNullOnes)
{
    const auto v = PageValue::parse (R"({"a": null})");

    EXPECT_TRUE (v["a"].isNull());
    EXPECT_TRUE (v.hasMember ("a"));
    EXPECT_TRUE (v["b"].isAbsent());
    EXPECT_FALSE (v.hasMember ("b"));

    EXPECT_EQ (errorOf ([&] { v["b"].getString(); }), "No string dictionary supplied");
    EXPECT_EQ (errorOf ([&] { v["a"].getString(); }), "Value is not a string");
    EXPECT_EQ (errorOf ([&] { v["a"].size(); }), "This type doesn't have sub-elements");
}

TEST (PageValue, ReadsFailWithTheTextsThePageSees)
{
    struct Case { const char* json; std::function<void (const PageValue&)> read; const char* error; };

    const Case cases[] = {
        { R"({"url": 5})",     [] (const PageValue& v) { v["url"].getString(); },  "Value is not a string" },
        { R"({"url": true})",  [] (const PageValue& v) { v["url"].getString(); },  "Value is not a string" },
        { R"({})",             [] (const PageValue& v) { v["url"].getString(); },  "No string dictionary supplied" },
        { R"({"on": "true"})", [] (const PageValue& v) { v["on"].getBool(); },     "Value is not a bool" },
        { R"({})",             [] (const PageValue& v) { v["on"].getBool(); },     "Value is not a bool" },
        { R"({"seek": 5})",    [] (const PageValue& v) { v["seek"].getFloat64(); }, "Value is not a float64" },
        { R"({"seek": "5"})",  [] (const PageValue& v) { v["seek"].getFloat64(); }, "Value is not a float64" },
        { R"({"n": 5.5})",     [] (const PageValue& v) { v["n"].getInt64(); },     "Value is not an int64" },
        { R"([1, 2])",         [] (const PageValue& v) { v["url"]; },              "This type is not an object" },
        { R"("text")",         [] (const PageValue& v) { v["url"]; },              "This type is not an object" },
        { R"({"files": "a"})", [] (const PageValue& v) { v["files"].size(); },     "Invalid type" },
        { R"({"files": 3})",   [] (const PageValue& v) { v["files"].size(); },     "Invalid type" },
        { R"({"files": null})",[] (const PageValue& v) { v["files"].size(); },     "This type doesn't have sub-elements" },
        { R"(["a"])",          [] (const PageValue& v) { v.element (1); },         "Index out of range" },
    };

    for (const auto& c : cases)
    {
        const auto v = PageValue::parse (c.json);
        EXPECT_EQ (errorOf ([&] { c.read (v); }), c.error) << c.json;
    }

    // Reads that never fail.
    const auto v = PageValue::parse (R"({"a": 5, "s": "x", "f": 0.0})");
    EXPECT_EQ (v["a"].getStringOrEmpty(), "");
    EXPECT_EQ (v["missing"].getStringOrEmpty(), "");
    EXPECT_EQ (v["s"].getStringOrEmpty(), "x");
    EXPECT_EQ (v["f"].getFloat64(), 0.0);
    EXPECT_TRUE (PageValue::parse ("[]").size() == 0);
}

TEST (PageValue, ObjectMembersKeepTheirWrittenOrder)
{
    const auto v = PageValue::parse (R"({"zeta": 1, "alpha": [true, false], "mid": {"x": "y"}})");

    ASSERT_EQ (v.size(), 3u);
    EXPECT_EQ (v.memberName (0), "zeta");
    EXPECT_EQ (v.memberName (1), "alpha");
    EXPECT_EQ (v.memberName (2), "mid");
    EXPECT_EQ (v.element (0).getInt64(), 1);
    EXPECT_FALSE (v["alpha"].element (1).getBool());
    EXPECT_EQ (v["mid"]["x"].getString(), "y");

    // A repeated name keeps its first place and takes the last value, as in a browser.
    const auto repeated = PageValue::parse (R"({"a": 1, "b": 2, "a": 3})");
    ASSERT_EQ (repeated.size(), 2u);
    EXPECT_EQ (repeated.memberName (0), "a");
    EXPECT_EQ (repeated["a"].getInt64(), 3);
}

TEST (PageValue, StringsDecodeEscapesAndKeepUTF8)
{
    EXPECT_EQ (PageValue::parse (R"("a\"b\\c\/d\n\t")").getString(), "a\"b\\c/d\n\t");
    EXPECT_EQ (PageValue::parse (R"("\u00e9\u2028")").getString(), "\xc3\xa9\xe2\x80\xa8");
    EXPECT_EQ (PageValue::parse (R"("\ud83d\ude00")").getString(), "\xf0\x9f\x98\x80");
    EXPECT_EQ (PageValue::parse ("\"\xc3\xa9\xf0\x9f\x98\x80\"").getString(), "\xc3\xa9\xf0\x9f\x98\x80");

    // A surrogate without its partner cannot be written as UTF-8: it becomes U+FFFD.
    EXPECT_EQ (PageValue::parse (R"("\ud800x")").getString(), "\xef\xbf\xbdx");
    EXPECT_EQ (PageValue::parse (R"("\ude00\ud83d\ude00")").getString(), "\xef\xbf\xbd\xf0\x9f\x98\x80");
    EXPECT_EQ (PageValue::parse (R"("\ud800\u0041")").getString(), "\xef\xbf\xbd" "A");

    const auto withNul = PageValue::parse (R"("5\u00007")").getString();
    EXPECT_EQ (withNul.size(), 3u);
}

TEST (PageValue, TextThatIsNotJSONIsRefused)
{
    const char* cases[] = {
        "", "   ", "[", "]", "{\"a\"}", "{\"a\":}", "{a: 1}", "[1,]", "[1 2]", "01", "1.", ".5", "-", "+1",
        "1e", "tru", "nul", "NaN", "Infinity", "'x'", "\"abc", "\"\x01\"", "\"\\x\"", "\"\\u12g4\"",
        "[1] 2", "\"\xff\"", "\"\xc0\xaf\"", "\"\xed\xa0\x80\"", "\"\xe2\x82\"", "{\"a\":1,}",
    };

    for (const auto* json : cases)
        EXPECT_THROW (PageValue::parse (json), PageValue::Error) << json;
}

TEST (PageValue, ParsingStopsAtItsDepthAndSizeLimits)
{
    PageValue::Limits limits;
    limits.maxDepth = 8;

    const auto nested = [] (int depth) { return std::string ((size_t) depth, '[') + std::string ((size_t) depth, ']'); };

    EXPECT_NO_THROW (PageValue::parse (nested (8), limits));
    EXPECT_THROW (PageValue::parse (nested (9), limits), PageValue::Error);
    EXPECT_THROW (PageValue::parse (R"({"a":{"b":{"c":{"d":{"e":{"f":{"g":{"h":{"i":1}}}}}}}}})", limits), PageValue::Error);

    // Far past the default depth: refused, not a stack overflow.
    EXPECT_THROW (PageValue::parse (std::string (1000000, '[')), PageValue::Error);
    EXPECT_NO_THROW (PageValue::parse (nested (64)));

    limits.maxTextBytes = 10;
    EXPECT_NO_THROW (PageValue::parse ("\"12345678\"", limits));
    EXPECT_THROW (PageValue::parse ("\"123456789\"", limits), PageValue::Error);
}
