#pragma once
// One message of the painted list: the message as data, its measured height
// at the width it was last laid out for, and its text document, which is
// made only while the message is near the viewport. Everything about where
// the parts of a message sit (header, text, controls) is answered here, so
// painting, hit-testing and the accessible tree agree.

#include "platform/widgets/metrics.h"
#include "vesk_gpt_app/models/chat_message.h"
#include "vesk_gpt_app/screens/chat_screen/markdown_document.h"

#include <QColor>
#include <QFont>
#include <QHash>
#include <QPixmap>
#include <QRect>
#include <QString>
#include <QTextDocument>

#include <memory>
#include <vector>

class QPainter;
class QWidget;

namespace vesk::chatlist {

// The controls of a stored message; the copy controls of its code blocks
// follow as codeCopy(0), codeCopy(1), ... `details` folds and unfolds the raw
// lines of a failure.
enum class Control { none = -1, copy = 0, remove = 1, context = 2, details = 3 };
inline constexpr int kControlCount = 4;
inline Control codeCopy(int block) { return Control(kControlCount + block); }
inline int codeBlockOf(Control control) { return int(control) - kControlCount; } // < 0: not a code block's

// Fonts, colours and measures of every message, taken from the theme once
// and again when the list's font or palette changes.
struct MessageStyle {
    QFont body;
    QFont label;
    QFont controlLabel;
    qreal averageCharWidth = 7.0;
    int lineHeight = 24;
    QColor background;
    QColor text;
    QColor userLabel;
    QColor modelLabel;
    QColor userIcon;
    QColor modelIcon;
    QColor copyIcon;
    QColor removeIcon;
    QColor inContext;
    QColor notInContext;
    QColor stateLayer;
    QColor selection;
    QColor selectedText;
    QColor focusRing;
    qreal devicePixelRatio = 1.0;
    QString userName;
    QString modelName;
    QString inContextText;
    QString notInContextText;
    QString stoppedText;
    QString interruptedText;
    QString failedText;
    QColor stateLabel;
    QString copyCodeText;
    // The muted line beside a reply that tells what it cost.
    QFont chargeFont;
    QColor chargeColor;
    // A failure's raw lines, folded under one line.
    QString detailsText;
    QString showDetailsText;
    QString hideDetailsText;
    QColor detailsColor;
    QFont detailsFont;
    // Replies of the model are shown formatted, in this look.
    bool formatReplies = true;
    markdown::Look markdown;
    QFont codeLabel;
    QColor codeLabelColor;

    void load(const QWidget *list);
    // How a reply ended, when it did not end on its own; else empty.
    QString stateText(VeskMessageState state) const;
    QPixmap icon(int kind, int size, const QColor &color) const;

private:
    mutable QHash<QString, QPixmap> icons_;
};

// Sizes in logical pixels.
namespace geometry {
inline constexpr int maxWidth = metrics::contentMaxWidth; // a message is centred and never wider
inline constexpr int verticalSpace = 10; // above and below every message
inline constexpr int iconSize = 30;
inline constexpr int iconGap = 15;
inline constexpr int indent = iconSize + iconGap; // the text and the controls
inline constexpr int headerGap = 4;                // between the header row and the text
inline constexpr int controlSize = 40;             // an icon button and the row's height
inline constexpr int controlIcon = 20;
inline constexpr int controlPadding = 12; // left and right of a text button's label
inline constexpr int codeControl = 28;    // a code block's copy control
inline constexpr int codeRadius = 8;
inline constexpr int detailsRow = 32; // the folded line of a failure's raw lines
inline constexpr int detailsPad = 4;  // above and below it
} // namespace geometry

struct MessageItem {
    MessageItem(VeskChatMessage m, bool stored);

    VeskChatMessage message;
    bool stored; // a message of the conversation; false for the streaming reply
    // A failure's raw line ("ERROR: ...", "Trace: ..."): one folded line
    // until the person unfolds it.
    bool details = false;
    bool expanded = false;
    qsizetype index = 0;
    int lineBreaks = 0; // for the height estimate of a message not yet measured

    int measuredWidth = -1; // text width of `height`; -1: not measured
    int height = 0;
    int estimateWidth = -1;
    int estimate = 0;

    std::unique_ptr<QTextDocument> document;
    bool formatted = false; // the document shows the text formatted

    // Accessible interfaces of the item and of its controls, once asked for
    // (by the control's number).
    unsigned accessibleId = 0;
    std::vector<unsigned> controlIds;

    // Replies of the model are formatted when the style says so; the
    // person's own prompts stay as written.
    bool wantsFormatting(const MessageStyle &style) const;
    // The document anew from the message's text.
    void setText(const QString &text);
    // Adds at the end of the text and of its document: only the new text is
    // laid out (formatted: only the unfinished block).
    void appendText(const QString &text);
    // Makes the document if needed, at textWidth; measures the height.
    QTextDocument &ensureDocument(const MessageStyle &style, int textWidth);
    // The text as shown, positions matching the document's: the plain
    // text of a formatted document, else the message's own text.
    QString shownText(const MessageStyle &style, int textWidth);
    // The controls in the order the keyboard reaches them: the code blocks'
    // copy controls, then the message's own. None while streaming.
    std::vector<Control> controls(const MessageStyle &style, int textWidth);
    QString codeOf(Control control);
    // Height at textWidth without laying out text.
    int estimatedHeight(const MessageStyle &style, int textWidth);
    int heightFor(const MessageStyle &style, int textWidth);
    bool measured(int textWidth) const { return measuredWidth == textWidth; }
    void dropDocument() { document.reset(); }

    // Rectangles in the item's coordinates (origin at the column's left and
    // the item's top). The text rectangle needs the item measured.
    QRect textRect(int textWidth) const;
    QRect controlRect(Control control, const MessageStyle &style, int textWidth);
    QString controlName(Control control, const MessageStyle &style) const;
    QString authorName(const MessageStyle &style) const;
    // What the reply cost, as shown beside its controls; empty when unknown.
    QString chargeText() const;
    // Everything around the text: header, controls and space.
    int chrome() const;
    // Folded details show no text at all.
    bool showsText() const { return !details || expanded; }
    // Folds or unfolds the details; the height is measured again.
    void setExpanded(bool on);
};

int chromeHeight(bool stored);

struct PaintState {
    Control hovered = Control::none;
    Control pressed = Control::none;
    Control focused = Control::none;
    int selectionStart = 0;
    int selectionEnd = 0;
    QRectF clip; // in the item's coordinates
};

void paintMessage(QPainter &painter, MessageItem &item, const MessageStyle &style, int textWidth,
                  const PaintState &state);

} // namespace vesk::chatlist
