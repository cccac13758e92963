/*
 * Stacks an icon over a wrapped message, both in the error colour, and centres the pair in
 * whatever space the view gets. The label is the only store of the text: text() and setText() go
 * straight to it.
 */
#include "platform/widgets/error_view.h"

#include "platform/widgets/icons.h"
#include "platform/widgets/widget_colors.h"
#include "platform/widgets/metrics.h"

#include <QLabel>
#include <QVBoxLayout>

namespace vesk {

ErrorView::ErrorView(const QString &text, QWidget *parent)
    : QWidget(parent), icon_(new QLabel(this)), label_(new QLabel(this))
{
    const QColor error = widgets::roleColor(this, ColorRole::error);
    // The pixel ratio is passed along so that the icon is rendered sharply on high-density
    // screens.
    icon_->setPixmap(icons::pixmap(icons::Kind::errorOutline, metrics::iconXl, error, devicePixelRatioF()));
    icon_->setAlignment(Qt::AlignCenter);

    label_->setWordWrap(true);
    label_->setAlignment(Qt::AlignCenter);
    // Plain text shows markup characters in an error message literally instead of letting the
    // label interpret them as rich text.
    label_->setTextFormat(Qt::PlainText);
    label_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    label_->setCursor(Qt::IBeamCursor);
    // The widget's own sheet wins over the application's label colour.
    label_->setStyleSheet(QStringLiteral("color: %1;").arg(error.name()));
    label_->setText(text);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(metrics::spaceXl, metrics::spaceXl, metrics::spaceXl, metrics::spaceXl);
    layout->setSpacing(metrics::spaceM);
    // Equal stretches above and below share the spare height.
    layout->addStretch(1);
    layout->addWidget(icon_);
    layout->addWidget(label_);
    layout->addStretch(1);
}

QString ErrorView::text() const
{
    return label_->text();
}

void ErrorView::setText(const QString &text)
{
    label_->setText(text);
}

} // namespace vesk
