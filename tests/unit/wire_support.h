#pragma once
// Test helpers for the wire: run a coroutine to its end on a nested event
// loop, and record what a chat stream emits as a list of events.

#include "platform/core/errors.h"
#include "vesk_open_ai/vesk_gpt_api/chat_stream.h"

#include <QCoro/QCoroTask>
#include <QEventLoop>
#include <QStringList>
#include <QTimer>

#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>

namespace vesk::test {

// A guard against a hung test, not a measurement: generous on purpose.
inline constexpr int kWaitLimitMs = 60000;

template <typename T>
struct TaskState {
    std::optional<T> value;
    std::exception_ptr error;
    bool done = false;
    QEventLoop *loop = nullptr;
};

template <typename T>
QCoro::Task<void> drive(QCoro::Task<T> task, std::shared_ptr<TaskState<T>> state)
{
    try {
        state->value.emplace(co_await task);
    } catch (...) {
        state->error = std::current_exception();
    }
    state->done = true;
    if (state->loop)
        state->loop->quit();
}

// The task's value, or its exception rethrown.
template <typename T>
T await(QCoro::Task<T> task)
{
    auto state = std::make_shared<TaskState<T>>();
    QEventLoop loop;
    state->loop = &loop;
    auto driver = drive(std::move(task), state);
    if (!state->done) {
        QTimer::singleShot(kWaitLimitMs, &loop, &QEventLoop::quit);
        loop.exec();
    }
    state->loop = nullptr;
    if (!state->done)
        throw std::runtime_error("the task did not finish");
    if (state->error)
        std::rethrow_exception(state->error);
    return std::move(*state->value);
}

// The type name and text of an exception, e.g. "TimeoutError: Receive time-out ...".
inline QString describe(const std::exception_ptr &error)
{
    if (!error)
        return QStringLiteral("no error");
    try {
        std::rethrow_exception(error);
    } catch (const Error &e) {
        return QString::fromLatin1(e.typeName()) + QStringLiteral(": ") + e.text();
    } catch (const std::exception &e) {
        return QStringLiteral("std::exception: ") + QString::fromUtf8(e.what());
    }
    return QStringLiteral("unknown");
}

template <typename E>
std::optional<E> errorAs(const std::exception_ptr &error)
{
    if (!error)
        return std::nullopt;
    try {
        std::rethrow_exception(error);
    } catch (const E &e) {
        return e;
    } catch (...) {
    }
    return std::nullopt;
}

// Everything a chat stream said, in order: "append:Hel", "replace:Hi",
// "done", "error:FormatError: ...". Also the reply text as a chat screen
// would show it.
struct StreamLog {
    QStringList events;
    QString text;
    std::exception_ptr error;
    bool ended = false;
};

inline StreamLog collect(VeskChatStream &stream)
{
    StreamLog log;
    QEventLoop loop;
    QObject context;
    QObject::connect(&stream, &VeskChatStream::update, &context, [&](const VeskSdkChatUpdate &u) {
        log.events << toString(u.mode) + QLatin1Char(':') + u.message.content;
        if (u.mode == VeskSdkTextUpdateMode::replace)
            log.text = u.message.content;
        else
            log.text += u.message.content;
    });
    QObject::connect(&stream, &VeskChatStream::done, &context, [&] {
        log.events << QStringLiteral("done");
        log.ended = true;
        loop.quit();
    });
    QObject::connect(&stream, &VeskChatStream::error, &context, [&](const std::exception_ptr &e) {
        log.events << QStringLiteral("error:") + describe(e);
        log.error = e;
        log.ended = true;
        loop.quit();
    });
    QTimer::singleShot(kWaitLimitMs, &loop, &QEventLoop::quit);
    loop.exec();
    return log;
}

} // namespace vesk::test
