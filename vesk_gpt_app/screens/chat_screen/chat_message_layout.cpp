/*
 * Measures one chat message, places its text and controls, and paints it from the same numbers.
 * MessageStyle::load has to run first, since it fills the fonts, colours and texts the rest reads.
 * A MessageItem builds its QTextDocument late, in ensureDocument, which also sets the real height;
 * before that, heights are estimated from the character count. The text rectangle is derived from
 * that height, so painting calls ensureDocument before it asks for rectangles. Rectangles are
 * relative to the message's own top left corner.
 */
#include "vesk_gpt_app/screens/chat_screen/chat_message_layout.h"

#include "platform/localization/catalogue.h"
#include "platform/widgets/widget_colors.h"
#include "vesk_app_utils/core/number_text.h"
#include "vesk_app_utils/ui/theme.h"
#include "vesk_gpt_app/models/chat_failure.h"
#include "vesk_gpt_app/models/chat_preferences.h"
#include "vesk_gpt_app/screens/chat_screen/chat_message_icons.h"
#include "vesk_gpt_app/screens/chat_screen/markdown_geometry.h"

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

// Takes a snapshot of the theme, the translated texts and the formatting preference. A later
// change to one of them, or to the widget's pixel ratio, shows only after another load.
void MessageStyle::load(const QWidget *list)
{
    const VeskTheme &theme = VeskTheme::instance();
    body = theme.font(TextStyle::bodyLarge);
    label = body;
    label.setWeight(QFont::ExtraBold);
    controlLabel = theme.font(TextStyle::labelLarge);
    const QFontMetricsF metrics(body);
    // estimatedHeight divides by this, so a font that reports no average width must not leave a
    // zero here.
    averageCharWidth = std::max<qreal>(1.0, metrics.averageCharWidth());
    // Rounded up so a line is not cut: a height of 18.4 becomes 19.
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
    copyCodeText = t(QStringLiteral("markdown.copyCode"));
    chargeFont = theme.font(TextStyle::labelMedium);
    chargeColor = role(ColorRole::onSurfaceVariant);
    detailsText = t(QStringLiteral("paid.details.title"));
    showDetailsText = t(QStringLiteral("paid.details.show"));
    hideDetailsText = t(QStringLiteral("paid.details.hide"));
    detailsColor = role(ColorRole::onSurfaceVariant);
    detailsFont = theme.font(TextStyle::bodySmall);

    // Documents already built are not touched here; ensureDocument notices the difference at its
    // next call and builds them anew.
    formatReplies = VeskChatPreferences::formattedReplies().value();
    markdown.body = body;
    // DejaVu Sans Mono comes with fonts-dejavu-core; the hint finds another
    // monospace font where it is missing.
    markdown.mono = QFont(QStringLiteral("DejaVu Sans Mono"));
    markdown.mono.setStyleHint(QFont::Monospace);
    markdown.mono.setFixedPitch(true);
    markdown.mono.setPixelSize(14);
    markdown.text = text;
    markdown.muted = role(ColorRole::onSurfaceVariant);
    markdown.link = role(ColorRole::primary);
    markdown.codeBackground = role(ColorRole::surfaceContainer);
    markdown.tableBorder = role(ColorRole::outlineVariant);
    codeLabel = theme.font(TextStyle::labelLarge);
    codeLabel.setPixelSize(12);
    codeLabelColor = role(ColorRole::onSurfaceVariant);
    // The cache key holds colour and ratio, so an old picture could not be taken for a new one;
    // clearing keeps pictures in outdated colours from piling up.
    icons_.clear();
}

