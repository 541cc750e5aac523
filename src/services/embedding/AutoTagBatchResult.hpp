#pragma once

namespace orvalis {

// What one library-wide automatic tagging did: the images that got at least one new tag and
// the tags added in all.
struct AutoTagBatchResult {
    int taggedImages = 0;
    int totalTagsAdded = 0;
    friend bool operator==(const AutoTagBatchResult &, const AutoTagBatchResult &) = default;
};

}  // namespace orvalis
