#pragma once
// A value with a change signal, so that only the views watching it repaint.

#include <QObject>
#include <functional>
#include <utility>

namespace vesk {

class ObservableBase : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
Q_SIGNALS:
    void changed();
};

template <typename T>
class Observable : public ObservableBase {
public:
    explicit Observable(T value = T{}, QObject *parent = nullptr) : ObservableBase(parent), value_(std::move(value)) {}

    const T &value() const { return value_; }
    // Replaces the value; listeners hear of it only when it differs.
    void set(T value)
    {
        if constexpr (requires(const T &a, const T &b) { a == b; }) {
            if (value_ == value)
                return;
        }
        value_ = std::move(value);
        Q_EMIT changed();
    }
    // Replaces the value without telling anyone; pair with notify().
    void setSilently(T value) { value_ = std::move(value); }
    void notify() { Q_EMIT changed(); }

private:
    T value_;
};

} // namespace vesk
