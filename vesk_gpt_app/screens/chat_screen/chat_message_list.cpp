/*
 * Shows a conversation as one painted, scrolling column whose messages are plain items, not
 * widgets; a reply still streaming is kept apart as the last item. Session signals change the
 * items, and relayout() then measures what lies near the view, rebuilds the running tops and puts
 * the scroll position back on an anchor. The order matters: anchor first, then change the items,
 * renumber, mark dirty, relayout. Input events resolve a point through hitTest(). Hover, press,
 * focus and selection hold raw item pointers, which forget() clears before an item is removed from
 * a living list.
 */
#include "vesk_gpt_app/screens/chat_screen/chat_message_list.h"

#include "platform/host/host.h"
#include "platform/localization/catalogue.h"
#include "platform/plugins/plugins.h"
#include "vesk_app_utils/ui/utils/os_utils.h"
#include "vesk_gpt_app/models/chat_preferences.h"
#include "vesk_gpt_app/models/chat_session.h"
#include "vesk_gpt_app/screens/chat_screen/chat_message_list_p.h"
#include "vesk_gpt_app/screens/chat_screen/markdown_document.h"
#include "vesk_gpt_app/screens/chat_screen/markdown_geometry.h"

#include <QAbstractTextDocumentLayout>
#include <QAccessible>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QEasingCurve>
#include <QFocusEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextDocumentFragment>
#include <QToolTip>

#include <algorithm>
#include <limits>

namespace vesk {

using chatlist::Control;
using chatlist::MessageItem;
namespace geo = chatlist::geometry;

namespace {

// The value of dirtyFrom when no top is stale. It is larger than any index, so the test in
// ensureTops() fails and nothing is summed again.
constexpr qsizetype kClean = std::numeric_limits<qsizetype>::max();
// Documents of messages further than this from the painted ones are handed
// back; their measured heights stay.
constexpr qsizetype kKeptAround = 48;
// Streamed text reaches the screen at most once per frame.
constexpr int kFrameMs = 16;

// A text of Qt's own translations when the application has them loaded, else
// the catalogue's.
QString qtText(const char *context, const char *source, const QString &fallback)
{
    // translate() hands back the source text when it finds no translation, so an unchanged result
    // selects the fallback. A translation that happens to equal the source, such as "&Copy", takes
    // the fallback as well.
    const QString translated = QCoreApplication::translate(context, source);
    return translated == QLatin1String(source) ? fallback : translated;
}

// The easing of the scroll to the end: it gathers speed quickly and spends most of its time
// slowing down.
QEasingCurve fastOutSlowIn()
{
    // One cubic segment from the implied start (0, 0) to (1, 1). A custom curve has to end at (1,
    // 1), or the animation would not finish exactly on its target.
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(0.4, 0.0), QPointF(0.2, 1.0), QPointF(1.0, 1.0));
    return curve;
}

} // namespace

// ---------------------------------------------------------------------------
// Private

VeskChatMessageList::Private::Private(VeskChatMessageList *list) : q(list)
{
    // Single shot: a flush is armed by the first text that arrives after the previous one, so an
    // idle reply costs no timer ticks.
    flushTimer.setSingleShot(true);
    flushTimer.setInterval(kFrameMs);
    QObject::connect(&flushTimer, &QTimer::timeout, q, [this] { flushStream(); });
    animation.setEasingCurve(fastOutSlowIn());
    // The animation runs over a fraction from 0 to 1, not over pixels, so relayout() can move both
    // ends while it runs without a restart. From 200 to 1000, a value of 0.5 scrolls to 600; if
    // the end becomes 1100 meanwhile, the same value gives 650.
    animation.setStartValue(0.0);
    animation.setEndValue(1.0);
    QObject::connect(&animation, &QVariantAnimation::valueChanged, q, [this](const QVariant &value) {
        const double t = value.toDouble();
        setScrollValue(int(std::lround(animationFrom + (animationTo - animationFrom) * t)));
    });
}

// An index past the stored messages means the streaming reply, or null when there is none. Callers
// that use the result unchecked, such as heightOf(), must stay below total().
MessageItem *VeskChatMessageList::Private::at(qsizetype index) const
{
    if (index < qsizetype(items.size()))
        return items[size_t(index)].get();
    return stream.get();
}

// Tells whether the item still belongs to this list. The item's own index names the slot and the
// pointer found there must match, so the check needs no search but relies on renumber() having
// run. The index is read from the item, so pass null or an item that still exists.
bool VeskChatMessageList::Private::contains(const Item *item) const
{
    if (!item)
        return false;
    if (item == stream.get())
        return true;
    return item->index < qsizetype(items.size()) && items[size_t(item->index)].get() == item;
}

int VeskChatMessageList::Private::heightOf(qsizetype index) const
{
    return at(index)->heightFor(style, textWidth());
}

// Brings the running sums up to date: tops[i] is where item i begins and tops[n] is the height of
// the whole content. Heights of 100 and 150 give 0, 100, 250. Heights that are not measured yet
// enter as estimates.
void VeskChatMessageList::Private::ensureTops()
{
    const qsizetype n = total();
    tops.resize(size_t(n + 1));
    tops[0] = 0;
    // Summing starts at the first stale item and builds on the top already stored for it. With
    // dirtyFrom at 1, tops[1] is kept and tops[2] onwards are computed. Entries that resize() has
    // just added hold zero, so whoever inserts items has to mark them dirty.
    if (dirtyFrom < n + 1) {
        for (qsizetype i = std::max<qsizetype>(dirtyFrom, 0); i < n; ++i)
            tops[size_t(i + 1)] = tops[size_t(i)] + heightOf(i);
    }
    dirtyFrom = kClean;
}

// Restores the rule that an item's index equals its slot, with the streaming reply numbered just
// after the stored messages. Run it after an insertion or removal and before contains(),
// markDirty() or itemRect() depend on an index.
void VeskChatMessageList::Private::renumber(qsizetype from)
{
    for (qsizetype i = std::max<qsizetype>(from, 0); i < qsizetype(items.size()); ++i)
        items[size_t(i)]->index = i;
    if (stream)
        stream->index = qsizetype(items.size());
}

// Finds the item covering a y in content coordinates, not viewport ones. A y above the content
// gives 0; one at or below its end gives total(), which callers must check or clamp.
qsizetype VeskChatMessageList::Private::indexAtY(int y)
{
    ensureTops();
    const qsizetype n = total();
    if (n == 0 || y >= tops[size_t(n)])
        return n;
    if (y < 0)
        return 0;
    // The first top greater than y belongs to the item after the wanted one, hence the minus one.
    // With tops 0, 100, 250, a y of 99 finds 100 and gives item 0, while a y of 100 finds 250 and
    // gives item 1.
    const auto found = std::upper_bound(tops.begin(), tops.begin() + n + 1, y);
    return qsizetype(found - tops.begin()) - 1;
}

int VeskChatMessageList::Private::scrollValue() const
{
    return q->verticalScrollBar()->value();
}

void VeskChatMessageList::Private::setScrollValue(int value)
{
    q->verticalScrollBar()->setValue(value);
}

