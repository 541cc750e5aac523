// The property-list reader: the string entries of the top-level dictionary, and what is no
// property list.

#include "bundle/PropertyList.hpp"

#include <gtest/gtest.h>

using orvalis::bundle::parsePropertyList;
using orvalis::bundle::PropertyList;

namespace {

// Feeds whole texts to parsePropertyList and compares the resulting map. An entry without a value
// means that the key exists but holds something other than a string; no map at all means that the
// text is refused. The second test shows that skipped values cost no call stack.
TEST(PropertyList, ReadsTheTopLevelStrings)
{
    // The usual prolog is accepted but not required: later cases begin directly with the plist
    // element.
    const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE plist PUBLIC \"-//Apple//DTD "
                             "PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n";
    struct Case {
        std::string list;
        std::optional<PropertyList> expected;
    };
    // &#233; becomes the UTF-8 bytes c3 a9 and &#x263A; becomes e2 98 ba. D lies in a nested
    // dictionary, so just its parent C appears, without a value. When a key occurs twice, the
    // later value wins. Character references to zero, to a surrogate such as D800 or to a number
    // beyond Unicode refuse the text, as does an unknown entity.
    const Case cases[] = {
        {head + "<plist version=\"1.0\"><dict><key>A</key><string>x &amp; y &lt;&#233;&#x263A;</string></dict></plist>",
         PropertyList{{"A", "x & y <\xc3\xa9\xe2\x98\xba"}}},
        {head + "<plist><dict>\n <key>A</key> <string/> <key>B</key><integer>2</integer>"
                "<key>C</key><dict><key>D</key><string>d</string></dict><key>E</key><true/>"
                "<key>F</key><array><string>f</string></array></dict></plist>\n",
         PropertyList{{"A", ""}, {"B", std::nullopt}, {"C", std::nullopt}, {"E", std::nullopt}, {"F", std::nullopt}}},
        {"\xEF\xBB\xBF<plist><!-- note --><dict><key>A</key><string><![CDATA[<raw>]]></string><key>A</key>"
         "<string>2</string></dict></plist>",
         PropertyList{{"A", "2"}}},
        {"<plist><dict><key>A</key><string>x</string></dict></plist><!-- after -->", PropertyList{{"A", "x"}}},
        {"<plist><dict/></plist>", PropertyList{}},
        {"<plist><array/></plist>", std::nullopt},
        {"<plist><dict><key>A</key></dict></plist>", std::nullopt},
        {"<plist><dict><string>x</string></dict></plist>", std::nullopt},
        {"<plist><dict><key>A</key><string>x</dict></plist>", std::nullopt},
        {"<plist><dict></dict><dict></dict></plist>", std::nullopt},
        {"<other><dict></dict></other>", std::nullopt},
        {"<plist><dict><key>A</key><string>&bogus;</string></dict></plist>", std::nullopt},
        {"<plist><dict><key>A</key><string>&#0;</string></dict></plist>", std::nullopt},
        {"<plist><dict><key>A</key><string>&#xD800;</string></dict></plist>", std::nullopt},
        {"<plist><dict><key>A</key><string>&#99999999999;</string></dict></plist>", std::nullopt},
        {"<plist><dict><key>A</key><string>x</string></dict></plist>trailing", std::nullopt},
        {"<plist><dict><key>A</key><string>x</string></dict>", std::nullopt},
        {"", std::nullopt},
        {"garbage", std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(parsePropertyList(c.list), c.expected) << c.list;
}

TEST(PropertyList, DeepNestingInAValueIsSkippedWithoutRecursion)
{
    // Deep enough to exhaust the call stack of a recursive reader.
    const int depth = 200000;
    std::string nested;
    for (int i = 0; i < depth; ++i)
        nested += "<array>";
    // Copied before the end tags are added, so nested keeps its 200000 open arrays for the last
    // check.
    std::string closed = nested;
    for (int i = 0; i < depth; ++i)
        closed += "</array>";
    // Finding B proves that the skip ends at the matching end tag and reading goes on after it.
    // The brackets around the expected map keep the macro from splitting it at its commas.
    EXPECT_EQ(parsePropertyList("<plist><dict><key>A</key>" + closed + "<key>B</key><string>b</string></dict></plist>"),
              (PropertyList{{"A", std::nullopt}, {"B", "b"}}));
    // Arrays that never close must refuse the list, not end the skip early.
    EXPECT_EQ(parsePropertyList("<plist><dict><key>A</key>" + nested + "</dict></plist>"), std::nullopt);
}

}  // namespace
