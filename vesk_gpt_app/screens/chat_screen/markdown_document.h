#pragma once
// A reply of the model shown formatted: Markdown read by Qt's own reader
// (md4c inside Qt) into a QTextDocument, built so that a streamed reply costs
// the same per append however long it grows.
//
// The text is cut into blocks at safe places (a blank line before an
// unindented line that is not a list item, and around fenced code at the
// left edge). A block that is complete is formatted once and kept; only the
// last, unfinished block is formatted again when text arrives. Code inside an
// open fence is appended as it comes, never read again. The cutting depends
// on the text alone, so a reply fed whole, in any pieces or a character at a
// time ends as the same document.
//
// A reply is untrusted text: no HTML is read, no image or other resource is
// ever loaded (images show as their alt text), links other than http, https
// and mailto lose their target, nesting and table width are bounded, and a
// block too long to format again on every append is shown as its source.

#include <QAbstractTextDocumentLayout>
#include <QColor>
#include <QFont>
#include <QString>
#include <QTextDocument>

#include <vector>

class QTextFrame;

namespace vesk::markdown {

// Past these the source is changed before it is read: deeper quotes and
// lists are flattened, wider tables keep their first columns and show the
// rest as text.
inline constexpr int kMaxDepth = 16;
inline constexpr int kMaxColumns = 64;
// A block longer than this is shown as its source text: reading it again on
// every append would make appends cost more as it grows.
inline constexpr int kMaxFormattedBlock = 16 * 1024;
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

    void update();
    void removeTail();
    void trimEdges();
    void freeze();
    QTextCursor endCursor();
    void insertFormatted(const QString &markdown);
    void insertPlain(qsizetype from, qsizetype to);
    QTextFrame *insertCodeFrame(const QString &language);
    void appendCode(QTextFrame *frame, qsizetype from, qsizetype to);
    void renderBlock(const BlockSplitter::Block &block);
    void formatScratch(QTextDocument &scratch) const;

    Look look_;
    QString source_;
    bool complete_ = false;
    bool leadTrimmed_ = false;
    BlockSplitter splitter_;
    std::vector<BlockSplitter::Block> finished_;
    int frozenEnd_ = 0; // document position where the unfinished block's text starts
    Tail tail_ = Tail::none;
    qsizetype tailShown_ = 0; // source position up to which the tail is shown (plain and code tails)
    QTextFrame *tailFrame_ = nullptr;
};

// Code blocks of a document, in order.
std::vector<QTextFrame *> codeFrames(QTextDocument &document);
QString codeLanguage(const QTextFrame *frame);
// Exactly the code of a block, as plain text.
QString codeText(const QTextFrame *frame);

} // namespace vesk::markdown