// Remembers what the reader sees as an item and the distance scrolled into it, which survives
// height changes above it where a plain scroll value would not. With tops 0, 100, 250 and a scroll
// value of 130 the result is item 1, offset 30. Take it before changing items or heights.
VeskChatMessageList::Private::Anchor VeskChatMessageList::Private::anchor()
{
    ensureTops();
    const qsizetype n = total();
    const int value = scrollValue();
    Anchor result;
    // Being at the end is noted separately, so that relayout() can follow growing content to its
    // new maximum. A list too short to scroll counts as being at the end.
    result.atEnd = value >= q->verticalScrollBar()->maximum();
    if (n == 0)
        return result;
    const qsizetype index = std::min(indexAtY(value), n - 1);
    result.item = at(index);
    result.offset = value - tops[size_t(index)];
    return result;
}

// An anchor for use when an item is about to go: relayout() could not find the leaving item
// afterwards, so a neighbour takes its place.
VeskChatMessageList::Private::Anchor VeskChatMessageList::Private::anchorAvoiding(Item *leaving)
{
    Anchor result = anchor();
    if (result.item == leaving) {
        const qsizetype index = leaving->index;
        if (index > 0) {
            result.item = at(index - 1);
            // The offset may exceed the neighbour's height on purpose. If the neighbour begins at
            // 100 and is 200 tall, and the view is at 350, the offset is 250; relayout() cuts it
            // to 200 and the view lands at 300, where the message after the removed one now
            // begins.
            result.offset = scrollValue() - tops[size_t(index - 1)];
        } else {
            // The first item has no predecessor, so the view goes to the start of the next one.
            // When the list is about to be empty the anchor holds no item.
            result.item = index + 1 < total() ? at(index + 1) : nullptr;
            result.offset = 0;
        }
    }
    return result;
}

// Replaces an estimated height by the laid-out one. An item already measured at this width returns
// at once, even if its document has been handed back, so a change of text or controls must reset
// measuredWidth first.
int VeskChatMessageList::Private::measure(Item *item)
{
    const int width = textWidth();
    if (item->measured(width))
        return item->height;
    // The height the tops were summed with, read before layout overwrites it. The difference is
    // what the content grows or shrinks by.
    const int before = item->heightFor(style, width);
    const bool hadDocument = item->document != nullptr;
    item->ensureDocument(style, width);
    // Enters the item in the list that trimDocuments() walks; the test keeps an item that already
    // had its document from being entered twice.
    if (!hadDocument)
        live.push_back(item);
    if (item->height != before) {
        // The differences add up over one pass; relayout() sets the sum to zero beforehand and
        // uses it to shift the end of a running animation.
        measureDelta += item->height - before;
        markDirty(item->index);
    }
    return item->height;
}

// Measures from the given item down until two of the given heights are covered, then upwards for
// one more. Whole messages are counted, so a single very tall one can satisfy the first loop
// alone.
void VeskChatMessageList::Private::measureAround(qsizetype from, int height)
{
    const qsizetype n = total();
    int covered = 0;
    for (qsizetype i = from; i < n && covered < 2 * height; ++i)
        covered += measure(at(i));
    covered = 0;
    for (qsizetype i = from - 1; i >= 0 && covered < height; --i)
        covered += measure(at(i));
}

// Measures upwards from the last message until the given height is covered, because the scroll
// bar's maximum is exact near the end only when the messages there are no longer estimates.
void VeskChatMessageList::Private::measureEnd(int height)
{
    int covered = 0;
    for (qsizetype i = total() - 1; i >= 0 && covered < height; --i)
        covered += measure(at(i));
}

// The maximum is the content height less the viewport's: 1000 pixels of content in a 600 pixel
// viewport scroll from 0 to 400. Content that fits gives a range of 0 to 0. setRange() may clamp
// the current value, so relayout() sets the scroll position afterwards.
void VeskChatMessageList::Private::updateRange()
{
    ensureTops();
    const int viewportHeight = q->viewport()->height();
    QScrollBar *bar = q->verticalScrollBar();
    bar->setRange(0, std::max(0, tops[size_t(total())] - viewportHeight));
    bar->setPageStep(std::max(1, viewportHeight));
    bar->setSingleStep(2 * style.lineHeight);
}

// The one place where heights, range and scroll position are brought together. It measures around
// the anchor, rebuilds the tops and scrolls so that the anchor's item keeps its place on screen,
// or goes to the maximum if the anchor was at the end.
void VeskChatMessageList::Private::relayout(const Anchor &where, bool repaintAll)
{
    // Setting the range or the value below calls scrollContentsBy(), which would start another
    // relayout. The flag stops that nesting.
    if (relayingOut)
        return;
    relayingOut = true;
    ensureTops();
    const int viewportHeight = std::max(1, q->viewport()->height());
    const int valueBefore = scrollValue();
    if (total() > 0) {
        const qsizetype anchorIndex = contains(where.item) ? where.item->index : 0;
        // Kept to compare with the top after measuring: the difference is how far newly measured
        // messages above the anchor have pushed it.
        const int topBefore = tops[size_t(anchorIndex)];
        measureDelta = 0;
        if (where.atEnd)
            measureEnd(2 * viewportHeight);
        else
            measureAround(anchorIndex, viewportHeight);
        ensureTops();
        updateRange();
        const int topAfter = tops[size_t(anchorIndex)];
        if (animation.state() == QAbstractAnimation::Running) {
            // Heights that were estimates until now move what the running
            // animation started from and the end it heads for.
            animationFrom += topAfter - topBefore;
            animationTo += measureDelta;
        }
        // With the item's top moving from 1000 to 1040 and an offset of 25, the scroll value
        // becomes 1065 and the same line stays at the edge. The offset is limited to the item's
        // height, since folding or new text may have made it shorter. Without an item the old
        // scroll value is kept.
        const int offset = where.item ? std::min(where.offset, heightOf(anchorIndex)) : valueBefore;
        setScrollValue(where.atEnd ? q->verticalScrollBar()->maximum() : topAfter + offset);
    } else {
        updateRange();
    }
    relayingOut = false;
    // If the position moved, what is on screen is out of place and is painted again even when the
    // caller asked for no full repaint.
    if (repaintAll || scrollValue() != valueBefore)
        q->viewport()->update();
}

// The item's rectangle in viewport coordinates, so its top is negative while the item begins above
// the view. An index at or past the end gives an empty rectangle.
QRect VeskChatMessageList::Private::itemRect(qsizetype index)
{
    ensureTops();
    if (index >= total())
        return {};
    const int top = tops[size_t(index)] - scrollValue();
    return QRect(columnLeft(), top, columnWidth(), tops[size_t(index + 1)] - tops[size_t(index)]);
}

void VeskChatMessageList::Private::updateItem(Item *item)
{
    if (contains(item))
        q->viewport()->update(itemRect(item->index));
}

