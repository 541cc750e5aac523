#pragma once

// The symbolic links of a tree (an archive being extracted, a bundle being sealed), by their
// '/'-separated path below its root. A link is judged by resolving its target inside the tree
// as the file system would: ".." goes up from where the path has got to, and a part that names
// another link of the tree continues at that link's target.

#include <map>
#include <optional>
#include <string>

namespace orvalis::bundle {

class LinkTree {
public:
    // Links are resolved through at most this many links (the kernel's own limit).
    static constexpr int maximumHops = 40;

    // Adds or replaces the link at relative (no "." or ".." parts, no empty parts).
    void add(const std::string &relative, const std::string &target);
    // Whether the link at relative, resolved through the links added so far, stays below the
    // root (the root itself included). False for an absolute or empty target, for a path that
    // goes above the root and for more than maximumHops links on the way (a loop). A path that
    // names nothing is judged by its spelling alone.
    bool staysInside(const std::string &relative) const;
    // The first link in path order that does not stay inside; nullopt when all do.
    std::optional<std::string> firstEscaping() const;

private:
    std::map<std::string, std::string> links_;
};

}  // namespace orvalis::bundle
