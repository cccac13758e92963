// TEMPORARY stand-in for the message list so the chat screen links and runs
// before the real list lands. It is compiled only while
// chat_message_list.cpp is absent (see this folder's CMakeLists) and is to be
// deleted once the real list is in the tree.

#include "vesk_gpt_app/screens/chat_screen/chat_message_list.h"

#include "platform/localization/catalogue.h"

#include <QEvent>
#include <QPainter>
#include <QScrollBar>

namespace vesk {

namespace {

QString authorOf(VeskChatRole role)
{
    return t(role == VeskChatRole::user ? QStringLiteral("you") : QStringLiteral("assitant"));
}

} // namespace

// Paints plain text on the viewport and reports presses; nothing more.
struct VeskChatMessageList::Private : QObject {
    // Set in the constructor before the filter is installed; eventFilter uses it without a null
    // check.
    VeskChatMessageList *list = nullptr;
    QList<VeskChatMessage> messages;
    bool streaming = false;
    QString streamed;

    // Sees the viewport's events before the viewport does. A press is reported and passed on,
    // while a paint is answered here and goes no further.
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::MouseButtonPress)
            Q_EMIT list->backgroundPressed();
        if (event->type() != QEvent::Paint)
            return false;
        QPainter painter(list->viewport());
        int y = 8;
        const int width = list->viewport()->width() - 16;
        // Draws one entry and moves y past it, so entries stack in call order. With y at 8 the
        // author is drawn at 8 and the text at 30; a text 40 high leaves y at 86 for the next
        // entry.
        auto draw = [&](const QString &author, const QString &text) {
            QFont bold = list->font();
            bold.setBold(true);
            painter.setFont(bold);
            painter.drawText(QRect(8, y, width, 20), Qt::AlignLeft, author);
            y += 22;
            painter.setFont(list->font());
            // Measures the wrapped text first, because its height decides where the next entry
            // starts. The 100000 only leaves room to grow downwards.
            const QRect r = painter.boundingRect(QRect(8, y, width, 100000), Qt::TextWordWrap, text);
            painter.drawText(r, Qt::TextWordWrap, text);
            y += r.height() + 16;
        };
        for (const auto &m : messages)
            draw(authorOf(m.role) + (m.inContext ? QString() : QStringLiteral(" (") + t(QStringLiteral("msg.notInContext")) + QStringLiteral(")")), m.text);
        if (streaming)
            draw(authorOf(VeskChatRole::bot), streamed);
        // Stops the paint event here, so paintEvent is not reached through the viewport.
        return true;
    }
};

VeskChatMessageList::VeskChatMessageList(QWidget *parent) : QAbstractScrollArea(parent), d_(std::make_unique<Private>())
{
    setFrameShape(QFrame::NoFrame);
    d_->list = this;
    viewport()->installEventFilter(d_.get());
}

// Defined here, where Private is complete, because the unique_ptr has to delete it.
VeskChatMessageList::~VeskChatMessageList() = default;

void VeskChatMessageList::resetMessages(const QList<VeskChatMessage> &messages)
{
    d_->messages = messages;
    viewport()->update();
}

void VeskChatMessageList::insertMessages(qsizetype first, const QList<VeskChatMessage> &messages)
{
    // Adding i keeps the given order: A, B inserted at 1 into x, y gives x, A, B, y. `first` must
    // lie within 0 to count().
    for (qsizetype i = 0; i < messages.size(); ++i)
        d_->messages.insert(first + i, messages[i]);
    viewport()->update();
}

void VeskChatMessageList::removeMessage(qsizetype position)
{
    d_->messages.removeAt(position);
    viewport()->update();
}

void VeskChatMessageList::updateMessage(qsizetype position, const VeskChatMessage &message)
{
    // The position must already exist; this replaces an entry and never adds one.
    d_->messages[position] = message;
    viewport()->update();
}

qsizetype VeskChatMessageList::count() const { return d_->messages.size(); }

void VeskChatMessageList::setStreaming(bool on)
{
    d_->streaming = on;
    // Switching off discards the reply, so streamedText() must be read before that.
    if (!on)
        d_->streamed.clear();
    viewport()->update();
}

bool VeskChatMessageList::isStreaming() const { return d_->streaming; }

void VeskChatMessageList::appendStreamed(const QString &text)
{
    d_->streamed += text;
    viewport()->update();
}

void VeskChatMessageList::replaceStreamed(const QString &text)
{
    d_->streamed = text;
    viewport()->update();
}

QString VeskChatMessageList::streamedText() const { return d_->streamed; }

void VeskChatMessageList::animateToEnd(int) { verticalScrollBar()->setValue(verticalScrollBar()->maximum()); }

} // namespace vesk