// Renders a picture at its first use and returns the stored copy afterwards, even though the
// method is const.
QPixmap MessageStyle::icon(int kind, int size, const QColor &color) const
{
    // HexArgb keeps the alpha, so a faint and a solid version of one colour get separate entries.
    // Kind 2, size 18, colour #112233 at alpha 0.8 and ratio 1.5 give "2/18/#cc112233/1.5".
    const QString key = QStringLiteral("%1/%2/%3/%4").arg(kind).arg(size).arg(color.name(QColor::HexArgb)).arg(devicePixelRatio);
    auto found = icons_.constFind(key);
    if (found != icons_.constEnd())
        return *found;
    QPixmap pixmap = messageIcon(MessageIcon(kind), size, color, devicePixelRatio);
    icons_.insert(key, pixmap);
    return pixmap;
}

// details reads the message member, not the moved-from parameter, so message must be declared
// before it in the class. It is settled here once: later text changes do not turn a message into a
// failure detail or back, and an unstored message is not one.
MessageItem::MessageItem(VeskChatMessage m, bool isStored)
    : message(std::move(m)), stored(isStored), details(isStored && isFailureDetail(message))
{
    lineBreaks = int(message.text.count(QLatin1Char('\n')));
}

// The height of the message without its text. It has to add up the same gaps that textRect and
// controlRect use, or the text and the controls row drift apart from the measured height.
int MessageItem::chrome() const
{
    if (!details)
        return chromeHeight(stored);
    // Folded: the one line. Unfolded: the line, the text and its controls.
    const int folded = detailsPad + detailsRow + detailsPad;
    return expanded ? folded + headerGap + controlSize + verticalSpace : folded;
}

// The document stays, as its text is the same. Both cached heights become stale, and -1, which
// matches no real column width, makes the next request work them out again.
void MessageItem::setExpanded(bool on)
{
    expanded = on;
    measuredWidth = -1;
    estimateWidth = -1;
}

// Empty when there is no charge, for the person's own messages and for failure details;
// paintMessage draws nothing then.
QString MessageItem::chargeText() const
{
    if (!message.charge || message.role == VeskChatRole::user || details)
        return {};
    return moneyText(*message.charge);
}

// The person's words and raw failure lines are shown as they stand, whatever the preference says.
bool MessageItem::wantsFormatting(const MessageStyle &style) const
{
    return style.formatReplies && message.role != VeskChatRole::user && !details;
}

// Replaces the whole text. Without a document, storing the text is enough, because ensureDocument
// fills a new one from message.text.
void MessageItem::setText(const QString &text)
{
    message.text = text;
    lineBreaks = int(text.count(QLatin1Char('\n')));
    measuredWidth = -1;
    estimateWidth = -1;
    if (!document)
        return;
    // The document's own type decides here, not wantsFormatting, since the preference may have
    // changed after the document was built.
    if (auto *markdown = qobject_cast<markdown::MarkdownDocument *>(document.get()))
        markdown->setSource(text, stored);
    else
        document->setPlainText(text);
}

// Adds a streamed piece without setting the whole text again. The height stays stale until
// ensureDocument runs next.
void MessageItem::appendText(const QString &text)
{
    message.text += text;
    // Counts the new piece alone: "a\nb" has one break, and appending "c\nd\n" adds two, giving
    // three.
    lineBreaks += int(text.count(QLatin1Char('\n')));
    measuredWidth = -1;
    estimateWidth = -1;
    if (!document)
        return;
    if (auto *markdown = qobject_cast<markdown::MarkdownDocument *>(document.get())) {
        markdown->appendSource(text);
    } else {
        // A cursor of its own inserts at the end, leaving the earlier paragraphs in place.
        QTextCursor cursor(document.get());
        cursor.movePosition(QTextCursor::End);
        cursor.insertText(text);
    }
}

// Without the controls row an unstored message is shorter by controlSize than the same message
// once stored.
int chromeHeight(bool stored)
{
    return verticalSpace + iconSize + headerGap + (stored ? controlSize : 0) + verticalSpace;
}

