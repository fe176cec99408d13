#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

/** One JSON value as the catalogue page (or a request built like one) sent it.

    Page data is outside input, so the reads check the type and throw PageValue::Error
    (a std::runtime_error) with a fixed text when it does not fit; the request
    dispatcher reports that text to the page. An absent member is its own kind,
    distinct from a member that holds null. Numbers written without fraction or
    exponent are 64-bit integers (when they fit), all others 64-bit floats. Object
    members keep the order in which they were written.

    Values are immutable once built; reads hand out references into the value, so a
    handler reads the page's data without copying it.

    Threading: none of its own; a value may be read from several threads at once.
*/
class PageValue
{
public:
    enum class Kind
    {
        absent,
        null,
        boolean,
        int64,
        float64,
        string,
        array,
        object
    };

    /** What every failing read or parse throws; what() is the text the page sees. */
    struct Error : public std::runtime_error
    {
        using std::runtime_error::runtime_error;
    };

    /** Bounds for parsing text from outside. */
    struct Limits
    {
        std::size_t maxTextBytes = 16 * 1024 * 1024;
        int maxDepth = 64;
    };

    /** An absent value. */
    PageValue() = default;

    static PageValue null();
    static PageValue fromBool (bool value);
    static PageValue fromInt64 (std::int64_t value);
    static PageValue fromFloat64 (double value);
    static PageValue fromString (std::string text);
    static PageValue emptyArray();
    static PageValue emptyObject();

    /** Appends an element to an array. */
    PageValue& addElement (PageValue element);

    /** Sets a member of an object; a new name goes last, an existing one keeps its place. */
    PageValue& setMember (std::string_view name, PageValue value);

    /** Parses one JSON text (RFC 8259, UTF-8). Throws Error for text that is not JSON,
        is not valid UTF-8, is longer than the limit or nests deeper than the limit. */
    static PageValue parse (std::string_view json);
    static PageValue parse (std::string_view json, const Limits& limits);

    //==============================================================================
    Kind getKind() const noexcept { return kind; }

    bool isAbsent() const noexcept  { return kind == Kind::absent; }
    bool isNull() const noexcept    { return kind == Kind::null; }
    bool isBool() const noexcept    { return kind == Kind::boolean; }
    bool isInt64() const noexcept   { return kind == Kind::int64; }
    bool isFloat64() const noexcept { return kind == Kind::float64; }
    bool isString() const noexcept  { return kind == Kind::string; }
    bool isArray() const noexcept   { return kind == Kind::array; }
    bool isObject() const noexcept  { return kind == Kind::object; }

    /** The text of a string. Absent: "No string dictionary supplied"; any other kind:
        "Value is not a string". */
    const std::string& getString() const;

    /** The text of a string, or empty text for any other kind. */
    const std::string& getStringOrEmpty() const noexcept;

    /** "Value is not a bool" unless a boolean. */
    bool getBool() const;

    /** "Value is not a float64" unless a floating-point number (integers fail too). */
    double getFloat64() const;

    /** "Value is not an int64" unless an integer. */
    std::int64_t getInt64() const;

    //==============================================================================
    /** The member of that name, or an absent value when there is none. Throws "This
        type is not an object" unless this is an object. */
    const PageValue& operator[] (std::string_view memberName) const;

    /** True when this is an object with a member of that name (null included). */
    bool hasMember (std::string_view memberName) const noexcept;

    /** Elements of an array, members of an object. Absent or null: "This type doesn't
        have sub-elements"; booleans, numbers and strings: "Invalid type". */
    std::size_t size() const;

    /** Element (or member value) by position; "Index out of range" past the end. */
    const PageValue& element (std::size_t index) const;

    /** Name of an object's member by position. */
    const std::string& memberName (std::size_t index) const;

private:
    explicit PageValue (Kind k) noexcept : kind (k) {}

    const PageValue* findMember (std::string_view name) const noexcept;
    void checkHasSubElements() const;

    class Parser;

    Kind kind = Kind::absent;
    bool boolValue = false;
    std::int64_t intValue = 0;
    double floatValue = 0.0;
    std::string text;

    // Array elements, or the values of an object's members beside their names.
    std::vector<PageValue> elements;
    std::vector<std::string> names;

    JUCE_LEAK_DETECTOR (PageValue)
};
