/*
 * Turns SVG path data into icons of one colour. icon() finds the outline for a kind, pathIcon()
 * collects its renderings at fixed sizes, and pixmap() makes one rendering by wrapping the path in
 * a small SVG document for QSvgRenderer. The colour ends up in the pixels, so a change of colour
 * needs a new icon.
 */
#include "vesk_gpt_app/widgets/chat_page_icons.h"

#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

namespace vesk::chat_page_icons {
namespace {

const char *pathOf(Kind kind)
{
    switch (kind) {
    case Kind::send:
        return "M2.01 21L23 12 2.01 3 2 10l15 2-15 2z";
    case Kind::more:
        return "M12 8c1.1 0 2-.9 2-2s-.9-2-2-2-2 .9-2 2 .9 2 2 2zm0 2c-1.1 0-2 .9-2 2s.9 2 2 2 2-.9 2-2-.9-2-2-2zm0 6"
               "c-1.1 0-2 .9-2 2s.9 2 2 2 2-.9 2-2-.9-2-2-2z";
    case Kind::stop:
        return "M6 6h12v12H6z";
    case Kind::back:
        return "M20 11H7.83l5.59-5.59L12 4l-8 8 8 8 1.41-1.41L7.83 13H20v-2z";
    case Kind::settings:
        return "M19.14 12.94c.04-.3.06-.61.06-.94 0-.32-.02-.64-.07-.94l2.03-1.58c.18-.14.23-.41.12-.61l-1.92-3.32"
               "c-.12-.22-.37-.29-.59-.22l-2.39.96c-.5-.38-1.03-.7-1.62-.94l-.36-2.54c-.04-.24-.24-.41-.48-.41h-3.84"
               "c-.24 0-.43.17-.47.41l-.36 2.54c-.59.24-1.13.57-1.62.94l-2.39-.96c-.22-.08-.47 0-.59.22L2.74 8.87"
               "c-.12.21-.08.47.12.61l2.03 1.58c-.05.3-.09.63-.09.94s.02.64.07.94l-2.03 1.58c-.18.14-.23.41-.12.61"
               "l1.92 3.32c.12.22.37.29.59.22l2.39-.96c.5.38 1.03.7 1.62.94l.36 2.54c.05.24.24.41.48.41h3.84"
               "c.24 0 .44-.17.47-.41l.36-2.54c.59-.24 1.13-.56 1.62-.94l2.39.96c.22.08.47 0 .59-.22l1.92-3.32"
               "c.12-.22.07-.47-.12-.61l-2.01-1.58zM12 15.6c-1.98 0-3.6-1.62-3.6-3.6s1.62-3.6 3.6-3.6 3.6 1.62 3.6 3.6"
               "-1.62 3.6-3.6 3.6z";
    }
    // Reached only by a value outside the enum; an empty path draws nothing and leaves the icon
    // transparent.
    return "";
}

QPixmap pixmap(const char *path, int size, const QColor &color, qreal ratio)
{
    // HexRgb leaves the alpha out, so it travels separately as fill-opacity: black at half alpha
    // becomes '#000000' with an opacity near 0.5.
    const QByteArray svg = QByteArrayLiteral("<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 24'><path fill='")
                           + color.name(QColor::HexRgb).toLatin1() + "' fill-opacity='"
                           + QByteArray::number(color.alphaF()) + "' d='" + path + "'/></svg>";
    QSvgRenderer renderer(svg);
    // The pixmap is allocated in device pixels but painted in logical ones: size 24 at ratio 2
    // gives 48 x 48 pixels, filled through a 24 x 24 rectangle.
    QPixmap result(QSize(size, size) * ratio);
    result.setDevicePixelRatio(ratio);
    // A new pixmap's contents are undefined until it is filled.
    result.fill(Qt::transparent);
    QPainter painter(&result);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter, QRectF(0, 0, size, size));
    return result;
}

} // namespace

QIcon pathIcon(const char *path, const QColor &color)
{
    QIcon result;
    for (int size : {16, 18, 20, 24, 32, 48}) {
        result.addPixmap(pixmap(path, size, color, 1.0));
        result.addPixmap(pixmap(path, size, color, 2.0));
    }
    return result;
}

QIcon icon(Kind kind, const QColor &color)
{
    return pathIcon(pathOf(kind), color);
}

} // namespace vesk::chat_page_icons