// Brings kind, width and height up to date in that order, and skips a step when nothing changed,
// so painting and controlRect can call it freely. The returned reference lasts until the document
// is dropped.
QTextDocument &MessageItem::ensureDocument(const MessageStyle &style, int textWidth)
{
    if (document && formatted != wantsFormatting(style))
        dropDocument();
    if (!document) {
        formatted = wantsFormatting(style);
        if (formatted)
            document = std::make_unique<markdown::MarkdownDocument>(style.markdown);
        else
            document = std::make_unique<markdown::SafeDocument>();
        // Nothing here undoes an edit, and the history would otherwise grow with the pieces
        // inserted while a reply streams.
        document->setUndoRedoEnabled(false);
        // Qt's default margin would add to the measured height and move the text away from the
        // corner textRect gives.
        document->setDocumentMargin(0);
        document->setDefaultFont(style.body);
        QTextOption option = document->defaultTextOption();
        // Long words and code lines wrap inside the column: nothing ever
        // makes a message wider.
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        document->setDefaultTextOption(option);
        // Font, wrapping and width are set before the text, so it is laid out with the final
        // settings.
        document->setTextWidth(textWidth);
        if (formatted)
            static_cast<markdown::MarkdownDocument *>(document.get())->setSource(message.text, stored);
        else
            document->setPlainText(message.text);
        // A width measured for an earlier document may equal this one, so the reset forces a new
        // measurement.
        measuredWidth = -1;
    } else if (int(document->textWidth()) != textWidth) {
        document->setTextWidth(textWidth);
    }
    // Setting the width alone does not refresh the height; this also catches the -1 left by a text
    // change or by folding.
    if (measuredWidth != textWidth) {
        // Shown text takes at least one line, so an empty reply still has a row. When showsText is
        // false, the height is the chrome alone.
        const int textHeight =
            showsText() ? std::max(style.lineHeight, int(std::ceil(document->size().height()))) : 0;
        height = chrome() + textHeight;
        measuredWidth = textWidth;
    }
    return *document;
}

// Guesses the height without building a document, and keeps the guess per width. With 250
// characters including 2 breaks, a column of 400 and an average width of 8, a line holds 50: 248 /
// 50 gives 4 wrapped lines, so 2 + 1 + 4 = 7 lines plus the chrome.
int MessageItem::estimatedHeight(const MessageStyle &style, int textWidth)
{
    if (estimateWidth != textWidth) {
        // At least one character per line keeps a zero or tiny width from dividing by zero.
        const qreal perLine = std::max<qreal>(1.0, textWidth / style.averageCharWidth);
        const int wrapped = int(qreal(message.text.size() - lineBreaks) / perLine);
        estimate = chrome() + (showsText() ? (lineBreaks + 1 + wrapped) * style.lineHeight : 0);
        estimateWidth = textWidth;
    }
    return estimate;
}

// Never builds a document, so asking about many messages stays cheap. The answer can change once
// ensureDocument has measured this width, and a caller that adds up heights must allow for that.
int MessageItem::heightFor(const MessageStyle &style, int textWidth)
{
    return measured(textWidth) ? height : estimatedHeight(style, textWidth);
}

// Uses the stored height, so it is right only after ensureDocument has measured this same width.
QRect MessageItem::textRect(int textWidth) const
{
    if (details) {
        // A folded row has no text area: the empty rectangle marks where the line ends.
        if (!expanded)
            return QRect(indent, detailsPad + detailsRow, textWidth, 0);
        const int top = detailsPad + detailsRow + detailsPad + headerGap;
        // Taking the chrome off the total gives back the text height that ensureDocument added.
        return QRect(indent, top, textWidth, height - chrome());
    }
    const int top = verticalSpace + iconSize + headerGap;
    return QRect(indent, top, textWidth, height - chromeHeight(stored));
}

// A formatted reply answers with its document's plain text, the text that positions in the
// document refer to, and may build the document for it. Other messages return their source
// unchanged.
QString MessageItem::shownText(const MessageStyle &style, int textWidth)
{
    if (!wantsFormatting(style))
        return message.text;
    return ensureDocument(style, textWidth).toPlainText();
}

