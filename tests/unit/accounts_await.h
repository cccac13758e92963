#pragma once
// Waits for a task on a nested event loop and hands back its value, or throws
// what it failed with (QCoro::waitFor would wait forever on a failed task).

#include <QCoro/QCoroTask>
#include <QEventLoop>
#include <exception>
#include <optional>

namespace vesk::testing {

namespace detail {
template <typename T>
QCoro::Task<> settle(QCoro::Task<T> task, std::optional<T> &value, std::exception_ptr &error, bool &done, QEventLoop &loop)
{
    try {
        value.emplace(co_await task);
    } catch (...) {
        error = std::current_exception();
    }
    done = true;
    loop.quit();
}
inline QCoro::Task<> settle(QCoro::Task<> task, std::exception_ptr &error, bool &done, QEventLoop &loop)
{
    try {
        co_await task;
    } catch (...) {
        error = std::current_exception();
    }
    done = true;
    loop.quit();
}
} // namespace detail

template <typename T>
T await(QCoro::Task<T> &&task)
{
    QEventLoop loop;
    std::exception_ptr error;
    bool done = false;
    if constexpr (std::is_void_v<T>) {
        auto runner = detail::settle(std::move(task), error, done, loop);
        if (!done)
            loop.exec();
        if (error)
            std::rethrow_exception(error);
    } else {
        std::optional<T> value;
        auto runner = detail::settle(std::move(task), value, error, done, loop);
        if (!done)
            loop.exec();
        if (error)
            std::rethrow_exception(error);
        return std::move(*value);
    }
}

template <typename T>
T await(QCoro::Task<T> &task)
{
    return await(std::move(task));
}

} // namespace vesk::testing
