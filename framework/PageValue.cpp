#include "framework/PageValue.h"

#include "framework/TextToNumber.h"

#include <cmath>
#include <optional>
#include <set>
#include <type_traits>

namespace
{
const PageValue& absentValue()
{
    static const PageValue absent;
    return absent;
}

const std::string& emptyText()
{
    static const std::string empty;
    return empty;
}
} // namespace

//==============================================================================
/** An object's member names in written order and, once there are more than a few, an
    index of their positions ordered by name. Ordered rather than hashed: the names
    come from the page, and names chosen to collide would make a hash table linear.
    The index refers to the names by position, so it lives beside them on the heap and
    stays valid however the owning value moves. */
class PageValue::Members
{
public:
    static constexpr std::size_t notFound = ~(std::size_t) 0;

    Members() = default;

    Members (const Members& other) : names (other.names)
    {
        if (names.size() > linearSearchLimit)
            for (std::size_t i = 0; i < names.size(); ++i)
                index.insert (i);
    }

    Members& operator= (const Members&) = delete;

    std::size_t size() const noexcept { return names.size(); }
    const std::string& name (std::size_t position) const { return names[position]; }

    std::size_t find (std::string_view name) const noexcept
    {
        if (names.size() <= linearSearchLimit)
        {
            for (std::size_t i = 0; i < names.size(); ++i)
                if (names[i] == name)
                    return i;

            return notFound;
        }

        const auto found = index.find (name);
        return found != index.end() ? *found : notFound;
    }

    /** Adds a name that is not there yet, last. */
    void append (std::string&& name)
    {
        names.push_back (std::move (name));

        try
        {
            if (names.size() == linearSearchLimit + 1)
                for (std::size_t i = 0; i < names.size(); ++i)
                    index.insert (i);
            else if (names.size() > linearSearchLimit)
                index.insert (names.size() - 1);
        }
        catch (...)
        {
            // A failed first build leaves a partial index; a failed single insert
            // leaves the index as it was.
            if (names.size() == linearSearchLimit + 1)
                index.clear();

            names.pop_back();
            throw;
        }
    }

private:
    // Up to this many, comparing every name is quicker than keeping an index.
    static constexpr std::size_t linearSearchLimit = 8;

    struct ByName
    {
        using is_transparent = void;

        bool operator() (std::size_t a, std::size_t b) const noexcept          { return text (a) < text (b); }
        bool operator() (std::size_t a, std::string_view b) const noexcept     { return text (a) < b; }
        bool operator() (std::string_view a, std::size_t b) const noexcept     { return a < text (b); }

        std::string_view text (std::size_t position) const noexcept { return (*names)[position]; }

        const std::vector<std::string>* names;
    };

    std::vector<std::string> names;
    std::set<std::size_t, ByName> index { ByName { &names } };
};

// Arrays grow by moving their elements; a move that could throw would make the vector
// copy whole subtrees on every growth instead.
static_assert (std::is_nothrow_move_constructible_v<PageValue>);

//==============================================================================
PageValue::PageValue() noexcept = default;
PageValue::PageValue (Kind k) noexcept : kind (k) {}
PageValue::~PageValue() = default;

PageValue::PageValue (const PageValue& other)
    : kind (other.kind),
      boolValue (other.boolValue),
      intValue (other.intValue),
      floatValue (other.floatValue),
      text (other.text),
      elements (other.elements),
      members (other.members != nullptr ? std::make_unique<Members> (*other.members) : nullptr)
{
}

PageValue::PageValue (PageValue&&) noexcept = default;
PageValue& PageValue::operator= (PageValue&&) noexcept = default;

PageValue& PageValue::operator= (const PageValue& other)
{
    if (this != &other)
        *this = PageValue (other);

    return *this;
}

PageValue PageValue::null()                 { return PageValue (Kind::null); }
PageValue PageValue::emptyArray()           { return PageValue (Kind::array); }
PageValue PageValue::emptyObject()          { return PageValue (Kind::object); }

PageValue PageValue::fromBool (bool value)
{
    PageValue v (Kind::boolean);
    v.boolValue = value;
    return v;
}

PageValue PageValue::fromInt64 (std::int64_t value)
{
    PageValue v (Kind::int64);
    v.intValue = value;
    return v;
}

PageValue PageValue::fromFloat64 (double value)
{
    PageValue v (Kind::float64);
    v.floatValue = value;
    return v;
}