// Lists what can be operated, in a fixed order: a reply with two code blocks gives codeCopy(0),
// codeCopy(1), copy, remove, context. Unstored messages have none, and a failure detail offers no
// context control.
std::vector<Control> MessageItem::controls(const MessageStyle &style, int textWidth)
{
    std::vector<Control> out;
    if (!stored)
        return out;
    if (details) {
        out.push_back(Control::details);
        if (expanded)
            out.insert(out.end(), {Control::copy, Control::remove});
        return out;
    }
    if (wantsFormatting(style)) {
        // The number of blocks is known only from the document, so this call may build it.
        const int blocks = int(markdown::codeFrames(ensureDocument(style, textWidth)).size());
        for (int i = 0; i < blocks; ++i)
            out.push_back(codeCopy(i));
    }
    out.insert(out.end(), {Control::copy, Control::remove, Control::context});
    return out;
}

// Empty for a control that is not a code copy, when no document exists yet, and for a block number
// the current text no longer has.
QString MessageItem::codeOf(Control control)
{
    const int block = codeBlockOf(control);
    if (block < 0 || !document)
        return {};
    const std::vector<QTextFrame *> frames = markdown::codeFrames(*document);
    return block < int(frames.size()) ? markdown::codeText(frames[size_t(block)]) : QString();
}

// Says where a control lies, while controls() says which ones the message has. An empty rectangle
// means there is no place for it.
QRect MessageItem::controlRect(Control control, const MessageStyle &style, int textWidth)
{
    if (!stored || control == Control::none)
        return {};
    if (const int block = codeBlockOf(control); block >= 0) {
        if (!wantsFormatting(style))
            return {};
        const auto boxes = markdown::codeBoxes(ensureDocument(style, textWidth), style.markdown, codeControl);
        // The number may come from an earlier text with more blocks.
        if (block >= int(boxes.size()))
            return {};
        // Code boxes are in document coordinates; adding the text's corner moves them into the
        // message. toAlignedRect rounds outwards, so no part of the button is lost.
        return boxes[size_t(block)].copy.toAlignedRect().translated(textRect(textWidth).topLeft());
    }
    // QRect::bottom() is the last row inside the rectangle: text at 40 with height 100 ends at
    // 139, so the controls start at 140.
    const int top = textRect(textWidth).bottom() + 1;
    switch (control) {
    case Control::details:
        // The whole folded line answers, as a disclosure row does.
        return details ? QRect(0, detailsPad, indent + textWidth, detailsRow) : QRect();
    case Control::copy:
        return QRect(indent, top, controlSize, controlSize);
    case Control::remove:
        return QRect(indent + controlSize, top, controlSize, controlSize);
    case Control::context: {
        // The width follows the label, so it changes when the message enters or leaves the
        // context.
        const int width = int(std::ceil(QFontMetricsF(style.controlLabel).horizontalAdvance(controlName(control, style)))) +
                          2 * controlPadding;
        return QRect(indent + 2 * controlSize, top, width, controlSize);
    }
    case Control::none:
        break;
    }
    return {};
}

// Does not build a document: until one exists, a code control is named without its language. With
// the language cpp, " (cpp)" follows the copy text.
QString MessageItem::controlName(Control control, const MessageStyle &style) const
{
    if (const int block = codeBlockOf(control); block >= 0) {
        QString language;
        if (document) {
            const std::vector<QTextFrame *> frames = markdown::codeFrames(*document);
            if (block < int(frames.size()))
                language = markdown::codeLanguage(frames[size_t(block)]);
        }
        return language.isEmpty() ? style.copyCodeText : QStringLiteral("%1 (%2)").arg(style.copyCodeText, language);
    }
    switch (control) {
    case Control::copy:
        return t(QStringLiteral("a11y.copy"));
    case Control::remove:
        return t(QStringLiteral("a11y.delete"));
    case Control::context:
        return message.inContext ? style.inContextText : style.notInContextText;
    case Control::details:
        return expanded ? style.hideDetailsText : style.showDetailsText;
    case Control::none:
        break;
    }
    return {};
}

