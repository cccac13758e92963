#include "vesk_gpt_app/screens/chat_screen/markdown_document.h"

#include <QAbstractTextDocumentLayout>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocumentFragment>
#include <QTextFrame>
#include <QTextList>
#include <QTextTable>
#include <QUrl>
#include <QVariant>

#include <algorithm>
#include <cmath>
#include <limits>

namespace vesk::markdown {

namespace {

constexpr auto kFeatures =
    QTextDocument::MarkdownFeatures(QTextDocument::MarkdownDialectGitHub | QTextDocument::MarkdownNoHTML);
// What each character that arrives pays towards formatting the open block
// again, in estimated microseconds (see Cost::estimateUs): about what
// showing it plain costs, so formatting keeps within a small multiple of it.
constexpr double kCreditUsPerChar = 8.0;
// Reading blocks again for a definition that arrived: at most this within
// an append, this once the reply is complete.
constexpr double kRerenderBudgetUs = 12000;
constexpr double kFinalRerenderBudgetUs = 250000;

double plainEstimateUs(qsizetype chars) { return 10.0 + 1.1 * double(chars); }

// Leading white space kept before a line's text; deeper indentation nests no further.
constexpr int kMaxIndent = 2 * kMaxDepth + 4;

bool isSpace(QChar c) { return c == u' ' || c == u'\t'; }

bool isBlank(QStringView line)
{
    return std::all_of(line.begin(), line.end(), [](QChar c) { return isSpace(c) || c == u'\r'; });
}

struct Fence {
    int indent = 0;
    int length = 0;
    QChar mark;
    QString info;
};

// A line that opens a fenced code block.
bool openingFence(QStringView line, Fence &fence)
{
    qsizetype i = 0;
    while (i < line.size() && isSpace(line[i]))
        ++i;
    if (i >= line.size() || (line[i] != u'`' && line[i] != u'~'))
        return false;
    const QChar mark = line[i];
    qsizetype end = i;
    while (end < line.size() && line[end] == mark)
        ++end;
    if (end - i < 3)
        return false;
    const QStringView info = line.mid(end).trimmed();
    if (mark == u'`' && info.contains(u'`'))
        return false; // inline code at the start of a paragraph
    fence.indent = int(i);
    fence.length = int(end - i);
    fence.mark = mark;
    fence.info = info.toString();
    return true;
}

bool closingFence(QStringView line, QChar mark, int length)
{
    const QStringView trimmed = line.trimmed();
    return trimmed.size() >= length && std::all_of(trimmed.begin(), trimmed.end(), [mark](QChar c) { return c == mark; });
}

QString firstWord(const QString &info)
{
    const auto space = std::find_if(info.begin(), info.end(), [](QChar c) { return c.isSpace(); });
    return info.left(space - info.begin());
}

// Text shown as it is, from `from` to `to` of `source`: carriage returns
// are dropped (a CR LF ending is one position), and a long line is broken,
// so that appending to a line of a megabyte lays out a short paragraph, not
// the whole line again (Qt lays out a changed paragraph whole). Plain text
// is broken after a space once a line passes kLongLine characters (or at
// kLongLine + kLongLineSlack without one); code only at kLongCodeLine, where
// a break is less likely to land in code someone copies. `column` is the
// column of `from` and becomes that of `to`: the caller keeps it, so that
// appending to a long line never looks back for the line's start.
constexpr qsizetype kLongLine = 512;
constexpr qsizetype kLongLineSlack = 128;
constexpr qsizetype kLongCodeLine = 2048;

QString shownText(const QString &source, qsizetype from, qsizetype to, qsizetype &column, bool code = false)
{
    QString out;
    out.reserve(to - from);
    for (qsizetype i = from; i < to; ++i) {
        const QChar c = source[i];
        if (c == u'\n') {
            column = 0;
        } else if (code ? column > 0 && column % kLongCodeLine == 0
                        : column >= kLongLine && (source[i - 1] == u' ' || column >= kLongLine + kLongLineSlack)) {
            out += u'\n';
            column = code ? column : 0;
        }
        if (c != u'\n')
            ++column;
        if (c != u'\r')
            out += c;
    }
    return out;
}

qsizetype columnAt(const QString &source, qsizetype at)
{
    return at == 0 ? 0 : at - (source.lastIndexOf(u'\n', at - 1) + 1);
}

// Cuts a table row to kMaxColumns cells; the cells past them become text in the last.
QString boundTableRow(QStringView line)
{
    std::vector<qsizetype> pipes;
    for (qsizetype i = 0; i < line.size(); ++i) {
        if (line[i] == u'|' && (i == 0 || line[i - 1] != u'\\'))
            pipes.push_back(i);
    }
    const bool leading = line.trimmed().startsWith(u'|');
    const qsizetype cells = qsizetype(pipes.size()) + (leading ? -1 : 1);
    if (cells <= kMaxColumns)
        return line.toString();
    const bool delimiterRow = std::all_of(line.begin(), line.end(), [](QChar c) {
        return c == u'|' || c == u'-' || c == u':' || isSpace(c) || c == u'\r';
    });
    if (delimiterRow) {
        const qsizetype cut = pipes[size_t(leading ? kMaxColumns : kMaxColumns - 1)];
        return line.left(cut + 1).toString();
    }
    const qsizetype cut = pipes[size_t(leading ? kMaxColumns - 1 : kMaxColumns - 2)];
    QString out = line.left(cut + 1).toString();
    for (QChar c : line.mid(cut + 1)) {
        if (c == u'|')
            out += u'\\';
        out += c;
    }
    return out;
}

// One line with its nesting bounded: quote marks and list markers past
// kMaxDepth are dropped, and indentation past kMaxIndent is cut.
void boundLine(QStringView line, QString &out)
{
    int depth = 0;
    int indent = 0;
    qsizetype i = 0;
    QString prefix;
    bool changed = false;
    while (i < line.size()) {
        if (isSpace(line[i])) {
            const int width = line[i] == u'\t' ? 4 : 1;
            if (indent + width <= kMaxIndent) {
                prefix += line[i];
                indent += width;
            } else {
                changed = true;
            }
            ++i;
            continue;
        }
        qsizetype marker = 0;
        if (line[i] == u'>')
            marker = 1;
        else
            marker = listMarker(line, i);
        if (marker == 0)
            break;
        if (++depth <= kMaxDepth)
            prefix += line.mid(i, marker);
        else
            changed = true;
        i += marker;
    }
    const QStringView rest = line.mid(i);
    const bool wide = rest.count(u'|') > kMaxColumns;
    if (!changed && !wide) {
        out += line;
        return;
    }
    out += prefix;
    out += wide ? boundTableRow(rest) : rest.toString();
}

// An empty block of no height: what keeps blocks apart.
QTextBlockFormat separatorFormat()
{
    QTextBlockFormat format;
    format.setLineHeight(0, QTextBlockFormat::FixedHeight);
    return format;
}

QTextFrameFormat codeFrameFormat(const Look &look, const QString &language, qreal indent)
{
    QTextFrameFormat format;
    format.setProperty(kCodeBlockProperty, true);
    format.setProperty(kCodeLanguageProperty, language);
    format.setLeftMargin(indent);
    // The language and the copy control sit in the header above the frame,
    // inside its margin; the background is painted over both.
    format.setTopMargin(look.blockGap / 2.0 + look.codeHeader);
    format.setBottomMargin(look.blockGap);
    format.setPadding(look.codePadding);
    format.setBorder(0);
    return format;
}

QTextCharFormat codeCharFormat(const Look &look)
{
    QTextCharFormat format;
    format.setFont(look.mono, QTextCharFormat::FontPropertiesAll);
    return format;
}

// Formats written by the reader that the look replaces.
bool isMonospace(const QTextCharFormat &format)
{
    return format.fontFixedPitch() ||
           format.fontFamilies().toStringList().contains(QStringLiteral("monospace"), Qt::CaseInsensitive);
}

} // namespace

bool isOpenableLink(const QString &href)
{
    const QUrl url(href, QUrl::StrictMode);
    if (!url.isValid())
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("mailto"))
        return !url.path().isEmpty();
    return (scheme == QLatin1String("http") || scheme == QLatin1String("https")) && !url.host().isEmpty();
}

