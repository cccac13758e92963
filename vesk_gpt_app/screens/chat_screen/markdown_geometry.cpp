/*
 * Reads code block rectangles and link targets from the document's current layout, so the
 * rectangles have to be fetched again once the document is laid out anew.
 */
#include "vesk_gpt_app/screens/chat_screen/markdown_geometry.h"

#include <QAbstractTextDocumentLayout>
#include <QTextDocument>
#include <QTextFrame>

namespace vesk::markdown {

std::vector<CodeBox> codeBoxes(QTextDocument &document, const Look &look, int controlSize)
{
    std::vector<CodeBox> boxes;
    QAbstractTextDocumentLayout *layout = document.documentLayout();
    for (QTextFrame *frame : codeFrames(document)) {
        CodeBox box;
        box.frame = frame;
        // The frame's rectangle takes in its margins; the header is the
        // part of the top margin below the gap to the text above.
        const QRectF rect = layout->frameBoundingRect(frame);
        const QTextFrameFormat format = frame->frameFormat();
        box.box = rect.adjusted(format.leftMargin(), format.topMargin() - look.codeHeader, -format.rightMargin(),
                                -format.bottomMargin());
        const qreal headerTop = box.box.top();
        box.copy = QRectF(box.box.right() - controlSize - 2, headerTop + (look.codeHeader - controlSize) / 2.0 + 2,
                          controlSize, controlSize);
        // The label ends where the copy control starts: in a box from 0 to 300, with a padding of
        // 12 and a control of 24, copy begins at 274 and the label is 262 wide. The clamp keeps a
        // very narrow box from giving a negative width.
        box.label = QRectF(box.box.left() + look.codePadding, headerTop + 4,
                           std::max<qreal>(0, box.copy.left() - box.box.left() - look.codePadding), look.codeHeader - 4);
        boxes.push_back(box);
    }
    return boxes;
}

QString linkAt(QTextDocument &document, const QPointF &point)
{
    const QString href = document.documentLayout()->anchorAt(point);
    return isOpenableLink(href) ? href : QString();
}

} // namespace vesk::markdown