PageValue PageValue::fromString (std::string value)
{
    PageValue v (Kind::string);
    v.text = std::move (value);
    return v;
}

PageValue& PageValue::addElement (PageValue element)
{
    jassert (isArray());
    elements.push_back (std::move (element));
    return *this;
}

PageValue& PageValue::setMember (std::string_view name, PageValue value)
{
    jassert (isObject());

    if (members != nullptr)
    {
        if (const auto position = members->find (name); position != Members::notFound)
        {
            elements[position] = std::move (value);
            return *this;
        }
    }

    insertMember (std::string (name), std::move (value));
    return *this;
}

void PageValue::insertMember (std::string&& name, PageValue&& value)
{
    jassert (isObject());

    if (members == nullptr)
        members = std::make_unique<Members>();

    // A repeated name keeps its first place and takes the last value, as in a browser.
    if (const auto position = members->find (name); position != Members::notFound)
    {
        elements[position] = std::move (value);
        return;
    }

    elements.push_back (std::move (value));

    try
    {
        members->append (std::move (name));
    }
    catch (...)
    {
        elements.pop_back();
        throw;
    }
}

std::size_t PageValue::numMembers() const noexcept
{
    return members != nullptr ? members->size() : 0;
}

//==============================================================================
const std::string& PageValue::getString() const
{
    if (isAbsent())
        throw Error ("No string dictionary supplied");

    if (! isString())
        throw Error ("Value is not a string");

    return text;
}

const std::string& PageValue::getStringOrEmpty() const noexcept
{
    return isString() ? text : emptyText();
}

bool PageValue::getBool() const
{
    if (! isBool())
        throw Error ("Value is not a bool");

    return boolValue;
}

double PageValue::getFloat64() const
{
    if (! isFloat64())
        throw Error ("Value is not a float64");

    return floatValue;
}

std::int64_t PageValue::getInt64() const
{
    if (! isInt64())
        throw Error ("Value is not an int64");

    return intValue;
}

//==============================================================================
const PageValue* PageValue::findMember (std::string_view name) const noexcept
{
    if (members == nullptr)
        return nullptr;

    const auto position = members->find (name);
    return position != Members::notFound ? &elements[position] : nullptr;
}

const PageValue& PageValue::operator[] (std::string_view memberName) const
{
    if (! isObject())
        throw Error ("This type is not an object");

    if (auto* member = findMember (memberName))
        return *member;

    return absentValue();
}

bool PageValue::hasMember (std::string_view memberName) const noexcept
{
    return isObject() && findMember (memberName) != nullptr;
}

void PageValue::checkHasSubElements() const
{
    if (isAbsent() || isNull())
        throw Error ("This type doesn't have sub-elements");

    if (! (isArray() || isObject()))
        throw Error ("Invalid type");
}

std::size_t PageValue::size() const
{
    checkHasSubElements();
    return elements.size();
}

const PageValue& PageValue::element (std::size_t index) const
{
    checkHasSubElements();

    if (index >= elements.size())
        throw Error ("Index out of range");

    return elements[index];
}

const std::string& PageValue::memberName (std::size_t index) const
{
    if (! isObject())
        throw Error ("This type is not an object");

    if (index >= numMembers())
        throw Error ("Index out of range");

    return members->name (index);
}

//==============================================================================
/** A recursive-descent JSON reader whose recursion is bounded by Limits::maxDepth. */
class PageValue::Parser
{
public:
    Parser (std::string_view textToRead, const Limits& l) : input (textToRead), limits (l) {}

    PageValue parseDocument()
    {
        if (input.size() > limits.maxTextBytes)
            fail ("text too long");

        auto value = parseValue (0);
        skipWhitespace();

        if (pos != input.size())
            fail ("unexpected text after the value");

        return value;
    }

private:
    [[noreturn]] void fail (const char* what) const
    {
        throw Error ("JSON parse error at offset " + std::to_string (pos) + ": " + what);
    }

    bool atEnd() const noexcept { return pos >= input.size(); }
    char peek() const noexcept  { return atEnd() ? '\0' : input[pos]; }

    void skipWhitespace() noexcept
    {
        while (! atEnd() && (input[pos] == ' ' || input[pos] == '\t' || input[pos] == '\n' || input[pos] == '\r'))
            ++pos;
    }

    void expectWord (std::string_view word)
    {
        if (input.substr (pos, word.size()) != word)
            fail ("invalid literal");

        pos += word.size();
    }

