/*
 * Draws the rows of two lists, conversations and search results, and turns keyboard and mouse
 * input on a list into signals that carry the row's index. Both delegates take the same path:
 * fillOf picks colours from the row's state, blockOf insets the item's rectangle, paintBlock lays
 * down the fill and the focus ring, and the text goes on top. The ring depends on the view, whose
 * event handlers keep a flag that ringed reads back through the option's widget. Row heights come
 * from sizeHint, which has to add up the same fonts, gaps and paddings that paint uses.
 */
#include "vesk_gpt_app/widgets/conversation_views.h"

#include "platform/localization/catalogue.h"
#include "platform/widgets/widget_colors.h"
#include "vesk_app_utils/ui/theme.h"
#include "vesk_gpt_app/widgets/conversation_models.h"

#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QTextLayout>

#include <cmath>

namespace vesk {
namespace {

const ColorScheme &colors() { return VeskTheme::instance().colors(); }

QColor withAlpha(QColor color, double alpha)
{
    color.setAlphaF(float(alpha));
    return color;
}

// The block a row is drawn in, inside the item's rectangle.
QRect blockOf(const QRect &item)
{
    // Half of kGap goes above the block and half below, so neighbouring blocks end up kGap apart.
    // An item of 300 by 50 at (0, 0) gives a block of 284 by 48 at (8, 1).
    return item.adjusted(ConversationRowLook::kSideInset, ConversationRowLook::kGap / 2,
                         -ConversationRowLook::kSideInset, -ConversationRowLook::kGap / 2);
}

struct RowFill {
    QColor block;   // drawn behind the row; the panel's fill when there is none
    QColor content; // the row's main text
    bool drawn = false;
};

// The caller says what counts as current, not the view's current index: the conversation delegate
// passes the model's CurrentRole, the search delegate passes false.
RowFill fillOf(const QStyleOptionViewItem &option, bool current)
{
    const ColorScheme &c = colors();
    RowFill fill{ConversationRowLook::panelFill(), c.onSurface, false};
    if (current) {
        fill = {c.secondaryContainer, c.onSecondaryContainer, true};
    }
    // The hover tint starts from the fill chosen above, so a current row keeps its own colour
    // under the pointer, and a row that had no block of its own gets one.
    if (option.state & QStyle::State_MouseOver) {
        fill.block = widgets::mix(fill.block, current ? c.onSecondaryContainer : c.onSurface, 0.08);
        fill.drawn = true;
    }
    return fill;
}

// The row the keyboard stands on gets a ring only if the list has focus and the keyboard brought
// it there. In a view of another class the cast gives null and no ring is drawn.
bool ringed(const QStyleOptionViewItem &option)
{
    const auto *view = qobject_cast<const ConversationListView *>(option.widget);
    return view && view->showsFocusRing() && view->hasFocus() && (option.state & QStyle::State_HasFocus);
}

void paintBlock(QPainter *painter, const QRect &block, const RowFill &fill, bool ring)
{
    painter->setRenderHint(QPainter::Antialiasing);
    if (fill.drawn) {
        painter->setPen(Qt::NoPen);
        painter->setBrush(fill.block);
        painter->drawRoundedRect(QRectF(block), metrics::radiusM, metrics::radiusM);
    }
    if (ring) {
        // The pen is 2 wide and straddles its path, so an inset of 1 puts the ring's outer edge on
        // the block's edge instead of outside it.
        painter->setPen(QPen(colors().primary, 2));
        painter->setBrush(Qt::NoBrush);
        painter->drawRoundedRect(QRectF(block).adjusted(1, 1, -1, -1), metrics::radiusM, metrics::radiusM);
    }
}

// One line of text that fades out at its end when it does not fit, so the
// reader sees there is more instead of a word cut by an ellipsis.
void paintFadingLine(QPainter *painter, const QRect &box, const QString &text, const QFont &font, const QColor &color)
{
    painter->setFont(font);
    const QFontMetrics metrics(font);
    const int width = metrics.horizontalAdvance(text);
    if (width <= box.width()) {
        painter->setPen(color);
        painter->drawText(box, Qt::AlignLeft | Qt::AlignVCenter, text);
        return;
    }
    // The gradient is solid up to its start, so only the last kFade pixels change. For a box at 20
    // that is 200 wide, right() is 219 and the text fades from 195 to 219.
    QLinearGradient fade(box.right() - ConversationRowLook::kFade, 0, box.right(), 0);
    fade.setColorAt(0, color);
    fade.setColorAt(1, withAlpha(color, 0));
    painter->setPen(QPen(QBrush(fade), 0));
    // save and restore keep the clip from cutting what the caller draws next. Font and pen are set
    // before it and stay changed, so each caller sets its own again.
    painter->save();
    painter->setClipRect(box);
    painter->drawText(QRect(box.left(), box.top(), width, box.height()), Qt::AlignLeft | Qt::AlignVCenter, text);
    painter->restore();
}

// Line breaks in a fragment would break the row; a space of the same length
// keeps the highlights' positions.
QString oneLine(QString text)
{
    // Characters are replaced one for one, never joined: "ab\r\ncd" gets two spaces, stays six
    // characters long, and a match at position 4 still begins at "c".
    for (QChar &ch : text) {
        if (ch == QLatin1Char('\n') || ch == QLatin1Char('\r') || ch == QLatin1Char('\t'))
            ch = QLatin1Char(' ');
    }
    return text;
}

QFont titleFont() { return VeskTheme::instance().font(TextStyle::titleSmall); }
QFont smallFont() { return VeskTheme::instance().font(TextStyle::bodySmall); }
QFont fragmentFont() { return VeskTheme::instance().font(TextStyle::bodyMedium); }

constexpr int kLineGap = 2;

} // namespace

QColor ConversationRowLook::panelFill() { return colors().surfaceContainerLow; }

ConversationListView::ConversationListView(QWidget *parent) : QListView(parent)
{
    setFrameShape(QFrame::NoFrame);
    // Without selection the view still has a current index, and the key and menu handlers work on
    // that.
    setSelectionMode(QAbstractItemView::NoSelection);
    // The view opens no editor by itself: F2 goes out as renameKey, and an editor appears only
    // when edit() is called.
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The view measures one row and uses its height for the whole list, so a delegate's sizeHint
    // must not depend on the index.
    setUniformItemSizes(true);
    setMouseTracking(true);
    setAttribute(Qt::WA_Hover);
    // Hover events let the view follow the row under the pointer and repaint it, which fillOf
    // relies on for State_MouseOver.
    viewport()->setAttribute(Qt::WA_Hover);
    // With no background of its own, the list shows what lies behind it between the blocks. That
    // has to match panelFill, or the fade at the end of a search fragment becomes visible as a
    // patch.
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    setCursor(Qt::PointingHandCursor);
}

// A case that breaks hands the key on to QListView; a case that returns keeps it from the base
// class.
void ConversationListView::keyPressEvent(QKeyEvent *event)
{
    const QModelIndex current = currentIndex();
    // The Enter key of the number pad carries KeypadModifier, which would make it fail the
    // comparisons with NoModifier below.
    const auto mods = event->modifiers() & ~Qt::KeypadModifier;
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // Enter is accepted even without a current row, so it does not travel on to the parent
        // widgets. While an editor is open it activates nothing.
        if (mods == Qt::NoModifier && state() != EditingState) {
            if (current.isValid())
                Q_EMIT rowActivated(current);
            event->accept();
            return;
        }
        break;
    case Qt::Key_F2:
        if (mods == Qt::NoModifier && current.isValid()) {
            Q_EMIT renameKey(current);
            event->accept();
            return;
        }
        break;
    case Qt::Key_Delete:
        if (mods == Qt::NoModifier && current.isValid()) {
            Q_EMIT deleteKey(current);
            event->accept();
            return;
        }
        break;
    case Qt::Key_F10:
        if (mods == Qt::ShiftModifier && current.isValid()) {
            Q_EMIT menuRequested(current, viewport()->mapToGlobal(visualRect(current).center()));
            event->accept();
            return;
        }
        break;
    case Qt::Key_Escape:
        // The panel leaves the search with it, the drawer closes with it.
        event->ignore();
        return;
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
    case Qt::Key_Home:
    case Qt::Key_End:
        // Set before the position moves, so the repaint caused by the move already draws the ring.
        focusRing_ = true;
        // The first press in a list without a position starts at its first row.
        if (!current.isValid() && model() && model()->rowCount() > 0) {
            setCurrentIndex(model()->index(0, 0));
            // Returning here leaves the position on row 0; passed on to the base class, the same
            // Down key would move it on to row 1.
            event->accept();
            return;
        }
        break;
    default:
        break;
    }
    QListView::keyPressEvent(event);
}

