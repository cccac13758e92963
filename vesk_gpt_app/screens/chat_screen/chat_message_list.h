#pragma once
// The conversation as one painted, scrolling list: a message is plain data
// with a cached layout, not a widget, so a conversation of thousands of
// messages stays light. Only messages near the viewport are laid out and
// painted; the controls of a stored message (copy, delete, context) are
// painted and hit-tested; text is selectable; the list and every message are
// exposed to assistive technology. The reply that is still streaming is the
// last item while streaming is on.
//
// A ChatSession owns the conversation; the list watches it and never edits
// it, it asks through its signals.

#include "vesk_gpt_app/models/chat_message.h"

#include <QAbstractScrollArea>
#include <QList>
#include <QPointer>
#include <QString>

#include <memory>

namespace vesk {

class ChatSession;

class VeskChatMessageList : public QAbstractScrollArea {
    Q_OBJECT
public:
    explicit VeskChatMessageList(QWidget *parent = nullptr);
    ~VeskChatMessageList() override;

    // Shows `session` and follows it from now on (null: nothing). The
    // session's streaming reply is its last message; when it ends, the item
    // already laid out becomes a stored message in place.
    void setSession(ChatSession *session);
    ChatSession *session() const;
    // Brings the message at `position` to the top of the view (a search result).
    void showMessage(qsizetype position);

    // The whole conversation anew (first show).
    void resetMessages(const QList<VeskChatMessage> &messages);
    // `messages` were inserted at `first` (first == count() appends).
    void insertMessages(qsizetype first, const QList<VeskChatMessage> &messages);
    void removeMessage(qsizetype position);
    // The message at `position` changed (its context flag was flipped).
    void updateMessage(qsizetype position, const VeskChatMessage &message);
    qsizetype count() const;

    // The streaming reply, shown after the last message while on.
    void setStreaming(bool on);
    bool isStreaming() const;
    // Adds at the end of the reply's text; never re-sets the text already shown.
    void appendStreamed(const QString &text);
    // The reply's text becomes `text`.
    void replaceStreamed(const QString &text);
    QString streamedText() const;
    // The streaming reply ends as `message`: it joins the stored messages
    // with the document it already has.
    void commitStreamed(const VeskChatMessage &message);

    // Animates the list to its largest scroll offset at this moment over
    // `durationMs` with the standard fast-out, slow-in curve.
    void animateToEnd(int durationMs);

Q_SIGNALS:
    void deleteRequested(qsizetype position);
    void toggleContextRequested(qsizetype position);
    // A press on the list outside any control.
    void backgroundPressed();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;
    void changeEvent(QEvent *event) override;
    bool viewportEvent(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    bool focusNextPrevChild(bool next) override;

private:
    struct Private;
    std::unique_ptr<Private> d_;
};

} // namespace vesk
