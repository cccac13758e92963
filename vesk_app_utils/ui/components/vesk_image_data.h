#pragma once
// Describes one picture among the application's assets (the logo) and finds
// its file: a vector file first, a raster file second.

#include <QColor>
#include <QCoro/QCoroTask>
#include <QString>
#include <optional>

class QWidget;

namespace vesk {

class VeskImage;

// The kind of picture; carried along, it plays no part in finding the file.
enum class AppImageType { app };

// The kinds of file found, in the order they are looked for.
enum class VeskAppImageAssetType { svg, png };

// How a picture is fitted into its box.
enum class BoxFit {
    contain, // whole picture, proportions kept, centred
    cover,   // fills the box, proportions kept, the overflow cut off
    fill,    // stretched to the box
};

struct AppImageData {
    VeskAppImageAssetType assetType;
    QString assetPath; // full path of the file found, bundle root included
};

struct VeskImageData {
    AppImageType imageType;
    QString fileName; // without extension
    QString folder;   // without a trailing "/"
    BoxFit fit = BoxFit::contain;

    // The application's logo: assets/app/app_logo.{svg,png}.
    static const VeskImageData &logo();

    // A view of this picture in a fixed box of width x height, vector
    // pictures drawn in color.
    VeskImage *toWidget(const QColor &color, double width, double height, QWidget *parent = nullptr) const;

    // Finds the file under bundleRoot (the application's resources by
    // default): folder/fileName.svg, else .png, else nothing, which the
    // developer log notes. A file counts as found when it can be read whole.
    QCoro::Task<std::optional<AppImageData>> lookUpAsset(const QString &bundleRoot = QStringLiteral(":/")) const;
};

} // namespace vesk
