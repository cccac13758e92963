/*
 * Opens dialogs as coroutines: each builds a DialogOverlay over the context's window, takes its
 * awaiter and suspends until the overlay is finished, then returns the closing value or none.
 * Buttons and caller content reach the overlay through closeDialog(), which searches up the parent
 * chain, so they need no pointer to it.
 */
#include "vesk_app_utils/ui/utils/launcher.h"

#include "platform/widgets/fading_label.h"
#include "vesk_app_utils/ui/theme.h"
#include "vesk_app_utils/ui/utils/dialog_overlay.h"
#include "vesk_app_utils/ui/utils/typography.h"

#include <QHBoxLayout>
#include <QPushButton>

namespace vesk {

QCoro::Task<std::optional<QVariant>> VeskLauncher::simpleDialog(QWidget *context, QList<DialogAction> actions,
                                                               QString text)
{
    if (!context)
        co_return std::nullopt;

    FadingLabel *label = VeskText::text(text, 1, TextStyle::bodyLarge);
    label->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);

    auto *row = new QWidget;
    auto *rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    rowLayout->setSpacing(metrics::spaceS);
    // The leading stretch takes the spare width and pushes the buttons to the row's end.
    rowLayout->addStretch(1);
    for (const DialogAction &action : actions) {
        auto *button = new QPushButton(action.text, row);
        setButtonVariant(button, action.variant);
        button->setCursor(Qt::PointingHandCursor);
        const std::optional<QVariant> value = action.value;
        // The overlay does not exist yet; it is looked up at click time, once the row sits inside
        // the card.
        QObject::connect(button, &QPushButton::clicked, button, [button, value] { closeDialog(button, value); });
        rowLayout->addWidget(button);
    }

    auto *overlay = new DialogOverlay(context, label, nullptr, row);
    // A named awaiter: GCC 12 destroys a temporary inside co_await twice.
    OneShot<QVariant>::Awaiter closing = overlay->closing();
    std::optional<QVariant> value = co_await closing;
    co_return value;
}

QCoro::Task<std::optional<QVariant>> VeskLauncher::widgetDialog(QWidget *context, QWidget *content, QWidget *title)
{
    if (!context) {
        // No overlay will take ownership, so both are deleted here; a null title is harmless to
        // delete.
        delete content;
        delete title;
        co_return std::nullopt;
    }
    auto *overlay = new DialogOverlay(context, content, title, nullptr);
    OneShot<QVariant>::Awaiter closing = overlay->closing();
    std::optional<QVariant> value = co_await closing;
    // The overlay is not touched after resuming, since it may already be on its way to deletion.
    co_return value;
}

void VeskLauncher::closeDialog(QWidget *insideContent, std::optional<QVariant> value)
{
    // Does nothing when the widget is in no dialog.
    if (DialogOverlay *overlay = DialogOverlay::containing(insideContent))
        overlay->finish(std::move(value));
}

} // namespace vesk
