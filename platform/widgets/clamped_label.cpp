#include "platform/widgets/clamped_label.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QStringList>
#include <QTextDocument>
#include <QTextLayout>
#include <algorithm>
#include <cmath>

namespace vesk {

ClampedLabel::ClampedLabel(const QString &text, int maxLines, QWidget *parent)
    : QLabel(parent)
    , maxLines_(std::max(1, maxLines))
{
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setCursor(Qt::IBeamCursor);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    setFullText(text);
}

void ClampedLabel::setFullText(const QString &text)
{
    full_ = text;
    refresh_();
}

void ClampedLabel::setMaxLines(int maxLines)
{
    maxLines_ = std::max(1, maxLines);
    refresh_();
}

ClampedLabel::Clamped ClampedLabel::clamp_(int width) const
{
    Clamped result;
    const QMarginsF margins = contentsMargins();
    const qreal available = std::max<qreal>(1, width - margins.left() - margins.right() - 2 * margin());
    // QLabel lays out each paragraph on its own; so do we, line by line, and
    // stop at the limit.
    QStringList shown;
    const QStringList paragraphs = full_.split(QLatin1Char('\n'));
    for (int p = 0; p < paragraphs.size(); ++p) {
        const QString &paragraph = paragraphs.at(p);
        QTextLayout layout(paragraph, font());
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        for (;;) {
            QTextLine line = layout.createLine();
            if (!line.isValid())
                break;
            line.setLineWidth(available);
            const QString piece = paragraph.mid(line.textStart(), line.textLength());
            if (result.lines + 1 == maxLines_) {
                const bool more = line.textStart() + line.textLength() < paragraph.size() || p + 1 < paragraphs.size();
                if (more) {
                    // The rest of this paragraph cut to one line with an ellipsis,
                    // which shows even when the cut falls at a paragraph's end.
                    const QFontMetricsF metrics(font());
                    const QString ellipsis(QChar(0x2026));
                    QString tail = paragraph.mid(line.textStart()).trimmed();
                    while (!tail.isEmpty() && metrics.horizontalAdvance(tail + ellipsis) > available)
                        tail.chop(1);
                    shown.append(tail.trimmed() + ellipsis);
                    result.elided = true;
                } else {
                    shown.append(piece);
                }
                ++result.lines;
                break;
            }
            shown.append(piece);
            ++result.lines;
        }
        layout.endLayout();
        if (result.lines >= maxLines_)
            break;
    }
    // A layout line keeps its trailing space; the label would wrap on it.
    for (QString &line : shown) {
        while (line.endsWith(QLatin1Char(' ')))
            line.chop(1);
    }
    // Text that fits is shown as it is, so that a copy of it is the text itself
    // and not its lines at this width.
    result.text = result.elided ? shown.join(QLatin1Char('\n')) : full_;
    return result;
}

void ClampedLabel::refresh_()
{
    const Clamped clamped = clamp_(width() > 0 ? width() : QLabel::sizeHint().width());
    elided_ = clamped.elided;
    lines_ = clamped.lines;
    if (clamped.text != text())
        QLabel::setText(clamped.text);
    updateGeometry();
}

QSize ClampedLabel::sizeHint() const
{
    const QSize natural = QLabel::sizeHint();
    return {natural.width(), heightForWidth(natural.width())};
}

QSize ClampedLabel::minimumSizeHint() const
{
    return {QFontMetrics(font()).averageCharWidth() * 4, heightForWidth(QLabel::sizeHint().width())};
}

int ClampedLabel::heightForWidth(int width) const
{
    // Measured as the label draws it, by a document of the clamped text.
    const Clamped clamped = clamp_(width);
    QTextDocument document;
    document.setDocumentMargin(0);
    document.setDefaultFont(font());
    QTextOption option = document.defaultTextOption();
    option.setWrapMode(QTextOption::WordWrap);
    document.setDefaultTextOption(option);
    document.setPlainText(clamped.text.isEmpty() ? QStringLiteral(" ") : clamped.text);
    const QMargins margins = contentsMargins();
    document.setTextWidth(std::max(1, width - margins.left() - margins.right() - 2 * margin()));
    return int(std::ceil(document.size().height())) + margins.top() + margins.bottom() + 2 * margin();
}

void ClampedLabel::resizeEvent(QResizeEvent *event)
{
    QLabel::resizeEvent(event);
    refresh_();
}

void ClampedLabel::changeEvent(QEvent *event)
{
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        refresh_();
}

} // namespace vesk