// Hands back documents far from the painted range. With items 100 to 105 painted, those from 52 to
// 153 keep theirs. Only the items in live are visited, so the cost does not grow with the length
// of the conversation.
void VeskChatMessageList::Private::trimDocuments(qsizetype first, qsizetype last)
{
    auto far = [&](Item *item) {
        // The streaming reply keeps its document wherever the view is, because flushStream()
        // appends to it instead of building it from the whole text.
        if (item == stream.get())
            return false;
        const bool away = item->index < first - kKeptAround || item->index > last + kKeptAround;
        // The predicate also does the work: an item leaves live in the same step that drops its
        // document. std::remove_if tests each element once, which makes this side effect
        // dependable.
        if (away)
            item->dropDocument();
        return away;
    };
    live.erase(std::remove_if(live.begin(), live.end(), far), live.end());
}

// Clears the raw pointers to an item, and with them the state that belongs to it. Call it while
// the item still exists and before its owner lets go, or the next mouse move or key press would
// reach freed memory.
void VeskChatMessageList::Private::forget(Item *item)
{
    if (selectionItem == item) {
        selectionItem = nullptr;
        selecting = false;
    }
    if (hoverItem == item) {
        hoverItem = nullptr;
        hoverControl = Control::none;
    }
    if (pressItem == item) {
        pressItem = nullptr;
        pressControl = Control::none;
    }
    if (focusItem == item) {
        focusItem = nullptr;
        focusControl = Control::none;
    }
    live.erase(std::remove(live.begin(), live.end(), item), live.end());
    dropAccessible(item);
}

// Moves text collected since the last flush into the document, then into layout, painting and
// accessibility. The timer calls it, and so do methods that need the document to match the text at
// once. With nothing waiting it only stops the timer.
void VeskChatMessageList::Private::flushStream()
{
    flushTimer.stop();
    if (!stream || (pending.isEmpty() && !pendingReplace))
        return;
    // Taken before the text grows: afterwards the old scroll value would lie below the new
    // maximum, and a view that was following the end would stop following it.
    const Anchor where = anchor();
    // Only the new text is laid out: the document adds it at its end (a
    // formatted one formats again only its unfinished block).
    if (pendingReplace) {
        stream->setText(stream->message.text);
    } else {
        const QString appended = pending;
        // appendStreamed() has already added this text to the message, and appendText() adds to
        // both message and document. Taking it off first keeps it from appearing twice in the
        // message.
        stream->message.text.chop(appended.size());
        stream->appendText(appended);
    }
    const bool replaced = pendingReplace;
    // The position where the new text begins, for the accessibility event. With "Hello world"
    // complete and "ld" pending it is 11 - 2 = 9. It has to be computed before pending is cleared.
    const int appendedAt = int(stream->message.text.size() - pending.size());
    const QString appended = pending;
    pending.clear();
    pendingReplace = false;
    // A replacement may share nothing with the old text, so positions in it would mark arbitrary
    // words. Appending leaves the selection alone.
    if (selectionItem == stream.get() && replaced)
        setSelection(nullptr, 0, 0);

    // Without this, measure() would take the old height as valid and return before laying out the
    // new text.
    stream->measuredWidth = -1;
    stream->estimateWidth = -1;
    measure(stream.get());
    markDirty(stream->index);
    // The reply is the last item: its growth moves nothing above it, so only
    // its own rectangle is painted again unless the view follows the end.
    relayout(where, false);
    updateItem(stream.get());

    if (QAccessible::isActive()) {
        if (QAccessibleInterface *iface = itemInterface(stream.get())) {
            if (stream->formatted) {
                // Formatting moves what was shown before: the text is told anew.
                QAccessibleTextUpdateEvent event(iface, 0, QString(), stream->shownText(style, textWidth()));
                QAccessible::updateAccessibility(&event);
            } else if (replaced) {
                QAccessibleTextUpdateEvent event(iface, 0, QString(), stream->message.text);
                QAccessible::updateAccessibility(&event);
            } else {
                QAccessibleTextInsertEvent event(iface, appendedAt, appended);
                QAccessible::updateAccessibility(&event);
            }
        }
    }
}

// Rebuilds everything that depends on fonts, colours, language or formatting. The anchor is taken
// before the style is loaded, while tops and heights still agree with what is on screen.
void VeskChatMessageList::Private::restyle()
{
    const Anchor where = anchor();
    style.load(q);
    for (auto &item : items) {
        item->dropDocument();
        item->measuredWidth = -1;
        item->estimateWidth = -1;
    }
    // The documents of the stored messages were dropped just above, so no entry may remain, or
    // measure() would add the same items a second time.
    live.clear();
    if (stream) {
        stream->dropDocument();
        stream->measuredWidth = -1;
        stream->estimateWidth = -1;
        // Nothing is lost here: the message's text already includes the pending part, and the new
        // document is made from that text. Leaving pending filled would append the same piece
        // again at the next flush.
        pending.clear();
        pendingReplace = false;
    }
    // Positions in the old documents mean nothing in the new ones.
    setSelection(nullptr, 0, 0);
    markDirty(0);
    relayout(where);
    if (QAccessible::isActive()) {
        QAccessibleEvent event(q, QAccessible::ObjectReorder);
        QAccessible::updateAccessibility(&event);
    }
}

// Opens a link through the platform's plugin channel. Links refused by isOpenableLink() stop here,
// and without a registry or an opener the click has no effect.
void VeskChatMessageList::Private::openLink(const QString &href)
{
    if (!markdown::isOpenableLink(href))
        return;
    const QUrl url(href);
    host::PluginRegistry *registry = host::PluginRegistry::current();
    if (auto *opener = registry ? registry->channel<plugins::UrlOpener>(QString::fromLatin1(plugins::kUrlOpenerChannel))
                                : nullptr)
        opener->open(url);
}

// Gathers what paintMessage() needs to know about interaction with one item. Item coordinates are
// not known here, so paintEvent() fills in the clip.
chatlist::PaintState VeskChatMessageList::Private::paintState(Item *item) const
{
    chatlist::PaintState state;
    if (hoverItem == item)
        state.hovered = hoverControl;
    // A control looks pressed only while the pointer is still over it, matching
    // mouseReleaseEvent(), where a release elsewhere does not activate it.
    if (pressItem == item && hoverItem == item && hoverControl == pressControl)
        state.pressed = pressControl;
    if (focusItem == item && q->hasFocus())
        state.focused = focusControl;
    if (selectionItem == item) {
        // Dragging upwards leaves the anchor after the moving end, so the two are sorted for
        // painting: anchor 20 and position 5 give 5 to 20.
        state.selectionStart = std::min(selectionAnchor, selectionPosition);
        state.selectionEnd = std::max(selectionAnchor, selectionPosition);
    }
    return state;
}