// A click counts only when press and release meet the same row, so the press remembers its row and
// the release compares. The persistent index follows that row through model changes: after a press
// on row 3 and an insertion above it, pressed_ is row 4, the release at the same spot finds row 3,
// and nothing is opened.
void ConversationListView::mousePressEvent(QMouseEvent *event)
{
    focusRing_ = false;
    pressed_ = event->button() == Qt::LeftButton ? QPersistentModelIndex(indexAt(event->position().toPoint()))
                                                 : QPersistentModelIndex();
    QListView::mousePressEvent(event);
}

void ConversationListView::mouseReleaseEvent(QMouseEvent *event)
{
    const QModelIndex index = indexAt(event->position().toPoint());
    const bool click = event->button() == Qt::LeftButton && index.isValid() && index == pressed_;
    // One press serves one release; the comparison above has already used it.
    pressed_ = QPersistentModelIndex();
    QListView::mouseReleaseEvent(event);
    if (click && state() != EditingState)
        Q_EMIT rowActivated(index);
}

void ConversationListView::contextMenuEvent(QContextMenuEvent *event)
{
    QModelIndex index;
    QPoint at;
    if (event->reason() == QContextMenuEvent::Mouse) {
        index = indexAt(event->pos());
        at = event->globalPos();
    } else {
        // From the keyboard: the row the keyboard stands on, at the row.
        index = currentIndex();
        if (index.isValid())
            at = viewport()->mapToGlobal(visualRect(index).center());
    }
    // A click on the empty space below the rows is ignored here, so the parent widget can answer
    // it.
    if (!index.isValid()) {
        event->ignore();
        return;
    }
    // The row becomes the current one, so keys pressed after the menu closes act on the row the
    // menu was about.
    setCurrentIndex(index);
    event->accept();
    Q_EMIT menuRequested(index, at);
}

