#pragma once
// The view that the whole interface is built in. It loads the text catalogue
// before its first child exists; when the catalogue cannot be loaded it shows
// the load error in place of everything, since no screen could show a text.

#include <QPointer>
#include <QWidget>

class QStackedLayout;

namespace vesk {

class ErrorView;

class CatalogueRootView : public QWidget {
    Q_OBJECT
public:
    explicit CatalogueRootView(QWidget *parent = nullptr,
                               const QString &cataloguePath = QStringLiteral(":/assets/translations/ru.json"));

    // The one child: the application root. Ignored (and deleted) when the
    // catalogue failed, so no screen of the application is ever shown then.
    void setChild(QWidget *child);
    QWidget *child() const { return child_; }

    bool hasFailed() const { return errorView_ != nullptr; }
    ErrorView *errorView() const { return errorView_; }

private:
    QStackedLayout *layout_;
    QPointer<QWidget> child_;
    ErrorView *errorView_ = nullptr;
};

} // namespace vesk
