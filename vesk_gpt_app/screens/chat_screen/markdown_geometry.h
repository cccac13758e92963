#pragma once
// Where the painted parts of a formatted reply sit, in the document's own
// coordinates: each code block's background with its header (language at the
// left, copy control at the right), and the link under a point. Painting,
// hit-testing and the accessible tree all ask here, so they agree.

#include "vesk_gpt_app/screens/chat_screen/markdown_document.h"

#include <QRectF>
#include <QString>

#include <vector>

class QTextDocument;
class QTextFrame;

namespace vesk::markdown {

struct CodeBox {
    QTextFrame *frame = nullptr;
    QRectF box;   // the rounded background, header included
    QRectF label; // the language
    QRectF copy;  // the copy control
};

std::vector<CodeBox> codeBoxes(QTextDocument &document, const Look &look, int controlSize);

// The target of the link at `point`, or empty.
QString linkAt(QTextDocument &document, const QPointF &point);

} // namespace vesk::markdown
