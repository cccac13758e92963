#pragma once
// A reply of the model shown formatted: Markdown read by Qt's own reader
// (md4c inside Qt) into a QTextDocument, built so that a streamed reply costs
// about the same per append however long it grows and whatever it holds.
//
// The text is cut into blocks at safe places (a blank line before an
// unindented line that is not a list item, and around fenced code at the
// left edge). A block that is complete is formatted once and kept; only the
// last, unfinished block is formatted again as text arrives, and only as
// often as the text arriving pays for it (in between, the new text shows as
// it is after the formatted part). Code inside an open fence is appended as
// it comes, never read again. A block whose formatting would not fit a frame
// (too long, or too many marks for the reader: see markdown_cost.h) shows as
// its source text. All of this depends on the text alone, so a reply fed
// whole, in any pieces or a character at a time ends as the same document,
// and the text shown is always the whole reply.
//
// Link reference definitions apply to the whole reply: a block is read with
// the definitions it names, and blocks that named one not yet defined are
// formatted again once it arrives (within a frame's budget, else at the end).
//
// A reply is untrusted text: no HTML is read, no image or other resource is
// ever loaded (images show as their alt text), links other than http, https
// and mailto lose their target, and nesting and table width are bounded.

#include <QAbstractTextDocumentLayout>
#include <QColor>
#include <QFont>
#include <QString>
#include <QTextDocument>

#include "vesk_gpt_app/screens/chat_screen/markdown_cost.h"
#include "vesk_gpt_app/screens/chat_screen/markdown_references.h"

#include <QHash>

#include <cstdint>

#include <vector>

class QTextFrame;

namespace vesk::markdown {

// Past these the source is changed before it is read: deeper quotes and
// lists are flattened, wider tables keep their first columns and show the
// rest as text.
inline constexpr int kMaxDepth = 16;
inline constexpr int kMaxColumns = 64;
// A run of text without a blank line is cut at the next list item or
// paragraph once it is this long, so long lists stay cheap to stream.
inline constexpr int kSoftBlock = 4 * 1024;

// How a reply looks; taken from the theme by the list.
struct Look {
    QFont body;
    QFont mono;
    QColor text;
    QColor muted;      // block quotes
    QColor link;
    QColor codeBackground;
    QColor tableBorder;
    int codePadding = 12;
    int codeHeader = 32; // room above a code frame for its language and copy control
    int blockGap = 8;
};

// Marks of a code block's frame.
inline constexpr int kCodeBlockProperty = 0x100000 + 1; // QTextFormat::UserProperty + 1
inline constexpr int kCodeLanguageProperty = 0x100000 + 2;

// Is this link one a click may open?
bool isOpenableLink(const QString &href);

// The source with nesting and table width bounded.
QString boundSource(const QString &source);

// Cuts a text into blocks as it arrives; only complete lines are looked at.
class BlockSplitter {
public:
    struct Block {
        qsizetype start = 0;
        qsizetype end = 0;
        bool code = false;           // a fenced block at the left edge, fences included
        qsizetype contentStart = 0;  // code: after the opening fence's line
        qsizetype contentEnd = 0;    // code: before the closing fence's line (its line break excluded)
        QString language;
    };

