// The message list in the accessibility tree. The list paints its messages
// itself, so each message and each of its controls gets an interface of its
// own: a screen reader reads the author as the item's name and the text
// through the text interface (the reply too, while it streams), and presses
// the controls through their press action.

#include "vesk_gpt_app/screens/chat_screen/chat_message_list_p.h"

#include <QAbstractTextDocumentLayout>
#include <QAccessibleWidget>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextLayout>
#include <QWindow>

namespace vesk {

using chatlist::Control;
using chatlist::MessageItem;

namespace {

// Moves the corner to the screen and keeps the size. A null rectangle stays null; mapped, it would
// look like a real place on the screen.
QRect toGlobal(const VeskChatMessageList *list, const QRect &viewportRect)
{
    if (!list || viewportRect.isNull())
        return {};
    return QRect(list->viewport()->mapToGlobal(viewportRect.topLeft()), viewportRect.size());
}

} // namespace

// The list's children are its messages, and a child index is the message's position. Nothing is
// stored here: every answer comes from the list's private part at the time of the call.
struct VeskChatMessageList::Private::ListAccessible : QAccessibleWidget {
    explicit ListAccessible(VeskChatMessageList *list) : QAccessibleWidget(list, QAccessible::List) {}

    VeskChatMessageList *list() const { return static_cast<VeskChatMessageList *>(widget()); }
    Private *d() const { return Private::of(list()); }

    int childCount() const override { return int(d()->total()); }
    QAccessibleInterface *child(int index) const override
    {
        if (index < 0 || index >= d()->total())
            return nullptr;
        return d()->itemInterface(d()->at(index));
    }
    int indexOfChild(const QAccessibleInterface *child) const override;
    QAccessibleInterface *childAt(int x, int y) const override
    {
        // Screen coordinates are mapped into the viewport, where the messages are painted, not
        // into the list widget around it.
        const Hit hit = d()->hitTest(list()->viewport()->mapFromGlobal(QPoint(x, y)));
        return hit.item ? d()->itemInterface(hit.item) : nullptr;
    }
};

// One message as a list item with readable text. A screen reader may hold on to this object after
// the message or the list has gone, so `list` is a guarded pointer, and members that use `item`
// first ask isValid(), which checks that the list still contains it. textOrigin() makes no such
// check and relies on its callers.
struct VeskChatMessageList::Private::ItemAccessible : QAccessibleInterface, QAccessibleTextInterface {
    ItemAccessible(VeskChatMessageList *owner, MessageItem *messageItem) : list(owner), item(messageItem) {}

    QPointer<VeskChatMessageList> list;
    MessageItem *item;

    Private *d() const { return list ? Private::of(list) : nullptr; }
    bool isValid() const override { return d() && d()->contains(item); }
    QObject *object() const override { return nullptr; }
    QWindow *window() const override { return list ? list->window()->windowHandle() : nullptr; }
    QAccessibleInterface *parent() const override { return QAccessible::queryAccessibleInterface(list.data()); }
    // The controls in keyboard order: the code blocks' copy controls, then
    // the message's own.
    std::vector<Control> controls() const
    {
        // Worked out anew on each call, so a child index holds just as long as the message's
        // controls stay the same.
        return isValid() ? item->controls(d()->style, d()->textWidth()) : std::vector<Control>{};
    }
    QAccessibleInterface *child(int index) const override
    {
        const std::vector<Control> all = controls();
        if (index < 0 || index >= int(all.size()))
            return nullptr;
        return d()->controlInterface(item, all[size_t(index)]);
    }
    int childCount() const override { return int(controls().size()); }
    int indexOfChild(const QAccessibleInterface *child) const override;
    QAccessibleInterface *childAt(int x, int y) const override
    {
        // A control's rect() is already in screen coordinates, like x and y, so nothing is mapped
        // here.
        for (int i = 0; i < childCount(); ++i) {
            QAccessibleInterface *control = child(i);
            if (control && control->rect().contains(x, y))
                return control;
        }
        return nullptr;
    }
    QString text(QAccessible::Text kind) const override
    {
        if (!isValid())
            return {};
        switch (kind) {
        case QAccessible::Name:
            // A reply's known cost is heard with its author, as it is seen beside it.
            if (const QString charge = item->chargeText(); !charge.isEmpty())
                return item->authorName(d()->style) + QStringLiteral(", ") + charge;
            return item->authorName(d()->style);
        // Both kinds give the whole text, so a reader that does not use the text interface can
        // still get the message.
        case QAccessible::Description:
        case QAccessible::Value:
            return shown();
        default:
            return {};
        }
    }
    void setText(QAccessible::Text, const QString &) override {}
    QRect rect() const override { return isValid() ? toGlobal(list, d()->itemRect(item->index)) : QRect(); }
    QAccessible::Role role() const override { return QAccessible::ListItem; }
    QAccessible::State state() const override
    {
        QAccessible::State state;
        state.readOnly = true;
        state.multiLine = true;
        state.selectableText = true;
        state.focusable = true;
        // Both rectangles are in viewport coordinates. A message scrolled out of view stays in the
        // tree and is marked here instead; one that shows even in part is not marked.
        if (isValid() && !d()->itemRect(item->index).intersects(list->viewport()->rect())) {
            state.invisible = true;
            state.offscreen = true;
        }
        return state;
    }
    void *interface_cast(QAccessible::InterfaceType type) override
    {
        // The cast matters: the result travels as void*, and the text interface is the second
        // base, so a bare `this` would point at the wrong part of the object.
        return type == QAccessible::TextInterface ? static_cast<QAccessibleTextInterface *>(this) : nullptr;
    }

