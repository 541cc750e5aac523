/*
 * Reads the strings of a property list's top dictionary from XML text. PlistReader is a small
 * recursive-free reader with one position, p_, that moves forward through the text; tag probes
 * leave it in place when they fail, so a method can try an end tag and then a start tag at the
 * same spot. Values of other types are skipped but their keys are kept. A malformed structure
 * makes the whole result nullopt instead of a partial list.
 */
#include "bundle/PropertyList.hpp"

#include "bundle/Files.hpp"

#include <cerrno>
#include <cstring>
#include <vector>

namespace orvalis::bundle {

namespace {

class PlistReader {
public:
    explicit PlistReader(const std::string &text) : s_(text) {}

    std::optional<PropertyList> read()
    {
        // A UTF-8 byte order mark is stepped over, as the tag probes expect '<' at the position.
        if (s_.compare(0, 3, "\xEF\xBB\xBF") == 0)
            p_ = 3;
        skipMisc(true);
        std::string name;
        bool empty = false;
        // A self-closed plist holds no dictionary and is refused, while an empty "<dict/>" is a
        // valid list without values.
        if (!startTag(name, empty) || name != "plist" || empty)
            return std::nullopt;
        skipMisc(false);
        if (!startTag(name, empty) || name != "dict")
            return std::nullopt;
        PropertyList values;
        if (!empty && !readDict(values))
            return std::nullopt;
        skipMisc(false);
        if (!endTag("plist"))
            return std::nullopt;
        skipMisc(true);
        // Anything but blanks, comments and the like after the root element makes the document
        // invalid.
        if (p_ != s_.size())
            return std::nullopt;
        return values;
    }

private:
    // strchr also finds the terminating zero of its set, so a zero byte in the text must be ruled
    // out separately.
    bool atSpace() const { return p_ < s_.size() && std::strchr(" \t\r\n", s_[p_]) && s_[p_] != '\0'; }

    // Blanks and comments; before and after the root element also processing instructions and
    // the document type.
    void skipMisc(bool prolog)
    {
        for (;;) {
            while (atSpace())
                ++p_;
            if (s_.compare(p_, 4, "<!--") == 0) {
                const size_t end = s_.find("-->", p_ + 4);
                // An unclosed comment swallows the rest of the text, so a tag still required after
                // it is not found and the read fails.
                p_ = end == std::string::npos ? s_.size() : end + 3;
            } else if (prolog && s_.compare(p_, 2, "<?") == 0) {
                const size_t end = s_.find("?>", p_ + 2);
                p_ = end == std::string::npos ? s_.size() : end + 2;
            } else if (prolog && s_.compare(p_, 9, "<!DOCTYPE") == 0) {
                const size_t end = s_.find('>', p_);
                p_ = end == std::string::npos ? s_.size() : end + 1;
            } else {
                return;
            }
        }
    }

    // Accepts an opening or self-closed tag at p_ and moves past it on success. On failure p_
    // stays, though name may already have been overwritten. Attributes are stepped over without
    // being checked.
    bool startTag(std::string &name, bool &empty)
    {
        if (p_ >= s_.size() || s_[p_] != '<' || p_ + 1 >= s_.size() || s_[p_ + 1] == '/' || s_[p_ + 1] == '!' ||
            s_[p_ + 1] == '?')
            return false;
        size_t q = p_ + 1;
        while (q < s_.size() && !std::strchr(" \t\r\n/>", s_[q]))
            ++q;
        name = s_.substr(p_ + 1, q - p_ - 1);
        // Attributes: quoted values may hold '>'.
        char quote = 0;
        for (; q < s_.size(); ++q) {
            if (quote) {
                if (s_[q] == quote)
                    quote = 0;
            } else if (s_[q] == '"' || s_[q] == '\'') {
                quote = s_[q];
            } else if (s_[q] == '>') {
                break;
            }
        }
        if (q >= s_.size() || name.empty())
            return false;
        // At "<dict/>" the character before '>' is the slash; at "<dict>" it is the t. The name is
        // not empty here, so there is a character to look at. For "<string a='x>y'/>" the quoted
        // '>' was passed over, and the tag counts as empty.
        empty = s_[q - 1] == '/';
        p_ = q + 1;
        return true;
    }

    bool endTag(const std::string &name)
    {
        const std::string tag = "</" + name;
        if (s_.compare(p_, tag.size(), tag) != 0)
            return false;
        // After the name, blanks and then '>' must follow, so "</dictionary>" is not taken for the
        // end of "dict".
        size_t q = p_ + tag.size();
        while (q < s_.size() && std::strchr(" \t\r\n", s_[q]) && s_[q] != '\0')
            ++q;
        if (q >= s_.size() || s_[q] != '>')
            return false;
        p_ = q + 1;
        return true;
    }

