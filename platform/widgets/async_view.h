#pragma once
// A view of what an asynchronous request gives. Each load() is a new request
// under a new generation: until the first outcome a progress indicator turns
// in the middle; afterwards the last outcome (content or error) stays on
// screen while a later request runs, and only the outcome of the latest
// request is shown. An earlier request that completes late is dropped, and
// one that completes after the view has gone touches nothing. Content that
// replaces content keeps the scroll positions of the old one.

#include "platform/core/errors.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>

#include <exception>
#include <functional>
#include <optional>

class QVBoxLayout;

namespace vesk {

class AsyncView : public QWidget {
    Q_OBJECT
public:
    enum class Phase {
        waiting, // no outcome yet: the progress indicator
        content, // the latest settled request succeeded
        error,   // the latest settled request failed: an error view
    };

    explicit AsyncView(QWidget *parent = nullptr);

    // Starts showing task's outcome: build(value) makes the content, a
    // failure (or a build that throws) shows an error view of the error's
    // printed form after errorPrefix().
    template <typename T, typename Build>
    void load(QCoro::Task<T> task, Build build)
    {
        const quint64 generation = begin_();
        drive_<T>(std::move(task), std::function<QWidget *(const T &)>(std::move(build)), QPointer<AsyncView>(this),
                  generation);
    }
    // Shows the error at once as the outcome of a new generation, for a
    // request that could not even be started.
    void fail(const QString &printed);

    QString errorPrefix() const { return errorPrefix_; }
    void setErrorPrefix(const QString &prefix) { errorPrefix_ = prefix; }
    // How a failure reads on screen instead of prefix and printed form: a
    // view that people read tells what to do, not what the wire said.
    using Describe = std::function<QString(const std::exception &)>;
    void setDescribe(Describe describe) { describe_ = std::move(describe); }

    Phase phase() const { return phase_; }
    // True from load() until the latest request has settled.
    bool isLoading() const { return settled_ != generation_; }
    quint64 generation() const { return generation_; }
    // What is on screen: the content, the error view or the progress indicator.
    QWidget *current() const { return current_; }

Q_SIGNALS:
    // The latest request's outcome is on screen.
    void settled();

private:
    quint64 begin_();
    bool isLatest_(quint64 generation) const { return generation == generation_; }
    void settle_(quint64 generation, QWidget *shown, Phase phase);
    QWidget *errorView_(const QString &printed, std::exception_ptr thrown = nullptr) const;

    template <typename T>
    static QCoro::Task<> drive_(QCoro::Task<T> task, std::function<QWidget *(const T &)> build,
                                QPointer<AsyncView> self, quint64 generation)
    {
        std::optional<T> value;
        QString failure;
        std::exception_ptr thrown;
        try {
            value.emplace(co_await task);
        } catch (const std::exception &e) {
            failure = printedForm(e);
            thrown = std::current_exception();
        } catch (...) {
            failure = QStringLiteral("unknown error");
        }
        if (!self || !self->isLatest_(generation))
            co_return;
        QWidget *shown = nullptr;
        if (value) {
            try {
                shown = build(*value);
            } catch (const std::exception &e) {
                failure = printedForm(e);
                thrown = std::current_exception();
            }
        }
        if (shown)
            self->settle_(generation, shown, Phase::content);
        else
            self->settle_(generation, self->errorView_(failure, thrown), Phase::error);
    }

    QVBoxLayout *layout_;
    QPointer<QWidget> current_;
    Phase phase_ = Phase::waiting;
    quint64 generation_ = 0;
    quint64 settled_ = 0;
    QString errorPrefix_;
    Describe describe_;
};

} // namespace vesk