QString boundSource(const QString &source)
{
    QString out;
    out.reserve(source.size() + source.size() / 16);
    std::vector<QStringView> lines;
    for (qsizetype start = 0;;) {
        const qsizetype end = source.indexOf(u'\n', start);
        lines.push_back(QStringView(source).mid(start, (end < 0 ? source.size() : end) - start));
        if (end < 0)
            break;
        start = end + 1;
    }
    // A line break the model wrote stays a line break (verses, addresses,
    // steps without markers) rather than joining the lines as Markdown does:
    // a line of plain text followed by another gets the two trailing spaces
    // of a hard break. Not inside code, where they would become part of the
    // code, nor in lists, quotes and tables, where the reader would start a
    // new item.
    Fence fence;
    int openFence = 0;
    QChar fenceMark;
    bool indentedCode = false;
    bool previousBlank = true;
    for (size_t i = 0; i < lines.size(); ++i) {
        QStringView line = lines[i];
        if (line.endsWith(u'\r'))
            line.chop(1);
        const bool blank = isBlank(line);
        bool code = false;
        if (openFence > 0) {
            code = true;
            if (closingFence(line, fenceMark, openFence))
                openFence = 0;
        } else if (openingFence(line, fence)) {
            code = true;
            openFence = fence.length;
            fenceMark = fence.mark;
        } else {
            qsizetype indent = 0;
            while (indent < line.size() && isSpace(line[indent]))
                ++indent;
            indentedCode = !blank && indent >= 4 && (previousBlank || indentedCode);
            code = indentedCode;
        }
        boundLine(line, out);
        const auto plainText = [](QStringView text) {
            return !isBlank(text) && !isSpace(text[0]) && text[0] != u'>' && text[0] != u'|' && text[0] != u'#' &&
                   listMarker(text, 0) == 0;
        };
        if (!code && i + 1 < lines.size() && plainText(line) && plainText(lines[i + 1]) &&
            !line.endsWith(u'\\') && !line.endsWith(QLatin1String("  ")))
            out += QLatin1String("  ");
        if (i + 1 < lines.size())
            out += u'\n';
        previousBlank = blank;
    }
    return out;
}

