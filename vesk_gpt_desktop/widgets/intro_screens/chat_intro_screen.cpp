/*
 * Shows the guide's pages in a pager above a bar with back and next buttons and a row of dots. A
 * click only asks the pager to move; the pager's currentPageChanged signal then updates
 * pageIndex_, and rebuild_() derives the buttons, gaps and dots from it. A page change that starts
 * in the pager itself therefore keeps the bar in step as well.
 */
#include "vesk_gpt_desktop/widgets/intro_screens/chat_intro_screen.h"

#include "platform/localization/catalogue.h"
#include "platform/widgets/page_dots.h"
#include "platform/widgets/pager.h"
#include "platform/widgets/style.h"
#include "vesk_gpt_desktop/widgets/intro_screens/chat_guide.h"
#include "vesk_gpt_desktop/widgets/intro_screens/intro_page.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

namespace vesk {
namespace {

QWidget *gap(const char *name)
{
    auto *gap = new QWidget;
    gap->setObjectName(QLatin1String(name));
    gap->setFixedSize(ChatIntroScreen::buttonGap, 1);
    return gap;
}

// As wide as the widest of the buttons (or a gap), measured when laid out,
// after the style has sized the buttons.
class BarSlot : public QWidget {
public:
    explicit BarSlot(QList<QWidget *> buttons)
        : buttons_(std::move(buttons))
    {
        // Fixed makes the layout give the slot exactly its hinted width, so both ends stay equally
        // wide.
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    }

    QSize sizeHint() const override
    {
        int width = ChatIntroScreen::buttonGap;
        // A hidden button still reports its size hint, so the width does not change from page to
        // page. Hints of 64 and 80 give 80, unless the gap is wider.
        for (QWidget *button : buttons_)
            width = std::max(width, button->sizeHint().width());
        return {width, ChatIntroScreen::barHeight};
    }
    QSize minimumSizeHint() const override { return sizeHint(); }

private:
    QList<QWidget *> buttons_;
};

} // namespace

ChatIntroScreen::ChatIntroScreen(QWidget *parent)
    : QWidget(parent)
    , pageController_(new Pager)
{
    // Built once; the pages live as long as the screen.
    pages_ = VeskChatGuide().chatPages();
    pageController_->setObjectName(QStringLiteral("pager"));
    for (VeskIntroPage *page : pages_)
        pageController_->addPage(page);
    // Connected after the pages are added, so that nothing emitted while adding them can reach
    // rebuild_() before bottomBar_() has made its widgets.
    connect(pageController_, &Pager::currentPageChanged, this, [this](int index) {
        pageIndex_ = index;
        rebuild_();
    });

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(content_(), 1);
    layout->addWidget(bottomBar_());
    // Has to come last, as it uses the buttons, gaps and dots from bottomBar_(), which in turn
    // needs pages_ filled for the number of dots.
    rebuild_();
}

QWidget *ChatIntroScreen::content_()
{
    auto *row = new QWidget;
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    pageController_->setMaximumWidth(pagerMaxWidth);
    layout->addStretch(1);
    // With stretches of 1, 100 and 1, a width of 1020 gives the pager 1000 and each side 10. Once
    // the pager reaches its maximum width, the sides share the rest and keep it centred.
    layout->addWidget(pageController_, 100);
    layout->addStretch(1);
    return row;
}

QWidget *ChatIntroScreen::bottomBar_()
{
    auto *bar = new QWidget;
    bar->setObjectName(QStringLiteral("bottomBar"));
    bar->setFixedHeight(barHeight);

    backButton_ = new QPushButton(t(QStringLiteral("back")));
    backButton_->setObjectName(QStringLiteral("back"));
    setButtonVariant(backButton_, ButtonVariant::text);
    connect(backButton_, &QPushButton::clicked, this, &ChatIntroScreen::prev_);
    nextButton_ = new QPushButton(t(QStringLiteral("next")));
    nextButton_->setObjectName(QStringLiteral("next"));
    setButtonVariant(nextButton_, ButtonVariant::text);
    connect(nextButton_, &QPushButton::clicked, this, &ChatIntroScreen::next_);
    backGap_ = gap("backGap");
    nextGap_ = gap("nextGap");

    // Each end's button, or its gap, sits in a slot as wide as the wider
    // button, so the dots stay in the middle whichever buttons are shown.
    const auto slot = [this](QWidget *button, QWidget *gap, Qt::Alignment align) {
        // Both slots measure both buttons, so the two buttons must exist before this is called.
        auto *slot = new BarSlot({backButton_, nextButton_});
        auto *layout = new QHBoxLayout(slot);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        layout->addWidget(button, 0, align | Qt::AlignVCenter);
        layout->addWidget(gap, 0, align | Qt::AlignVCenter);
        return slot;
    };
    backSlot_ = slot(backButton_, backGap_, Qt::AlignLeft);
    nextSlot_ = slot(nextButton_, nextGap_, Qt::AlignRight);

    dots_ = new PageDots;
    dots_->setObjectName(QStringLiteral("dots"));
    dots_->setCount(int(pages_.size()));

    auto *layout = new QHBoxLayout(bar);
    layout->setContentsMargins(barSideSpace, 0, barSideSpace, 0);
    layout->setSpacing(0);
    layout->addWidget(backSlot_);
    layout->addStretch(1);
    layout->addWidget(dots_, 0, Qt::AlignVCenter);
    layout->addStretch(1);
    layout->addWidget(nextSlot_);
    return bar;
}

// Until the pager reports the change, another click asks for the same target page again. On the
// last page, index 5 of six, nothing happens.
void ChatIntroScreen::next_()
{
    // The index moves once the pager reports the new page, not here.
    if (pageIndex_ < int(pages_.size()) - 1)
        pageController_->animateToPage(pageIndex_ + 1, pageChangeMs, Pager::easeIn());
}

void ChatIntroScreen::prev_()
{
    if (pageIndex_ > 0)
        pageController_->animateToPage(pageIndex_ - 1, pageChangeMs, Pager::easeIn());
}

void ChatIntroScreen::rebuild_()
{
    const bool first = pageIndex_ == 0;
    const bool last = pageIndex_ >= int(pages_.size()) - 1;
    // At each end exactly one of button and gap is visible. With no pages at all, first and last
    // are both true and only the gaps show.
    backButton_->setVisible(!first);
    backGap_->setVisible(first);
    nextButton_->setVisible(!last);
    nextGap_->setVisible(last);
    dots_->setCurrent(pageIndex_);
}

} // namespace vesk
