#pragma once

// The outcome of a state operation that a screen reports: whether it did what was asked and,
// when it did not, the German description of what stopped it. The operation sets its status
// text either way; a screen shows its own success only when ok is true.

#include <QMetaType>
#include <QString>

#include <utility>

namespace orvalis {

struct OperationResult {
    Q_GADGET
    Q_PROPERTY(bool ok MEMBER ok)
    Q_PROPERTY(QString error MEMBER error)

public:
    bool ok = true;
    // The failure's description (an error's errorDescription()); empty on success.
    QString error;

    static OperationResult success() { return OperationResult(); }
    static OperationResult failure(QString description)
    {
        OperationResult result;
        result.ok = false;
        result.error = std::move(description);
        return result;
    }
    explicit operator bool() const { return ok; }
    friend bool operator==(const OperationResult &, const OperationResult &) = default;
};

}  // namespace orvalis