    // Encodes one code point in one to four bytes: 0xE9 gives C3 A9, and 0x1F600 gives F0 9F 98
    // 80. The caller has already ruled out surrogates and values above 0x10FFFF.
    static void appendUtf8(std::string &out, unsigned long code)
    {
        if (code < 0x80) {
            out += char(code);
        } else if (code < 0x800) {
            out += char(0xC0 | (code >> 6));
            out += char(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            out += char(0xE0 | (code >> 12));
            out += char(0x80 | ((code >> 6) & 0x3F));
            out += char(0x80 | (code & 0x3F));
        } else {
            out += char(0xF0 | (code >> 18));
            out += char(0x80 | ((code >> 12) & 0x3F));
            out += char(0x80 | ((code >> 6) & 0x3F));
            out += char(0x80 | (code & 0x3F));
        }
    }

    // Character data up to the next tag: entities decoded, CDATA kept, comments dropped.
    bool characters(std::string &out)
    {
        // Success means p_ stands at the '<' of a tag, which is left for the caller. Text that
        // ends before a tag is a failure, because an element is still open whenever this is
        // called. Output is appended, so text split by a comment or CDATA joins up.
        while (p_ < s_.size()) {
            if (s_.compare(p_, 9, "<![CDATA[") == 0) {
                const size_t end = s_.find("]]>", p_ + 9);
                if (end == std::string::npos)
                    return false;
                // Copied as it stands: "&amp;" inside CDATA keeps its five characters.
                out += s_.substr(p_ + 9, end - p_ - 9);
                p_ = end + 3;
            } else if (s_.compare(p_, 4, "<!--") == 0) {
                const size_t end = s_.find("-->", p_ + 4);
                if (end == std::string::npos)
                    return false;
                p_ = end + 3;
            } else if (s_[p_] == '<') {
                return true;
            } else if (s_[p_] == '&') {
                const size_t end = s_.find(';', p_);
                // At most 11 characters may stand between '&' and ';'. That leaves up to 9
                // hexadecimal or 10 decimal digits, which stoul can hold where unsigned long has
                // 64 bits.
                if (end == std::string::npos || end - p_ > 12)
                    return false;
                const std::string entity = s_.substr(p_ + 1, end - p_ - 1);
                static const std::pair<const char *, char> named[] = {
                    {"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}};
                bool known = false;
                for (const auto &[key, value] : named)
                    if (entity == key) {
                        out += value;
                        known = true;
                    }
                if (!known) {
                    if (entity.size() < 2 || entity[0] != '#')
                        return false;
                    const bool hex = entity[1] == 'x';
                    const std::string digits = entity.substr(hex ? 2 : 1);
                    // stoul would itself accept a sign, leading blanks or trailing text, so the
                    // digits are checked first.
                    if (digits.empty() ||
                        digits.find_first_not_of(hex ? "0123456789abcdefABCDEF" : "0123456789") != std::string::npos)
                        return false;
                    const unsigned long code = std::stoul(digits, nullptr, hex ? 16 : 10);
                    // Zero, values beyond Unicode's last code point and UTF-16 surrogates are not
                    // characters XML can refer to.
                    if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
                        return false;
                    appendUtf8(out, code);
                }
                p_ = end + 1;
            } else {
                out += s_[p_++];
            }
        }
        return false;
    }

    // The content of an element whose start tag was just read, up to and with its end tag.
    bool skipContent(const std::string &name)
    {
        // The open elements, innermost last: a stack of its own, so deep nesting cannot exhaust
        // the call stack.
        std::vector<std::string> open{name};
        while (!open.empty()) {
            std::string ignored;
            if (!characters(ignored))
                return false;
            // The innermost element is tried first. A closing tag with another name matches
            // neither this probe nor startTag, which rejects "</", so crossed nesting fails. For
            // "<array><string>x</string><dict/></array>" the stack goes array, then array and
            // string, then array again, and ends empty; the self-closed dict is not pushed.
            if (endTag(open.back())) {
                open.pop_back();
                continue;
            }
            std::string child;
            bool empty = false;
            if (!startTag(child, empty))
                return false;
            if (!empty)
                open.push_back(std::move(child));
        }
        return true;
    }

    // Reads key and value pairs after the opening dict tag until its end tag. A key without a
    // value fails, since startTag does not accept the "</dict>" found in its place.
    bool readDict(PropertyList &values)
    {
        for (;;) {
            // Character data between the elements is passed over.
            std::string between;
            if (!characters(between))
                return false;
            if (endTag("dict"))
                return true;
            std::string name;
            bool empty = false;
            if (!startTag(name, empty) || name != "key")
                return false;
            std::string key;
            if (!empty && (!characters(key) || !endTag("key")))
                return false;
            if (!characters(between))
                return false;
            if (!startTag(name, empty))
                return false;
            if (name == "string") {
                std::string value;
                if (!empty && (!characters(value) || !endTag("string")))
                    return false;
                // A key that appears twice takes its later value.
                values[key] = value;
            } else {
                if (!empty && !skipContent(name))
                    return false;
                // The key is kept without a value, so a caller can tell a value of another type
                // from a missing key. A nested dictionary's own keys do not reach values.
                values[key] = std::nullopt;
            }
        }
    }

    // A reference, not a copy: the text must outlive the reader, as it does in parsePropertyList.
    const std::string &s_;
    size_t p_ = 0;
};

}  // namespace

std::optional<PropertyList> parsePropertyList(const std::string &xml) { return PlistReader(xml).read(); }

std::optional<PropertyList> readInfoPlist(const std::string &bundlePath)
{
    const std::optional<std::string> data =
        readRegularFile(bundlePath + "/Contents/Info.plist", maximumPropertyListBytes);
    if (!data)
        return std::nullopt;
    auto values = parsePropertyList(*data);
    // Marks a file that was read but could not be parsed; when reading itself fails, errno stays
    // as readRegularFile set it.
    if (!values)
        errno = EILSEQ;
    return values;
}

}  // namespace orvalis::bundle
