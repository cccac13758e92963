#pragma once
// Link reference definitions ("[1]: https://...") of a whole reply.
//
// The document formats a reply block by block, and Qt's reader sees one
// block at a time; a definition written after a blank line (as models write
// them, at the end) would be lost to the block that uses it. This collects
// the definitions from the reply's complete lines, so that a block is read
// with the definitions it names, wherever in the reply they stand. What a
// definition's target may be is decided where links are made safe; this
// only carries the text.

#include <QHash>
#include <QString>
#include <QStringList>
#include <QStringView>

namespace vesk::markdown {

// Bounds on what a reply can make the collector hold.
inline constexpr int kMaxDefinitions = 1024;
inline constexpr int kMaxLabel = 999;
inline constexpr int kMaxDestination = 4096;

// A label as definitions and uses are matched: case folded, inner white
// space as one space, outer white space dropped.
QString normalizedLabel(QStringView label);

// The normalized labels of the bracketed spans in `text` that may be link
// references (inline links, "[a](b)", are left out), each once.
QStringList referencedLabels(QStringView text);

class ReferenceDefinitions {
public:
    // Reads the complete lines of `text` not read yet; the labels defined
    // for the first time are added to `added`.
    void feed(const QString &text, QStringList *added = nullptr);
    void reset() { *this = ReferenceDefinitions(); }

    bool isEmpty() const { return definitions_.isEmpty(); }
    bool contains(const QString &label) const { return definitions_.contains(label); }
    // Definition lines for those of `labels` that are defined, to be read
    // after a block's own text.
    QString linesFor(const QStringList &labels) const;

private:
    qsizetype scanned_ = 0;
    qsizetype searched_ = 0; // no line break before this
    bool previousBlank_ = true;     // a definition cannot go on a paragraph
    bool previousDefinition_ = false;
    int fence_ = 0;
    QChar fenceChar_;
    QHash<QString, QString> definitions_; // label -> the definition's line
};

} // namespace vesk::markdown