void ConversationListView::focusInEvent(QFocusEvent *event)
{
    // Other reasons leave the flag as it was, which lets a ring survive the return from a menu or
    // another window.
    if (event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason ||
        event->reason() == Qt::ShortcutFocusReason)
        focusRing_ = true;
    QListView::focusInEvent(event);
}

void ConversationListView::focusOutEvent(QFocusEvent *event)
{
    // Opening a menu or switching windows does not count as leaving the list. focusInEvent does
    // not set the flag for those reasons, so a ring dropped here would be missing when focus comes
    // back.
    if (event->reason() != Qt::PopupFocusReason && event->reason() != Qt::ActiveWindowFocusReason)
        focusRing_ = false;
    QListView::focusOutEvent(event);
}

// The title takes the first line; the date and the streaming mark share the second. The rectangle
// of the second line shrinks from the left as each piece is placed, so what follows gets the room
// that is left.
void ConversationRowDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                                    const QModelIndex &index) const
{
    const bool current = index.data(CurrentRole).toBool();
    const RowFill fill = fillOf(option, current);
    const QRect block = blockOf(option.rect);
    painter->save();
    paintBlock(painter, block, fill, ringed(option));

    const QRect inner = block.adjusted(ConversationRowLook::kPadding, metrics::spaceS, -ConversationRowLook::kPadding,
                                       -metrics::spaceS);
    const QFont title = titleFont();
    const QFont small = smallFont();
    const int titleHeight = QFontMetrics(title).height();
    const int smallHeight = QFontMetrics(small).height();
    const QRect titleBox(inner.left(), inner.top(), inner.width(), titleHeight);
    paintFadingLine(painter, titleBox, index.data(Qt::DisplayRole).toString(), title, fill.content);

    // The second line: when it changed, and that a reply is arriving in it.
    QRect line(inner.left(), titleBox.bottom() + 1 + kLineGap, inner.width(), smallHeight);
    const QColor muted = current ? colors().onSecondaryContainer : colors().onSurfaceVariant;
    const QString date = index.data(DateTextRole).toString();
    painter->setFont(small);
    if (!date.isEmpty()) {
        painter->setPen(muted);
        painter->drawText(line, Qt::AlignLeft | Qt::AlignVCenter, date);
        line.setLeft(line.left() + QFontMetrics(small).horizontalAdvance(date) + metrics::spaceS);
    }
    // A long date can use up the line and leave a width of zero or less; the mark is then left out
    // rather than drawn past the block.
    if (index.data(StreamingRole).toBool() && line.width() > ConversationRowLook::kDot) {
        const int dot = ConversationRowLook::kDot;
        painter->setPen(Qt::NoPen);
        painter->setBrush(colors().primary);
        // center() gives a whole pixel row, and the 0.5 moves to that pixel's middle: on row 38
        // the dot of 6 spans 35.5 to 41.5.
        painter->drawEllipse(QRectF(line.left(), line.center().y() - dot / 2.0 + 0.5, dot, dot));
        line.setLeft(line.left() + dot + metrics::spaceXs + 2);
        paintFadingLine(painter, line, t(QStringLiteral("conversations.streaming")), small, colors().primary);
    }
    painter->restore();
}

