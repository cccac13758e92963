#pragma once
// The pictures of the billing page: its three tabs and the balance card's
// badge, drawn as paths so they take any colour and stay sharp at any size.

#include <QColor>
#include <QIcon>
#include <QPixmap>

namespace vesk::billing_icons {

enum class Kind {
    bank,         // a bank building: the balance tab
    banknotes,    // two notes: the transactions tab
    openBook,     // an open book: the rates tab
    premiumBadge, // a medal on a ribbon: the balance card
};

QPixmap pixmap(Kind kind, int size, const QColor &color, qreal devicePixelRatio = 1.0);
// Normal and selected (active) states, so a tab's icon follows its label.
QIcon icon(Kind kind, const QColor &normal, const QColor &selected);

} // namespace vesk::billing_icons