// ---------------------------------------------------------------------------

void BlockSplitter::feed(const QString &text, std::vector<Block> &done)
{
    for (;;) {
        // Only text not searched yet is searched: a line of megabytes
        // arriving in small pieces is looked through once.
        const qsizetype newline = text.indexOf(u'\n', std::max(scanned_, searched_));
        if (newline < 0) {
            searched_ = text.size();
            return;
        }
        const qsizetype lineStart = scanned_;
        const qsizetype next = newline + 1;
        QStringView line = QStringView(text).mid(lineStart, newline - lineStart);
        if (line.endsWith(u'\r'))
            line.chop(1);
        scanned_ = next;

        if (fence_ > 0) {
            if (closingFence(line, fenceChar_, fence_)) {
                if (fenceIndent_ == 0) {
                    Block block;
                    block.start = segmentStart_;
                    block.end = next;
                    block.code = true;
                    block.contentStart = contentStart_;
                    block.contentEnd = std::max(contentStart_, lineStart - 1);
                    block.language = language_;
                    done.push_back(block);
                    segmentStart_ = next;
                    segmentLines_ = 0;
                }
                fence_ = 0;
                language_.clear();
            }
            previousBlank_ = false;
            continue;
        }

        Fence fence;
        if (openingFence(line, fence)) {
            if (fence.indent == 0) {
                // Code at the left edge is a block of its own, appended as it comes.
                if (segmentStart_ < lineStart)
                    done.push_back(Block{segmentStart_, lineStart, false, 0, 0, {}});
                segmentStart_ = lineStart;
                contentStart_ = next;
                language_ = firstWord(fence.info);
            }
            fence_ = fence.length;
            fenceIndent_ = fence.indent;
            fenceChar_ = fence.mark;
            previousBlank_ = false;
            ++segmentLines_;
            continue;
        }

        if (isBlank(line)) {
            previousBlank_ = true;
            ++segmentLines_;
            continue;
        }
        const bool atEdge = !isSpace(line[0]);
        const bool item = listMarker(line, 0) > 0;
        bool cut = false;
        if (segmentStart_ < lineStart && atEdge) {
            if (previousBlank_ && !item)
                cut = true; // nothing before a blank line reaches past it
            else if (lineStart - segmentStart_ > kSoftBlock && (previousBlank_ || item) && !line.startsWith(u'|'))
                cut = true; // a long list goes on as a list of its own
        }
        if (cut) {
            done.push_back(Block{segmentStart_, lineStart, false, 0, 0, {}});
            segmentStart_ = lineStart;
            segmentLines_ = 0;
        }
        previousBlank_ = false;
        ++segmentLines_;
    }
}

// ---------------------------------------------------------------------------

SafeDocument::SafeDocument(QObject *parent) : QTextDocument(parent) {}

QVariant SafeDocument::loadResource(int, const QUrl &)
{
    return {};
}

MarkdownDocument::MarkdownDocument(Look look, QObject *parent) : SafeDocument(parent), look_(std::move(look))
{
    documentLayout()->registerHandler(QTextFormat::ImageObject, new InertImage(this));
    setIndentWidth(24);
}

void MarkdownDocument::setSource(const QString &source, bool complete)
{
    clear();
    complete_ = complete;
    source_ = source;
    splitter_.reset();
    references_.reset();
    finished_.clear();
    frozen_.clear();
    unresolved_.clear();
    rerenderFrom_ = SIZE_MAX;
    leadTrimmed_ = false;
    frozenEnd_ = 0;
    tail_ = Tail::none;
    tailFrame_ = nullptr;
    rawStarted_ = false;
    meterStart_ = -1;
    // Text given whole is shown formatted at once, the open block too.
    creditUs_ = std::numeric_limits<double>::infinity();
    feed();
    update();
}

