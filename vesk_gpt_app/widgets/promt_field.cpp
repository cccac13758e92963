/*
 * A prompt editor that grows with its text, with a send button beside it inside a rounded outline.
 * The document and the send callback come from the caller; the button and Ctrl+Enter both run the
 * callback, and the field itself neither reads nor clears the text when sending. Each change of
 * the document's size runs fitHeight_, which fixes the heights of editor and box. Two event
 * filters watch the editor: one passes its focus on to the outline, the other catches Ctrl+Enter.
 */
#include "vesk_gpt_app/widgets/promt_field.h"

#include "platform/localization/catalogue.h"
#include "platform/widgets/style.h"
#include "vesk_app_utils/ui/theme.h"
#include "vesk_gpt_app/widgets/chat_page_icons.h"

#include <QAbstractTextDocumentLayout>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextLayout>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace vesk {
namespace {

constexpr int kSideSpace = 5;
constexpr int kTopBottomSpace = 10;
constexpr int kSendSpace = 5;
constexpr int kEditPadding = 8; // between the outline and the text

// The rounded outline: a hairline in the primary container colour at rest,
// a line in the inverse primary colour with focus or under the pointer.
class PromptBox : public QWidget {
public:
    PromptBox(QWidget *parent) : QWidget(parent)
    {
        setAttribute(Qt::WA_Hover);
        setObjectName(QStringLiteral("promptBox"));
    }
    // Focus belongs to the editor inside, not to this box, so FocusWatch has to report it here.
    void setFocused(bool focused)
    {
        focused_ = focused;
        update();
    }
    bool isFocused() const { return focused_; }

protected:
    bool event(QEvent *event) override
    {
        // The outline's colour depends on underMouse(), so entering and leaving both need a
        // repaint.
        if (event->type() == QEvent::HoverEnter || event->type() == QEvent::HoverLeave)
            update();
        return QWidget::event(event);
    }
    void paintEvent(QPaintEvent *) override
    {
        const ColorScheme &colors = VeskTheme::instance().colors();
        const bool strong = focused_ || underMouse();
        const qreal width = focused_ ? 2.0 : 1.0;
        QColor line = strong ? colors.inversePrimary : colors.primaryContainer;
        // When the scheme holds no valid colour for these roles, the line falls back to a pair of
        // basic ones.
        if (!line.isValid())
            line = strong ? colors.onPrimary : colors.primary;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(line, width));
        painter.setBrush(Qt::NoBrush);
        // A stroke lies half on each side of its path. An inset of 1 for the focused line and 0.5
        // for the thin one keeps the whole line inside the widget, where it is not cut off.
        const qreal inset = width / 2.0;
        painter.drawRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset), VeskPromtField::kRadius,
                                VeskPromtField::kRadius);
    }

private:
    bool focused_ = false;
};

class FocusWatch : public QObject {
public:
    // The box is its parent, so the filter lives exactly as long as the box it reports to.
    FocusWatch(PromptBox *box) : QObject(box), box_(box) {}

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::FocusIn)
            box_->setFocused(true);
        else if (event->type() == QEvent::FocusOut)
            box_->setFocused(false);
        // The event is only observed; the editor still has to receive it to show its cursor.
        return false;
    }

private:
    PromptBox *box_;
};

} // namespace