    // Text, in positions of the message's text.
    bool selected() const { return isValid() && d()->selectionItem == item; }
    void selection(int selectionIndex, int *startOffset, int *endOffset) const override
    {
        *startOffset = *endOffset = 0;
        // The reader expects start before end, while a selection made backwards has its anchor
        // last: anchor 9 and position 4 give 4 to 9.
        if (selectionIndex == 0 && selectionCount() == 1) {
            *startOffset = std::min(d()->selectionAnchor, d()->selectionPosition);
            *endOffset = std::max(d()->selectionAnchor, d()->selectionPosition);
        }
    }
    int selectionCount() const override
    {
        // Equal ends are a bare cursor, not a selection.
        return selected() && d()->selectionAnchor != d()->selectionPosition ? 1 : 0;
    }
    // The list holds one selection at a time, so adding one replaces the current one, even in
    // another message.
    void addSelection(int startOffset, int endOffset) override { setSelection(0, startOffset, endOffset); }
    void removeSelection(int selectionIndex) override
    {
        if (selectionIndex == 0 && selected())
            d()->setSelection(nullptr, 0, 0);
    }
    void setSelection(int selectionIndex, int startOffset, int endOffset) override
    {
        if (selectionIndex != 0 || !isValid())
            return;
        // Offsets from outside are brought into the text: in 10 characters, -1 to 50 becomes 0 to
        // 10.
        d()->setSelection(item, clamp(startOffset), clamp(endOffset));
    }
    int cursorPosition() const override { return selected() ? d()->selectionPosition : 0; }
    void setCursorPosition(int position) override
    {
        // The cursor is an empty selection at that position, so placing it drops the text selected
        // before.
        if (isValid())
            d()->setSelection(item, clamp(position), clamp(position));
    }
    QString text(int startOffset, int endOffset) const override
    {
        if (!isValid())
            return {};
        startOffset = clamp(startOffset);
        // The end is exclusive: in "abcdef", 2 to 4 gives "cd", and 4 to 99 is clamped to 4 to 6
        // and gives "ef".
        return shown().mid(startOffset, clamp(endOffset) - startOffset);
    }
    int characterCount() const override { return isValid() ? int(shown().size()) : 0; }
    // The text as shown (a formatted reply reads as its plain text, code
    // blocks included), in the positions of its document.
    QString shown() const { return isValid() ? item->shownText(d()->style, d()->textWidth()) : QString(); }
    QRect characterRect(int offset) const override;
    int offsetAtPoint(const QPoint &point) const override;
    void scrollToSubstring(int, int) override
    {
        if (isValid())
            d()->scrollToItem(item);
    }
    QString attributes(int, int *startOffset, int *endOffset) const override
    {
        *startOffset = 0;
        *endOffset = characterCount();
        return {};
    }

