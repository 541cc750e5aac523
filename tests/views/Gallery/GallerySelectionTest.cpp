#include "app/SelectionRules.hpp"

#include <gtest/gtest.h>

using namespace orvalis;

namespace {

ImageRecord rec(int64_t id)
{
    ImageRecord r;
    r.id = id;
    r.filename = QStringLiteral("f%1.jpg").arg(id);
    return r;
}

const QList<ImageRecord> page{rec(1), rec(2), rec(3), rec(4)};

std::optional<int64_t> focusOf(const GallerySelection &s)
{
    return s.focused ? std::optional<int64_t>(s.focused->id) : std::nullopt;
}

}  // namespace

TEST(GallerySelection, PlainClicks)
{
    // The only selected tile clicked again: nothing stays selected.
    GallerySelection s = plainClick({}, rec(2), page, {});
    EXPECT_EQ(focusOf(s), 2);
    EXPECT_EQ(s.ids, QSet<int64_t>{2});
    s = plainClick(s, rec(2), page, {});
    EXPECT_EQ(focusOf(s), std::nullopt);
    EXPECT_TRUE(s.ids.isEmpty());

    // A, B, C selected with A focused: B leaves and A keeps the focus; then A leaves and the
    // focus goes to the first remaining in page order.
    s = GallerySelection{rec(1), {1, 2, 3}};
    s = plainClick(s, rec(2), page, {});
    EXPECT_EQ(focusOf(s), 1);
    EXPECT_EQ(s.ids, (QSet<int64_t>{1, 3}));
    s = plainClick(s, rec(1), page, {});
    EXPECT_EQ(focusOf(s), 3);
    EXPECT_EQ(s.ids, QSet<int64_t>{3});

    // A focused record outside the set: a plain click makes it the only selected one.
    s = GallerySelection{rec(4), {1}};
    s = plainClick(s, rec(4), page, {});
    EXPECT_EQ(focusOf(s), 4);
    EXPECT_EQ(s.ids, QSet<int64_t>{4});

    // The remaining selection lies off the page: the cache supplies the new focus.
    s = GallerySelection{rec(2), {2, 9}};
    s = plainClick(s, rec(2), page, {rec(9)});
    EXPECT_EQ(focusOf(s), 9);
}

TEST(GallerySelection, ToggleClicks)
{
    GallerySelection s{rec(3), {}};  // focused by a double-click, not in the set
    s = toggleClick(s, rec(3), page, {});
    EXPECT_EQ(focusOf(s), 3);
    EXPECT_EQ(s.ids, QSet<int64_t>{3});
    s = toggleClick(s, rec(1), page, {});
    EXPECT_EQ(focusOf(s), 1);
    EXPECT_EQ(s.ids, (QSet<int64_t>{1, 3}));
    // Removing an unfocused tile keeps the focus.
    s = toggleClick(s, rec(3), page, {});
    EXPECT_EQ(focusOf(s), 1);
    EXPECT_EQ(s.ids, QSet<int64_t>{1});
    s = toggleClick(s, rec(1), page, {});
    EXPECT_EQ(focusOf(s), std::nullopt);
    EXPECT_TRUE(s.ids.isEmpty());
}

TEST(GallerySelection, Navigation)
{
    struct Case {
        const char *name;
        std::optional<int64_t> focused;
        int offset;
        int64_t expected;
    };
    const Case cases[] = {
        {"nothing, right", std::nullopt, 1, 1},
        {"nothing, left", std::nullopt, -1, 1},
        {"middle, right", 2, 1, 3},
        {"middle, left", 2, -1, 1},
        {"last, right", 4, 1, 4},
        {"first, left", 1, -1, 1},
        {"off the page", 42, 1, 1},
    };
    for (const Case &c : cases) {
        GallerySelection s{c.focused ? std::optional<ImageRecord>(rec(*c.focused)) : std::nullopt, {1, 2, 3}};
        const auto next = navigated(s, page, c.offset);
        ASSERT_TRUE(next) << c.name;
        EXPECT_EQ(focusOf(*next), c.expected) << c.name;
        EXPECT_EQ(next->ids, QSet<int64_t>{c.expected}) << c.name;
    }
    EXPECT_FALSE(navigated({}, {}, 1));
}

TEST(GallerySelection, MarkTargetsAndExclusion)
{
    const QSet<int64_t> selected{1, 2, 3};
    EXPECT_EQ(cellMarkTarget(selected, 2), MarkTarget::selection);
    EXPECT_EQ(cellMarkTarget(selected, 4), MarkTarget::single);
    EXPECT_EQ(cellMarkTarget({}, 4), MarkTarget::single);
    EXPECT_EQ(keyMarkTarget(selected, false), MarkTarget::selection);
    EXPECT_EQ(keyMarkTarget(selected, true), MarkTarget::selection);
    EXPECT_EQ(keyMarkTarget({}, true), MarkTarget::single);
    EXPECT_EQ(keyMarkTarget({}, false), MarkTarget::none);

    QList<int64_t> ids = exclusionIds(selected, 3);
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (QList<int64_t>{1, 2, 3}));
    EXPECT_EQ(exclusionIds(selected, 4), QList<int64_t>{4});
}
