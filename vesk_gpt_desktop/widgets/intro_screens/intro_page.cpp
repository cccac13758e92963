#include "vesk_gpt_desktop/widgets/intro_screens/intro_page.h"

#include "platform/widgets/clamped_label.h"
#include "platform/widgets/style.h"

#include <QEvent>
#include <QFontMetrics>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

namespace vesk {
namespace {

// Holds a text in the middle of the column: as wide as its longest line
// when that fits (a one-line title stands centred, not at the left edge),
// else the column's full width, where its lines align as the page says.
class CentredText : public QWidget {
public:
    explicit CentredText(ClampedLabel *label) : label_(label)
    {
        label->setParent(this);
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }

    QSize sizeHint() const override { return {naturalWidth_(), label_->heightForWidth(naturalWidth_())}; }
    QSize minimumSizeHint() const override { return {label_->minimumSizeHint().width(), 0}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return label_->heightForWidth(std::min(width, naturalWidth_())); }

protected:
    bool event(QEvent *event) override
    {
        // The label's font comes with the stylesheet's polish, after it was
        // first measured: its new size must reach the column.
        if (event->type() == QEvent::LayoutRequest) {
            updateGeometry();
            resizeEvent(nullptr);
        }
        return QWidget::event(event);
    }
    void resizeEvent(QResizeEvent *) override
    {
        const int w = std::min(width(), naturalWidth_());
        label_->setGeometry((width() - w) / 2, 0, w, label_->heightForWidth(w));
    }

private:
    // The widest of the text's own lines, unwrapped, with the label's margins.
    int naturalWidth_() const
    {
        const QFontMetrics metrics(label_->font());
        int widest = 0;
        for (const QString &line : label_->fullText().split(QLatin1Char('\n')))
            widest = std::max(widest, metrics.horizontalAdvance(line));
        const QMargins margins = label_->contentsMargins();
        // One pixel more: the measured advance may round below what wrapping needs.
        return widest + margins.left() + margins.right() + 2 * label_->margin() + 1;
    }

    ClampedLabel *label_;
};

} // namespace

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
    // The column centres its children; the examples already fill its width.
    layout->addWidget(new CentredText(titleWidget_ = makeTitleWidget_(textAlign)));
    layout->addSpacing(titleSpace);
    layout->addWidget(new CentredText(descriptionWidget_ = makeDescriptionWidget_(textAlign)));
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