    PageValue parseValue (int depth)
    {
        if (++numValues > limits.maxValues)
            fail ("too many values");

        skipWhitespace();

        switch (peek())
        {
            case '{':  return parseObject (depth + 1);
            case '[':  return parseArray (depth + 1);
            case '"':  return fromString (parseString());
            case 't':  expectWord ("true");  return fromBool (true);
            case 'f':  expectWord ("false"); return fromBool (false);
            case 'n':  expectWord ("null");  return null();
            default:   break;
        }

        if (peek() == '-' || (peek() >= '0' && peek() <= '9'))
            return parseNumber();

        fail (atEnd() ? "unexpected end of text" : "expected a value");
    }

    void checkDepth (int depth) const
    {
        if (depth > limits.maxDepth)
            fail ("nested too deeply");
    }

    PageValue parseArray (int depth)
    {
        checkDepth (depth);
        ++pos;
        auto array = emptyArray();
        skipWhitespace();

        if (peek() == ']')
        {
            ++pos;
            return array;
        }

        for (;;)
        {
            array.addElement (parseValue (depth));
            skipWhitespace();

            if (peek() == ',')       { ++pos; continue; }
            if (peek() == ']')       { ++pos; return array; }

            fail ("expected ',' or ']'");
        }
    }

    PageValue parseObject (int depth)
    {
        checkDepth (depth);
        ++pos;
        auto object = emptyObject();
        skipWhitespace();

        if (peek() == '}')
        {
            ++pos;
            return object;
        }

        for (;;)
        {
            skipWhitespace();

            if (peek() != '"')
                fail ("expected a member name");

            auto name = parseString();
            skipWhitespace();

            if (peek() != ':')
                fail ("expected ':'");

            ++pos;
            object.insertMember (std::move (name), parseValue (depth));

            if (object.numMembers() > limits.maxMembersPerObject)
                fail ("too many members");

            skipWhitespace();

            if (peek() == ',')       { ++pos; continue; }
            if (peek() == '}')       { ++pos; return object; }

            fail ("expected ',' or '}'");
        }
    }

    PageValue parseNumber()
    {
        const auto start = pos;
        bool isInteger = true;

        if (peek() == '-')
            ++pos;

        if (peek() == '0')
            ++pos;
        else if (! skipDigits())
            fail ("invalid number");

        if (peek() == '.')
        {
            isInteger = false;
            ++pos;

            if (! skipDigits())
                fail ("invalid number");
        }

        if (peek() == 'e' || peek() == 'E')
        {
            isInteger = false;
            ++pos;

            if (peek() == '+' || peek() == '-')
                ++pos;

            if (! skipDigits())
                fail ("invalid number");
        }

        const std::string token (input.substr (start, pos - start));

        if (isInteger)
            if (auto integer = toInt64 (token); integer.has_value())
                return fromInt64 (*integer);

        // Integers too large for 64 bits become floats, as in a browser.
        return fromFloat64 (TextToNumber::strtodInCLocale (token.c_str(), nullptr));
    }

    bool skipDigits() noexcept
    {
        const auto start = pos;

        while (peek() >= '0' && peek() <= '9')
            ++pos;

        return pos > start;
    }

    static std::optional<std::int64_t> toInt64 (const std::string& token)
    {
        const bool negative = token[0] == '-';
        std::uint64_t magnitude = 0;
        const std::uint64_t limit = negative ? std::uint64_t (INT64_MAX) + 1 : std::uint64_t (INT64_MAX);

        for (std::size_t i = negative ? 1 : 0; i < token.size(); ++i)
        {
            const auto digit = std::uint64_t (token[i] - '0');

            if (magnitude > (limit - digit) / 10)
                return std::nullopt;

            magnitude = magnitude * 10 + digit;
        }

        if (negative)
            return magnitude == std::uint64_t (INT64_MAX) + 1 ? INT64_MIN : -std::int64_t (magnitude);

        return std::int64_t (magnitude);
    }

    std::string parseString()
    {
        ++pos; // the opening quote
        std::string result;

        for (;;)
        {
            if (atEnd())
                fail ("unterminated string");

            const auto c = (unsigned char) input[pos];

            if (c == '"')
            {
                ++pos;
                return result;
            }

            if (c < 0x20)
                fail ("control character in string");

            if (c == '\\')
                parseEscape (result);
            else if (c < 0x80)
                result += input[pos++];
            else
                copyUTF8Sequence (result);
        }
    }