VeskPromtField::VeskPromtField(QTextDocument *controller, std::function<void()> onSend, QWidget *parent)
    : QWidget(parent), onSend_(std::move(onSend))
{
    setObjectName(QStringLiteral("promptField"));
    const ColorScheme &colors = VeskTheme::instance().colors();

    auto *box = new PromptBox(this);
    box_ = box;

    edit_ = new QTextEdit(box);
    edit_->setObjectName(QStringLiteral("promptEdit"));
    edit_->setAcceptRichText(false);
    // The editor does not take ownership of the document. The font below and the size signal
    // further down act on this document, so it has to be set before them.
    edit_->setDocument(controller);
    edit_->setPlaceholderText(t(QStringLiteral("promtHint")));
    edit_->setAccessibleName(t(QStringLiteral("promtHint")));
    edit_->setTabChangesFocus(true);
    edit_->setFrameShape(QFrame::NoFrame);
    edit_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    edit_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    edit_->setLineWrapMode(QTextEdit::WidgetWidth);
    edit_->setFont(VeskTheme::instance().font(TextStyle::bodyLarge));
    edit_->viewport()->setAutoFillBackground(false);
    edit_->setAutoFillBackground(false);
    setPlainField(edit_);
    // Suggestions stay on; nothing rewrites what the person types.
    edit_->setInputMethodHints(Qt::ImhNoAutoUppercase | Qt::ImhMultiLine);
    edit_->installEventFilter(new FocusWatch(box));
    edit_->installEventFilter(this);

    send_ = new QToolButton(box);
    send_->setObjectName(QStringLiteral("send"));
    send_->setIcon(chat_page_icons::icon(chat_page_icons::Kind::send, colors.primary));
    send_->setIconSize(QSize(metrics::iconM, metrics::iconM));
    send_->setAutoRaise(true);
    send_->setCursor(Qt::PointingHandCursor);
    send_->setFocusPolicy(Qt::StrongFocus);
    send_->setAccessibleName(t(QStringLiteral("a11y.send")));
    send_->setToolTip(send_->accessibleName());
    setButtonVariant(send_, ButtonVariant::icon);
    connect(send_, &QToolButton::clicked, this, [this] {
        if (onSend_)
            onSend_();
    });

    auto *boxLayout = new QHBoxLayout(box);
    boxLayout->setContentsMargins(kEditPadding, kEditPadding / 2, kSendSpace, kEditPadding / 2);
    boxLayout->setSpacing(kSendSpace);
    boxLayout->addWidget(edit_, 1);
    boxLayout->addWidget(send_, 0, Qt::AlignVCenter);
    boxLayout->addSpacing(0);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(kSideSpace, kTopBottomSpace, kSideSpace, kTopBottomSpace);
    layout->setSpacing(0);
    layout->addWidget(box);
    // The fixed vertical policy keeps a parent layout from stretching the field beyond the height
    // fitHeight_ gives the box.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);

    // The signal belongs to the layout of the document set above; a document swapped in later
    // would not be followed.
    connect(edit_->document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
            &VeskPromtField::fitHeight_);
    fitHeight_();
    setTabOrder(edit_, send_);
    edit_->setFocus(Qt::OtherFocusReason);
}

void VeskPromtField::fitHeight_()
{
    // The field grows with its text until the box reaches its limit; from
    // there on it scrolls.
    const QMargins margins = box_->layout()->contentsMargins();
    const int chrome = margins.top() + margins.bottom() + 2 * edit_->frameWidth();
    // An empty document still gets one line. With a line spacing of 20 and a document margin of 4
    // that is 28.
    const int oneLine = edit_->fontMetrics().lineSpacing() + 2 * int(edit_->document()->documentMargin());
    const int text = int(std::ceil(edit_->document()->size().height()));
    // The margins of 4 above and below and no frame make chrome 8, so the editor stops growing at
    // kMaxBoxHeight - 8. std::clamp needs its lower bound not to exceed the upper one, so
    // kMaxBoxHeight must leave room for at least one line.
    const int editHeight = std::clamp(std::max(text, oneLine), oneLine, kMaxBoxHeight - chrome);
    // The box never gets lower than a button with its margins, even when a single line of text
    // would need less.
    const int boxHeight = std::max(editHeight + chrome, metrics::buttonHeight + margins.top() + margins.bottom());
    // A new height can lay the text out again and bring the size signal back here. Setting heights
    // only when they differ ends that circle.
    if (edit_->height() != editHeight || box_->height() != boxHeight) {
        edit_->setFixedHeight(editHeight);
        box_->setFixedHeight(boxHeight);
    }
}

bool VeskPromtField::isComposing() const
{
    // The open pre-edit string lives in the layout of the cursor's block.
    const QTextLayout *layout = edit_->textCursor().block().layout();
    return layout && !layout->preeditAreaText().isEmpty();
}

bool VeskPromtField::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != edit_ || event->type() != QEvent::KeyPress)
        return QWidget::eventFilter(watched, event);
    const auto *key = static_cast<QKeyEvent *>(event);
    const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
    // Ctrl alone: Shift, Alt and plain Enter keep their editing meaning.
    const Qt::KeyboardModifiers mods = key->modifiers() & ~Qt::KeypadModifier;
    if (!enter || mods != Qt::ControlModifier)
        return false;
    // Text still being composed is not the person's yet: the key neither
    // sends it nor breaks the line under the composition.
    if (!isComposing() && onSend_)
        onSend_();
    // The key is used up even when nothing was sent, so the editor never acts on Ctrl+Enter
    // itself.
    return true;
}

void VeskPromtField::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The constructor measured the text before the field had its place in a window. At the final
    // width the lines can wrap differently, so the height is worked out again.
    fitHeight_();
    // Ready to type as soon as it is on screen.
    if (!edit_->hasFocus())
        edit_->setFocus(Qt::OtherFocusReason);
}

} // namespace vesk