    // Reads the complete lines of `text` not read yet; finished blocks are
    // added to `done`.
    void feed(const QString &text, std::vector<Block> &done);
    // The unfinished block: from openStart() to the end of the text.
    qsizetype openStart() const { return segmentStart_; }
    bool openIsCode() const { return fence_ > 0 && fenceIndent_ == 0; }
    qsizetype openContentStart() const { return contentStart_; }
    const QString &openLanguage() const { return language_; }
    void reset() { *this = BlockSplitter(); }

private:
    qsizetype scanned_ = 0;      // start of the first line not read
    qsizetype searched_ = 0;     // no line break before this
    qsizetype segmentStart_ = 0;
    qsizetype segmentLines_ = 0; // lines of the open block; a fence opener needs a fresh block
    bool previousBlank_ = false;
    int fence_ = 0;              // length of the open fence, 0 when none
    int fenceIndent_ = 0;        // 0: a block of its own; else inside other text
    QChar fenceChar_;
    qsizetype contentStart_ = 0;
    QString language_;
};

// What an image is drawn as, should one ever reach a document: nothing, at
// no size, never looked up let alone loaded.
class InertImage : public QObject, public QTextObjectInterface {
    Q_OBJECT
    Q_INTERFACES(QTextObjectInterface)
public:
    using QObject::QObject;
    QSizeF intrinsicSize(QTextDocument *, int, const QTextFormat &) override { return {}; }
    void drawObject(QPainter *, const QRectF &, QTextDocument *, int, const QTextFormat &) override {}
};

// A QTextDocument that never loads a resource: whatever a reply names, no
// file is read and nothing is fetched.
class SafeDocument : public QTextDocument {
    Q_OBJECT
public:
    explicit SafeDocument(QObject *parent = nullptr);

protected:
    QVariant loadResource(int type, const QUrl &name) override;
};

class MarkdownDocument : public SafeDocument {
    Q_OBJECT
public:
    explicit MarkdownDocument(Look look, QObject *parent = nullptr);

    // The whole text anew; `complete` when no more will come (a stored
    // message), so the last line counts as a whole line.
    void setSource(const QString &source, bool complete = true);
    // No more text will come.
    void finish();
    // Text added at the end: what is complete stays, the rest is formatted again.
    void appendSource(const QString &text);
    const QString &source() const { return source_; }

private:
    enum class Tail { none, formatted, plain, code };
    // A block that is done, where its text starts in the document.
    struct Frozen {
        BlockSplitter::Block block;
        int documentStart = 0;
        double estimateUs = 0;
    };

    void feed();
    void update();
    void rerender(size_t from);
    void removeTail();
    void trimEdges();
    void freeze();
    QTextCursor endCursor();
    void insertFormatted(const QString &markdown);
    void insertPlain(qsizetype from, qsizetype to, qsizetype &column);
    void insertRaw(qsizetype from, qsizetype to);
    QTextFrame *insertCodeFrame(const QString &language);
    void appendCode(QTextFrame *frame, qsizetype from, qsizetype to, qsizetype &column);
    double renderBlock(const BlockSplitter::Block &block, size_t index);
    bool formattable(const BlockSplitter::Block &block) const;
    void updateTail();
    void formatScratch(QTextDocument &scratch) const;

    Look look_;
    QString source_;
    bool complete_ = false;
    bool leadTrimmed_ = false;
    BlockSplitter splitter_;
    ReferenceDefinitions references_;
    std::vector<BlockSplitter::Block> finished_;
    std::vector<Frozen> frozen_;
    QHash<QString, size_t> unresolved_; // label -> first frozen block that names it undefined
    size_t rerenderFrom_ = SIZE_MAX;
    int frozenEnd_ = 0; // document position where the unfinished block's text starts
    Tail tail_ = Tail::none;
    qsizetype tailShown_ = 0;     // source position up to which the tail is shown
    qsizetype tailFormatted_ = 0; // formatted tail: source position up to which it is formatted
    qsizetype shownColumn_ = 0;   // column of the source at tailShown_ (plain, raw and code tails)
    bool rawStarted_ = false;     // formatted tail: text after the formatted part is shown
    QTextFrame *tailFrame_ = nullptr;
    CostMeter tailMeter_;
    qsizetype meterStart_ = -1;
    qsizetype creditedTo_ = 0;
    double creditUs_ = 0;         // what the text arrived since the tail was formatted pays for
};

// Code blocks of a document, in order.
std::vector<QTextFrame *> codeFrames(QTextDocument &document);
QString codeLanguage(const QTextFrame *frame);
// Exactly the code of a block, as plain text.
QString codeText(const QTextFrame *frame);

} // namespace vesk::markdown
