// Links judged by resolving them inside their tree, through the tree's other links.

#include "bundle/LinkTree.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

using orvalis::bundle::LinkTree;

namespace {

// Adds links as pairs of path and target and asks which of them leaves the tree. A target is
// resolved from the folder holding its link, and links met on the way are followed before a later
// ".." is applied, so judging the text alone would give wrong answers.
TEST(LinkTree, ResolvesThroughTheTreesOtherLinks)
{
    struct Case {
        const char *name;
        std::vector<std::pair<std::string, std::string>> links;
        std::optional<std::string> escaping;
    };
    // In "through a link to the root", lib/up leads to the root, so up/.. goes above it, though as
    // plain text it would stay in lib. In "down through a link stays", cur ends at real/v2, and
    // two steps up arrive exactly at the root.
    const Case cases[] = {
        {"sibling", {{"lib/libx.so", "libx.so.1"}}, std::nullopt},
        {"up and down", {{"Contents/lib/a", "../MacOS/orvalis"}}, std::nullopt},
        {"to the root itself", {{"lib/root", ".."}}, std::nullopt},
        {"dots and slashes", {{"a/b", ".//./../c//"}}, std::nullopt},
        {"above the root", {{"lib/out", "../../x"}}, "lib/out"},
        {"absolute", {{"a", "/etc"}}, "a"},
        {"empty", {{"a", ""}}, "a"},
        {"through a link to the root", {{"lib/up", ".."}, {"lib/esc", "up/.."}}, "lib/esc"},
        {"through the link spelled as in the archive", {{"lib/up", ".."}, {"lib/esc", "up/../../.."}}, "lib/esc"},
        {"chain", {{"x/a", "b/.."}, {"x/b", "c"}, {"x/c", ".."}}, "x/a"},
        {"through an absolute link", {{"a", "b/x"}, {"b", "/"}}, "a"},
        {"down through a link stays", {{"cur", "v2"}, {"v2", "real/v2"}, {"x", "cur/../.."}}, std::nullopt},
        {"a folder link then up", {{"d/e/deep", "../../f"}, {"top", "d/e/deep/.."}}, std::nullopt},
        {"loop", {{"a", "b"}, {"b", "a"}}, "a"},
        {"self", {{"a", "a/x"}}, "a"},
    };
    for (const Case &c : cases) {
        LinkTree tree;
        for (const auto &[path, target] : c.links)
            tree.add(path, target);
        EXPECT_EQ(tree.firstEscaping(), c.escaping) << c.name;
    }
}

TEST(LinkTree, ADeepButFiniteChainStaysAndOneHopMoreIsALoop)
{
    // Links l0 to l(length-1) each point to the next, and the last target is not a link, so the
    // chain ends there.
    auto chain = [](int length) {
        LinkTree tree;
        for (int i = 0; i < length; ++i)
            tree.add("l" + std::to_string(i), "l" + std::to_string(i + 1));
        return tree;
    };
    EXPECT_TRUE(chain(LinkTree::maximumHops + 1).staysInside("l0"));
    EXPECT_FALSE(chain(LinkTree::maximumHops + 2).staysInside("l0"));
    // A path that was never added as a link has nothing to follow and stays inside.
    EXPECT_TRUE(chain(1).staysInside("not a link"));
}

}  // namespace