void MarkdownDocument::finish()
{
    if (complete_)
        return;
    complete_ = true;
    feed();
    update();
}

void MarkdownDocument::appendSource(const QString &text)
{
    if (text.isEmpty())
        return;
    if (complete_) {
        setSource(source_ + text, true);
        return;
    }
    source_ += text;
    feed();
    update();
}

void MarkdownDocument::feed()
{
    QStringList defined;
    if (complete_ && !source_.isEmpty() && !source_.endsWith(u'\n')) {
        // No more text will come: the last line is complete, it may close
        // a fence, start a block or define a link.
        const QString ended = source_ + u'\n';
        splitter_.feed(ended, finished_);
        for (BlockSplitter::Block &block : finished_) {
            block.end = std::min(block.end, source_.size());
            block.contentEnd = std::min(block.contentEnd, source_.size());
        }
        references_.feed(ended, &defined);
    } else {
        splitter_.feed(source_, finished_);
        references_.feed(source_, &defined);
    }
    for (const QString &label : std::as_const(defined)) {
        const auto it = unresolved_.constFind(label);
        if (it == unresolved_.constEnd())
            continue;
        rerenderFrom_ = std::min(rerenderFrom_, *it);
        unresolved_.erase(it);
    }
}

QTextCursor MarkdownDocument::endCursor()
{
    QTextCursor cursor(this);
    cursor.movePosition(QTextCursor::End);
    // Blocks are kept apart by an empty block of no height, so what is
    // inserted next never takes on the format of what came before (the
    // document starts with one too).
    const QTextBlockFormat separator = separatorFormat();
    if (cursor.block().length() > 1 || cursor.currentFrame() != rootFrame())
        cursor.insertBlock(separator, QTextCharFormat());
    else
        cursor.setBlockFormat(separator);
    return cursor;
}

static bool isSeparatorBlock(const QTextBlock &block)
{
    return block.isValid() && block.length() == 1 &&
           block.blockFormat().lineHeightType() == QTextBlockFormat::FixedHeight && block.blockFormat().lineHeight() == 0;
}

void MarkdownDocument::trimEdges()
{
    // The separators at the very start and end of the text are dropped, so
    // the text reads (and copies) without a blank line around it. One before
    // a frame stays: a frame always follows a block.
    const QTextBlock first = begin();
    if (!leadTrimmed_ && isSeparatorBlock(first) && first.next().isValid() &&
        frameAt(first.next().position()) == rootFrame()) {
        QTextCursor cursor(this);
        cursor.deleteChar();
        leadTrimmed_ = true;
    }
    const QTextBlock last = lastBlock();
    const QTextBlock previous = last.previous();
    if (isSeparatorBlock(last) && previous.isValid() && previous.length() > 1 &&
        frameAt(previous.position()) == rootFrame() && frameAt(last.position()) == rootFrame()) {
        QTextCursor cursor(this);
        cursor.movePosition(QTextCursor::End);
        cursor.deletePreviousChar();
    }
}

void MarkdownDocument::removeTail()
{
    if (tail_ == Tail::none)
        return;
    if (frozenEnd_ == 0)
        leadTrimmed_ = false;
    QTextCursor cursor(this);
    cursor.setPosition(frozenEnd_);
    cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
    tail_ = Tail::none;
    tailFrame_ = nullptr;
    rawStarted_ = false;
}

void MarkdownDocument::freeze()
{
    trimEdges();
    frozenEnd_ = characterCount() - 1;
    tail_ = Tail::none;
    tailFrame_ = nullptr;
}

