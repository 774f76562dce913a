/*
 * Pins down the results of the free string functions on ordinary and edge input: case, number
 * conversion, trimming, splitting, joining, reading and escaping markup, and digit strings. The
 * tests share no state and can run in any order. Many expectations record exact behaviour at the
 * edges, such as empty pieces or a closing tag that comes first, so a change there shows up even
 * when common input still works.
 */
#include "DZRemoteFile/DZRFStringUtils.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

namespace {

using Pieces = std::vector<std::string>;

TEST(DZRFStringUtils, ToLowerChangesAsciiCapitalsOnly)
{
    EXPECT_EQ(To_Lower("ABC-x1"), "abc-x1");
    // The characters @ and [ are the direct neighbours of A and Z in ASCII, so this catches a
    // range check that is off by one.
    EXPECT_EQ(To_Lower("Z@[`"), "z@[`");
    const std::string high = "\xC3\x84\x80\xFF";
    EXPECT_EQ(To_Lower(high), high);
    // The explicit length keeps the embedded null in the string; built from the bare literal, it
    // would end after the first letter.
    EXPECT_EQ(To_Lower(std::string("A\0B", 3)), std::string("a\0b", 3));
}

TEST(DZRFStringUtils, ToStringMatchesStdToString)
{
    EXPECT_EQ(To_String(-7), "-7");
    EXPECT_EQ(To_String(INT_MIN), "-2147483648");
    // The width of long differs between platforms, so the expected text is computed instead of
    // written out.
    EXPECT_EQ(To_String(LONG_MIN), std::to_string(LONG_MIN));
    EXPECT_EQ(To_String(LLONG_MAX), "9223372036854775807");
    EXPECT_EQ(To_String(UINT_MAX), "4294967295");
    EXPECT_EQ(To_String(ULONG_MAX), std::to_string(ULONG_MAX));
    EXPECT_EQ(To_String(ULLONG_MAX), "18446744073709551615");
    EXPECT_EQ(To_String(1.5f), "1.500000");
    EXPECT_EQ(To_String(1.5), "1.500000");
    // Six decimals round this value to zero, yet the sign remains.
    EXPECT_EQ(To_String(-0.0000004), "-0.000000");
    EXPECT_EQ(To_String(2.25L), "2.250000");
}

TEST(DZRFStringUtils, StringToLongLong)
{
    // Leading space is skipped and reading stops at the first character that is not a digit. Input
    // without digits gives 0, which cannot be told from a real zero, and values out of range stop
    // at the nearest limit.
    EXPECT_EQ(StringToLongLong(" -42abc"), -42);
    EXPECT_EQ(StringToLongLong("+17"), 17);
    EXPECT_EQ(StringToLongLong("abc"), 0);
    EXPECT_EQ(StringToLongLong(""), 0);
    EXPECT_EQ(StringToLongLong("99999999999999999999"), LLONG_MAX);
    EXPECT_EQ(StringToLongLong("-99999999999999999999"), LLONG_MIN);
}

TEST(DZRFStringUtils, TrimStringSpacesRemovesSpacesOnly)
{
    EXPECT_EQ(TrimStringSpaces("  a b  "), "a b");
    EXPECT_EQ(TrimStringSpaces("\tx "), "\tx");
    EXPECT_EQ(TrimStringSpaces("x\r\n"), "x\r\n");
    EXPECT_EQ(TrimStringSpaces("   "), "");
    EXPECT_EQ(TrimStringSpaces(""), "");
    // Eight bytes with a null in the middle: the result ends at the null, and the space before it
    // is trimmed as a trailing one.
    EXPECT_EQ(TrimStringSpaces(std::string(" ab \0 cd", 8)), "ab");
}

TEST(DZRFStringUtils, SplitStringAtCharacter)
{
    // Each separator closes a piece, and what remains after the last one counts only if it is not
    // empty. So x,, gives x and one empty piece, a lone comma gives one empty piece, and an empty
    // text gives none. Pieces lose their outer spaces but keep inner ones.
    EXPECT_EQ(SplitString(" a ,b,,c,", ','), (Pieces{"a", "b", "", "c"}));
    EXPECT_EQ(SplitString("", ','), Pieces{});
    EXPECT_EQ(SplitString(",", ','), Pieces{""});
    EXPECT_EQ(SplitString(",x", ','), (Pieces{"", "x"}));
    EXPECT_EQ(SplitString("x,,", ','), (Pieces{"x", ""}));
    EXPECT_EQ(SplitString("no separator", ','), Pieces{"no separator"});
}

TEST(DZRFStringUtils, SplitStringAroundSeparator)
{
    struct Case {
        const char* text;
        const char* separator;
        bool fromRight;
        bool found;
        const char* left;
        const char* right;
    };
    // When the separator is missing, the whole text goes to the left and the right is emptied,
    // whichever side the search starts from. An empty separator counts as found at the end where
    // the search starts: before the text from the left, after it from the right.
    const Case cases[] = {
        {"k=v=w", "=", false, true, "k", "v=w"},
        {"k=v=w", "=", true, true, "k=v", "w"},
        {"kv", "=", false, false, "kv", ""},
        {"kv", "=", true, false, "kv", ""},
        {"a::b::c", "::", false, true, "a", "b::c"},
        {"a::b::c", "::", true, true, "a::b", "c"},
        {"=x", "=", false, true, "", "x"},
        {"x=", "=", true, true, "x", ""},
        {"text", "", false, true, "", "text"},
        {"text", "", true, true, "text", ""},
        {"", "=", false, false, "", ""},
    };
    for (const Case& c : cases) {
        // Both outputs start with old content to prove that they are overwritten in every case,
        // including when nothing is found.
        std::string left = "stale";
        std::string right = "stale";
        EXPECT_EQ(SplitString(c.text, c.separator, left, right, c.fromRight), c.found)
            << c.text << " " << c.separator;
        EXPECT_EQ(left, c.left) << c.text << " " << c.separator;
        EXPECT_EQ(right, c.right) << c.text << " " << c.separator;
    }
}

TEST(DZRFStringUtils, SplitStringIntoItsOwnText)
{
    std::string text = "key: value";
    std::string right;
    // The input is also an output here. Writing key into it before value has been taken out would
    // destroy the right part, so both parts must be formed before either is stored.
    EXPECT_TRUE(SplitString(text, ": ", text, right, false));
    EXPECT_EQ(text, "key");
    EXPECT_EQ(right, "value");

    std::string left;
    text = "a/b/c";
    EXPECT_TRUE(SplitString(text, "/", left, text, true));
    EXPECT_EQ(left, "a/b");
    EXPECT_EQ(text, "c");

    text = "none";
    EXPECT_FALSE(SplitString(text, "/", left, text, false));
    EXPECT_EQ(left, "none");
    EXPECT_EQ(text, "");
}

TEST(DZRFStringUtils, AddConnector)
{
    // The connector appears only between two non-empty parts, so a list can be built up from an
    // empty string without a leading connector.
    EXPECT_EQ(AddConnector("a", "b", "&"), "a&b");
    EXPECT_EQ(AddConnector("", "b", "&"), "b");
    EXPECT_EQ(AddConnector("a", "", "&"), "a");
    EXPECT_EQ(AddConnector("", "", "&"), "");
    EXPECT_EQ(AddConnector("x: 1", "y: 2", "\n"), "x: 1\ny: 2");
}

TEST(DZRFStringUtils, GetXMLElement)
{
    struct Case {
        const char* xml;
        const char* name;
        const char* expected;
    };
    // The search is textual, not a parse: nesting is ignored, references and CDATA come back raw,
    // and the closing tag matches by its beginning, so the Grants end tag closes Grant. It is
    // looked for from the start of the text; if it lies before the opening tag, the result runs to
    // the end of the text. With no closing tag the result is empty.
    const Case cases[] = {
        {"<A lang=en>v</A>", "A", "v"},
        {"<?xml?><R><A>first</A><A>second</A></R>", "A", "first"},
        {"<A><A>x</A></A>", "A", "<A>x"},
        {"<A/>", "A", ""},
        {"<B>v</B>", "A", ""},
        {"<A>unclosed", "A", ""},
        {"<Grant>r</Grants>", "Grant", "r"},
        {"</A><A>v", "A", "v"},
        {"<A>&amp;<![CDATA[c]]></A>", "A", "&amp;<![CDATA[c]]>"},
        {"<AB>x</AB><A>y</A>", "A", "y</A>"},  // "</AB" closes first, before the tag
        {"<A attr", "A", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(GetXMLElement(c.xml, c.name), c.expected) << c.xml;
    }
}

TEST(DZRFStringUtils, EscapeXmlTextWritesTheFiveEntities)
{
    EXPECT_EQ(EscapeXmlText("a&b<c>d\"e'f"), "a&amp;b&lt;c&gt;d&quot;e&apos;f");
    // Escaping is not idempotent: a second pass escapes the ampersands of the first, so text must
    // go through exactly once.
    EXPECT_EQ(EscapeXmlText("&amp;"), "&amp;amp;") << "an entity in the text is text";
    EXPECT_EQ(EscapeXmlText("plain/key 1\xc3\xa9"), "plain/key 1\xc3\xa9");
    EXPECT_EQ(EscapeXmlText(""), "");
}

TEST(DZRFStringUtils, EscapeJsonTextAndLineBreaks)
{
    EXPECT_EQ(EscapeJsonText(std::string("q\"b\\s/\b\f\n\r\t\x01\x1f\xc3\xa9", 15)),
              "q\\\"b\\\\s/\\b\\f\\n\\r\\t\\u0001\\u001f\xc3\xa9");
    // The last text is not valid UTF-8; its bytes are passed through, not replaced or rejected.
    for (const char* text : {"plain", "", "\xff\xfe"})
        EXPECT_EQ(EscapeJsonText(text), text);
    EXPECT_TRUE(HasLineBreak("a\rb"));
    EXPECT_TRUE(HasLineBreak("a\nb"));
    EXPECT_FALSE(HasLineBreak("a\tb"));
}

TEST(DZRFStringUtils, IsBlankIsSpaceOrTab)
{
    EXPECT_EQ(is_blank(' '), 1);
    EXPECT_EQ(is_blank('\t'), 1);
    // The byte A0 is a no-break space in Latin-1 and negative where char is signed, and it must
    // not count as blank.
    for (char c : {'\n', '\r', '\v', '\f', '\0', 'a', '\xA0'}) {
        EXPECT_EQ(is_blank(c), 0) << static_cast<int>(c);
    }
}

// The services' numbers (WebHDFS lengths and times, HCP capacities) are read as digit strings.
TEST(DZRFStringUtils, DecimalReader)
{
    const struct {
        const char* text;
        int64_t value;
    } cases[] = {{"0", 0}, {"1700000000", 1700000000}, {"9223372036854775807", INT64_MAX}, {"", 0}, {"12ab", 12}};
    for (const auto& c : cases)
        EXPECT_EQ(my_atoi64(c.text), c.value) << c.text;
}

}  // namespace