    // The text's length itself is allowed, being the place after the last character. An invalid
    // interface has length 0, so every offset becomes 0.
    int clamp(int offset) const { return std::clamp(offset, 0, characterCount()); }
    // The text's top left corner in viewport coordinates.
    QPoint textOrigin() const
    {
        // textRect() is relative to the message's corner, so the two corners add up.
        const QRect itemRect = d()->itemRect(item->index);
        return itemRect.topLeft() + item->textRect(d()->textWidth()).topLeft();
    }
};

// One control of a message as a button without children. It is known by its message and its
// control value, not by its place among the controls, so it stays the same object when others
// appear or go.
struct VeskChatMessageList::Private::ControlAccessible : QAccessibleInterface, QAccessibleActionInterface {
    ControlAccessible(VeskChatMessageList *owner, MessageItem *messageItem, Control which)
        : list(owner), item(messageItem), control(which)
    {
    }

    QPointer<VeskChatMessageList> list;
    MessageItem *item;
    Control control;

    Private *d() const { return list ? Private::of(list) : nullptr; }
    // Stricter than the message's own check: a message that is not `stored` can be read, but its
    // controls do not answer.
    bool isValid() const override { return d() && d()->contains(item) && item->stored; }
    QObject *object() const override { return nullptr; }
    QWindow *window() const override { return list ? list->window()->windowHandle() : nullptr; }
    QAccessibleInterface *parent() const override { return isValid() ? d()->itemInterface(item) : nullptr; }
    QAccessibleInterface *child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
    QAccessibleInterface *childAt(int, int) const override { return nullptr; }
    QString text(QAccessible::Text kind) const override
    {
        if (!isValid() || kind != QAccessible::Name)
            return {};
        return item->controlName(control, d()->style);
    }
    void setText(QAccessible::Text, const QString &) override {}
    QRect rect() const override
    {
        if (!isValid())
            return {};
        // The message is measured before its rectangles are read. controlRect() is relative to the
        // message, so a control at (10, 40) in a message at (0, 100) lands at (10, 140) in the
        // viewport, and then goes to the screen.
        d()->measure(item);
        const QRect itemRect = d()->itemRect(item->index);
        return toGlobal(list, item->controlRect(control, d()->style, d()->textWidth()).translated(itemRect.topLeft()));
    }
    QAccessible::Role role() const override { return QAccessible::Button; }
    QAccessible::State state() const override
    {
        QAccessible::State state;
        state.focusable = true;
        // Controls are not widgets and cannot hold the keyboard focus themselves: the list has it
        // and remembers which control it stands on, so all three conditions must hold.
        if (isValid() && d()->focusItem == item && d()->focusControl == control && list->hasFocus())
            state.focused = true;
        return state;
    }
    void *interface_cast(QAccessible::InterfaceType type) override
    {
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface *>(this) : nullptr;
    }

    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString &actionName) override
    {
        // Checked again at the press, because the message may have gone since the reader got this
        // object.
        if (actionName == pressAction() && isValid())
            d()->activate(item, control);
    }
    QStringList keyBindingsForAction(const QString &) const override { return {}; }
};

int VeskChatMessageList::Private::ListAccessible::indexOfChild(const QAccessibleInterface *child) const
{
    // The child may be null or some other kind of interface; the cast then gives null and the
    // answer is -1. The message is looked up before its index is read.
    const auto *item = dynamic_cast<const ItemAccessible *>(child);
    if (!item || !d()->contains(item->item))
        return -1;
    return int(item->item->index);
}

int VeskChatMessageList::Private::ItemAccessible::indexOfChild(const QAccessibleInterface *child) const
{
    const auto *control = dynamic_cast<const ControlAccessible *>(child);
    if (!control || control->item != item)
        return -1;
    const std::vector<Control> all = controls();
    // Searches the present controls, so one the message no longer offers gives -1, even if its
    // interface still exists.
    const auto at = std::find(all.begin(), all.end(), control->control);
    return at == all.end() ? -1 : int(at - all.begin());
}

