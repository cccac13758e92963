#pragma once
// A value handed over once, to the one coroutine that awaits it (a dialog's
// closing value, a page's result).
//
// The first finish() wins; later ones do nothing. The waiter is resumed from
// the event loop, never from inside finish(): whoever finishes may be in its
// own signal or destructor, and the waiter may go on to touch what is being
// torn down.

#include <QCoreApplication>
#include <QMetaObject>

#include <coroutine>
#include <memory>
#include <optional>
#include <utility>

namespace vesk {

template <typename T>
class OneShot : public std::enable_shared_from_this<OneShot<T>> {
public:
    static std::shared_ptr<OneShot> make() { return std::shared_ptr<OneShot>(new OneShot); }

    bool done() const { return done_; }

    // Closes with value (nothing: closed without one).
    void finish(std::optional<T> value = std::nullopt)
    {
        if (done_)
            return;
        done_ = true;
        value_ = std::move(value);
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self = this->shared_from_this()] {
                if (std::coroutine_handle<> waiter = std::exchange(self->waiter_, {}))
                    waiter.resume();
            },
            Qt::QueuedConnection);
    }

    struct Awaiter {
        std::shared_ptr<OneShot> shot;
        bool await_ready() const noexcept { return shot->done_; }
        void await_suspend(std::coroutine_handle<> waiter) noexcept { shot->waiter_ = waiter; }
        std::optional<T> await_resume() const { return shot->value_; }
    };
    // Suspends until finish(); at once when it has already been called.
    Awaiter wait() { return Awaiter{this->shared_from_this()}; }

private:
    OneShot() = default;

    bool done_ = false;
    std::optional<T> value_;
    std::coroutine_handle<> waiter_;
};

} // namespace vesk
