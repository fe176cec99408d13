// Page message text through the JSON parser, then every typed read on every value of
// what it gives, and the string values through the text-to-number conversions.
// Besides crashes and undefined behaviour, a read that throws anything but the
// documented error, or disagrees with the value's kind, stops the run.
#include "framework/PageValue.h"
#include "framework/TextToNumber.h"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>

namespace
{
void expect (bool condition, const char* what)
{
    if (! condition)
    {
        std::fprintf (stderr, "page value fault: %s\n", what);
        std::abort();
    }
}

/** True when the read ran, false when it threw PageValue::Error; any other exception
    escapes and ends the run as a crash. */
template <typename Read>
bool reads (Read&& read)
{
    try
    {
        read();
        return true;
    }
    catch (const PageValue::Error&)
    {
        return false;
    }
}

void convert (const std::string& text)
{
    try
    {
        const auto value = TextToNumber::toDouble (text);
        const auto c = TextToNumber::strtodInCLocale (text.c_str(), nullptr);
        expect (value == c || (value != value && c != c), "toDouble disagrees with strtod");
    }
    catch (const std::invalid_argument&) {}
    catch (const std::out_of_range&) {}

    try
    {
        (void) TextToNumber::toFloat (text);
    }
    catch (const std::invalid_argument&) {}
    catch (const std::out_of_range&) {}
}

void walk (const PageValue& value)
{
    expect (reads ([&] { (void) value.getString(); }) == value.isString(), "getString and isString disagree");
    expect (reads ([&] { (void) value.getBool(); }) == value.isBool(), "getBool and isBool disagree");
    expect (reads ([&] { (void) value.getInt64(); }) == value.isInt64(), "getInt64 and isInt64 disagree");
    expect (reads ([&] { (void) value.getFloat64(); }) == value.isFloat64(), "getFloat64 and isFloat64 disagree");
    expect (reads ([&] { (void) value["eventType"]; }) == value.isObject(), "operator[] on a non-object");
    expect (value.isString() || value.getStringOrEmpty().empty(), "getStringOrEmpty of a non-string");

    if (value.isString())
        convert (value.getString());

    const auto container = value.isArray() || value.isObject();
    std::size_t size = 0;
    expect (reads ([&] { size = value.size(); }) == container, "size of a non-container");

    if (! container)
        return;

    expect (! reads ([&] { (void) value.element (size); }), "an element past the end");

    for (std::size_t i = 0; i < size; ++i)
    {
        if (value.isObject())
        {
            const auto& name = value.memberName (i);
            expect (value.hasMember (name), "a listed member is not found by its name");
            expect (! value[name].isAbsent(), "a listed member reads as absent");
        }

        walk (value.element (i));
    }
}

void parseAndWalk (std::string_view text, const PageValue::Limits& limits)
{
    PageValue value;

    if (reads ([&] { value = PageValue::parse (text, limits); }))
    {
        expect (! value.isAbsent(), "a parse gave an absent value");
        walk (value);
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    const std::string_view text (reinterpret_cast<const char*> (data), size);

    parseAndWalk (text, PageValue::Limits{});

    // Tight limits, so that the fuzzer meets each of them with short inputs.
    PageValue::Limits tight;
    tight.maxTextBytes = 512;
    tight.maxDepth = 4;
    tight.maxMembersPerObject = 8;
    tight.maxValues = 32;
    parseAndWalk (text, tight);

    convert (std::string (text));
    return 0;
}