// An empty text means there is nothing to tell, and paintMessage then leaves the space beside the
// author free.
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
    if (details)
        return style.detailsText;
    return message.role == VeskChatRole::user ? style.userName : style.modelName;
}

namespace {

// Paints what lies beneath a control's content. It leaves pen and brush changed, so callers set
// their own afterwards.
void paintStateLayer(QPainter &painter, const QRect &rect, bool round, const MessageStyle &style, const PaintState &state,
                     Control control)
{
    const bool pressed = state.pressed == control;
    const bool hovered = state.hovered == control;
    painter.setPen(Qt::NoPen);
    if (pressed || hovered) {
        QColor layer = style.stateLayer;
        // A press wins over hovering: both together give 0.12, not the sum.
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
        // The pen is 2 wide and centred on its line, so moving in by 1 keeps the ring inside: on a
        // 32 wide control the line runs from 1 to 31 and the stroke covers 0 to 32.
        const QRectF ring = QRectF(rect).adjusted(1, 1, -1, -1);
        if (round)
            painter.drawEllipse(ring);
        else
            painter.drawRoundedRect(ring, ring.height() / 2.0, ring.height() / 2.0);
    }
}

// A failure's raw line: a small muted row with a disclosure mark, the words
// "error details" and the start of the line; unfolded, the whole text under it
// with its copy and delete controls.
// A round icon control with its hover and press layer.
void paintIconControl(QPainter &painter, const QRect &rect, Control control, MessageIcon icon, const QColor &color,
                      const MessageStyle &style, const PaintState &state)
{
    paintStateLayer(painter, rect, true, style, state, control);
    // QRect::center() rounds down, which the - 1 makes up for. A 40 px control at 0 has its centre
    // at 19, so an 18 px icon starts at 19 - 8 = 11 and leaves 11 px on both sides.
    painter.drawPixmap(rect.center() - QPoint(controlIcon / 2 - 1, controlIcon / 2 - 1),
                       style.icon(int(icon), controlIcon, color));
}

// What drawing a message's document needs: its colour, the part the clip
// shows, and the selection. Streamed text can be ahead of its document
// until the next frame, so the selection is held within the document.
QAbstractTextDocumentLayout::PaintContext textContext(QTextDocument &document, const QRect &textArea, int textWidth,
                                                      const QColor &color, const MessageStyle &style,
                                                      const PaintState &state)
{
    QAbstractTextDocumentLayout::PaintContext context;
    context.palette.setColor(QPalette::Text, color);
    // The clip is moved into document coordinates and cut to the text. A clip from 100 to 300 over
    // text at 40 with height 150 becomes 60 to 260, then 60 to 150.
    context.clip = state.clip.translated(-textArea.topLeft()).intersected(QRectF(0, 0, textWidth, textArea.height()));
    // The count includes the closing paragraph mark: "hello" counts 6, and 5 is the last position
    // a cursor can take.
    const int end = document.characterCount() - 1;
    const int selectionStart = std::min(state.selectionStart, end);
    const int selectionEnd = std::min(state.selectionEnd, end);
    // Also false when both ends were past the document and have been cut to the same position.
    if (selectionStart != selectionEnd) {
        QAbstractTextDocumentLayout::Selection selection;
        selection.cursor = QTextCursor(&document);
        // The first call sets the anchor, and the second moves the cursor away from it; without
        // KeepAnchor nothing would be selected.
        selection.cursor.setPosition(selectionStart);
        selection.cursor.setPosition(selectionEnd, QTextCursor::KeepAnchor);
        selection.format.setBackground(style.selection);
        selection.format.setForeground(style.selectedText);
        context.selections.append(selection);
    }
    return context;
}

void paintDetails(QPainter &painter, MessageItem &item, const MessageStyle &style, int textWidth,
                  const PaintState &state)
{
    // Comes before the rectangles, because they depend on the height it measures.
    QTextDocument &document = item.ensureDocument(style, textWidth);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const QRect row = item.controlRect(Control::details, style, textWidth);
    paintStateLayer(painter, row, false, style, state, Control::details);

    // The disclosure mark: a small triangle, right when folded, down when not.
    const qreal mark = 8;
    // The mark sits in the middle of the indent, left of the column where the title starts.
    const QPointF centre(indent / 2.0, row.center().y() + 0.5);
    QPolygonF triangle;
    if (item.expanded)
        triangle << centre + QPointF(-mark / 2, -mark / 4) << centre + QPointF(mark / 2, -mark / 4)
                 << centre + QPointF(0, mark / 2);
    else
        triangle << centre + QPointF(-mark / 4, -mark / 2) << centre + QPointF(mark / 2, 0)
                 << centre + QPointF(-mark / 4, mark / 2);
    painter.setPen(Qt::NoPen);
    painter.setBrush(style.detailsColor);
    painter.drawPolygon(triangle);

    painter.setFont(style.detailsFont);
    painter.setPen(style.detailsColor);
    const QFontMetricsF metrics(style.detailsFont);
    const QRect label = row.adjusted(indent, 0, -controlPadding, 0);
    const QString title = style.detailsText;
    painter.drawText(label, Qt::AlignLeft | Qt::AlignVCenter, title);
    if (!item.expanded) {
        // The start of the raw line, so two folded rows can be told apart.
        const int after = int(std::ceil(metrics.horizontalAdvance(title))) + controlPadding;
        const QRect rest = label.adjusted(after, 0, 0, 0);
        // A raw text of "first\nsecond" shows just "first" here, as the row has room for a single
        // line.
        const QString first = item.message.text.section(QLatin1Char('\n'), 0, 0);
        QColor faint = style.detailsColor;
        faint.setAlphaF(0.7f);
        painter.setPen(faint);
        painter.drawText(rest, Qt::AlignLeft | Qt::AlignVCenter,
                         QFontMetrics(style.detailsFont).elidedText(first, Qt::ElideRight, std::max(0, rest.width())));
        // The folded row ends here, so this path has to undo the outer save itself.
        painter.restore();
        return;
    }

    const QRect textArea = item.textRect(textWidth);
    // The shift and the clip are for the text alone; the controls below are placed in message
    // coordinates again.
    painter.save();
    painter.translate(textArea.topLeft());
    const QAbstractTextDocumentLayout::PaintContext context =
        textContext(document, textArea, textWidth, style.detailsColor, style, state);
    painter.setClipRect(context.clip);
    document.documentLayout()->draw(&painter, context);
    painter.restore();

    paintIconControl(painter, item.controlRect(Control::copy, style, textWidth), Control::copy, MessageIcon::copy,
                     style.copyIcon, style, state);
    paintIconControl(painter, item.controlRect(Control::remove, style, textWidth), Control::remove,
                     MessageIcon::remove, style.removeIcon, style, state);
    painter.restore();
}

} // namespace

