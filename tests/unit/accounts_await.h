#pragma once
// Waits for a task on a nested event loop and hands back its value, or throws
// what it failed with (QCoro::waitFor would wait forever on a failed task).
// awaitWithin gives up after a time and throws TimedOut; the task then goes on
// by itself, writing into state it shares, so nothing on this stack is touched.

#include <QCoro/QCoroTask>
#include <QEventLoop>
#include <QTimer>
#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>

namespace vesk::testing {

struct TimedOut : std::runtime_error {
    TimedOut() : std::runtime_error("the task did not finish in time") {}
};

namespace detail {
template <typename T>
struct Outcome {
    std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> value{};
    std::exception_ptr error;
    bool done = false;
    QEventLoop *loop = nullptr;
    void finish()
    {
        done = true;
        if (loop)
            loop->quit();
    }
};

template <typename T>
QCoro::Task<> settle(QCoro::Task<T> task, std::shared_ptr<Outcome<T>> outcome)
{
    try {
        if constexpr (std::is_void_v<T>)
            co_await task;
        else
            outcome->value.emplace(co_await task);
    } catch (...) {
        outcome->error = std::current_exception();
    }
    outcome->finish();
}
} // namespace detail

template <typename T>
T awaitWithin(QCoro::Task<T> &&task, std::chrono::milliseconds limit)
{
    auto outcome = std::make_shared<detail::Outcome<T>>();
    QEventLoop loop;
    outcome->loop = &loop;
    auto runner = detail::settle(std::move(task), outcome);
    if (!outcome->done) {
        QTimer timer;
        if (limit.count() >= 0) {
            timer.setSingleShot(true);
            QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
            timer.start(limit);
        }
        loop.exec();
    }
    outcome->loop = nullptr;
    if (!outcome->done)
        throw TimedOut();
    if (outcome->error)
        std::rethrow_exception(outcome->error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*outcome->value);
}

template <typename T>
T await(QCoro::Task<T> &&task)
{
    return awaitWithin(std::move(task), std::chrono::milliseconds(-1));
}

template <typename T>
T await(QCoro::Task<T> &task)
{
    return await(std::move(task));
}

} // namespace vesk::testing