// Resolves a viewport point to a message, then to a control, link or text position in it. Below
// the last message the result stays empty. Messages not yet measured are laid out here, so even a
// mouse move can change heights.
VeskChatMessageList::Private::Hit VeskChatMessageList::Private::hitTest(const QPoint &point)
{
    Hit hit;
    const int value = scrollValue();
    const qsizetype index = indexAtY(point.y() + value);
    if (index >= total())
        return hit;
    hit.item = at(index);
    measure(hit.item);
    // Measuring this item may have marked tops stale. Its own top depends on the messages above
    // it, so the index found before is still right.
    ensureTops();
    const QPoint local = point - QPoint(columnLeft(), tops[size_t(index)] - value);
    const int width = textWidth();
    // Controls are tried before text because a code block's copy control lies within the text's
    // area; the other way round, a press there would start a selection.
    for (Control control : hit.item->controls(style, width)) {
        if (hit.item->controlRect(control, style, width).contains(local)) {
            hit.control = control;
            return hit;
        }
    }
    const QRect text = hit.item->textRect(width);
    QTextDocument &document = hit.item->ensureDocument(style, width);
    const QPointF inText = QPointF(local - text.topLeft());
    if (text.contains(local)) {
        if (hit.item->formatted)
            hit.link = markdown::linkAt(document, inText);
        hit.textPosition = document.documentLayout()->hitTest(inText, Qt::ExactHit);
        // Past the end of a line is still on the line: a press there starts a
        // selection, as in any text view.
        if (hit.textPosition < 0)
            hit.textPosition = document.documentLayout()->hitTest(inText, Qt::FuzzyHit);
    }
    // Set for any point on the message, beside or between its texts too, so that a drag can begin
    // in the margin. textPosition stays for points inside the text and decides the cursor's shape.
    hit.nearestPosition = textPositionNear(hit.item, point);
    return hit;
}

// The document position closest to a viewport point, for selecting. Points above the text give its
// start and points below it give its end, so a drag that leaves the message selects up to that
// side.
int VeskChatMessageList::Private::textPositionNear(Item *item, const QPoint &point)
{
    ensureTops();
    const int width = textWidth();
    QTextDocument &document = item->ensureDocument(style, width);
    const QRect text = item->textRect(width);
    const QPoint local = point - QPoint(columnLeft(), tops[size_t(item->index)] - scrollValue()) - text.topLeft();
    // characterCount() includes the final paragraph separator, so the last usable cursor position
    // is one less. "Hi" counts 3 characters and ends at position 2.
    const int end = document.characterCount() - 1;
    if (local.y() < 0)
        return 0;
    if (local.y() >= text.height())
        return end;
    const int position = document.documentLayout()->hitTest(QPointF(local), Qt::FuzzyHit);
    return std::clamp(position, 0, end);
}

// Carries out a control for mouse and keyboard alike. Items no longer in the list and the
// streaming reply are ignored, since the signals carry an index into the stored messages.
void VeskChatMessageList::Private::activate(Item *item, Control control)
{
    if (!contains(item) || !item->stored)
        return;
    // Copied now because the item may be gone once a signal has been handled.
    const qsizetype index = item->index;
    // Code block controls are numbered after the four fixed ones, so the switch has no case for
    // them. The first, number 4, gives block 0; details, number 3, gives -1 and goes on to the
    // switch.
    if (chatlist::codeBlockOf(control) >= 0) {
        VeskOsUtils::copyToClipboard(q, item->codeOf(control), t(QStringLiteral("copyComplete")));
        return;
    }
    switch (control) {
    case Control::copy:
        VeskOsUtils::copyToClipboard(q, item->message.text, t(QStringLiteral("copyComplete")));
        break;
    case Control::remove:
        // The screen answers by removing the message: item is gone after this.
        Q_EMIT q->deleteRequested(index);
        break;
    case Control::context:
        Q_EMIT q->toggleContextRequested(index);
        break;
    case Control::details: {
        // Folding changes this item's height only; the view stays on what
        // the reader looks at.
        const Anchor where = anchor();
        item->setExpanded(!item->expanded);
        // Folded details show no text, so a selection in them would be invisible yet still be
        // copied.
        if (!item->expanded && selectionItem == item)
            setSelection(nullptr, 0, 0);
        markDirty(index);
        relayout(where);
        q->viewport()->update();
        if (QAccessible::isActive()) {
            if (QAccessibleInterface *iface = controlInterface(item, Control::details)) {
                QAccessibleEvent event(iface, QAccessible::NameChanged);
                QAccessible::updateAccessibility(&event);
            }
        }
        break;
    }
    case Control::none:
        break;
    }
}

// The single way to change the selection, which lives in one message at a time. Null clears it.
// Both the message that loses it and the one that gains it are painted again.
void VeskChatMessageList::Private::setSelection(Item *item, int anchorPosition, int position)
{
    Item *before = selectionItem;
    selectionItem = item;
    selectionAnchor = anchorPosition;
    selectionPosition = position;
    if (before && before != item)
        updateItem(before);
    if (item)
        updateItem(item);
    if (item && QAccessible::isActive()) {
        if (QAccessibleInterface *iface = itemInterface(item)) {
            QAccessibleTextSelectionEvent event(iface, std::min(anchorPosition, position),
                                                std::max(anchorPosition, position));
            // The event's range is sorted, but the cursor is the end that moves, which may be the
            // start of that range.
            event.setCursorPosition(position);
            QAccessible::updateAccessibility(&event);
        }
    }
}

// The selection as plain text, empty when there is none. It may flush the stream, so the selected
// item must be looked at after that call: a replaced reply loses its selection there.
QString VeskChatMessageList::Private::selectedText()
{
    if (selectionItem && selectionItem == stream.get())
        flushStream();
    if (!selectionItem || selectionAnchor == selectionPosition)
        return {};
    QTextDocument &document = selectionItem->ensureDocument(style, textWidth());
    const int end = document.characterCount() - 1;
    QTextCursor cursor(&document);
    // Both positions are limited to the document's end, because QTextCursor ignores a position
    // outside the document and would then select something else. The first call places the anchor,
    // the second moves only the cursor.
    cursor.setPosition(std::min({selectionAnchor, selectionPosition, end}));
    cursor.setPosition(std::min(std::max(selectionAnchor, selectionPosition), end), QTextCursor::KeepAnchor);
    return cursor.selection().toPlainText();
}

void VeskChatMessageList::Private::selectAll(Item *item)
{
    if (!item)
        return;
    QTextDocument &document = item->ensureDocument(style, textWidth());
    setSelection(item, 0, document.characterCount() - 1);
}

void VeskChatMessageList::Private::copySelection()
{
    const QString text = selectedText();
    if (!text.isEmpty())
        QGuiApplication::clipboard()->setText(text, QClipboard::Clipboard);
}

// Scrolls by the least amount that brings the item into view; an item that fits already does not
// move.
void VeskChatMessageList::Private::scrollToItem(Item *item)
{
    if (!contains(item))
        return;
    const QRect rect = itemRect(item->index);
    const int viewportHeight = q->viewport()->height();
    if (rect.top() < 0)
        setScrollValue(scrollValue() + rect.top());
    else if (rect.bottom() > viewportHeight)
        setScrollValue(scrollValue() + std::min(rect.top(), rect.bottom() - viewportHeight + 1));
}

// Moves the inner keyboard focus, which is separate from the widget's own. Scrolling comes before
// the repaint, because updateItem() works out the rectangle from the current scroll value.
void VeskChatMessageList::Private::setFocusControl(Item *item, Control control)
{
    Item *before = focusItem;
    focusItem = item;
    focusControl = control;
    if (before && before != item)
        updateItem(before);
    if (item) {
        scrollToItem(item);
        updateItem(item);
        if (QAccessible::isActive() && q->hasFocus()) {
            if (QAccessibleInterface *iface = controlInterface(item, control)) {
                QAccessibleEvent event(iface, QAccessible::Focus);
                QAccessible::updateAccessibility(&event);
            }
        }
    }
}

