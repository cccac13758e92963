/*
 * Each show from within the program calls rebuild(), which hands AsyncView a request and a
 * function that turns the answer into a QListView. From then on the list pulls: the delegate asks
 * the model for roles, and the model makes the texts from the stored JSON at that moment. JSON
 * that cannot be turned into texts throws inside data(), which passes the failure on as the
 * ErrorRole text, and the delegate then paints a placeholder for that row.
 */
#include "vesk_gpt_desktop/widgets/balance/transactions.h"

#include "platform/widgets/async_view.h"
#include "platform/widgets/icons.h"
#include "platform/widgets/metrics.h"
#include "platform/widgets/widget_colors.h"
#include "vesk_app_utils/ui/theme.h"
#include "vesk_gpt_desktop/api/server.h"
#include "vesk_gpt_desktop/widgets/balance/billing_text.h"
#include "vesk_gpt_desktop/widgets/vesk_api_data.h"

#include <QListView>
#include <QPainter>
#include <QPainterPath>
#include <QShowEvent>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

namespace vesk {
namespace {

constexpr int kSidePadding = metrics::spaceL;
constexpr int kTopPadding = metrics::spaceS;
constexpr int kFadeWidth = 32;
constexpr int kPlaceholderIcon = 20;
constexpr int kPlaceholderInset = metrics::spaceS; // the band reaches a little past the texts' edges

// One line that never wraps: a text longer than the width runs on under a
// fade into the row's background at the end, as every one-line text does.
void drawFadingLine(QPainter &painter, const QRect &rect, const QString &text, const QFont &font,
                    const QColor &color, const QColor &background)
{
    // The save and the restore at the end keep this line's font, pen and clip from affecting what
    // is drawn next with the same painter.
    painter.save();
    painter.setFont(font);
    painter.setPen(color);
    painter.setClipRect(rect);
    painter.drawText(rect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text);
    if (QFontMetrics(font).horizontalAdvance(text) > rect.width()) {
        // QRect::right() is left + width - 1, hence the + 1 below. A rect at x = 16 that is 300
        // wide has right() 315, so the fade covers 284 to 315. A rect narrower than 32 is faded
        // over its whole width.
        const int fade = std::min(kFadeWidth, rect.width());
        const QRect end(rect.right() - fade + 1, rect.top(), fade, rect.height());
        QLinearGradient gradient(end.topLeft(), end.topRight());
        QColor clear = background;
        clear.setAlpha(0);
        gradient.setColorAt(0, clear);
        gradient.setColorAt(1, background);
        painter.fillRect(end, gradient);
    }
    painter.restore();
}

// Paints a row from the model's texts; nothing per row is kept.
class TransactionDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // The height depends on the theme's fonts alone, never on the row, which is what lets the list
    // use uniform item sizes. Line heights of 20 and 17 with a padding of 8 would give 53. The
    // width can be 0 because the list view stretches its rows to the viewport.
    QSize sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const override
    {
        const VeskTheme &theme = VeskTheme::instance();
        const int lines = QFontMetrics(theme.font(TextStyle::bodyLarge)).height() +
                          QFontMetrics(theme.font(TextStyle::bodyMedium)).height();
        return {0, lines + 2 * kTopPadding};
    }

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        const VeskTheme &theme = VeskTheme::instance();
        const QWidget *view = option.widget;
        const QRect inner = option.rect.adjusted(kSidePadding, kTopPadding, -kSidePadding, -kTopPadding);
        const QColor background = option.palette.color(QPalette::Base);
        painter->fillRect(option.rect, background);