void MarkdownDocument::insertFormatted(const QString &markdown)
{
    // The reader works in a document of its own that is never laid out, so
    // nothing in it is measured or loaded before it is made safe.
    QString bounded = boundSource(markdown);
    // Definitions the piece names that stand elsewhere in the reply are
    // read after it, as the reader would meet them in the whole reply.
    if (!references_.isEmpty()) {
        const QString lines = references_.linesFor(referencedLabels(markdown));
        if (!lines.isEmpty())
            bounded += QLatin1String("\n\n") + lines;
    }
    SafeDocument scratch;
    scratch.setDefaultFont(look_.body);
    scratch.setMarkdown(bounded, kFeatures);
    formatScratch(scratch);
    // The first block of a piece merges into the block it is inserted at and
    // would lose its own format; an empty one is given up instead. The
    // reader starts a piece that opens with a table or a rule with one.
    const QTextBlock first = scratch.begin();
    if (first.length() > 1 || first.textList() || first.blockFormat().headingLevel() > 0 ||
        first.blockFormat().hasProperty(QTextFormat::BlockTrailingHorizontalRulerWidth)) {
        const QTextBlockFormat format = first.blockFormat();
        const QTextCharFormat chars = first.charFormat();
        QTextCursor start(&scratch);
        start.insertBlock(format, chars);
        QTextCursor(scratch.begin()).setBlockFormat(QTextBlockFormat());
        QTextCursor(scratch.begin().next()).setBlockFormat(format);
    }
    // The last block of a piece keeps its own format only when it is not
    // the piece's last: an empty one ends every piece (and is where the
    // next one goes).
    QTextCursor end(&scratch);
    end.movePosition(QTextCursor::End);
    end.insertBlock(separatorFormat(), QTextCharFormat());
    QTextCursor cursor = endCursor();
    cursor.insertFragment(QTextDocumentFragment(&scratch));
}

void MarkdownDocument::insertPlain(qsizetype from, qsizetype to, qsizetype &column)
{
    QTextCursor cursor(this);
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(shownText(source_, from, to, column), QTextCharFormat());
}

void MarkdownDocument::insertRaw(qsizetype from, qsizetype to)
{
    QTextCursor cursor(this);
    cursor.movePosition(QTextCursor::End);
    if (!rawStarted_) {
        rawStarted_ = true;
        // Text that goes on the formatted part's last line goes on in its
        // paragraph; anything else starts a plain one.
        const bool midLine = tailFormatted_ > splitter_.openStart() && source_[tailFormatted_ - 1] != u'\n';
        const QTextBlock last = cursor.block();
        if (!midLine || last.length() <= 1 || frameAt(last.position()) != rootFrame()) {
            cursor = endCursor();
            cursor.setBlockFormat(QTextBlockFormat());
        }
        shownColumn_ = columnAt(source_, from);
    }
    const QString text = shownText(source_, from, to, shownColumn_);
    const qsizetype newline = text.indexOf(u'\n');
    if (newline < 0) {
        cursor.insertText(text, QTextCharFormat());
        return;
    }
    // The lines after it are plain paragraphs, never more items of a list
    // or headings the first line may stand in.
    cursor.insertText(text.left(newline), QTextCharFormat());
    cursor.insertBlock(QTextBlockFormat(), QTextCharFormat());
    cursor.insertText(text.mid(newline + 1), QTextCharFormat());
}

QTextFrame *MarkdownDocument::insertCodeFrame(const QString &language)
{
    QTextCursor cursor = endCursor();
    QTextFrame *frame = cursor.insertFrame(codeFrameFormat(look_, language, 0));
    cursor.setBlockFormat(QTextBlockFormat());
    cursor.setBlockCharFormat(codeCharFormat(look_));
    return frame;
}

void MarkdownDocument::appendCode(QTextFrame *frame, qsizetype from, qsizetype to, qsizetype &column)
{
    QTextCursor cursor(this);
    cursor.setPosition(frame->lastPosition());
    cursor.insertText(shownText(source_, from, to, column, true), codeCharFormat(look_));
}

double MarkdownDocument::renderBlock(const BlockSplitter::Block &block, size_t index)
{
    const QStringView text = QStringView(source_).mid(block.start, block.end - block.start);
    qsizetype column = 0;
    if (block.code) {
        appendCode(insertCodeFrame(block.language), block.contentStart, block.contentEnd, column);
        return plainEstimateUs(text.size());
    }
    const Cost cost = text.size() > kMaxFormattedBlock ? Cost{text.size(), 0, 0, text.size()} : measureBlock(text);
    if (!cost.formattable()) {
        QTextCursor cursor = endCursor();
        cursor.setBlockFormat(QTextBlockFormat());
        insertPlain(block.start, block.end, column);
        return plainEstimateUs(text.size());
    }
    insertFormatted(text.toString());
    // Names not defined yet: when a definition arrives, this block is read again.
    for (const QString &label : referencedLabels(text)) {
        if (!references_.contains(label) && !unresolved_.contains(label) && unresolved_.size() < kMaxDefinitions)
            unresolved_.insert(label, index);
    }
    return cost.estimateUs();
}

bool MarkdownDocument::formattable(const BlockSplitter::Block &block) const
{
    if (block.code || block.end - block.start > kMaxFormattedBlock)
        return false;
    return measureBlock(QStringView(source_).mid(block.start, block.end - block.start)).formattable();
}