QRect VeskChatMessageList::Private::ItemAccessible::characterRect(int offset) const
{
    if (!isValid())
        return {};
    // The document is asked for with the present style and text width, so its lines match those
    // that textOrigin() is worked out for.
    QTextDocument &document = item->ensureDocument(d()->style, d()->textWidth());
    const QTextBlock block = document.findBlock(clamp(offset));
    if (!block.isValid() || !block.layout())
        return {};
    // Lines count from the start of their block: offset 12 in a block that starts at 10 is
    // position 2.
    const int inBlock = clamp(offset) - block.position();
    const QTextLine line = block.layout()->lineForTextPosition(inBlock);
    if (!line.isValid())
        return {};
    const qreal left = line.cursorToX(inBlock);
    // The next cursor place marks the character's other edge. In right-to-left text it lies to the
    // left: edges at 50 and 42 give x 42 and width 8. At the end of a line both edges can meet,
    // and the width is then held at 1 so the rectangle is not empty.
    const qreal right = line.cursorToX(inBlock + 1);
    const QPointF blockOrigin = document.documentLayout()->blockBoundingRect(block).topLeft();
    const QRectF inText(blockOrigin.x() + std::min(left, right), blockOrigin.y() + line.y(),
                        std::max<qreal>(1.0, std::abs(right - left)), line.height());
    // Goes from document to viewport through textOrigin(), then to the screen. Rounding outwards
    // keeps the whole character inside.
    return toGlobal(list, inText.toAlignedRect().translated(textOrigin()));
}

int VeskChatMessageList::Private::ItemAccessible::offsetAtPoint(const QPoint &point) const
{
    if (!isValid())
        return -1;
    QTextDocument &document = item->ensureDocument(d()->style, d()->textWidth());
    // The way of characterRect() backwards: screen to viewport, then to the document.
    const QPoint inText = list->viewport()->mapFromGlobal(point) - textOrigin();
    // An exact hit is asked for, so a point beside the text gives -1 and not the nearest
    // character.
    return document.documentLayout()->hitTest(QPointF(inText), Qt::ExactHit);
}

QAccessibleInterface *VeskChatMessageList::Private::accessibleFactory(const QString &className, QObject *object)
{
    auto *list = qobject_cast<VeskChatMessageList *>(object);
    // Qt asks the factory with the object's class names, the most derived first. Answering for the
    // object's own name alone is enough, and null lets Qt go on to its other factories.
    if (list && className == QLatin1String(list->metaObject()->className()))
        return new ListAccessible(list);
    return nullptr;
}

QAccessibleInterface *VeskChatMessageList::Private::itemInterface(Item *item)
{
    if (!contains(item))
        return nullptr;
    // An id of 0 means no interface yet. Registering hands the new object over to Qt, which keeps
    // it until dropAccessible() deletes it by id; until then the reader gets the same object each
    // time.
    if (!item->accessibleId)
        item->accessibleId = QAccessible::registerAccessibleInterface(new ItemAccessible(q, item));
    return QAccessible::accessibleInterface(item->accessibleId);
}

QAccessibleInterface *VeskChatMessageList::Private::controlInterface(Item *item, Control control)
{
    if (!contains(item) || !item->stored || control == Control::none)
        return nullptr;
    // The slots are indexed by control value and grow on demand: value 5 with 3 slots makes 6, the
    // new ones at 0, meaning not registered.
    if (item->controlIds.size() <= size_t(control))
        item->controlIds.resize(size_t(control) + 1);
    unsigned &id = item->controlIds[size_t(control)];
    if (!id)
        id = QAccessible::registerAccessibleInterface(new ControlAccessible(q, item, control));
    return QAccessible::accessibleInterface(id);
}

// Must run while the message still exists, since the ids live in it and the interfaces point to
// it. Controls go before the message, which is their parent in the tree. With the ids back at 0, a
// second call does nothing and a later request registers a new interface.
void VeskChatMessageList::Private::dropAccessible(Item *item)
{
    for (unsigned &id : item->controlIds) {
        if (id)
            QAccessible::deleteAccessibleInterface(id);
        id = 0;
    }
    if (item->accessibleId)
        QAccessible::deleteAccessibleInterface(item->accessibleId);
    item->accessibleId = 0;
}

} // namespace vesk
