#pragma once

// What the comparison sheet reads from the library: the current records of its two images,
// after a change made through AppState. Main thread; the store runs on a worker thread.

#include "app/OperationValue.hpp"
#include "models/ImageRecord.hpp"

#include <QCoro/QCoroTask>

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

namespace orvalis {

class AppState;
class DatabaseService;

class ComparisonOperations {
public:
    explicit ComparisonOperations(std::shared_ptr<DatabaseService> database);
    static ComparisonOperations of(const AppState &state);

    // The stored records of both ids; none for an id without a row.
    using RecordPair = std::pair<std::optional<ImageRecord>, std::optional<ImageRecord>>;
    QCoro::Task<OperationValue<RecordPair>> fetchPair(int64_t idA, int64_t idB) const;

private:
    std::shared_ptr<DatabaseService> database_;
};

}  // namespace orvalis
