#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <memory>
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
    handler reads the page's data without copying it. An object with more than a few
    members keeps an ordered index of their names, so building or reading a large
    object costs O(log n) per member, whatever names the page chose.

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

    /** Bounds for parsing text from outside. No page message comes near them: the
        largest real ones are lists of a few hundred catalogue entries. They keep one
        message within a bounded share of memory (a value takes about 90 bytes, so 16 MB
        of "[0,0,..." alone would otherwise make 8 million of them). */
    struct Limits
    {
        std::size_t maxTextBytes = 16 * 1024 * 1024;
        int maxDepth = 64;
        std::size_t maxMembersPerObject = 100000;
        std::size_t maxValues = 1000000;
    };

    /** An absent value. */
    PageValue() noexcept;
    ~PageValue();

    PageValue (const PageValue& other);
    PageValue (PageValue&& other) noexcept;
    PageValue& operator= (const PageValue& other);
    PageValue& operator= (PageValue&& other) noexcept;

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
        is not valid UTF-8, or passes a limit: longer than its size, nested deeper than
        its depth, an object with more members or a text with more values in all. */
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
    explicit PageValue (Kind k) noexcept;

    const PageValue* findMember (std::string_view name) const noexcept;
    void insertMember (std::string&& name, PageValue&& value);
    std::size_t numMembers() const noexcept;
    void checkHasSubElements() const;

    class Members;
    class Parser;

    Kind kind = Kind::absent;
    bool boolValue = false;
    std::int64_t intValue = 0;
    double floatValue = 0.0;
    std::string text;

    // Array elements, or the values of an object's members; an object's names (and
    // their index) live on the heap beside them, where the index can refer to them.
    std::vector<PageValue> elements;
    std::unique_ptr<Members> members;

    JUCE_LEAK_DETECTOR (PageValue)
};
