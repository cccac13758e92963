/*
 * Draws the side menu's pictures in code and assembles the menu from them. The constructor hands a
 * theme-derived style to the base class, then sets two heads, three page entries and a footer. The
 * pictures are plain painting functions, which iconOf runs at several pixel sizes to make one
 * icon. Signing out starts at the footer's button and goes through askToSignOut, which calls
 * VeskAppAuth only after a confirmed dialog.
 */
#include "vesk_gpt_desktop/widgets/sidemenu.h"

#include "platform/localization/catalogue.h"
#include "vesk_app_utils/ui/components/vesk_image.h"
#include "vesk_app_utils/ui/theme.h"
#include "vesk_app_utils/ui/utils/launcher.h"
#include "vesk_gpt_desktop/services/app_auth.h"

#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <functional>
#include <numbers>

namespace vesk {
namespace {

// The menu's pictures, drawn on Material's 24 x 24 icon grid in one colour;
// the menu paints them in the colour of each item's state.
using Drawing = std::function<void(QPainter &)>;

// The scale maps the 24-unit grid onto each pixmap: at size 48 the factor is 2, so the house's
// roof tip (12, 3) lands on pixel (24, 6). A drawing therefore never needs to know the pixel size.
QIcon iconOf(const Drawing &draw)
{
    QIcon icon;
    for (int size : {24, 48, 72}) {
        QPixmap pixmap(size, size);
        // A new pixmap's contents are undefined, so it is cleared first; the unpainted part has to
        // stay transparent.
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.scale(size / 24.0, size / 24.0);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Qt::black);
        draw(painter);
        // Painting has to be over before the pixmap is copied into the icon.
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

QPainterPath polygon(std::initializer_list<QPointF> points)
{
    QPainterPath path;
    path.addPolygon(QPolygonF(QList<QPointF>(points)));
    // addPolygon leaves the outline open; this joins the last point to the first.
    path.closeSubpath();
    return path;
}

void drawHouse(QPainter &p)
{
    // A single outline that also runs round the doorway, the notch from x 10 to 14 and up to y 14,
    // so no hole has to be cut.
    p.drawPath(polygon({{10, 20}, {10, 14}, {14, 14}, {14, 20}, {19, 20}, {19, 12}, {22, 12}, {12, 3}, {2, 12}, {5, 12}, {5, 20}}));
}

void drawPremiumBadge(QPainter &p)
{
    // A medal with a star cut out of it, on a two-tailed ribbon.
    p.drawPath(polygon({{8.3, 14.2}, {7, 22.5}, {12, 20.5}, {17, 22.5}, {15.7, 14.2}, {12, 15.8}}));
    QPainterPath medal;
    // The star lies wholly inside the ellipse of the same path, so under the odd-even rule its
    // area counts as outside and stays transparent.
    medal.setFillRule(Qt::OddEvenFill);
    medal.addEllipse(QPointF(12, 8.5), 7, 7);
    QPolygonF star;
    // Ten corners, 36 degrees apart, alternate between the tips (radius 3.6) and the notches
    // (1.5). The start at -90 degrees points up, as y grows downwards: corner 0 is (12, 5.1).
    for (int i = 0; i < 10; ++i) {
        const double r = i % 2 == 0 ? 3.6 : 1.5;
        const double a = std::numbers::pi / 5 * i - std::numbers::pi / 2;
        star << QPointF(12 + r * std::cos(a), 8.7 + r * std::sin(a));
    }
    medal.addPolygon(star);
    medal.closeSubpath();
    p.drawPath(medal);
}

void drawQuizSheet(QPainter &p)
{
    // A sheet with a question mark, over the edge of the sheet behind it.
    p.drawPath(polygon({{2, 6}, {4, 6}, {4, 20}, {18, 20}, {18, 22}, {2, 22}}));
    p.drawRoundedRect(QRectF(6, 2, 16, 16), 2, 2);
    // From here on painting erases: the pen and brush colours no longer matter, only the shapes
    // do. The mode is not restored, as iconOf ends the painter right after the drawing.
    p.setCompositionMode(QPainter::CompositionMode_Clear);
    QPen pen(Qt::black, 1.8);
    pen.setCapStyle(Qt::RoundCap);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    QPainterPath mark;
    mark.moveTo(11.6, 7.6);
    // Starts at the left of the circle and runs clockwise over the top to its bottom, three
    // quarters of a turn; the curve after it bends down into the stem.
    mark.arcTo(QRectF(11.6, 4.9, 5, 5), 180, -270);
    mark.quadTo(14, 9.9, 14, 11.6);
    p.drawPath(mark);
    // Without this the 1.8 wide pen would also erase a ring round the dot and make it larger.
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::black);
    p.drawEllipse(QPointF(14, 14.3), 1.15, 1.15);
}

void drawLogOut(QPainter &p)
{
    p.drawPath(polygon({{17, 7}, {15.59, 8.41}, {18.17, 11}, {8, 11}, {8, 13}, {18.17, 13}, {15.59, 15.59}, {17, 17}, {22, 12}}));
    // The door is a bracket open to the right, with only its outer corners rounded; the arrow's
    // shaft, which begins at x 8, passes through the opening.
    QPainterPath door;
    door.moveTo(4, 5);
    door.lineTo(12, 5);
    door.lineTo(12, 3);
    door.lineTo(4, 3);
    door.quadTo(2, 3, 2, 5);
    door.lineTo(2, 19);
    door.quadTo(2, 21, 4, 21);
    door.lineTo(12, 21);
    door.lineTo(12, 19);
    door.lineTo(4, 19);
    door.closeSubpath();
    p.drawPath(door);
}

} // namespace

// Has to work without an object: the constructor calls it to make the base class's argument,
// before the menu itself exists.
SideMenuStyle AppSideMenu::appStyle()
{
    const ColorScheme &colors = VeskTheme::instance().colors();
    SideMenuStyle style;
    style.displayMode = SideMenuDisplayMode::automatic;
    style.breakpoint = 600;
    style.openWidth = 300;
    style.compactWidth = 50;
    style.background = colors.primary;
    style.itemColor = colors.onPrimary;
    // A selected item uses the menu's own two colours the other way round.
    style.selectedColor = colors.onPrimary;
    style.selectedContentColor = colors.primary;
    // The toolkit's focus colour of a light theme: black at 12 %.
    style.hoverColor = QColor::fromRgbF(0, 0, 0, 0.12f);
    style.iconSize = 24;
    style.itemHeight = 50;
    style.itemRadius = metrics::radiusS;
    style.itemInset = metrics::spaceXs;
    style.showTooltipsWhenCompact = true;
    style.showFooterWhenCompact = false;
    return style;
}

AppSideMenu::AppSideMenu(SideMenuController *controller, QWidget *parent) : SideMenu(controller, appStyle(), parent)
{
    setObjectName(QStringLiteral("appSideMenu"));
    setAccessibleName(t(QStringLiteral("a11y.menu")));
    setFont(VeskTheme::instance().font(TextStyle::labelLarge));
    // Each head is a widget of its own; of the two logos only the one of 34 fits the compact width
    // of 50.
    setHead(makeHead_(90), makeHead_(34));
    setItems({
        Item{t(QStringLiteral("navigation.chat")), iconOf(drawHouse), {}},
        Item{t(QStringLiteral("navigation.billing")), iconOf(drawPremiumBadge), {}},
        Item{t(QStringLiteral("navigation.guide")), iconOf(drawQuizSheet), {}},
    });
    // Matched to the items above by position. An item added there needs a name here too, since the
    // loop runs over the buttons and not over this array.
    static const char *const names[] = {"navChat", "navBilling", "navGuide"};
    for (int i = 0; i < itemButtons().size(); ++i)
        itemButtons()[i]->setObjectName(QString::fromLatin1(names[i]));
    setFooter(makeFooter_());
}

QWidget *AppSideMenu::makeHead_(int logoSize)
{
    auto *head = new QWidget(this);
    auto *layout = new QVBoxLayout(head);
    // The 90 logo gets the large top margin, the 34 one the small.
    const int top = logoSize > 50 ? metrics::spaceL : metrics::spaceS;
    layout->setContentsMargins(0, top, 0, 0);
    layout->setSpacing(metrics::spaceS);
    VeskImage *logo = VeskImageData::logo().toWidget(VeskTheme::instance().colors().onPrimary, logoSize, logoSize, head);
    logo->setObjectName(QStringLiteral("menuLogo"));
    layout->addWidget(logo, 0, Qt::AlignHCenter);
    layout->addWidget(makeDivider(head));
    return head;
}

QWidget *AppSideMenu::makeFooter_()
{
    auto *footer = new QWidget(this);
    footer->setObjectName(QStringLiteral("menuFooter"));
    auto *layout = new QVBoxLayout(footer);
    layout->setContentsMargins(0, 0, 0, metrics::spaceS);
    layout->setSpacing(0);
    layout->addWidget(makeDivider(footer));
    // Made like a page's button but not one of the items: its click is connected here and asks a
    // question instead of choosing a page.
    SideMenuItemButton *signOut = makeButton(t(QStringLiteral("navigation.logout")), iconOf(drawLogOut), footer);
    signOut->setObjectName(QStringLiteral("signOut"));
    connect(signOut, &QAbstractButton::clicked, this, &AppSideMenu::askToSignOut);
    layout->addWidget(signOut);
    return footer;
}

// Returns while the dialog is still open; the answer reaches the lambda later, and not at all if
// the menu has been destroyed by then.
void AppSideMenu::askToSignOut()
{
    // Only the presence of a value counts, not the value itself: giving "cancel" QVariant(false)
    // would sign the person out.
    const QList<DialogAction> actions = {
        DialogAction{t(QStringLiteral("cancel")), std::nullopt},
        DialogAction{t(QStringLiteral("navigation.logout")), QVariant(true)},
    };
    QCoro::connect(VeskLauncher::simpleDialog(this, actions, t(QStringLiteral("confirmLogout"))), this,
                   [](const std::optional<QVariant> &answer) {
                       // Only the confirming button gives a value; a click
                       // outside, Escape and "cancel" give none.
                       if (answer) {
                           // Nobody waits for the sign-out: the root reacts to its event.
                           VeskAppAuth::instance().logout();
                       }
                   });
}

} // namespace vesk