// The terms mirror paint: kGap for blockOf's two halves, spaceS above and below, then title, line
// gap and small line. With fonts 20 and 16 high this comes to 40 plus twice spaceS. A change of
// layout in paint has to be repeated here, or the second line no longer fits its block.
QSize ConversationRowDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const
{
    const int height = ConversationRowLook::kGap + 2 * metrics::spaceS + QFontMetrics(titleFont()).height() + kLineGap +
                       QFontMetrics(smallFont()).height();
    return {option.rect.width(), height};
}

// setEditorData and setModelData cast to QLineEdit without a check, so another kind of editor has
// to be changed in all three.
QWidget *ConversationRowDelegate::createEditor(QWidget *parent, const QStyleOptionViewItem &, const QModelIndex &) const
{
    auto *editor = new QLineEdit(parent);
    editor->setObjectName(QStringLiteral("conversationTitleEditor"));
    editor->setAccessibleName(t(QStringLiteral("conversations.renameField")));
    // The limit holds for text set from code too: QLineEdit cuts a longer title when setEditorData
    // puts it in.
    editor->setMaxLength(200);
    editor->setFont(titleFont());
    return editor;
}

void ConversationRowDelegate::setEditorData(QWidget *editor, const QModelIndex &index) const
{
    auto *line = static_cast<QLineEdit *>(editor);
    // The row may change under an open editor (a reply arrives in it); what
    // the person has typed wins over the title it started from.
    if (line->isModified())
        return;
    // setText clears the modified mark, so model changes keep refreshing the field until the
    // person types.
    line->setText(index.data(Qt::EditRole).toString());
    line->selectAll();
}

void ConversationRowDelegate::setModelData(QWidget *editor, QAbstractItemModel *model, const QModelIndex &index) const
{
    // Nothing is trimmed or checked here; an empty text goes to the model as it is.
    model->setData(index, static_cast<QLineEdit *>(editor)->text(), Qt::EditRole);
}

