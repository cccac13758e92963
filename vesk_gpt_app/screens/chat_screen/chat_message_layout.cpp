#include "vesk_gpt_app/screens/chat_screen/chat_message_layout.h"

#include "platform/localization/catalogue.h"
#include "platform/widgets/widget_colors.h"
#include "vesk_app_utils/ui/theme.h"
#include "vesk_gpt_app/screens/chat_screen/chat_message_icons.h"

#include <QAbstractTextDocumentLayout>
#include <QFontMetricsF>
#include <QPainter>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextOption>
#include <QWidget>
#include <cmath>

namespace vesk::chatlist {

using namespace geometry;

void MessageStyle::load(const QWidget *list)
{
    const VeskTheme &theme = VeskTheme::instance();
    body = theme.font(TextStyle::bodyLarge);
    label = body;
    label.setWeight(QFont::ExtraBold);
    controlLabel = theme.font(TextStyle::labelLarge);
    const QFontMetricsF metrics(body);
    averageCharWidth = std::max<qreal>(1.0, metrics.averageCharWidth());
    lineHeight = int(std::ceil(metrics.height()));

    auto role = [list](ColorRole r) { return widgets::roleColor(list, r); };
    background = role(ColorRole::background);
    text = role(ColorRole::onSurface);
    userLabel = role(ColorRole::onSurface);
    modelLabel = role(ColorRole::primary);
    userIcon = role(ColorRole::onSurfaceVariant);
    modelIcon = role(ColorRole::primary);
    copyIcon = role(ColorRole::secondary);
    copyIcon.setAlphaF(0.8f);
    removeIcon = role(ColorRole::onSurfaceVariant);
    inContext = role(ColorRole::primary);
    notInContext = role(ColorRole::error);
    stateLayer = role(ColorRole::onSurface);
    selection = role(ColorRole::primaryContainer);
    selectedText = role(ColorRole::onPrimaryContainer);
    focusRing = role(ColorRole::primary);
    stateLabel = role(ColorRole::error);
    devicePixelRatio = list ? list->devicePixelRatioF() : 1.0;

    userName = t(QStringLiteral("you"));
    modelName = t(QStringLiteral("assitant"));
    inContextText = t(QStringLiteral("msg.inContext"));
    stoppedText = t(QStringLiteral("keeping.replyStopped"));
    interruptedText = t(QStringLiteral("keeping.replyInterrupted"));
    failedText = t(QStringLiteral("keeping.replyFailed"));
    notInContextText = t(QStringLiteral("msg.notInContext"));
    icons_.clear();
}

QPixmap MessageStyle::icon(int kind, int size, const QColor &color) const
{
    const QString key = QStringLiteral("%1/%2/%3/%4").arg(kind).arg(size).arg(color.name(QColor::HexArgb)).arg(devicePixelRatio);
    auto found = icons_.constFind(key);
    if (found != icons_.constEnd())
        return *found;
    QPixmap pixmap = messageIcon(MessageIcon(kind), size, color, devicePixelRatio);
    icons_.insert(key, pixmap);
    return pixmap;
}

MessageItem::MessageItem(VeskChatMessage m, bool isStored) : message(std::move(m)), stored(isStored)
{
    lineBreaks = int(message.text.count(QLatin1Char('\n')));
}

void MessageItem::setText(const QString &text)
{
    message.text = text;
    lineBreaks = int(text.count(QLatin1Char('\n')));
    measuredWidth = -1;
    estimateWidth = -1;
    if (document)
        document->setPlainText(text);
}

int chromeHeight(bool stored)
{
    return verticalSpace + iconSize + headerGap + (stored ? controlSize : 0) + verticalSpace;
}

QTextDocument &MessageItem::ensureDocument(const MessageStyle &style, int textWidth)
{
    if (!document) {
        document = std::make_unique<QTextDocument>();
        document->setUndoRedoEnabled(false);
        document->setDocumentMargin(0);
        document->setDefaultFont(style.body);
        QTextOption option = document->defaultTextOption();
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        document->setDefaultTextOption(option);
        document->setTextWidth(textWidth);
        document->setPlainText(message.text);
    } else if (int(document->textWidth()) != textWidth) {
        document->setTextWidth(textWidth);
    }
    if (measuredWidth != textWidth) {
        const int textHeight = std::max(style.lineHeight, int(std::ceil(document->size().height())));
        height = chromeHeight(stored) + textHeight;
        measuredWidth = textWidth;
    }
    return *document;
}

int MessageItem::estimatedHeight(const MessageStyle &style, int textWidth)
{
    if (estimateWidth != textWidth) {
        const qreal perLine = std::max<qreal>(1.0, textWidth / style.averageCharWidth);
        const int wrapped = int(qreal(message.text.size() - lineBreaks) / perLine);
        estimate = chromeHeight(stored) + (lineBreaks + 1 + wrapped) * style.lineHeight;
        estimateWidth = textWidth;
    }
    return estimate;
}

int MessageItem::heightFor(const MessageStyle &style, int textWidth)
{
    return measured(textWidth) ? height : estimatedHeight(style, textWidth);
}

QRect MessageItem::textRect(int textWidth) const
{
    const int top = verticalSpace + iconSize + headerGap;
    return QRect(indent, top, textWidth, height - chromeHeight(stored));
}

QRect MessageItem::controlRect(Control control, const MessageStyle &style, int textWidth) const
{
    if (!stored || control == Control::none)
        return {};
    const int top = textRect(textWidth).bottom() + 1;
    switch (control) {
    case Control::copy:
        return QRect(indent, top, controlSize, controlSize);
    case Control::remove:
        return QRect(indent + controlSize, top, controlSize, controlSize);
    case Control::context: {
        const int width = int(std::ceil(QFontMetricsF(style.controlLabel).horizontalAdvance(controlName(control, style)))) +
                          2 * controlPadding;
        return QRect(indent + 2 * controlSize, top, width, controlSize);
    }
    case Control::none:
        break;
    }
    return {};
}

QString MessageItem::controlName(Control control, const MessageStyle &style) const
{
    switch (control) {
    case Control::copy:
        return QStringLiteral("Копировать");
    case Control::remove:
        return QStringLiteral("Удалить");
    case Control::context:
        return message.inContext ? style.inContextText : style.notInContextText;
    case Control::none:
        break;
    }
    return {};
}

QString MessageStyle::stateText(VeskMessageState state) const
{
    switch (state) {
    case VeskMessageState::stopped:
        return stoppedText;
    case VeskMessageState::interrupted:
        return interruptedText;
    case VeskMessageState::failed:
        return failedText;
    case VeskMessageState::complete:
    case VeskMessageState::streaming:
        break;
    }
    return {};
}

QString MessageItem::authorName(const MessageStyle &style) const
{
    return message.role == VeskChatRole::user ? style.userName : style.modelName;
}

namespace {

void paintStateLayer(QPainter &painter, const QRect &rect, bool round, const MessageStyle &style, const PaintState &state,
                     Control control)
{
    const bool pressed = state.pressed == control;
    const bool hovered = state.hovered == control;
    painter.setPen(Qt::NoPen);
    if (pressed || hovered) {
        QColor layer = style.stateLayer;
        layer.setAlphaF(pressed ? 0.12f : 0.08f);
        painter.setBrush(layer);
        if (round)
            painter.drawEllipse(rect);
        else
            painter.drawRoundedRect(rect, rect.height() / 2.0, rect.height() / 2.0);
    }
    if (state.focused == control) {
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(style.focusRing, 2.0));
        const QRectF ring = QRectF(rect).adjusted(1, 1, -1, -1);
        if (round)
            painter.drawEllipse(ring);
        else
            painter.drawRoundedRect(ring, ring.height() / 2.0, ring.height() / 2.0);
    }
}

} // namespace

