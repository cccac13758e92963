#pragma once
// The inside of VeskChatMessageList, shared with its accessible interfaces.

#include "vesk_gpt_app/screens/chat_screen/chat_message_layout.h"
#include "vesk_gpt_app/models/chat_session.h"
#include "vesk_gpt_app/screens/chat_screen/chat_message_list.h"

#include <QAccessible>
#include <QPointer>
#include <QTimer>
#include <QVariantAnimation>

#include <memory>
#include <vector>

namespace vesk {

struct VeskChatMessageList::Private {
    using Item = chatlist::MessageItem;
    using Control = chatlist::Control;

    explicit Private(VeskChatMessageList *list);

    VeskChatMessageList *q;
    chatlist::MessageStyle style;
    QPointer<ChatSession> session;

    std::vector<std::unique_ptr<Item>> items; // the stored messages, in order
    std::unique_ptr<Item> stream;             // the reply while it streams
    // Text of the reply that has not reached its document yet; with
    // pendingReplace the document is reset from the whole text instead.
    QString pending;
    bool pendingReplace = false;
    QTimer flushTimer;

    // tops[i]: top of item i in the list; tops[total()]: the whole height.
    std::vector<int> tops{0};
    qsizetype dirtyFrom = 0;
    int layoutWidth = 0;
    std::vector<Item *> live; // items that hold a document
    bool relayingOut = false;

    // Selection, held as data: within one message, positions of its text.
    Item *selectionItem = nullptr;
    int selectionAnchor = 0;
    int selectionPosition = 0;
    bool selecting = false;

    Item *hoverItem = nullptr;
    Control hoverControl = Control::none;
    Item *pressItem = nullptr;
    Control pressControl = Control::none;
    Item *focusItem = nullptr;
    Control focusControl = Control::none;
    QString hoverLink;
    QString pressLink; // a link pressed on, opened when released on it

    QVariantAnimation animation;
    double animationFrom = 0;
    double animationTo = 0;

    qsizetype total() const { return qsizetype(items.size()) + (stream ? 1 : 0); }
    Item *at(qsizetype index) const;
    int textWidth() const { return std::max(1, columnWidth() - chatlist::geometry::indent); }
    int columnWidth() const { return std::min(layoutWidth, chatlist::geometry::maxWidth); }
    int columnLeft() const { return (layoutWidth - columnWidth()) / 2; }
    int heightOf(qsizetype index) const;

    void ensureTops();
    void markDirty(qsizetype from) { dirtyFrom = std::min(dirtyFrom, from); }
    void renumber(qsizetype from);
    qsizetype indexAtY(int y); // the item under list position y, or total()

    struct Anchor {
        Item *item = nullptr;
        int offset = 0;
        bool atEnd = false;
    };
    Anchor anchor();
    // The anchor, moved to the item before `leaving` when it is that item.
    Anchor anchorAvoiding(Item *leaving);
    // Measures what is on screen and a screen around it, updates the scroll
    // range and keeps the anchored item where it was (or the end in view).
    void relayout(const Anchor &anchor, bool repaintAll = true);
    void updateRange();
    int measure(Item *item);
    int measureDelta = 0; // change of the whole height made by measuring
    void measureAround(qsizetype from, int height);
    void measureEnd(int height);
    void trimDocuments(qsizetype first, qsizetype last);

    QRect itemRect(qsizetype index); // in viewport coordinates
    void updateItem(Item *item);
    void flushStream();
    // Shows every message again after a change of look or of formatting.
    void restyle();
    void openLink(const QString &href);
    void forget(Item *item);

    struct Hit {
        Item *item = nullptr;
        Control control = Control::none;
        int textPosition = -1; // exact hit in the text, else -1
        int nearestPosition = 0;
        QString link; // an openable link under the point
    };
    Hit hitTest(const QPoint &viewportPoint);
    int textPositionNear(Item *item, const QPoint &viewportPoint);
    void activate(Item *item, Control control);
    QString selectedText();
    void setSelection(Item *item, int anchor, int position);
    void selectAll(Item *item);
    void copySelection();
    void scrollToItem(Item *item);
    int scrollValue() const;
    void setScrollValue(int value);
    chatlist::PaintState paintState(Item *item) const;
    // Tab order inside the list: the controls of stored messages.
    bool moveFocus(bool next);
    void setFocusControl(Item *item, Control control);
    // The accessible tree: the list, one item per message (its author as
    // the name, its text through the text interface), a button per control.
    struct ListAccessible;
    struct ItemAccessible;
    struct ControlAccessible;
    static QAccessibleInterface *accessibleFactory(const QString &className, QObject *object);
    static Private *of(VeskChatMessageList *list) { return list->d_.get(); }
    QAccessibleInterface *itemInterface(Item *item);
    QAccessibleInterface *controlInterface(Item *item, Control control);
    bool contains(const Item *item) const;
    void dropAccessible(Item *item);
    void sendAccessibleEvent(Item *item, int event);
};

} // namespace vesk
