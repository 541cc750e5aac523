#pragma once

// The outcome of an operation that reads something for a screen: the value, or the German
// description of what stopped it. And the two ways to get one from a blocking call run on a
// worker thread, with what the call throws turned into its description.

#include "app/OperationResult.hpp"
#include "support/Async.hpp"

#include <QCoro/QCoroTask>
#include <QString>

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

namespace orvalis {

// Defined with AppState: the store's or the model's German text, a German text for memory
// that ran out, else the message.
QString localizedDescription(const std::exception &error);

template <typename T> struct OperationValue {
    std::optional<T> value;
    // The failure's description; empty on success.
    QString error;

    bool ok() const { return value.has_value(); }
    static OperationValue success(T result) { return {std::move(result), {}}; }
    static OperationValue failure(QString description) { return {std::nullopt, std::move(description)}; }
};

// Runs fn on a worker; its value, or the description of what it threw.
template <typename Fn> auto valueOnWorker(Fn fn) -> QCoro::Task<OperationValue<std::invoke_result_t<Fn>>>
{
    using Value = OperationValue<std::invoke_result_t<Fn>>;
    try {
        auto running = runOnWorker(std::move(fn));
        co_return Value::success(co_await std::move(running));
    } catch (const std::exception &error) {
        co_return Value::failure(localizedDescription(error));
    }
}

// Runs fn (which gives nothing) on a worker; success, or the description of what it threw.
template <typename Fn> QCoro::Task<OperationResult> resultOnWorker(Fn fn)
{
    try {
        auto running = runOnWorker(std::move(fn));
        co_await std::move(running);
    } catch (const std::exception &error) {
        co_return OperationResult::failure(localizedDescription(error));
    }
    co_return OperationResult::success();
}

}  // namespace orvalis
