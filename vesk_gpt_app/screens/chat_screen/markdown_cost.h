#pragma once
// What reading a piece of Markdown will cost, told by one linear look at its
// characters, before the reader is run.
//
// Qt's reader (md4c and the importer behind setMarkdown) is cheap on plain
// words but grows with the square of a paragraph where marks pile up: every
// emphasis mark, bracket, backtick, escape or link start becomes a piece of
// its own, and each piece costs about as much as the paragraph (one line of
// the shown text) it sits in. A few KB of `*_[`< runs took whole seconds.
// The meter counts those pieces per paragraph and turns them into an
// estimate; the document formats a block only when the estimate fits a
// frame, and shows it as its plain source otherwise. The estimate depends on
// the text alone, so a reply ends the same however it was cut.

#include <QString>
#include <QStringView>

namespace vesk::markdown {

// A block longer than this is never formatted: it shows as its source.
inline constexpr int kMaxFormattedBlock = 16 * 1024;
// A paragraph longer than this is never formatted: the shown text is laid
// out again with every append to its paragraph, and a plain one is broken
// into short lines.
inline constexpr int kMaxFormattedParagraph = 4 * 1024;
// The most a block's formatting may be estimated to take, in microseconds of
// an optimised build on a slow two-core machine (about a frame). Above it
// the block shows as its source.
inline constexpr double kBlockBudgetUs = 16000;

struct Cost {
    qsizetype chars = 0;
    qint64 pieces = 0;    // weighted marks
    qint64 quadratic = 0; // sum over paragraphs of pieces x characters
    qsizetype longestParagraph = 0;

    // Microseconds of an optimised build, measured on the worst marks.
    double estimateUs() const;
    bool formattable() const
    {
        return chars <= kMaxFormattedBlock && longestParagraph <= kMaxFormattedParagraph &&
               estimateUs() <= kBlockBudgetUs;
    }
};

// Measures a block that grows at its end: complete lines are counted once,
// the unfinished last line again on every call.
class CostMeter {
public:
    // `text` from `start` to its end is the block; `start` stays the same
    // between calls until reset().
    Cost measure(QStringView text, qsizetype start);
    void reset() { *this = CostMeter(); }

private:
    struct Line {
        qsizetype chars = 0;
        qint64 pieces = 0;
    };
    static Line count(QStringView line);

    qsizetype counted_ = -1; // start of the first line not counted; -1 before the first call
    qsizetype partialTo_ = 0; // the unfinished line is counted up to here
    qint64 partialPieces_ = 0;
    qsizetype chars_ = 0;    // complete lines
    qint64 pieces_ = 0;
    qint64 closed_ = 0;      // quadratic part of the closed paragraphs
    qsizetype leafChars_ = 0;
    qsizetype longest_ = 0;  // of the closed paragraphs
    qint64 leafPieces_ = 0;
    bool previousBlank_ = true;
    bool previousPlain_ = false;
    bool previousBreak_ = false;
};

// The cost of a whole block at once.
Cost measureBlock(QStringView text);

// Length of a list item's marker at `at` ("- ", "12. "), 0 when there is none.
qsizetype listMarker(QStringView line, qsizetype at);

} // namespace vesk::markdown