        // The error is asked for first because a failed row returns empty strings for both text
        // roles and would otherwise be drawn blank. Each data() call makes the texts anew, so a
        // good row makes them three times per paint.
        const QString error = index.data(TransactionListModel::ErrorRole).toString();
        if (!error.isEmpty()) {
            paintPlaceholder(painter, inner, view, error, background);
            return;
        }
        const QFont first = theme.font(TextStyle::bodyLarge);
        const QFont second = theme.font(TextStyle::bodyMedium);
        const int firstHeight = QFontMetrics(first).height();
        drawFadingLine(*painter, QRect(inner.left(), inner.top(), inner.width(), firstHeight),
                       index.data(Qt::DisplayRole).toString(), first, widgets::roleColor(view, ColorRole::onSurface),
                       background);
        drawFadingLine(*painter,
                       QRect(inner.left(), inner.top() + firstHeight, inner.width(), inner.height() - firstHeight),
                       index.data(TransactionListModel::DetailRole).toString(), second,
                       widgets::roleColor(view, ColorRole::onSurfaceVariant), background);
    }

private:
    // A row that cannot be shown: a quiet tinted band in the error container
    // colour with the error icon and why, so that it reads as a gap the app
    // knows about, not as a broken drawing, and the rows around it stay calm.
    static void paintPlaceholder(QPainter *painter, const QRect &rect, const QWidget *view, const QString &error,
                                 const QColor &background)
    {
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        QColor band = widgets::roleColor(view, ColorRole::errorContainer);
        band.setAlphaF(0.55f);
        const QRectF box = QRectF(rect).adjusted(-kPlaceholderInset, 0, kPlaceholderInset, 0);
        QPainterPath path;
        path.addRoundedRect(box, metrics::radiusS, metrics::radiusS);
        painter->fillPath(path, band);
        painter->restore();

        const QColor foreground = widgets::roleColor(view, ColorRole::onErrorContainer);
        // center() rounds down for an even height, which the + 1 makes up for: a rect from y = 10
        // to 49 has its centre at 29, so the icon starts at 20 and leaves 10 pixels above and
        // below.
        const QRect icon(rect.left(), rect.center().y() - kPlaceholderIcon / 2 + 1, kPlaceholderIcon, kPlaceholderIcon);
        painter->drawPixmap(icon, icons::pixmap(icons::Kind::errorOutline, kPlaceholderIcon,
                                                widgets::roleColor(view, ColorRole::error),
                                                view ? view->devicePixelRatioF() : 1.0));
        const QRect text = rect.adjusted(kPlaceholderIcon + metrics::spaceM, 0, 0, 0);
        // The band is translucent, so the fade has to end in the colour seen on screen, not in the
        // band's own.
        drawFadingLine(*painter, text, error, VeskTheme::instance().font(TextStyle::bodyMedium), foreground,
                       blend(background, band));
    }

    // band painted over base, as the fade at the end of a line must end in it.
    static QColor blend(const QColor &base, const QColor &band)
    {
        // Per channel, a base of 1.0 under a band of 0.6 at alpha 0.55 gives 0.45 + 0.33 = 0.78.
        // The result is opaque.
        const float a = band.alphaF();
        return QColor::fromRgbF(base.redF() * (1 - a) + band.redF() * a, base.greenF() * (1 - a) + band.greenF() * a,
                                base.blueF() * (1 - a) + band.blueF() * a);
    }
};

} // namespace

TransactionListModel::TransactionListModel(std::vector<nlohmann::ordered_json> rows, QObject *parent)
    : QAbstractListModel(parent), rows_(std::move(rows))
{
}

// A valid parent is a row, and rows of a flat list have no children.
int TransactionListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(rows_.size());
}

QVariant TransactionListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= int(rows_.size()))
        return {};
    // Views ask for many other roles, such as fonts and icons; leaving here spares making the
    // texts for them.
    if (role != Qt::DisplayRole && role != DetailRole && role != ErrorRole && role != Qt::AccessibleTextRole)
        return {};
    try {
        const TransactionTexts texts = transactionTexts(rows_[std::size_t(index.row())]);
        switch (role) {
        case Qt::DisplayRole:
            return texts.amount;
        case DetailRole:
            return texts.detail;
        case Qt::AccessibleTextRole:
            return texts.amount + QStringLiteral(", ") + texts.detail;
        default:
            // Only ErrorRole gets this far, and its empty string tells the delegate that the row
            // can be drawn.
            return QString();
        }
    } catch (const std::exception &e) {
        // A screen reader hears the reason for the failure too, while the two text roles stay
        // empty.
        return role == ErrorRole || role == Qt::AccessibleTextRole ? printedForm(e) : QVariant(QString());
    }
}

VeskBillingTransactions::VeskBillingTransactions(QWidget *parent) : QWidget(parent), view_(new AsyncView(this))
{
    view_->setErrorPrefix(billingErrorText({}));
    view_->setDescribe(&billingFailureText);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view_);
}

void VeskBillingTransactions::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // A spontaneous show comes from the window system, for example when a minimised window is
    // restored, and does not cause a new request.
    if (!event->spontaneous())
        rebuild();
}

void VeskBillingTransactions::rebuild()
{
    VeskApi *api = billingApi(this, view_);
    if (!api)
        return;
    // Two readings of the clock, as local date-times without a zone.
    const QDateTime since = QDateTime::currentDateTime().addSecs(-kWindowSeconds);
    // Read after the start, so the span is normally 2,592,000 seconds plus the moment between the
    // two readings.
    const QDateTime till = QDateTime::currentDateTime();
    view_->load(api->transactions(since, till), [](const ApiBillingTransactions &answer) -> QWidget * {
        auto *list = new QListView;
        list->setObjectName(QStringLiteral("transactionList"));
        list->setFrameShape(QFrame::NoFrame);
        list->setSelectionMode(QAbstractItemView::NoSelection);
        list->setUniformItemSizes(true); // no row is read to measure the list
        list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
        list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // Neither setItemDelegate() nor setModel() takes ownership, so the list is made the parent
        // of both and they are deleted with it.
        list->setItemDelegate(new TransactionDelegate(list));
        list->setModel(new TransactionListModel(answer.data(), list));
        return list;
    });
}

} // namespace vesk
