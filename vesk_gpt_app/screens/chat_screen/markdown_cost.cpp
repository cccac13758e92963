#include "vesk_gpt_app/screens/chat_screen/markdown_cost.h"

#include <algorithm>

namespace vesk::markdown {

namespace {

bool isSpace(QChar c) { return c == u' ' || c == u'\t'; }

// What a mark weighs: a backtick opens a search for its closing run, a colon
// may start an autolink, both cost the reader more than an emphasis mark; a
// table cell costs most, in the reader and in laying the table out.
int weight(QChar c)
{
    switch (c.unicode()) {
    case u'|':
        return 16; // a table cell: its blocks, its share of the table's layout
    case u'`':
        return 4;
    case u':':
        return 2;
    case u'*':
    case u'_':
    case u'[':
    case u']':
    case u'<':
    case u'>':
    case u'!':
    case u'\\':
    case u'&':
    case u'~':
    case u'@':
        return 1;
    default:
        return 0;
    }
}

// A line that the reader takes as a paragraph line of its own (the document
// keeps line breaks between such lines, so each is a paragraph of the
// shown text).
bool plainLine(QStringView line)
{
    return !line.isEmpty() && !isSpace(line[0]) && line[0] != u'>' && line[0] != u'|' && line[0] != u'#' &&
           listMarker(line, 0) == 0;
}

// A line that starts a paragraph of its own whatever came before: a list
// item, a heading, a table row, a fence.
bool startsLeaf(QStringView line)
{
    qsizetype i = 0;
    while (i < line.size() && isSpace(line[i]))
        ++i;
    if (i >= line.size())
        return false;
    const QChar c = line[i];
    return c == u'#' || c == u'|' || c == u'`' || c == u'~' || listMarker(line, i) > 0;
}

} // namespace

qsizetype listMarker(QStringView line, qsizetype at)
{
    if (at >= line.size())
        return 0;
    const QChar c = line[at];
    qsizetype end = at;
    if (c == u'-' || c == u'*' || c == u'+') {
        end = at + 1;
    } else {
        while (end < line.size() && end - at < 9 && line[end].isDigit())
            ++end;
        if (end == at || end >= line.size() || (line[end] != u'.' && line[end] != u')'))
            return 0;
        ++end;
    }
    if (end < line.size() && !isSpace(line[end]) && line[end] != u'\r')
        return 0;
    return end - at;
}

double Cost::estimateUs() const
{
    // Fitted to the reader and the document's own formatting on an optimised
    // build: a fixed part, then per character, per piece and per piece x
    // paragraph character.
    return 40.0 + 1.1 * double(chars) + 2.0 * double(pieces) + 0.02 * double(quadratic);
}

CostMeter::Line CostMeter::count(QStringView line)
{
    Line out;
    out.chars = line.size();
    for (QChar c : line)
        out.pieces += weight(c);
    return out;
}

Cost CostMeter::measure(QStringView text, qsizetype start)
{
    if (counted_ < 0) {
        counted_ = start;
        partialTo_ = start;
    }
    for (;;) {
        const qsizetype newline = text.indexOf(u'\n', std::max(counted_, partialTo_));
        if (newline < 0)
            break;
        QStringView line = text.mid(counted_, newline - counted_);
        if (line.endsWith(u'\r'))
            line.chop(1);
        counted_ = newline + 1;
        partialTo_ = counted_;
        partialPieces_ = 0;
        const bool blank = std::all_of(line.begin(), line.end(), isSpace);
        const bool plain = plainLine(line);
        const bool newLeaf =
            blank || previousBlank_ || previousBreak_ || startsLeaf(line) || (previousPlain_ && plain);
        if (newLeaf) {
            closed_ += leafPieces_ * qint64(leafChars_);
            longest_ = std::max(longest_, leafChars_);
            leafPieces_ = 0;
            leafChars_ = 0;
        }
        const Line counted = count(line);
        chars_ += counted.chars + 1;
        pieces_ += counted.pieces;
        leafChars_ += counted.chars;
        leafPieces_ += counted.pieces;
        previousBlank_ = blank;
        previousPlain_ = plain;
        previousBreak_ = line.endsWith(u'\\') || line.endsWith(QLatin1String("  "));
    }
    // The unfinished line: only what arrived since the last call is
    // counted; it joins the open paragraph unless it plainly starts one.
    const QStringView rest = text.mid(counted_);
    partialPieces_ += count(text.mid(partialTo_)).pieces;
    partialTo_ = text.size();
    const Line last{rest.size(), partialPieces_};
    const bool joins = !previousBlank_ && !previousBreak_ && !startsLeaf(rest) && !(previousPlain_ && plainLine(rest));
    Cost cost;
    cost.chars = chars_ + last.chars;
    cost.pieces = pieces_ + last.pieces;
    if (joins) {
        cost.quadratic = closed_ + (leafPieces_ + last.pieces) * qint64(leafChars_ + last.chars);
        cost.longestParagraph = std::max(longest_, leafChars_ + last.chars);
    } else {
        cost.quadratic = closed_ + leafPieces_ * qint64(leafChars_) + last.pieces * qint64(last.chars);
        cost.longestParagraph = std::max({longest_, leafChars_, last.chars});
    }
    return cost;
}

Cost measureBlock(QStringView text)
{
    CostMeter meter;
    return meter.measure(text, 0);
}

} // namespace vesk::markdown