// Steps to the next or previous control, crossing into the neighbouring message where needed.
// False means there is nowhere to go, and focusNextPrevChild() then lets the focus leave the list.
// The streaming reply is left out, as it has no controls to stop at.
bool VeskChatMessageList::Private::moveFocus(bool next)
{
    // Stored messages are the items before the streaming reply.
    const qsizetype n = qsizetype(items.size());
    if (n == 0)
        return false;
    const int width = textWidth();
    qsizetype index;
    std::vector<Control> controls;
    qsizetype control;
    if (!contains(focusItem) || focusItem == stream.get() || focusControl == Control::none) {
        // Entering the list starts at the messages on screen.
        const qsizetype first = std::min(indexAtY(scrollValue()), n - 1);
        const qsizetype last = std::min(indexAtY(scrollValue() + q->viewport()->height() - 1), n - 1);
        index = next ? first : last;
        controls = items[size_t(index)]->controls(style, width);
        control = next ? 0 : qsizetype(controls.size()) - 1;
    } else {
        index = focusItem->index;
        controls = focusItem->controls(style, width);
        const auto at = std::find(controls.begin(), controls.end(), focusControl);
        // If the focused control no longer exists, for instance a code block's after formatting
        // was turned off, the search ends at size(). Forward then goes to the next message and
        // backward to this message's last control.
        control = qsizetype(at - controls.begin()) + (next ? 1 : -1);
        if (control >= qsizetype(controls.size())) {
            if (++index >= n)
                return false;
            controls = items[size_t(index)]->controls(style, width);
            control = 0;
        } else if (control < 0) {
            if (--index < 0)
                return false;
            controls = items[size_t(index)]->controls(style, width);
            control = qsizetype(controls.size()) - 1;
        }
    }
    setFocusControl(items[size_t(index)].get(), controls[size_t(control)]);
    return true;
}

// ---------------------------------------------------------------------------
// VeskChatMessageList

VeskChatMessageList::VeskChatMessageList(QWidget *parent)
    : QAbstractScrollArea(parent), d_(std::make_unique<Private>(this))
{
    // The factory is registered with the application rather than with a widget; the static runs
    // this once however many lists are made.
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(&Private::accessibleFactory);
        return true;
    }();
    Q_UNUSED(factoryInstalled);

    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setFocusPolicy(Qt::StrongFocus);
    // Without tracking, move events arrive only while a button is held, and controls and links
    // would not react to hovering.
    viewport()->setMouseTracking(true);
    // Tells Qt not to clear the viewport before painting, so paintEvent() has to fill the exposed
    // area itself.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    setAccessibleName(t(QStringLiteral("a11y.messages")));
    d_->style.load(this);
    // Formatting turned on or off shows every reply again, in place.
    connect(&VeskChatPreferences::formattedReplies(), &ObservableBase::changed, this, [this] { d_->restyle(); });
}

VeskChatMessageList::~VeskChatMessageList()
{
    // The accessible interfaces are dropped while their items still exist, and the animation is
    // stopped so that it no longer drives the scroll bar during destruction.
    d_->animation.stop();
    for (auto &item : d_->items)
        d_->dropAccessible(item.get());
    if (d_->stream)
        d_->dropAccessible(d_->stream.get());
}

ChatSession *VeskChatMessageList::session() const
{
    return d_->session;
}

// Connects the list to a session and rebuilds it from the session's messages. The old session is
// disconnected first, so calling this with the same session, as its reset signal does, does not
// connect anything twice. Null empties the list.
void VeskChatMessageList::setSession(ChatSession *session)
{
    if (d_->session)
        d_->session->disconnect(this);
    d_->session = session;
    setStreaming(false);
    if (!session) {
        resetMessages({});
        return;
    }
    // A copy, because takeLast() below removes the unfinished reply from it; the session's own
    // list must keep that message. In this view stored messages and the reply live in different
    // places.
    QList<VeskChatMessage> messages = session->messages();
    const bool streaming = !messages.isEmpty() && messages.last().state == VeskMessageState::streaming;
    const QString streamed = streaming ? messages.takeLast().text : QString();
    resetMessages(messages);
    if (streaming) {
        setStreaming(true);
        if (!streamed.isEmpty())
            replaceStreamed(streamed);
    }
    connect(session, &ChatSession::inserted, this, [this](qsizetype first, qsizetype count) {
        const QList<VeskChatMessage> &all = d_->session->messages();
        QList<VeskChatMessage> added = all.mid(first, count);
        const bool opensReply = !added.isEmpty() && added.last().state == VeskMessageState::streaming;
        QString text;
        if (opensReply)
            text = added.takeLast().text;
        // Stored messages go in before the reply opens, so the reply is numbered after them. If
        // the reply is the only new message the list is empty and this call does nothing.
        insertMessages(first, added);
        if (opensReply) {
            setStreaming(true);
            if (!text.isEmpty())
                replaceStreamed(text);
        }
    });
    connect(session, &ChatSession::removed, this, &VeskChatMessageList::removeMessage);
    connect(session, &ChatSession::reset, this, [this] { setSession(d_->session); });
    connect(session, &ChatSession::changed, this, [this](qsizetype position) {
        const VeskChatMessage &message = d_->session->messages().at(position);
        // A reply that has stopped streaming becomes a stored message. While it still streams, its
        // position equals the number of stored messages, so updateMessage() ignores it and the
        // text comes through the streamed signal.
        if (d_->stream && position == d_->stream->index && message.state != VeskMessageState::streaming)
            commitStreamed(message);
        else
            updateMessage(position, message);
    });
    connect(session, &ChatSession::streamed, this, [this](qsizetype, const QString &text, bool replaced) {
        if (replaced)
            replaceStreamed(text);
        else
            appendStreamed(text);
    });
    connect(session, &QObject::destroyed, this, [this] { setSession(nullptr); });
}

// Turns the streaming reply into a stored message without building it anew. The same object moves
// from one owner to the other, so pointers to it in the selection, the anchor and live stay valid
// and forget() must not be called.
void VeskChatMessageList::commitStreamed(const VeskChatMessage &message)
{
    if (!d_->stream)
        return;
    // Everything streamed reaches the document first (and the timer stops).
    d_->flushStream();
    const Private::Anchor where = d_->anchor();
    std::unique_ptr<MessageItem> item = std::move(d_->stream);
    item->stored = true;
    // Setting the text makes a new document, so it is done only if the final text differs from
    // what was streamed.
    if (item->message.text != message.text)
        item->setText(message.text);
    item->message = message;
    // No more text comes: a formatted reply reads its last line as whole.
    if (auto *formatted = qobject_cast<markdown::MarkdownDocument *>(item->document.get()))
        formatted->finish();
    // The text keeps its layout; only the controls row is added below it.
    item->measuredWidth = -1;
    item->estimateWidth = -1;
    const qsizetype index = qsizetype(d_->items.size());
    d_->items.push_back(std::move(item));
    d_->renumber(index);
    d_->markDirty(index);
    d_->relayout(where);
}

