#include "web/PageEvent.h"

#include "framework/PageValue.h"
#include "tests/support/CommaLocale.h"

#include <gtest/gtest.h>

namespace
{
juce::var object (std::initializer_list<std::pair<const char*, juce::var>> members)
{
    auto o = juce::DynamicObject::Ptr (new juce::DynamicObject());

    for (const auto& [name, value] : members)
        o->setProperty (name, value);

    return juce::var (o.get());
}

bool isPlainASCII (const juce::String& text)
{
    for (auto c : text)
        if (c < 32 || c > 126)
            return false;

    return true;
}
} // namespace

TEST (PageEvent, IsOneLineOfJSONWithEventTypeThenData)
{
    EXPECT_EQ (PageEvent::toJSON ("Web::onSeekChanged", 0.1), R"({"eventType": "Web::onSeekChanged", "data": 0.1})");
    EXPECT_EQ (PageEvent::toJSON ("Web::init", "Hello from C++"), R"({"eventType": "Web::init", "data": "Hello from C++"})");
    EXPECT_EQ (PageEvent::toJSON ("Web::onThemeChanged", true), R"({"eventType": "Web::onThemeChanged", "data": true})");

    EXPECT_EQ (PageEvent::toScript ("Web::onStop", object ({ { "ID", "s1" } })),
               R"(window.receiveMessageFromPlugin({"eventType": "Web::onStop", "data": {"ID": "s1"}}))");
}

TEST (PageEvent, DataMembersKeepTheirInsertionOrder)
{
    const auto data = object ({ { "isBridgePluginRunning", false }, { "isServerRunning", true }, { "isConnectedToBridge", false } });

    EXPECT_EQ (PageEvent::toJSON ("Web::onBridgeStatus", data),
               R"({"eventType": "Web::onBridgeStatus", "data": {"isBridgePluginRunning": false, "isServerRunning": true, "isConnectedToBridge": false}})");

    const auto numbers = object ({ { "zeta", 120.5 }, { "alpha", 0.1 }, { "mid", 3 } });
    EXPECT_TRUE (PageEvent::toJSON ("Web::x", numbers).contains (R"({"zeta": 120.5, "alpha": 0.1, "mid": 3})"));
}

TEST (PageEvent, TextsCannotBreakOutOfTheirString)
{
    const auto text = juce::String::fromUTF8 ("say \"hi\" \\ C:\\x\\ </script> \xe2\x80\xa8 \xe2\x80\xa9 \xc3\xa9 \xf0\x9f\x98\x80 \n");
    const auto script = PageEvent::toScript ("Web::onError", text);

    // Everything outside printable ASCII is escaped: U+2028 and U+2029 cannot end a line of the script.
    EXPECT_TRUE (isPlainASCII (script)) << script;
    EXPECT_TRUE (script.contains (R"(say \"hi\" \\ C:\\x\\)"));
    EXPECT_TRUE (script.contains (R"(\u2028 \u2029)"));
    EXPECT_TRUE (script.contains (R"(\ud83d\ude00)"));

    // And the page reads back exactly the text that was sent (read as a browser reads
    // JSON; the framework's own reader does not join surrogate pairs).
    const auto json = script.fromFirstOccurrenceOf ("(", false, false).dropLastCharacters (1);
    const auto parsed = PageValue::parse (json.toStdString());
    EXPECT_EQ (parsed["eventType"].getString(), "Web::onError");
    EXPECT_EQ (parsed["data"].getString(), text.toStdString());
}

TEST (PageEvent, NumbersAreWrittenWithAPointWhateverLocaleTheHostSet)
{
    CommaLocale comma;

    if (! comma.isActive())
        GTEST_SKIP() << "no German locale data to test with";

    EXPECT_EQ (PageEvent::toJSON ("Web::onSeekChanged", 2.5), R"({"eventType": "Web::onSeekChanged", "data": 2.5})");
    EXPECT_EQ (PageValue::parse ("[2.5]").element (0).getFloat64(), 2.5);
}
