#pragma once
// A widget that holds a value for every view below it, so the value need not
// be handed through each constructor: a view finds the nearest holder among
// its ancestors. The holder fills itself with one child, the subtree that
// reads the value.

#include <QPointer>
#include <QWidget>

namespace vesk {

class DataHolder : public QWidget {
    Q_OBJECT
public:
    explicit DataHolder(QWidget *parent = nullptr);

    // Puts `child` into this holder, filling it; the previous child goes.
    void setChild(QWidget *child);
    QWidget *child() const { return child_; }

    // The nearest holder of type T at or above `view`, or nullptr.
    template <typename T> static T *nearest(const QWidget *view)
    {
        for (const QWidget *w = view; w; w = w->parentWidget()) {
            if (auto *holder = qobject_cast<T *>(const_cast<QWidget *>(w)))
                return holder;
        }
        return nullptr;
    }

private:
    QPointer<QWidget> child_;
};

} // namespace vesk
