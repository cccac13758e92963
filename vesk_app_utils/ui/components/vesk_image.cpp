/*
 * Shows one picture in a box of fixed size, swapping a single child widget as loading moves on.
 * Each build starts with an empty box, then a coroutine looks the asset up and ends in a tinted
 * SVG, a PNG in its own colours, a placeholder when nothing was found, or an error view when the
 * file cannot be read. Pictures are drawn once into an image at the screen's density. A build
 * counter ties each lookup to the build that started it, so a late answer cannot replace newer
 * content.
 */
#include "vesk_app_utils/ui/components/vesk_image.h"

#include "platform/core/owned_await.h"
#include "platform/widgets/icons.h"
#include "platform/widgets/placeholder.h"

#include <QImageReader>
#include <QPainter>
#include <QStackedLayout>
#include <QSvgRenderer>
#include <cmath>

namespace vesk {
namespace {

// Where the picture lands in the box, centred; with cover it may reach outside. A 200x100 picture
// in a 50x50 box gives 50x25 at (0, 12.5) for contain and 100x50 at (-25, 0) for cover. A picture
// without a size takes the whole box, as there are no proportions to keep.
QRectF fitted(QSizeF picture, QSizeF box, BoxFit fit)
{
    if (picture.isEmpty())
        return QRectF(QPointF(0, 0), box);
    switch (fit) {
    case BoxFit::fill:
        return QRectF(QPointF(0, 0), box);
    case BoxFit::contain:
        picture.scale(box, Qt::KeepAspectRatio);
        break;
    case BoxFit::cover:
        picture.scale(box, Qt::KeepAspectRatioByExpanding);
        break;
    }
    return QRectF(QPointF((box.width() - picture.width()) / 2, (box.height() - picture.height()) / 2), picture);
}

// A picture rendered once at the box size and painted as it is.
class PictureView : public QWidget {
public:
    PictureView(QImage image, QWidget *parent = nullptr) : QWidget(parent), image_(std::move(image))
    {
        setAttribute(Qt::WA_TranslucentBackground);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.drawImage(QPointF(0, 0), image_);
    }

private:
    QImage image_;
};

// The error-outline icon, as wide as the box, in the view's colour.
class IconView : public QWidget {
public:
    IconView(QColor color, int size, QWidget *parent = nullptr) : QWidget(parent), color_(color), size_(size) {}

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        const QPixmap icon = icons::pixmap(icons::Kind::errorOutline, size_, color_, devicePixelRatioF());
        painter.drawPixmap(QPointF((width() - size_) / 2.0, (height() - size_) / 2.0), icon);
    }

private:
    QColor color_;
    int size_;
};

// A clear picture of the box at the screen's pixel density, to paint into.
QImage transparentCanvas(QSize box, qreal ratio)
{
    // A box of 24x24 at ratio 2 is 48x48 pixels; setting the ratio lets painters go on in box
    // units. New image memory is not cleared, hence the fill.
    QImage image(box * ratio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    return image;
}

} // namespace

VeskImage::VeskImage(VeskImageData imageData, QColor color, double width, double height, QWidget *parent,
                     QString bundleRoot)
    : QWidget(parent), imageData_(std::move(imageData)), color_(color), width_(width), height_(height),
      bundleRoot_(std::move(bundleRoot)), layout_(new QStackedLayout(this))
{
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedSize(box_());
    layout_->setContentsMargins(0, 0, 0, 0);
    rebuild();
}

QSize VeskImage::box_() const
{
    return QSize(int(std::lround(width_)), int(std::lround(height_)));
}

void VeskImage::rebuild()
{
    // Must change before the coroutine starts, which copies it; a lookup still waiting then sees a
    // different number and gives up.
    ++build_;
    show_(emptyBox_(), Shown::emptyBox);
    fromCompatibilityAsset_();
}

QCoro::Task<> VeskImage::fromCompatibilityAsset_()
{
    const quint64 build = build_;
    QCoro::Task<std::optional<std::optional<AppImageData>>> probe = forOwner(this, imageData_.lookUpAsset(bundleRoot_));
    // The outer optional is empty when the owner is gone, the inner one when no asset was found.
    // Testing the outer first matters: build_ must not be read from a destroyed view.
    const std::optional<std::optional<AppImageData>> looked = co_await probe;
    // The view may have gone, or been built again, while the probe ran.
    if (!looked || build_ != build)
        co_return;

    const std::optional<AppImageData> &found = *looked;
    if (!found) {
        show_(placeholder_(), Shown::placeholder);
        co_return;
    }
    if (found->assetType == VeskAppImageAssetType::svg) {
        if (QWidget *svg = fromSvgAsset_(found->assetPath))
            show_(svg, Shown::svg, found->assetPath);
        else
            show_(errorIcon_(), Shown::errorIcon, found->assetPath);
        co_return;
    }
    if (QWidget *png = fromPngAsset_(found->assetPath))
        show_(png, Shown::png, found->assetPath);
    else
        show_(onError_(), Shown::errorPlaceholder, found->assetPath);
}

QWidget *VeskImage::fromSvgAsset_(const QString &path)
{
    QSvgRenderer renderer(path);
    if (!renderer.isValid())
        return nullptr;
    QImage image = transparentCanvas(box_(), devicePixelRatioF());
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // fitted has already settled the proportions, so the renderer fills that rectangle exactly.
    renderer.setAspectRatioMode(Qt::IgnoreAspectRatio);
    renderer.render(&painter, fitted(renderer.viewBoxF().size(), QSizeF(box_()), imageData_.fit));
    // Keep the picture's shape and transparency, replace its colours.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(QRectF(QPointF(0, 0), QSizeF(box_())), color_);
    // The painter must let go of the image before it is moved away.
    painter.end();
    return new PictureView(std::move(image));
}

QWidget *VeskImage::fromPngAsset_(const QString &path)
{
    QImageReader reader(path);
    const QImage picture = reader.read();
    if (picture.isNull())
        return nullptr;
    QImage image = transparentCanvas(box_(), devicePixelRatioF());
    QPainter painter(&image);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF target = fitted(QSizeF(picture.size()), QSizeF(box_()), imageData_.fit);
    painter.setClipRect(QRectF(QPointF(0, 0), QSizeF(box_())));
    painter.drawImage(target, picture);
    painter.end();
    return new PictureView(std::move(image));
}

QWidget *VeskImage::onError_()
{
    return new Placeholder(box_(), Placeholder::Variant::error);
}

QWidget *VeskImage::emptyBox_()
{
    return new QWidget;
}

QWidget *VeskImage::placeholder_()
{
    return new Placeholder(box_());
}

QWidget *VeskImage::errorIcon_()
{
    return new IconView(color_, box_().width());
}

// Takes over content, which the layout makes a child of this view. The new widget is in place
// before the old one goes; the old one, still a child once out of the layout, is hidden at once
// and deleted later from the event loop. Listeners run last and find shown_ and shownPath_ up to
// date.
void VeskImage::show_(QWidget *content, Shown shown, const QString &path)
{
    content->setFixedSize(box_());
    layout_->addWidget(content);
    layout_->setCurrentWidget(content);
    if (current_) {
        layout_->removeWidget(current_);
        current_->hide();
        current_->deleteLater();
    }
    current_ = content;
    shown_ = shown;
    shownPath_ = path;
    Q_EMIT shownChanged(shown);
}

} // namespace vesk