// Puts the beginning of a message, or of the streaming reply, at the top of the view. Near the end
// the scroll bar's maximum limits this, and the message then appears lower down.
void VeskChatMessageList::showMessage(qsizetype position)
{
    if (position < 0 || position >= d_->total())
        return;
    // A running animation would write its own scroll value at the next tick and undo the jump.
    d_->animation.stop();
    d_->flushStream();
    Private::Anchor where;
    where.item = d_->at(position);
    where.offset = 0;
    d_->relayout(where);
}

// Replaces the stored messages. A streaming reply is not touched except for its number, so
// setSession() closes it beforehand.
void VeskChatMessageList::resetMessages(const QList<VeskChatMessage> &messages)
{
    d_->animation.stop();
    for (auto &item : d_->items)
        d_->forget(item.get());
    d_->items.clear();
    d_->items.reserve(size_t(messages.size()));
    for (const VeskChatMessage &message : messages)
        d_->items.push_back(std::make_unique<MessageItem>(message, true));
    d_->renumber(0);
    d_->markDirty(0);
    // A conversation shown anew opens at its latest message.
    Private::Anchor end;
    end.atEnd = true;
    d_->relayout(end);
    if (QAccessible::isActive()) {
        QAccessibleEvent event(this, QAccessible::ObjectReorder);
        QAccessible::updateAccessibility(&event);
    }
}

// Adds stored messages before the given position while the view stays on what it showed. The
// position is clamped to the stored messages, which keeps the reply last.
void VeskChatMessageList::insertMessages(qsizetype first, const QList<VeskChatMessage> &messages)
{
    if (messages.isEmpty())
        return;
    first = std::clamp<qsizetype>(first, 0, qsizetype(d_->items.size()));
    d_->flushStream();
    Private::Anchor where = d_->anchor();
    // The screen scrolls to new messages itself, after its short delay.
    where.atEnd = false;
    std::vector<std::unique_ptr<MessageItem>> added;
    added.reserve(size_t(messages.size()));
    for (const VeskChatMessage &message : messages)
        added.push_back(std::make_unique<MessageItem>(message, true));
    // Items are held by unique_ptr and cannot be copied, hence the move iterators. The items
    // themselves stay where they are in memory, so the anchor taken above remains usable.
    d_->items.insert(d_->items.begin() + first, std::make_move_iterator(added.begin()),
                     std::make_move_iterator(added.end()));
    d_->renumber(first);
    d_->markDirty(first);
    d_->relayout(where);
    if (QAccessible::isActive()) {
        for (qsizetype i = first; i < first + messages.size(); ++i) {
            QAccessibleEvent event(this, QAccessible::ObjectCreated);
            event.setChild(int(i));
            QAccessible::updateAccessibility(&event);
        }
    }
}

// Takes out one stored message; the position of the streaming reply is refused. Anchor,
// accessibility event and forget() come before erase() because they need the item alive and the
// old numbering.
void VeskChatMessageList::removeMessage(qsizetype position)
{
    if (position < 0 || position >= qsizetype(d_->items.size()))
        return;
    MessageItem *item = d_->items[size_t(position)].get();
    const Private::Anchor where = d_->anchorAvoiding(item);
    if (QAccessible::isActive()) {
        QAccessibleEvent event(this, QAccessible::ObjectDestroyed);
        event.setChild(int(position));
        QAccessible::updateAccessibility(&event);
    }
    d_->forget(item);
    d_->items.erase(d_->items.begin() + position);
    d_->renumber(position);
    d_->markDirty(position);
    d_->relayout(where);
}

// Takes over the fields that can change on a stored message and repaints just that message,
// without a relayout.
void VeskChatMessageList::updateMessage(qsizetype position, const VeskChatMessage &message)
{
    if (position < 0 || position >= qsizetype(d_->items.size()))
        return;
    // A stored message's text never changes: only its context flag does,
    // which changes how it looks, not its size.
    MessageItem *item = d_->items[size_t(position)].get();
    item->message.inContext = message.inContext;
    // Its cost, once known, is drawn in the row of its controls: no new height.
    item->message.charge = message.charge;
    d_->updateItem(item);
    if (QAccessible::isActive()) {
        if (QAccessibleInterface *iface = d_->controlInterface(item, Control::context)) {
            QAccessibleEvent event(iface, QAccessible::NameChanged);
            QAccessible::updateAccessibility(&event);
        }
    }
}

qsizetype VeskChatMessageList::count() const
{
    return qsizetype(d_->items.size());
}

// Opens or drops the streaming reply; asking for the present state does nothing. Dropping discards
// its text, while commitStreamed() is the way to keep it.
void VeskChatMessageList::setStreaming(bool on)
{
    if (on == bool(d_->stream))
        return;
    if (on) {
        const Private::Anchor where = d_->anchor();
        d_->stream = std::make_unique<MessageItem>(VeskChatMessage{VeskChatRole::bot, QString(), false}, false);
        d_->pending.clear();
        d_->pendingReplace = false;
        // The new item gets its index here, and the next lines use that index to mark the tops and
        // to announce the child.
        d_->renumber(qsizetype(d_->items.size()));
        d_->markDirty(d_->stream->index);
        d_->measure(d_->stream.get());
        d_->relayout(where);
        if (QAccessible::isActive()) {
            QAccessibleEvent event(this, QAccessible::ObjectCreated);
            event.setChild(int(d_->stream->index));
            QAccessible::updateAccessibility(&event);
        }
    } else {
        d_->flushTimer.stop();
        MessageItem *item = d_->stream.get();
        const Private::Anchor where = d_->anchorAvoiding(item);
        if (QAccessible::isActive()) {
            QAccessibleEvent event(this, QAccessible::ObjectDestroyed);
            event.setChild(int(item->index));
            QAccessible::updateAccessibility(&event);
        }
        d_->forget(item);
        // The index is read before the reset below destroys the item.
        d_->markDirty(item->index);
        d_->stream.reset();
        d_->pending.clear();
        d_->pendingReplace = false;
        d_->relayout(where);
    }
}

bool VeskChatMessageList::isStreaming() const
{
    return bool(d_->stream);
}

// Takes a piece of the reply. The message's text is complete at once, so streamedText() is
// current, while the document catches up at the next flush.
void VeskChatMessageList::appendStreamed(const QString &text)
{
    if (!d_->stream || text.isEmpty())
        return;
    d_->stream->message.text += text;
    // A waiting replacement rebuilds the document from the whole text, which already includes this
    // piece. After replacing with "Hel" and appending "lo", the flush sets "Hello" and pending
    // stays empty.
    if (!d_->pendingReplace)
        d_->pending += text;
    // A running timer is left alone. Starting it again for every piece would postpone the flush
    // for as long as text kept arriving quickly.
    if (!d_->flushTimer.isActive())
        d_->flushTimer.start();
}

// Sets the whole text of the reply. Pieces still waiting belong to the old text and are dropped.
void VeskChatMessageList::replaceStreamed(const QString &text)
{
    if (!d_->stream)
        return;
    d_->stream->message.text = text;
    d_->pending.clear();
    d_->pendingReplace = true;
    if (!d_->flushTimer.isActive())
        d_->flushTimer.start();
}

QString VeskChatMessageList::streamedText() const
{
    return d_->stream ? d_->stream->message.text : QString();
}

