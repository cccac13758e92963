#include "vesk_gpt_desktop/desktop_pages.h"

#include "platform/localization/catalogue.h"
#include "vesk_app_utils/ui/theme.h"

#include <QLabel>
#include <QVBoxLayout>

namespace vesk {
namespace {

const char *const kTitleKeys[kDesktopPageCount] = {"navigation.chat", "navigation.billing", "navigation.guide"};
const char *const kPageNames[kDesktopPageCount] = {"chatPage", "billingPage", "guidePage"};

// Stands for a page whose screen is not part of this build yet.
QWidget *comingPage(int index, QWidget *parent)
{
    auto *page = new QWidget(parent);
    auto *title = new QLabel(t(QString::fromLatin1(kTitleKeys[index])), page);
    setTextStyle(title, TextStyle::headlineSmall);
    title->setAlignment(Qt::AlignCenter);
    auto *note = new QLabel(QStringLiteral("Этот раздел скоро появится"), page);
    setTextStyle(note, TextStyle::bodyLarge);
    setTextColor(note, ColorRole::onSurfaceVariant);
    note->setAlignment(Qt::AlignCenter);
    auto *layout = new QVBoxLayout(page);
    layout->setSpacing(metrics::spaceS);
    layout->addStretch(1);
    layout->addWidget(title);
    layout->addWidget(note);
    layout->addStretch(1);
    return page;
}

} // namespace

QWidget *makeDesktopPage(int index, const DesktopPageContext &ctx, QWidget *parent)
{
    Q_UNUSED(ctx);
    if (index < 0 || index >= kDesktopPageCount)
        return nullptr;
    QWidget *page = comingPage(index, parent);
    page->setObjectName(QString::fromLatin1(kPageNames[index]));
    return page;
}

} // namespace vesk
