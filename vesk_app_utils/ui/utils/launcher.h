#pragma once
// Modal dialogs over the screen that holds a given widget. The returned task
// completes with the value the dialog was closed with; a click outside the
// dialog, Escape, or the loss of the calling widget close it with none.

#include "platform/widgets/style.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QVariant>
#include <optional>

class QWidget;

namespace vesk {

// A button of a simple dialog; pressing it closes the dialog with value.
struct DialogAction {
    QString text;
    std::optional<QVariant> value;
    ButtonVariant variant = ButtonVariant::text;
};

class VeskLauncher {
public:
    // A dialog of one centred line of text and a row of action buttons, in
    // the order given.
    static QCoro::Task<std::optional<QVariant>> simpleDialog(QWidget *context, QList<DialogAction> actions,
                                                            QString text);
    // A dialog of the caller's content under an optional title. The content
    // closes it with closeDialog().
    static QCoro::Task<std::optional<QVariant>> widgetDialog(QWidget *context, QWidget *content,
                                                            QWidget *title = nullptr);
    // Closes the dialog that holds insideContent, with value.
    static void closeDialog(QWidget *insideContent, std::optional<QVariant> value = std::nullopt);
};

} // namespace vesk
