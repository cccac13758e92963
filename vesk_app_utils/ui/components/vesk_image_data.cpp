#include "vesk_app_utils/ui/components/vesk_image_data.h"

#include "platform/core/log.h"
#include "vesk_app_utils/ui/components/vesk_image.h"

#include <QCoro/QCoroTimer>
#include <QFile>
#include <chrono>

namespace vesk {
namespace {

// The whole file must be readable for the probe to count it as found.
bool canLoad(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    file.readAll();
    return file.error() == QFileDevice::NoError;
}

// Works on copies: the description that asked may be gone when this resumes.
QCoro::Task<std::optional<AppImageData>> lookUp(QString root, QString folder, QString fileName)
{
    // Asset loads complete on a later turn of the event loop; so does this
    // one, and views show their empty box until it does.
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));

    if (!root.isEmpty() && !root.endsWith(QLatin1Char('/')))
        root += QLatin1Char('/');
    const QString stem = root + folder + QLatin1Char('/') + fileName;
    const std::pair<VeskAppImageAssetType, QString> probes[] = {
        {VeskAppImageAssetType::svg, QStringLiteral(".svg")},
        {VeskAppImageAssetType::png, QStringLiteral(".png")},
    };
    for (const auto &[type, extension] : probes) {
        const QString path = stem + extension;
        if (canLoad(path))
            co_return AppImageData{type, path};
    }
    qCWarning(log::ui).noquote() << QStringLiteral("VeskImageData asset [%1/%2] NOTHIGN FOUND").arg(folder, fileName);
    co_return std::nullopt;
}

} // namespace

const VeskImageData &VeskImageData::logo()
{
    static const VeskImageData data{AppImageType::app, QStringLiteral("app_logo"), QStringLiteral("assets/app"),
                                    BoxFit::contain};
    return data;
}

VeskImage *VeskImageData::toWidget(const QColor &color, double width, double height, QWidget *parent) const
{
    return new VeskImage(*this, color, width, height, parent);
}

QCoro::Task<std::optional<AppImageData>> VeskImageData::lookUpAsset(const QString &bundleRoot) const
{
    return lookUp(bundleRoot, folder, fileName);
}

} // namespace vesk
