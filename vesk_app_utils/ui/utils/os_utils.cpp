#include "vesk_app_utils/ui/utils/os_utils.h"

#include "platform/localization/catalogue.h"
#include "platform/widgets/icons.h"
#include "platform/widgets/top_banner.h"
#include "platform/widgets/widget_colors.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QTimer>
#include <QToolButton>

namespace vesk {

QCoro::Task<> VeskOsUtils::copyToClipboard(QWidget *context, QString text, QString message,
                                           std::chrono::milliseconds removeAfter)
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    clipboard->setText(text, QClipboard::Clipboard);
    // A clipboard that did not take the text gets no confirmation.
    if (clipboard->text(QClipboard::Clipboard) != text || !context)
        co_return;

    BannerHost *host = BannerHost::of(context);
    auto *banner = new TopBanner(message);
    QToolButton *close = banner->addIconAction(
        icons::icon(icons::Kind::close, widgets::roleColor(context, ColorRole::onSurfaceVariant)),
        t(QStringLiteral("dismiss")));
    // The host is each slot's context: neither runs once it has gone.
    QObject::connect(close, &QToolButton::clicked, host, [host] { host->removeCurrent(); });
    host->showBanner(banner);
    // Removes whatever banner is current when it fires, not necessarily this
    // one: a queued confirmation therefore shows for less than the delay.
    QTimer::singleShot(removeAfter, host, [host] { host->removeCurrent(); });
    co_return;
}

} // namespace vesk