void MarkdownDocument::rerender(size_t from)
{
    rerenderFrom_ = SIZE_MAX;
    const std::vector<Frozen> again(frozen_.begin() + qsizetype(from), frozen_.end());
    frozen_.resize(from);
    for (auto it = unresolved_.begin(); it != unresolved_.end();)
        it = *it >= from ? unresolved_.erase(it) : std::next(it);
    if (again.empty())
        return;
    QTextCursor cursor(this);
    cursor.setPosition(again.front().documentStart);
    cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
    frozenEnd_ = again.front().documentStart;
    if (frozenEnd_ == 0)
        leadTrimmed_ = false;
    tail_ = Tail::none;
    tailFrame_ = nullptr;
    rawStarted_ = false;
    for (const Frozen &old : again) {
        Frozen frozen{old.block, frozenEnd_, 0};
        frozen.estimateUs = renderBlock(old.block, frozen_.size());
        freeze();
        frozen_.push_back(frozen);
    }
    // The open block was taken away with them: it comes back formatted.
    creditUs_ = std::numeric_limits<double>::infinity();
}

void MarkdownDocument::update()
{
    // Blocks that named a definition that has arrived since are read again,
    // from the first of them on, when that fits in a frame; once the reply
    // is complete, within a larger bound.
    if (rerenderFrom_ < frozen_.size()) {
        double cost = 0;
        for (size_t i = rerenderFrom_; i < frozen_.size(); ++i)
            cost += frozen_[i].estimateUs;
        if (cost <= (complete_ ? kFinalRerenderBudgetUs : kRerenderBudgetUs))
            rerender(rerenderFrom_);
    }

    for (size_t i = 0; i < finished_.size(); ++i) {
        const BlockSplitter::Block &block = finished_[i];
        const bool continues = i == 0 && ((block.code && tail_ == Tail::code && tailFrame_) ||
                                          (!block.code && tail_ == Tail::plain && !formattable(block)));
        if (!continues) {
            if (i == 0)
                removeTail();
            Frozen frozen{block, frozenEnd_, 0};
            frozen.estimateUs = renderBlock(block, frozen_.size());
            freeze();
            frozen_.push_back(frozen);
            continue;
        }
        // What the tail shows is the start (or more) of this block: only its
        // end changes, never what is shown already.
        const qsizetype to = block.code ? block.contentEnd : block.end;
        if (tailShown_ < to) {
            if (block.code)
                appendCode(tailFrame_, tailShown_, to, shownColumn_);
            else
                insertPlain(tailShown_, to, shownColumn_);
        } else if (tailShown_ > to) {
            qsizetype column = columnAt(source_, to);
            const qsizetype extra = shownText(source_, to, tailShown_, column, block.code).size();
            QTextCursor cursor(this);
            cursor.setPosition(block.code ? tailFrame_->lastPosition() : characterCount() - 1);
            cursor.setPosition(cursor.position() - int(extra), QTextCursor::KeepAnchor);
            cursor.removeSelectedText();
        }
        frozen_.push_back(Frozen{block, frozenEnd_, plainEstimateUs(block.end - block.start)});
        freeze();
    }
    finished_.clear();
    updateTail();
}

void MarkdownDocument::updateTail()
{
    const qsizetype start = splitter_.openStart();
    const qsizetype end = source_.size();
    if (start >= end) {
        removeTail();
        return;
    }
    if (splitter_.openIsCode()) {
        if (tail_ != Tail::code) {
            removeTail();
            tailFrame_ = insertCodeFrame(splitter_.openLanguage());
            tail_ = Tail::code;
            tailShown_ = splitter_.openContentStart();
            shownColumn_ = 0;
        }
        if (tailShown_ < end) {
            appendCode(tailFrame_, tailShown_, end, shownColumn_);
            tailShown_ = end;
        }
        trimEdges();
        return;
    }
    if (meterStart_ != start) {
        // A new open block: nothing of it is counted or paid for yet.
        tailMeter_.reset();
        meterStart_ = start;
        creditedTo_ = start;
        if (!std::isinf(creditUs_))
            creditUs_ = 0;
    }
    if (tail_ == Tail::plain) {
        // Shown as its source until it ends.
        insertPlain(tailShown_, end, shownColumn_);
        tailShown_ = end;
        return;
    }
    const Cost cost = end - start > kMaxFormattedBlock ? Cost{end - start, 0, 0, end - start} : tailMeter_.measure(source_, start);
    if (!cost.formattable()) {
        removeTail();
        QTextCursor cursor = endCursor();
        cursor.setBlockFormat(QTextBlockFormat());
        tail_ = Tail::plain;
        shownColumn_ = 0;
        insertPlain(start, end, shownColumn_);
        tailShown_ = end;
        trimEdges();
        return;
    }
    // Formatting the open block again costs about as much as the block: it
    // is done once the text that arrived since pays for it, so the work
    // per append follows the appended text, not the block's length.
    creditUs_ += double(end - creditedTo_) * kCreditUsPerChar;
    creditedTo_ = end;
    if (complete_ || creditUs_ >= cost.estimateUs()) {
        removeTail();
        insertFormatted(source_.mid(start));
        tail_ = Tail::formatted;
        tailFormatted_ = end;
        tailShown_ = end;
        creditUs_ = 0;
        trimEdges();
        return;
    }
    if (tail_ == Tail::none) {
        tail_ = Tail::formatted;
        tailFormatted_ = start;
        tailShown_ = start;
        rawStarted_ = false;
    }
    if (tailShown_ < end) {
        insertRaw(tailShown_, end);
        tailShown_ = end;
    }
}

