/*
 * Shows a greeting in a rounded outline that is as tall as its wrapped text, up to a line limit.
 * The outline has no layout in its parent: each resize works out its width, asks the label for its
 * height at that width, and sets the geometry by hand.
 */
#include "vesk_gpt_app/screens/chat_screen/chat_welcome_message.h"

#include "platform/widgets/style.h"
#include "vesk_app_utils/ui/theme.h"

#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>

namespace vesk {
namespace {

constexpr int kOuterVertical = 20;
constexpr int kInner = 30;
constexpr int kRadius = 10;

class WelcomeFrame : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(VeskTheme::instance().colors().onBackground, 1.0));
        painter.setBrush(Qt::NoBrush);
        // The half-pixel inset keeps the 1 px pen inside the widget; on the bare edge its outer
        // half would be clipped.
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kRadius, kRadius);
    }
};

// A label cut to a number of lines: what does not fit is elided on the last.
class LineLimitedLabel : public QLabel {
public:
    LineLimitedLabel(const QString &text, int maxLines, QWidget *parent) : QLabel(text, parent), maxLines_(maxLines)
    {
        setWordWrap(true);
    }
    // The limit is worked out from the current font on each call, so it follows a later setFont():
    // 10 lines spaced 20 px apart give at most 200 px.
    int heightForWidth(int width) const override
    {
        return std::min(QLabel::heightForWidth(width), maxLines_ * fontMetrics().lineSpacing());
    }
    QSize sizeHint() const override
    {
        QSize hint = QLabel::sizeHint();
        hint.setHeight(std::min(hint.height(), maxLines_ * fontMetrics().lineSpacing()));
        return hint;
    }

private:
    int maxLines_;
};

} // namespace

VeskChatWelcomeMessage::VeskChatWelcomeMessage(const QString &text, QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("welcomeMessage"));
    frame_ = new WelcomeFrame(this);
    frame_->setObjectName(QStringLiteral("welcomeFrame"));
    data_ = new LineLimitedLabel(text, kMaxLines, frame_);
    data_->setObjectName(QStringLiteral("welcomeText"));
    data_->setAlignment(Qt::AlignCenter);
    data_->setFont(VeskTheme::instance().font(TextStyle::labelLarge));
    data_->setTextInteractionFlags(Qt::TextSelectableByMouse);

    auto *inner = new QVBoxLayout(frame_);
    // placeFrame_() subtracts these same margins to find the label's width, so both must change
    // together.
    inner->setContentsMargins(kInner, kInner, kInner, kInner);
    inner->addWidget(data_);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

QString VeskChatWelcomeMessage::text() const { return data_->text(); }

void VeskChatWelcomeMessage::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    placeFrame_();
}

void VeskChatWelcomeMessage::placeFrame_()
{
    // A tenth of the window's width on either side, 20 px above and below;
    // centred in whatever height the screen gives.
    const int windowWidth = window() ? window()->width() : width();
    const int side = windowWidth / 10;
    // In a 1000 px window a 700 px wide widget gets 100 px sides and a 500 px frame, leaving 440
    // px for text.
    const int frameWidth = std::max(0, width() - 2 * side);
    const int textHeight = data_->heightForWidth(std::max(0, frameWidth - 2 * kInner));
    const int frameHeight = textHeight + 2 * kInner;
    const int top = std::max(kOuterVertical, (height() - frameHeight) / 2);
    frame_->setGeometry(side, top, frameWidth, frameHeight);
    // Depends on widths, not on this widget's height, so a resize it triggers arrives at the same
    // value and settles.
    setMinimumHeight(frameHeight + 2 * kOuterVertical);
}

} // namespace vesk
