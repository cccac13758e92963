#pragma once
// The view of an asset picture. It always takes its full box, so the layout
// never jumps: empty while the file is looked for, then the vector picture
// in one colour, the raster picture in its own colours, or a placeholder.

#include "vesk_app_utils/ui/components/vesk_image_data.h"

#include <QColor>
#include <QPointer>
#include <QWidget>

class QStackedLayout;

namespace vesk {

class VeskImage : public QWidget {
    Q_OBJECT
public:
    enum class Shown {
        emptyBox,         // still looking
        svg,              // the vector file, tinted
        png,              // the raster file, own colours
        placeholder,      // no file found
        errorPlaceholder, // a raster file that does not decode
        errorIcon,        // anything else that went wrong while building
    };
    Q_ENUM(Shown)

    VeskImage(VeskImageData imageData, QColor color, double width, double height, QWidget *parent = nullptr,
              QString bundleRoot = QStringLiteral(":/"));

    const VeskImageData &imageData() const { return imageData_; }
    QColor color() const { return color_; }
    double imageWidth() const { return width_; }
    double imageHeight() const { return height_; }

    Shown shown() const { return shown_; }
    // The file being shown, when one is.
    QString shownPath() const { return shownPath_; }
    QWidget *shownWidget() const { return current_; }

    // Builds the view again: empty box, then a fresh look-up. Nothing is
    // remembered from the previous build.
    void rebuild();

Q_SIGNALS:
    void shownChanged(vesk::VeskImage::Shown shown);

private:
    QCoro::Task<> fromCompatibilityAsset_();
    QWidget *fromSvgAsset_(const QString &path);
    QWidget *fromPngAsset_(const QString &path);
    QWidget *onError_();
    QWidget *emptyBox_();
    QWidget *placeholder_();
    QWidget *errorIcon_();
    void show_(QWidget *content, Shown shown, const QString &path = {});
    QSize box_() const;

    const VeskImageData imageData_;
    const QColor color_;
    const double width_;
    const double height_;
    const QString bundleRoot_;
    QStackedLayout *layout_;
    QPointer<QWidget> current_;
    Shown shown_ = Shown::emptyBox;
    QString shownPath_;
    quint64 build_ = 0;
};

} // namespace vesk
