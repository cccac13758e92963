#pragma once
// Awaiting on behalf of an owner.
//
// A coroutine that belongs to an object (a screen, a service) must not touch
// it after an await once it has gone. forOwner() awaits a task for such an
// owner and hands the outcome over only while the owner lives: once it has
// gone the value, or the failure, is dropped and the caller gets nothing, an
// empty optional (false for a task with no value). So the line after the
// await is the one check a coroutine needs, and nothing between the await and
// that check can reach a destroyed object. While the owner lives a failure is
// thrown as usual.
//
// Name the returned task before awaiting it: GCC 12 may destroy a temporary
// inside a co_await expression twice.

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>

#include <exception>
#include <optional>
#include <utility>

namespace vesk {

template <typename T>
QCoro::Task<std::optional<T>> forOwner(QObject *owner, QCoro::Task<T> task)
{
    const QPointer<QObject> guard(owner);
    std::optional<T> value;
    std::exception_ptr failure;
    try {
        value.emplace(co_await task);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!guard)
        co_return std::nullopt;
    if (failure)
        std::rethrow_exception(failure);
    co_return value;
}

inline QCoro::Task<bool> forOwner(QObject *owner, QCoro::Task<> task)
{
    const QPointer<QObject> guard(owner);
    std::exception_ptr failure;
    try {
        co_await task;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!guard)
        co_return false;
    if (failure)
        std::rethrow_exception(failure);
    co_return true;
}

} // namespace vesk