// Expects the painter's origin at the message's top left corner and gives the painter back as it
// came. The item is not const, since painting may build or measure its document.
void paintMessage(QPainter &painter, MessageItem &item, const MessageStyle &style, int textWidth, const PaintState &state)
{
    if (item.details) {
        paintDetails(painter, item, style, textWidth, state);
        return;
    }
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
        // The state starts after the name, rounded up, plus two gaps. In a narrow column the
        // remaining width stops at zero instead of going negative.
        const int after = int(std::ceil(QFontMetricsF(style.label).horizontalAdvance(item.authorName(style)))) + headerGap * 2;
        painter.setPen(style.stateLabel);
        painter.drawText(QRect(indent + after, verticalSpace, std::max(0, textWidth - after), iconSize),
                         Qt::AlignLeft | Qt::AlignVCenter, ended);
    }

    const QRect textArea = item.textRect(textWidth);
    painter.save();
    painter.translate(textArea.topLeft());
    const QAbstractTextDocumentLayout::PaintContext context =
        textContext(document, textArea, textWidth, style.text, style, state);
    painter.setClipRect(context.clip);
    // Kept past the text so the copy buttons can use the same boxes; it stays empty for a plain
    // message.
    std::vector<markdown::CodeBox> codes;
    // ensureDocument has just run, so this flag matches the document in hand.
    if (item.formatted) {
        // Code blocks sit on their own rounded surface, painted before the
        // text, with the language in the header.
        codes = markdown::codeBoxes(document, style.markdown, codeControl);
        for (const markdown::CodeBox &code : codes) {
            // A block outside the clip is skipped before its surface and label are drawn.
            if (!code.box.intersects(context.clip))
                continue;
            painter.setPen(Qt::NoPen);
            painter.setBrush(style.markdown.codeBackground);
            painter.drawRoundedRect(code.box, codeRadius, codeRadius);
            const QString language = markdown::codeLanguage(code.frame);
            if (!language.isEmpty()) {
                painter.setFont(style.codeLabel);
                painter.setPen(style.codeLabelColor);
                painter.drawText(code.label, Qt::AlignLeft | Qt::AlignVCenter,
                                 QFontMetrics(style.codeLabel).elidedText(language, Qt::ElideRight, int(code.label.width())));
            }
        }
    }
    // Comes after the surfaces, which would otherwise cover the code.
    document.documentLayout()->draw(&painter, context);
    painter.restore();
    // The restore above brought back the outer state with its 0.5 opacity, so it has to be lifted
    // before the controls are drawn.
    painter.setOpacity(1.0);

    if (item.stored) {
        for (size_t i = 0; i < codes.size(); ++i) {
            // The same rounding and shift as in controlRect, so the button is painted exactly
            // where controlRect places it.
            paintIconControl(painter, codes[i].copy.toAlignedRect().translated(textArea.topLeft()), codeCopy(int(i)),
                             MessageIcon::copy, style.copyIcon, style, state);
        }
    }

    if (item.stored) {
        paintIconControl(painter, item.controlRect(Control::copy, style, textWidth), Control::copy, MessageIcon::copy,
                         style.copyIcon, style, state);
        paintIconControl(painter, item.controlRect(Control::remove, style, textWidth), Control::remove,
                         MessageIcon::remove, style.removeIcon, style, state);

        const QRect context = item.controlRect(Control::context, style, textWidth);
        // The layer goes under the label, and the pen is set after it because the layer changes
        // the pen.
        paintStateLayer(painter, context, false, style, state, Control::context);
        painter.setFont(style.controlLabel);
        painter.setPen(item.message.inContext ? style.inContext : style.notInContext);
        painter.drawText(context, Qt::AlignCenter, item.controlName(Control::context, style));

        // What the reply cost, muted, at the end of its controls' row.
        if (const QString charge = item.chargeText(); !charge.isEmpty()) {
            // The line ends at the text column's right edge. With indent 40, width 600,
            // context.right() 250 and padding 12, it starts at 262 and is 378 wide, ending at 640;
            // a column too narrow for it gives width zero.
            const QRect line(context.right() + controlPadding, context.top(),
                             std::max(0, indent + textWidth - context.right() - controlPadding), controlSize);
            painter.setFont(style.chargeFont);
            painter.setPen(style.chargeColor);
            painter.drawText(line, Qt::AlignRight | Qt::AlignVCenter, charge);
        }
    }
    painter.restore();
}

} // namespace vesk::chatlist