void ConversationRowDelegate::updateEditorGeometry(QWidget *editor, const QStyleOptionViewItem &option,
                                                   const QModelIndex &) const
{
    editor->setGeometry(blockOf(option.rect));
}

void SearchResultDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    // The row is read from SearchResultModel directly, not through roles. Behind a proxy model the
    // cast gives null and the row stays blank.
    const auto *model = qobject_cast<const SearchResultModel *>(index.model());
    if (!model || index.row() >= model->rows().size())
        return;
    const SearchResultRow &row = model->row(index.row());
    const RowFill fill = fillOf(option, false);
    const QRect block = blockOf(option.rect);
    painter->save();
    paintBlock(painter, block, fill, ringed(option));

    const QRect inner = block.adjusted(ConversationRowLook::kPadding, metrics::spaceS, -ConversationRowLook::kPadding,
                                       -metrics::spaceS);
    const QFont title = smallFont();
    const int titleHeight = QFontMetrics(title).height();
    paintFadingLine(painter, QRect(inner.left(), inner.top(), inner.width(), titleHeight),
                    ConversationListModel::shownTitle(row.conversationTitle), title, colors().onSurfaceVariant);

    // The fragment with its matches in bold on the highlight colour.
    const QFont font = fragmentFont();
    QTextLayout layout(oneLine(row.fragment), font);
    QList<QTextLayout::FormatRange> formats;
    for (const auto &[start, length] : row.highlights) {
        QTextCharFormat format;
        format.setFontWeight(QFont::Bold);
        format.setBackground(colors().primaryContainer);
        format.setForeground(colors().onPrimaryContainer);
        formats.append({start, length, format});
    }
    // Bold text is wider, so the formats must be in place before the lines are laid out, or the
    // breaks would be reckoned for the plain font.
    layout.setFormats(formats);
    QTextOption textOption;
    // A word longer than the row, such as a link, is broken inside instead of running past the
    // edge.
    textOption.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(textOption);
    const int top = inner.top() + titleHeight + kLineGap;
    qreal y = 0;
    bool overflow = false;
    layout.beginLayout();
    for (int lines = 0;; ++lines) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        // A line once created is drawn, so even the one that only tells
        // there is more gets its place below the others, under the clip.
        line.setLineWidth(inner.width());
        line.setPosition(QPointF(0, y));
        if (lines == kFragmentLines) {
            overflow = true;
            break;
        }
        y += line.height();
    }
    layout.endLayout();
    painter->setPen(colors().onSurface);
    // y covers only the lines to be shown, so this clip is what hides the extra one. Heights can
    // be fractional, and rounding up keeps the last pixel row of the text.
    painter->setClipRect(QRect(inner.left(), top, inner.width(), int(std::ceil(y))));
    layout.draw(painter, QPointF(inner.left(), top));
    if (overflow && layout.lineCount() >= kFragmentLines) {
        // More text than lines: the last line fades into the row's fill.
        const QTextLine last = layout.lineAt(kFragmentLines - 1);
        // right() is one less than the true edge, so the width takes a + 1: with right() at 219
        // the tail runs from 195 to 220.
        const QRectF tail(inner.right() - ConversationRowLook::kFade, top + last.y(), ConversationRowLook::kFade + 1,
                          last.height());
        // The fade is painted over the text instead of through its pen, so the coloured
        // backgrounds of the matches fade along with the letters.
        QLinearGradient fade(tail.left(), 0, tail.right(), 0);
        fade.setColorAt(0, withAlpha(fill.block, 0));
        fade.setColorAt(1, fill.block);
        painter->fillRect(tail, fade);
    }
    painter->restore();
}

// Room for kFragmentLines is reserved even when a fragment is shorter, because the list uses one
// height for its rows.
QSize SearchResultDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const
{
    const int height = ConversationRowLook::kGap + 2 * metrics::spaceS + QFontMetrics(smallFont()).height() + kLineGap +
                       kFragmentLines * QFontMetrics(fragmentFont()).lineSpacing();
    return {option.rect.width(), height};
}

} // namespace vesk
