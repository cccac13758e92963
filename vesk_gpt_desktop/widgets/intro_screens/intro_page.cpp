#include "vesk_gpt_desktop/widgets/intro_screens/intro_page.h"

#include "platform/widgets/clamped_label.h"
#include "platform/widgets/style.h"

#include <QScrollArea>
#include <QVBoxLayout>

namespace vesk {

VeskIntroPage::VeskIntroPage(const QString &title, const QString &description, QWidget *content,
                             Qt::Alignment textAlign, QWidget *parent)
    : QWidget(parent)
    , title_(title)
    , description_(description)
    , content_(content)
{
    // The page covers its neighbour while the pager slides between them.
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Window);

    auto *column = new QWidget;
    auto *layout = new QVBoxLayout(column);
    layout->setContentsMargins(sideSpace, 0, sideSpace, 0);
    layout->setSpacing(0);
    layout->addSpacing(titleSpace);
    layout->addWidget(titleWidget_ = makeTitleWidget_(textAlign));
    layout->addSpacing(titleSpace);
    layout->addWidget(descriptionWidget_ = makeDescriptionWidget_(textAlign));
    layout->addSpacing(descriptionSpace);
    if (content_)
        layout->addWidget(content_);
    // The last example does not sit on the bottom edge when scrolled down.
    layout->addSpacing(sideSpace);
    layout->addStretch(1);

    scroll_ = new QScrollArea(this);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setWidget(column);
    // The column shows the page's own fill, not the scroll area's base.
    scroll_->viewport()->setBackgroundRole(QPalette::Window);
    column->setBackgroundRole(QPalette::Window);

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(scroll_);
}

ClampedLabel *VeskIntroPage::makeTitleWidget_(Qt::Alignment textAlign)
{
    auto *label = new ClampedLabel(title_, titleMaxLines);
    label->setObjectName(QStringLiteral("title"));
    QFont font = label->font();
    font.setPixelSize(titleFontSize);
    font.setWeight(QFont::Bold);
    label->setFont(font);
    label->setAlignment(textAlign | Qt::AlignTop);
    return label;
}

ClampedLabel *VeskIntroPage::makeDescriptionWidget_(Qt::Alignment textAlign)
{
    auto *label = new ClampedLabel(description_, descriptionMaxLines);
    label->setObjectName(QStringLiteral("description"));
    setTextStyle(label, TextStyle::bodyLarge);
    label->setAlignment(textAlign | Qt::AlignTop);
    return label;
}

} // namespace vesk