// Scrolls to the end over the given time, or at once when the duration is zero or negative or the
// view is there already. If heights change on the way, relayout() corrects both ends of the
// movement.
void VeskChatMessageList::animateToEnd(int durationMs)
{
    d_->flushStream();
    d_->animation.stop();
    // The end is measured exactly before it is aimed at.
    Private::Anchor where = d_->anchor();
    where.atEnd = false;
    d_->measureEnd(2 * viewport()->height());
    d_->relayout(where);
    const int end = verticalScrollBar()->maximum();
    const int from = d_->scrollValue();
    if (durationMs <= 0 || from == end) {
        d_->setScrollValue(end);
        return;
    }
    d_->animationFrom = from;
    d_->animationTo = end;
    d_->animation.setDuration(durationMs);
    d_->animation.start();
}

// ---------------------------------------------------------------------------
// Events

void VeskChatMessageList::paintEvent(QPaintEvent *event)
{
    Private &d = *d_;
    QPainter painter(viewport());
    // The viewport is marked opaque, so the exposed area has to be filled here, also where no
    // message lies.
    painter.fillRect(event->rect(), d.style.background);
    d.ensureTops();
    const qsizetype n = d.total();
    if (n == 0)
        return;
    const int value = d.scrollValue();
    const QRect area = event->rect();
    const qsizetype first = d.indexAtY(value + area.top());
    qsizetype last = first;
    bool heightsChanged = false;
    for (qsizetype i = first; i < n; ++i) {
        // Positions come from the tops as they were when painting began. Measuring below may mark
        // them stale, but they are not rebuilt within the loop, so the messages of this frame stay
        // consistent with each other.
        const int top = d.tops[size_t(i)] - value;
        if (top > area.bottom())
            break;
        MessageItem *item = d.at(i);
        const int before = d.heightOf(i);
        if (d.measure(item) != before)
            heightsChanged = true;
        chatlist::PaintState state = d.paintState(item);
        // The exposed area in the item's own coordinates. For an item whose top is at -120 and an
        // area starting at 0, the clip starts at 120, and text above it need not be drawn.
        state.clip = QRectF(area.translated(-d.columnLeft(), -top));
        painter.save();
        painter.translate(d.columnLeft(), top);
        chatlist::paintMessage(painter, *item, d.style, d.textWidth(), state);
        painter.restore();
        last = i;
    }
    d.trimDocuments(first, last);
    if (heightsChanged) {
        // Rare: something on screen had not been measured yet.
        QTimer::singleShot(0, this, [this] { d_->relayout(d_->anchor()); });
    }
}

void VeskChatMessageList::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    // The scroll bar's room is always kept, so its coming and going never
    // lays the text out again.
    const int width = std::max(1, contentsRect().width() - verticalScrollBar()->sizeHint().width());
    const Private::Anchor where = d_->anchor();
    // A change in height alone leaves the measured heights valid, so only the range and position
    // are worked out again.
    if (width != d_->layoutWidth) {
        d_->layoutWidth = width;
        d_->markDirty(0);
    }
    d_->relayout(where);
}

void VeskChatMessageList::scrollContentsBy(int dx, int dy)
{
    Q_UNUSED(dx);
    // The move comes from relayout() itself, which has placed the content already; starting from
    // the new position again would interfere with it, so a repaint is enough.
    if (d_->relayingOut) {
        viewport()->update();
        return;
    }
    // Heights of messages that come into view are measured; the message the
    // reader looks at stays where it is.
    viewport()->scroll(0, dy);
    d_->relayout(d_->anchor(), false);
}

void VeskChatMessageList::changeEvent(QEvent *event)
{
    QAbstractScrollArea::changeEvent(event);
    switch (event->type()) {
    case QEvent::FontChange:
    case QEvent::PaletteChange:
    case QEvent::StyleChange:
    case QEvent::LanguageChange:
        d_->restyle();
        break;
    default:
        break;
    }
}

// After the pointer leaves, no move event comes to end the hover, so the highlight is removed
// here.
bool VeskChatMessageList::viewportEvent(QEvent *event)
{
    if (event->type() == QEvent::Leave && d_->hoverItem) {
        MessageItem *item = d_->hoverItem;
        d_->hoverItem = nullptr;
        d_->hoverControl = Control::none;
        d_->updateItem(item);
    }
    return QAbstractScrollArea::viewportEvent(event);
}

// A press on a control only arms it; the release activates it. Elsewhere a left press starts a
// selection, which is empty until the mouse moves, and remembers a link in case the press turns
// out to be a click.
void VeskChatMessageList::mousePressEvent(QMouseEvent *event)
{
    Private &d = *d_;
    const Private::Hit hit = d.hitTest(event->position().toPoint());
    if (hit.control != Control::none) {
        if (event->button() == Qt::LeftButton) {
            d.pressItem = hit.item;
            d.pressControl = hit.control;
            d.updateItem(hit.item);
        }
        event->accept();
        return;
    }
    d.pressLink = event->button() == Qt::LeftButton ? hit.link : QString();
    if (event->button() == Qt::LeftButton) {
        if (hit.item) {
            // Shift keeps the old anchor and moves the other end, but only within the message that
            // holds the selection. In another message a new selection begins.
            if (event->modifiers() & Qt::ShiftModifier && d.selectionItem == hit.item)
                d.setSelection(hit.item, d.selectionAnchor, hit.nearestPosition);
            else
                d.setSelection(hit.item, hit.nearestPosition, hit.nearestPosition);
            d.selecting = true;
        } else {
            d.setSelection(nullptr, 0, 0);
        }
    }
    event->accept();
    Q_EMIT backgroundPressed();
}

void VeskChatMessageList::mouseDoubleClickEvent(QMouseEvent *event)
{
    Private &d = *d_;
    const Private::Hit hit = d.hitTest(event->position().toPoint());
    // On a control the second press of a double click counts as an ordinary press, so two quick
    // clicks activate it twice.
    if (hit.control != Control::none || event->button() != Qt::LeftButton || !hit.item) {
        mousePressEvent(event);
        return;
    }
    QTextDocument &document = hit.item->ensureDocument(d.style, d.textWidth());
    QTextCursor cursor(&document);
    cursor.setPosition(hit.nearestPosition);
    cursor.select(QTextCursor::WordUnderCursor);
    d.setSelection(hit.item, cursor.anchor(), cursor.position());
    event->accept();
}

