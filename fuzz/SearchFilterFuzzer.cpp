// A search filter as stored with a smart album. A filter that decodes is turned into its SQL
// clauses, and its text form reads back as the same filter.

#include "database/DatabaseService.hpp"
#include "models/JsonCoding.hpp"
#include "models/SearchFilter.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace orvalis;
    SearchFilter filter;
    try {
        filter = SearchFilter::fromJsonText(std::string(reinterpret_cast<const char *>(data), size));
    } catch (const DecodingError &) {
        return 0;
    }
    const auto clauses = DatabaseService::buildFilterClausesForTesting(filter);
    (void)clauses;
    try {
        // Dates that JSON text cannot hold (infinity) are lost on the first write; from then on
        // writing and reading change nothing.
        const SearchFilter written = SearchFilter::fromJsonText(filter.toJsonText());
        if (!(SearchFilter::fromJsonText(written.toJsonText()) == written))
            std::abort();
    } catch (const DecodingError &) {
        std::abort();
    }
    return 0;
}