void paintMessage(QPainter &painter, MessageItem &item, const MessageStyle &style, int textWidth, const PaintState &state)
{
    QTextDocument &document = item.ensureDocument(style, textWidth);
    const bool user = item.message.role == VeskChatRole::user;
    // A stored message that no longer goes with a request is drawn faded, so
    // the reader sees at a glance what the model will not be told; its
    // controls keep full strength.
    const bool faded = item.stored && !item.message.inContext;

    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    if (faded)
        painter.setOpacity(0.5);

    const int kind = int(user ? MessageIcon::account : MessageIcon::assistant);
    painter.drawPixmap(0, verticalSpace, style.icon(kind, iconSize, user ? style.userIcon : style.modelIcon));
    painter.setFont(style.label);
    painter.setPen(user ? style.userLabel : style.modelLabel);
    painter.drawText(QRect(indent, verticalSpace, textWidth, iconSize), Qt::AlignLeft | Qt::AlignVCenter,
                     item.authorName(style));
    // A reply that did not end on its own says so beside its author.
    const QString ended = style.stateText(item.message.state);
    if (!ended.isEmpty()) {
        const int after = int(std::ceil(QFontMetricsF(style.label).horizontalAdvance(item.authorName(style)))) + headerGap * 2;
        painter.setPen(style.stateLabel);
        painter.drawText(QRect(indent + after, verticalSpace, std::max(0, textWidth - after), iconSize),
                         Qt::AlignLeft | Qt::AlignVCenter, ended);
    }

    const QRect textArea = item.textRect(textWidth);
    painter.save();
    painter.translate(textArea.topLeft());
    QAbstractTextDocumentLayout::PaintContext context;
    context.palette.setColor(QPalette::Text, style.text);
    context.clip = state.clip.translated(-textArea.topLeft()).intersected(QRectF(0, 0, textWidth, textArea.height()));
    // Streamed text can be ahead of its document until the next frame.
    const int end = document.characterCount() - 1;
    const int selectionStart = std::min(state.selectionStart, end);
    const int selectionEnd = std::min(state.selectionEnd, end);
    if (selectionStart != selectionEnd) {
        QAbstractTextDocumentLayout::Selection selection;
        selection.cursor = QTextCursor(&document);
        selection.cursor.setPosition(selectionStart);
        selection.cursor.setPosition(selectionEnd, QTextCursor::KeepAnchor);
        selection.format.setBackground(style.selection);
        selection.format.setForeground(style.selectedText);
        context.selections.append(selection);
    }
    painter.setClipRect(context.clip);
    document.documentLayout()->draw(&painter, context);
    painter.restore();
    painter.setOpacity(1.0);

    if (item.stored) {
        const QRect copy = item.controlRect(Control::copy, style, textWidth);
        paintStateLayer(painter, copy, true, style, state, Control::copy);
        painter.drawPixmap(copy.center() - QPoint(controlIcon / 2 - 1, controlIcon / 2 - 1),
                           style.icon(int(MessageIcon::copy), controlIcon, style.copyIcon));

        const QRect remove = item.controlRect(Control::remove, style, textWidth);
        paintStateLayer(painter, remove, true, style, state, Control::remove);
        painter.drawPixmap(remove.center() - QPoint(controlIcon / 2 - 1, controlIcon / 2 - 1),
                           style.icon(int(MessageIcon::remove), controlIcon, style.removeIcon));

        const QRect context = item.controlRect(Control::context, style, textWidth);
        paintStateLayer(painter, context, false, style, state, Control::context);
        painter.setFont(style.controlLabel);
        painter.setPen(item.message.inContext ? style.inContext : style.notInContext);
        painter.drawText(context, Qt::AlignCenter, item.controlName(Control::context, style));
    }
    painter.restore();
}

} // namespace vesk::chatlist