    void parseEscape (std::string& result)
    {
        ++pos;

        switch (peek())
        {
            case '"':  result += '"';  break;
            case '\\': result += '\\'; break;
            case '/':  result += '/';  break;
            case 'b':  result += '\b'; break;
            case 'f':  result += '\f'; break;
            case 'n':  result += '\n'; break;
            case 'r':  result += '\r'; break;
            case 't':  result += '\t'; break;
            case 'u':  ++pos; appendUTF8 (result, readEscapedCodePoint()); return;
            default:   fail ("invalid escape");
        }

        ++pos;
    }

    std::uint32_t readHex4()
    {
        if (input.size() - pos < 4)
            fail ("invalid \\u escape");

        std::uint32_t value = 0;

        for (int i = 0; i < 4; ++i)
        {
            const auto c = input[pos++];
            value <<= 4;

            if (c >= '0' && c <= '9')       value |= std::uint32_t (c - '0');
            else if (c >= 'a' && c <= 'f')  value |= std::uint32_t (c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')  value |= std::uint32_t (c - 'A' + 10);
            else                            fail ("invalid \\u escape");
        }

        return value;
    }

    /** One \uXXXX (the "\u" already read), joined with a following low surrogate.
        A surrogate without its partner becomes U+FFFD. */
    std::uint32_t readEscapedCodePoint()
    {
        const auto first = readHex4();

        if (first >= 0xdc00 && first <= 0xdfff)
            return 0xfffd;

        if (first < 0xd800 || first > 0xdbff)
            return first;

        if (input.substr (pos, 2) != "\\u")
            return 0xfffd;

        const auto savedPos = pos;
        pos += 2;
        const auto second = readHex4();

        if (second < 0xdc00 || second > 0xdfff)
        {
            pos = savedPos; // the next escape stands on its own
            return 0xfffd;
        }

        return 0x10000 + ((first - 0xd800) << 10) + (second - 0xdc00);
    }

    static void appendUTF8 (std::string& out, std::uint32_t cp)
    {
        if (cp < 0x80)
        {
            out += char (cp);
        }
        else if (cp < 0x800)
        {
            out += char (0xc0 | (cp >> 6));
            out += char (0x80 | (cp & 0x3f));
        }
        else if (cp < 0x10000)
        {
            out += char (0xe0 | (cp >> 12));
            out += char (0x80 | ((cp >> 6) & 0x3f));
            out += char (0x80 | (cp & 0x3f));
        }
        else
        {
            out += char (0xf0 | (cp >> 18));
            out += char (0x80 | ((cp >> 12) & 0x3f));
            out += char (0x80 | ((cp >> 6) & 0x3f));
            out += char (0x80 | (cp & 0x3f));
        }
    }

    /** Copies one multi-byte UTF-8 sequence after checking it (no overlong forms,
        no surrogates, nothing above U+10FFFF). */
    void copyUTF8Sequence (std::string& out)
    {
        const auto lead = (unsigned char) input[pos];
        int length = 0;
        std::uint32_t cp = 0, minimum = 0;

        if ((lead & 0xe0) == 0xc0)       { length = 2; cp = lead & 0x1f; minimum = 0x80; }
        else if ((lead & 0xf0) == 0xe0)  { length = 3; cp = lead & 0x0f; minimum = 0x800; }
        else if ((lead & 0xf8) == 0xf0)  { length = 4; cp = lead & 0x07; minimum = 0x10000; }
        else                             fail ("invalid UTF-8");

        if (input.size() - pos < (std::size_t) length)
            fail ("invalid UTF-8");

        for (int i = 1; i < length; ++i)
        {
            const auto c = (unsigned char) input[pos + (std::size_t) i];

            if ((c & 0xc0) != 0x80)
                fail ("invalid UTF-8");

            cp = (cp << 6) | (c & 0x3f);
        }

        if (cp < minimum || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff))
            fail ("invalid UTF-8");

        out.append (input.substr (pos, (std::size_t) length));
        pos += (std::size_t) length;
    }

    std::string_view input;
    const Limits& limits;
    std::size_t pos = 0;
    std::size_t numValues = 0;
};

PageValue PageValue::parse (std::string_view json)
{
    return parse (json, Limits {});
}

PageValue PageValue::parse (std::string_view json, const Limits& limits)
{
    return Parser (json, limits).parseDocument();
}
