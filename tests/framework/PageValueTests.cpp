#include "framework/PageValue.h"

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

//==============================================================================
namespace
{
/** {"m0": 0, "m1": 1, ...} with `count` members. */
std::string objectWithMembers (std::size_t count)
{
    std::string json = "{";

    for (std::size_t i = 0; i < count; ++i)
        json += (i > 0 ? ",\"m" : "\"m") + std::to_string (i) + "\":" + std::to_string (i);

    return json + "}";
}

/** Every member found by name and by position, in written order. */
void expectMembersInOrder (const PageValue& object, std::size_t count)
{
    ASSERT_EQ (object.size(), count);

    for (std::size_t i = 0; i < count; ++i)
    {
        const auto name = "m" + std::to_string (i);
        ASSERT_EQ (object.memberName (i), name);
        ASSERT_TRUE (object.hasMember (name)) << name;
        ASSERT_EQ (object[name].getInt64(), (std::int64_t) i) << name;
    }

    EXPECT_TRUE (object["m" + std::to_string (count)].isAbsent());
    EXPECT_FALSE (object.hasMember ("m"));
    EXPECT_FALSE (object.hasMember (""));
}
} // namespace

TEST (PageValue, ObjectsOfEverySizeFindTheirMembers)
{
    // Around the size where the name index starts, and far past it.
    for (std::size_t count : { 0u, 1u, 8u, 9u, 10u, 100u, 100000u })
    {
        SCOPED_TRACE (count);
        expectMembersInOrder (PageValue::parse (objectWithMembers (count)), count);
    }

    // Names that only differ late, or by a prefix, or hold a NUL.
    const auto v = PageValue::parse (R"({"ab": 1, "a": 2, "abc": 3, "b": 4, "a\u0000": 5, "": 6, "ba": 7, "aa": 8, "abd": 9, "aba": 10})");
    ASSERT_EQ (v.size(), 10u);
    EXPECT_EQ (v["a"].getInt64(), 2);
    EXPECT_EQ (v[std::string_view ("a\0", 2)].getInt64(), 5);
    EXPECT_EQ (v[""].getInt64(), 6);
    EXPECT_EQ (v["aba"].getInt64(), 10);
    EXPECT_TRUE (v["abe"].isAbsent());
}

TEST (PageValue, RepeatedNamesKeepTheirFirstPlaceAtAnySize)
{
    // The repeats come before, across and after the size where the index starts.
    for (std::size_t count : { 3u, 8u, 9u, 50u })
    {
        SCOPED_TRACE (count);
        auto json = objectWithMembers (count);
        json.pop_back();
        json += ",\"m0\": \"last\", \"m" + std::to_string (count - 1) + "\": -1, \"m0\": \"really last\"}";

        const auto v = PageValue::parse (json);
        ASSERT_EQ (v.size(), count);
        EXPECT_EQ (v.memberName (0), "m0");
        EXPECT_EQ (v.element (0).getString(), "really last");
        EXPECT_EQ (v.memberName (count - 1), "m" + std::to_string (count - 1));
        EXPECT_EQ (v["m" + std::to_string (count - 1)].getInt64(), -1);
    }

    // Built in code, the same rule.
    auto built = PageValue::emptyObject();

    for (int round = 0; round < 2; ++round)
        for (int i = 0; i < 20; ++i)
            built.setMember ("k" + std::to_string (i), PageValue::fromInt64 (round * 100 + i));

    ASSERT_EQ (built.size(), 20u);
    EXPECT_EQ (built.memberName (13), "k13");
    EXPECT_EQ (built["k13"].getInt64(), 113);
}

TEST (PageValue, LargeObjectsStayReadableWhenMovedOrCopied)
{
    // Objects inside a growing array are moved each time the array grows.
    std::string json = "[";

    for (int i = 0; i < 1000; ++i)
        json += (i > 0 ? "," : "") + objectWithMembers (12);

    const auto array = PageValue::parse (json + "]");
    ASSERT_EQ (array.size(), 1000u);

    for (std::size_t i = 0; i < array.size(); i += 111)
        expectMembersInOrder (array.element (i), 12);

    // A copy has its own names: it outlives the original and changes alone.
    auto original = std::make_unique<PageValue> (PageValue::parse (objectWithMembers (30)));
    auto copy = *original;
    PageValue assigned;
    assigned = copy;
    copy.setMember ("extra", PageValue::fromBool (true));
    original.reset();

    expectMembersInOrder (assigned, 30);
    EXPECT_EQ (copy.size(), 31u);
    EXPECT_TRUE (copy["extra"].getBool());
    EXPECT_EQ (copy["m29"].getInt64(), 29);
}

TEST (PageValue, ParsingStopsAtItsMemberAndValueLimits)
{
    const auto errorText = [] (const std::string& json, const PageValue::Limits& limits)
    {
        return errorOf ([&] { PageValue::parse (json, limits); });
    };

    PageValue::Limits small;
    small.maxMembersPerObject = 3;
    small.maxValues = 6;

    struct Case { const char* json; const char* error; };

    const Case cases[] = {
        { R"({"a": 1, "b": 2, "c": 3})",           nullptr },
        { R"({"a": 1, "b": 2, "c": 3, "d": 4})",   "too many members" },
        { R"({"a": 1, "a": 2, "a": 3, "a": 4})",   nullptr },              // one member, four values
        { R"([{"a": 1, "b": 2}, {"c": 3}])",       nullptr },              // the limit is per object
        { R"([1, 2, 3, 4, 5])",                    nullptr },              // six values with the array
        { R"([1, 2, 3, 4, 5, 6])",                 "too many values" },
        { R"({"a": [1, [2, [3]]], "b": 4})",       "too many values" },    // nested values count too
    };

    for (const auto& c : cases)
    {
        const auto error = errorText (c.json, small);

        if (c.error == nullptr)
            EXPECT_EQ (error, "<no error>") << c.json;
        else
            EXPECT_TRUE (error.rfind ("JSON parse error at offset ", 0) == 0 && error.find (c.error) != std::string::npos)
                << c.json << ": " << error;
    }

    // The limits every page message meets.
    const PageValue::Limits defaults;
    EXPECT_EQ (errorText (objectWithMembers (100000), defaults), "<no error>");
    EXPECT_NE (errorText (objectWithMembers (100001), defaults).find ("too many members"), std::string::npos);

    std::string values = "[0";

    for (int i = 1; i < 1000000; ++i)
        values += ",0";

    EXPECT_NE (errorText (values + "]", defaults).find ("too many values"), std::string::npos);
}
