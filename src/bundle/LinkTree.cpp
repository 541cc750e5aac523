/*
 * Decides whether symbolic links lead out of a tree, working on recorded paths alone without
 * touching the disk. The answer depends on the links added so far, so add them before asking.
 */
#include "bundle/LinkTree.hpp"

#include "bundle/Files.hpp"

#include <deque>
#include <vector>

namespace orvalis::bundle {

namespace {

std::deque<std::string> partsOf(const std::string &path)
{
    const std::vector<std::string> parts = pathParts(path);
    return {parts.begin(), parts.end()};
}

std::string joined(const std::vector<std::string> &parts)
{
    std::string out;
    for (const std::string &part : parts)
        out += (out.empty() ? "" : "/") + part;
    return out;
}

}  // namespace

void LinkTree::add(const std::string &relative, const std::string &target) { links_[relative] = target; }

bool LinkTree::staysInside(const std::string &relative) const
{
    const auto link = links_.find(relative);
    if (link == links_.end())
        return true;
    // Where the resolution stands, and what is left to walk.
    std::vector<std::string> at;
    // Resolution starts in the link's own folder: "a/b/c" starts at a, b, and a link without a
    // slash starts at the root.
    const size_t slash = relative.rfind('/');
    if (slash != std::string::npos)
        for (const std::string &part : partsOf(relative.substr(0, slash)))
            at.push_back(part);
    std::deque<std::string> pending = partsOf(link->second);
    if (link->second.empty() || link->second[0] == '/')
        return false;
    int hops = 0;
    while (!pending.empty()) {
        const std::string part = std::move(pending.front());
        pending.pop_front();
        if (part.empty() || part == ".")
            continue;
        if (part == "..") {
            if (at.empty())
                return false;
            at.pop_back();
            continue;
        }
        at.push_back(part);
        const auto through = links_.find(joined(at));
        if (through == links_.end())
            continue;
        // The count ends a loop such as x to y and y to x, which would otherwise refill pending
        // forever.
        if (++hops > maximumHops || through->second.empty() || through->second[0] == '/')
            return false;
        // The link's target continues from the link's own folder.
        at.pop_back();
        // The target goes before the parts still waiting. With "a/l" to "../b/x" and "b" to "c/d",
        // the walk goes up to the root, meets b, and continues with c, d, x, ending inside at
        // "c/d/x".
        std::deque<std::string> target = partsOf(through->second);
        pending.insert(pending.begin(), target.begin(), target.end());
    }
    return true;
}

std::optional<std::string> LinkTree::firstEscaping() const
{
    for (const auto &[relative, target] : links_)
        if (!staysInside(relative))
            return relative;
    return std::nullopt;
}

}  // namespace orvalis::bundle
