#pragma once

// The XML property list of a bundle ("Contents/Info.plist"): the string entries of its top-level
// dictionary. A small reader of its own, for the installer links no XML library.

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace orvalis::bundle {

using PropertyList = std::map<std::string, std::optional<std::string>>;

// An Info.plist is a few kilobytes; anything far larger is no Info.plist.
inline constexpr int64_t maximumPropertyListBytes = 1 << 20;

// The entries of an XML property list whose top level is a dictionary: string values as they
// are (entities decoded, CDATA kept), values of other types as absent, a repeated key's last
// value. nullopt when the text is no such list.
std::optional<PropertyList> parsePropertyList(const std::string &xml);

// The list in "<bundle>/Contents/Info.plist" (a regular file of at most
// maximumPropertyListBytes); nullopt with errno set when it cannot be read (EILSEQ: it is no
// property list).
std::optional<PropertyList> readInfoPlist(const std::string &bundlePath);

}  // namespace orvalis::bundle