// While a selection is dragged this extends it and leaves hover alone; otherwise it updates the
// hovered control, the link's tooltip and the cursor shape.
void VeskChatMessageList::mouseMoveEvent(QMouseEvent *event)
{
    Private &d = *d_;
    const QPoint point = event->position().toPoint();
    if (d.selecting && d.selectionItem && (event->buttons() & Qt::LeftButton)) {
        // Dragging past an edge scrolls, so a long message can be selected whole.
        const int height = viewport()->height();
        // The further outside, the faster: 20 pixels above the edge scrolls by -20 / 2 - 1 = -11.
        // The extra pixel keeps it moving when the division gives zero, as it does for -1.
        if (point.y() < 0)
            d.setScrollValue(d.scrollValue() + point.y() / 2 - 1);
        else if (point.y() >= height)
            d.setScrollValue(d.scrollValue() + (point.y() - height) / 2 + 1);
        if (d.contains(d.selectionItem))
            d.setSelection(d.selectionItem, d.selectionAnchor, d.textPositionNear(d.selectionItem, point));
        event->accept();
        return;
    }
    const Private::Hit hit = d.hitTest(point);
    if (hit.item != d.hoverItem || hit.control != d.hoverControl) {
        MessageItem *before = d.hoverItem;
        d.hoverItem = hit.control != Control::none ? hit.item : nullptr;
        d.hoverControl = hit.control;
        if (before)
            d.updateItem(before);
        if (d.hoverItem)
            d.updateItem(d.hoverItem);
    }
    if (hit.link != d.hoverLink) {
        // The target shows before a click can open it.
        d.hoverLink = hit.link;
        if (hit.link.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(event->globalPosition().toPoint(), hit.link, viewport());
    }
    if (hit.control != Control::none || !hit.link.isEmpty())
        viewport()->setCursor(Qt::PointingHandCursor);
    else if (hit.textPosition >= 0)
        viewport()->setCursor(Qt::IBeamCursor);
    else
        viewport()->unsetCursor();
}

// Finishes whatever the press began: a selection, a click on a link or a control. The link is
// opened only if nothing was selected and the release is over the same link.
void VeskChatMessageList::mouseReleaseEvent(QMouseEvent *event)
{
    Private &d = *d_;
    if (event->button() != Qt::LeftButton)
        return;
    if (d.selecting) {
        d.selecting = false;
        QClipboard *clipboard = QGuiApplication::clipboard();
        const QString selected = d.selectedText();
        // Where the platform has a separate selection clipboard, as X11 does, selected text goes
        // there; the ordinary clipboard is left for an explicit copy.
        if (clipboard->supportsSelection() && !selected.isEmpty())
            clipboard->setText(selected, QClipboard::Selection);
    }
    if (!d.pressLink.isEmpty()) {
        // A click, not a drag that selects: the link under the release opens.
        const QString link = std::exchange(d.pressLink, QString());
        if (d.selectionAnchor == d.selectionPosition && d.hitTest(event->position().toPoint()).link == link)
            d.openLink(link);
    }
    if (d.pressControl == Control::none)
        return;
    // The pressed state is copied and cleared before activate() runs, since activating may remove
    // the message. The item is still valid here because forget() clears pressItem when an item is
    // removed.
    MessageItem *item = d.pressItem;
    const Control control = d.pressControl;
    d.pressItem = nullptr;
    d.pressControl = Control::none;
    d.updateItem(item);
    const Private::Hit hit = d.hitTest(event->position().toPoint());
    // Moving off the control before letting go cancels the press.
    if (hit.item == item && hit.control == control)
        d.activate(item, control);
}

void VeskChatMessageList::contextMenuEvent(QContextMenuEvent *event)
{
    Private &d = *d_;
    const Private::Hit hit = d.hitTest(event->pos());
    if (hit.control != Control::none)
        return;
    // Beside or below the messages, selecting all applies to the message that holds the selection.
    // With neither, the action is disabled.
    MessageItem *target = hit.item ? hit.item : d.selectionItem;
    auto *menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QAction *copy = menu->addAction(qtText("QWidgetTextControl", "&Copy", t(QStringLiteral("textMenu.copy"))));
    copy->setShortcut(QKeySequence::Copy);
    copy->setEnabled(!d.selectedText().isEmpty());
    connect(copy, &QAction::triggered, this, [this] { d_->copySelection(); });
    QAction *all = menu->addAction(qtText("QWidgetTextControl", "Select All", t(QStringLiteral("textMenu.selectAll"))));
    all->setShortcut(QKeySequence::SelectAll);
    all->setEnabled(target != nullptr);
    connect(all, &QAction::triggered, this, [this, target] {
        if (d_->contains(target))
            d_->selectAll(target);
    });
    // A menu that outlives the message it was opened on does nothing.
    menu->popup(event->globalPos());
    event->accept();
}

void VeskChatMessageList::keyPressEvent(QKeyEvent *event)
{
    Private &d = *d_;
    if (event->matches(QKeySequence::Copy)) {
        d.copySelection();
        event->accept();
        return;
    }
    if (event->matches(QKeySequence::SelectAll)) {
        // Selecting all works on one message: the one with the selection, else the one with the
        // focused control, else the first in view.
        MessageItem *target = d.selectionItem ? d.selectionItem : d.focusItem;
        if (!target && d.total() > 0)
            target = d.at(std::min(d.indexAtY(d.scrollValue()), d.total() - 1));
        d.selectAll(target);
        event->accept();
        return;
    }
    if ((event->key() == Qt::Key_Space || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
        d.contains(d.focusItem) && d.focusControl != Control::none) {
        d.activate(d.focusItem, d.focusControl);
        event->accept();
        return;
    }
    // Without a selection, Escape is passed on to the base class.
    if (event->key() == Qt::Key_Escape && d.selectionItem) {
        d.setSelection(nullptr, 0, 0);
        event->accept();
        return;
    }
    if (event->key() == Qt::Key_Home && event->modifiers() & Qt::ControlModifier) {
        d.setScrollValue(0);
        event->accept();
        return;
    }
    if (event->key() == Qt::Key_End && event->modifiers() & Qt::ControlModifier) {
        // A duration of zero jumps. Going through this method measures the last messages first, so
        // the jump reaches the true end and not an estimated one.
        animateToEnd(0);
        event->accept();
        return;
    }
    QAbstractScrollArea::keyPressEvent(event);
}

// Arriving by Tab or Shift+Tab starts afresh at the messages in view, from the first or the last
// of them. Any other way in, such as a click or the window becoming active, keeps the earlier
// control.
void VeskChatMessageList::focusInEvent(QFocusEvent *event)
{
    QAbstractScrollArea::focusInEvent(event);
    if (event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason) {
        d_->focusItem = nullptr;
        d_->focusControl = Control::none;
        d_->moveFocus(event->reason() == Qt::TabFocusReason);
    } else if (d_->focusItem) {
        // The focus ring is drawn only while the list has the focus, so gaining it needs a repaint
        // even though the focused control is the same.
        d_->updateItem(d_->focusItem);
    }
}

void VeskChatMessageList::focusOutEvent(QFocusEvent *event)
{
    QAbstractScrollArea::focusOutEvent(event);
    if (d_->focusItem)
        d_->updateItem(d_->focusItem);
}

bool VeskChatMessageList::focusNextPrevChild(bool next)
{
    // Tab walks the controls of the messages before it leaves the list.
    if (hasFocus() && d_->focusControl != Control::none && d_->moveFocus(next))
        return true;
    // No control is left in this direction, so the inner focus is cleared and Qt moves on to the
    // next widget. Coming back by Tab chooses a control again in focusInEvent().
    if (d_->focusItem) {
        MessageItem *item = d_->focusItem;
        d_->focusItem = nullptr;
        d_->focusControl = Control::none;
        d_->updateItem(item);
    }
    return QAbstractScrollArea::focusNextPrevChild(next);
}

} // namespace vesk