void MarkdownDocument::formatScratch(QTextDocument &scratch) const
{
    // Images become their alt text.
    struct Image {
        int position;
        QString alt;
    };
    std::vector<Image> images;
    for (QTextBlock block = scratch.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (fragment.charFormat().isImageFormat()) {
                for (int i = 0; i < fragment.length(); ++i)
                    images.push_back({fragment.position() + i,
                                      fragment.charFormat().property(QTextFormat::ImageAltText).toString()});
            }
        }
    }
    for (auto it = images.rbegin(); it != images.rend(); ++it) {
        QTextCursor cursor(&scratch);
        cursor.setPosition(it->position);
        cursor.setPosition(it->position + 1, QTextCursor::KeepAnchor);
        cursor.insertText(it->alt, QTextCharFormat());
    }

    // Runs of code lines become framed code blocks, whatever holds them.
    struct Run {
        int first;
        int last;
        QString language;
        qreal indent;
    };
    std::vector<Run> runs;
    QTextFrame *root = scratch.rootFrame();
    for (QTextBlock block = scratch.begin(); block.isValid(); block = block.next()) {
        const QTextBlockFormat format = block.blockFormat();
        if (!format.hasProperty(QTextFormat::BlockCodeLanguage) || scratch.frameAt(block.position()) != root)
            continue;
        const QString language = firstWord(format.property(QTextFormat::BlockCodeLanguage).toString());
        const qreal indent = format.leftMargin() + format.indent() * scratch.indentWidth();
        const QTextBlock previous = block.previous();
        if (!runs.empty() && previous.isValid() && runs.back().last == previous.position() &&
            runs.back().language == language && runs.back().indent == indent &&
            format.property(QTextFormat::BlockCodeFence) == previous.blockFormat().property(QTextFormat::BlockCodeFence)) {
            runs.back().last = block.position();
        } else {
            runs.push_back({block.position(), block.position(), language, indent});
        }
    }

    const QTextCharFormat code = codeCharFormat(look_);
    struct Restyle {
        int position;
        int length;
        QTextCharFormat format;
    };
    std::vector<Restyle> restyled;
    for (QTextBlock block = scratch.begin(); block.isValid(); block = block.next()) {
        QTextBlockFormat format = block.blockFormat();
        const bool codeLine = format.hasProperty(QTextFormat::BlockCodeLanguage);
        const int heading = format.headingLevel();
        const int quote = format.property(QTextFormat::BlockQuoteLevel).toInt();
        if (codeLine) {
            format.setTopMargin(0);
            format.setBottomMargin(0);
            format.setLeftMargin(0);
            format.setIndent(0);
        } else if (heading > 0) {
            format.setTopMargin(look_.blockGap);
            format.setBottomMargin(look_.blockGap / 2.0);
        } else if (block.textList()) {
            format.setTopMargin(0);
            format.setBottomMargin(look_.blockGap / 2.0);
        } else if (scratch.frameAt(block.position()) != root) {
            format.setTopMargin(0);
            format.setBottomMargin(0);
        } else {
            // Paragraphs of one block follow each other only where a line
            // break was kept: no gap between those lines.
            const QTextBlock next = block.next();
            const bool brokenLine = next.isValid() && next.length() > 1 && !next.textList() && quote == 0 &&
                                    next.blockFormat().headingLevel() == 0 &&
                                    !next.blockFormat().hasProperty(QTextFormat::BlockQuoteLevel) &&
                                    !next.blockFormat().hasProperty(QTextFormat::BlockCodeLanguage) &&
                                    !next.blockFormat().hasProperty(QTextFormat::BlockTrailingHorizontalRulerWidth) &&
                                    scratch.frameAt(next.position()) == root;
            format.setTopMargin(0);
            format.setBottomMargin(brokenLine ? 0 : look_.blockGap);
        }
        if (quote > 0)
            format.setLeftMargin(16.0 * std::min(quote, kMaxDepth));
        QTextCursor blockCursor(block);
        blockCursor.setBlockFormat(format);

        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            QTextCharFormat chars = fragment.charFormat();
            bool changed = false;
            if (codeLine || isMonospace(chars)) {
                const bool bold = chars.fontWeight() > QFont::Normal;
                chars.merge(code);
                if (bold)
                    chars.setFontWeight(QFont::Bold);
                if (!codeLine)
                    chars.setBackground(look_.codeBackground);
                changed = true;
            }
            if (heading > 0) {
                static constexpr int sizes[] = {24, 22, 19, 17, 16, 16};
                chars.clearProperty(QTextFormat::FontSizeAdjustment);
                chars.setProperty(QTextFormat::FontPixelSize, sizes[std::clamp(heading, 1, 6) - 1]);
                chars.setFontWeight(QFont::Bold);
                changed = true;
            }
            if (chars.isAnchor() || chars.hasProperty(QTextFormat::AnchorHref)) {
                if (isOpenableLink(chars.anchorHref())) {
                    chars.setForeground(look_.link);
                    chars.setFontUnderline(true);
                } else {
                    // A link that may not open is shown as the text it is.
                    chars.setAnchor(false);
                    chars.clearProperty(QTextFormat::AnchorHref);
                    chars.clearProperty(QTextFormat::AnchorName);
                    chars.clearForeground();
                    chars.setFontUnderline(false);
                }
                changed = true;
            }
            if (quote > 0 && !chars.isAnchor()) {
                chars.setForeground(look_.muted);
                changed = true;
            }
            if (changed)
                restyled.push_back({fragment.position(), fragment.length(), chars});
        }
        // Applied once the block's fragments are read: a new format can
        // merge a fragment with its neighbour, which would pull the
        // fragment being read from under the iterator.
        for (const Restyle &piece : restyled) {
            QTextCursor cursor(&scratch);
            cursor.setPosition(piece.position);
            cursor.setPosition(piece.position + piece.length, QTextCursor::KeepAnchor);
            cursor.setCharFormat(piece.format);
        }
        restyled.clear();
    }

    for (QTextFrame *frame : root->childFrames()) {
        if (auto *table = qobject_cast<QTextTable *>(frame)) {
            QTextTableFormat format = table->format();
            format.setBorder(1);
            format.setBorderBrush(look_.tableBorder);
            format.setBorderStyle(QTextFrameFormat::BorderStyle_Solid);
            format.setBorderCollapse(true);
            format.setCellSpacing(0);
            format.setCellPadding(6);
            format.setTopMargin(look_.blockGap / 2.0);
            format.setBottomMargin(look_.blockGap);
            table->setFormat(format);
        }
    }

    for (auto it = runs.rbegin(); it != runs.rend(); ++it) {
        QTextCursor cursor(&scratch);
        cursor.setPosition(it->first);
        const QTextBlock last = scratch.findBlock(it->last);
        cursor.setPosition(last.position() + last.length() - 1, QTextCursor::KeepAnchor);
        cursor.insertFrame(codeFrameFormat(look_, it->language, it->indent));
    }

    // The empty blocks a frame needs around it take no room.
    const QTextBlockFormat separator = separatorFormat();
    QTextBlock previous;
    bool afterFrame = false;
    for (auto it = root->begin(); !it.atEnd(); ++it) {
        if (it.currentFrame()) {
            if (previous.isValid() && previous.length() == 1 && previous != scratch.begin())
                QTextCursor(previous).setBlockFormat(separator);
            previous = QTextBlock();
            afterFrame = true;
            continue;
        }
        previous = it.currentBlock();
        if (afterFrame && previous.length() == 1)
            QTextCursor(previous).setBlockFormat(separator);
        afterFrame = false;
    }
}

// ---------------------------------------------------------------------------

std::vector<QTextFrame *> codeFrames(QTextDocument &document)
{
    std::vector<QTextFrame *> frames;
    for (QTextFrame *frame : document.rootFrame()->childFrames()) {
        if (frame->frameFormat().boolProperty(kCodeBlockProperty))
            frames.push_back(frame);
    }
    return frames;
}

QString codeLanguage(const QTextFrame *frame)
{
    return frame->frameFormat().stringProperty(kCodeLanguageProperty);
}

QString codeText(const QTextFrame *frame)
{
    QTextCursor cursor(frame->document());
    cursor.setPosition(frame->firstPosition());
    cursor.setPosition(frame->lastPosition(), QTextCursor::KeepAnchor);
    return cursor.selection().toPlainText();
}

} // namespace vesk::markdown

