/*
 * Picks link reference definitions out of a growing text and hands back those that a piece of text
 * names. feed() walks the complete lines, tracking fences, blank lines and earlier definitions,
 * and stores what readDefinition() accepts. referencedLabels() finds the labels a text may use,
 * and linesFor() turns such labels into definition lines. Both sides go through normalizedLabel(),
 * so their keys match. The offsets kept between calls mean that feed() must get the earlier text
 * with more appended; a different text needs reset() first.
 */
#include "vesk_gpt_app/screens/chat_screen/markdown_references.h"

#include <algorithm>

namespace vesk::markdown {

namespace {

bool isSpace(QChar c) { return c == u' ' || c == u'\t'; }

// The label of a bracketed span starting at `open` ('['), and where its ']'
// is; false when the span is not a label (nested or unbalanced brackets,
// too long, empty).
bool labelAt(QStringView text, qsizetype open, qsizetype &close)
{
    // The closing bracket may stand at most kMaxLabel + 1 places after the opening one, so a label
    // of 999 characters passes and one of 1000 does not.
    for (qsizetype i = open + 1; i < text.size() && i - open <= kMaxLabel + 1; ++i) {
        const QChar c = text[i];
        // The character after a backslash is skipped with it, so an escaped bracket neither closes
        // the label nor counts as nesting.
        if (c == u'\\') {
            ++i;
            continue;
        }
        if (c == u'[')
            return false;
        if (c == u']') {
            close = i;
            return i > open + 1;
        }
    }
    return false;
}

// A line of the form `[label]: destination "title"`, read as the reader
// would (one line only). The label and the line are given back.
bool readDefinition(QStringView line, QString &label)
{
    qsizetype i = 0;
    // Counting up to four tells three leading spaces, which are allowed, from four, which are not.
    while (i < line.size() && i < 4 && line[i] == u' ')
        ++i;
    if (i > 3 || i >= line.size() || line[i] != u'[')
        return false;
    qsizetype close = 0;
    if (!labelAt(line, i, close) || close + 1 >= line.size() || line[close + 1] != u':')
        return false;
    const QStringView name = line.mid(i + 1, close - i - 1);
    if (std::all_of(name.begin(), name.end(), [](QChar c) { return c.isSpace(); }))
        return false;
    QStringView rest = line.mid(close + 2).trimmed();
    if (rest.isEmpty() || rest.size() > kMaxDestination)
        return false;
    // The destination: <...> or a run without spaces; a title may follow.
    qsizetype end = 0;
    if (rest[0] == u'<') {
        end = rest.indexOf(u'>');
        if (end < 0)
            return false;
        ++end;
    } else {
        while (end < rest.size() && !rest[end].isSpace())
            ++end;
    }
    const QStringView title = rest.mid(end).trimmed();
    if (!title.isEmpty()) {
        const QChar first = title.front();
        const QChar last = title.back();
        const bool quoted = title.size() >= 2 && ((first == u'"' && last == u'"') || (first == u'\'' && last == u'\'') ||
                                                  (first == u'(' && last == u')'));
        // White space must separate the title from the destination: in <a>"t" the destination ends
        // at 3, where the quote stands, so the line is refused. The index is in range because a
        // title that is not empty lies past `end`.
        if (!quoted || end == 0 || !rest[end].isSpace())
            return false;
    }
    label = normalizedLabel(name);
    return !label.isEmpty();
}

bool fenceLine(QStringView line, QChar &mark, int &length)
{
    qsizetype i = 0;
    while (i < line.size() && isSpace(line[i]))
        ++i;
    if (i >= line.size() || (line[i] != u'`' && line[i] != u'~'))
        return false;
    mark = line[i];
    qsizetype end = i;
    while (end < line.size() && line[end] == mark)
        ++end;
    length = int(end - i);
    return length >= 3;
}

} // namespace

QString normalizedLabel(QStringView label)
{
    QString out;
    out.reserve(label.size());
    bool space = false;
    for (QChar c : label.trimmed()) {
        if (c.isSpace()) {
            space = true;
            continue;
        }
        // A run of white space is written only once a further character follows it, so "Foo \t
        // Bar" becomes "foo bar".
        if (space)
            out += u' ';
        space = false;
        out += c;
    }
    return out.toCaseFolded();
}

QStringList referencedLabels(QStringView text)
{
    QStringList out;
    for (qsizetype i = text.indexOf(u'['); i >= 0 && i < text.size(); i = text.indexOf(u'[', i + 1)) {
        if (i > 0 && text[i - 1] == u'\\')
            continue;
        qsizetype close = 0;
        // A failed span only moves the search on by one bracket, so "[x [y]]" still yields "y". In
        // "[text][ref]" both labels are returned, as either may be the defined one.
        if (!labelAt(text, i, close))
            continue;
        if (close + 1 < text.size() && text[close + 1] == u'(')
            continue; // an inline link names its target itself
        const QString label = normalizedLabel(text.mid(i + 1, close - i - 1));
        if (!label.isEmpty() && !out.contains(label))
            out << label;
        if (out.size() >= kMaxDefinitions)
            break;
    }
    return out;
}

void ReferenceDefinitions::feed(const QString &text, QStringList *added)
{
    for (;;) {
        // The search resumes where the last one gave up, so a long unfinished line is not searched
        // again on each call. After "a\nb", scanned_ is 2 and searched_ is 3; the line "b" is read
        // once its line break arrives.
        const qsizetype newline = text.indexOf(u'\n', std::max(scanned_, searched_));
        if (newline < 0) {
            searched_ = text.size();
            return;
        }
        QStringView line = QStringView(text).mid(scanned_, newline - scanned_);
        if (line.endsWith(u'\r'))
            line.chop(1);
        scanned_ = newline + 1;

        QChar mark;
        int length = 0;
        // A fence is closed by a line holding only its own mark, in a run at least as long as the
        // opening one: three backticks do not close four.
        if (fence_ > 0) {
            // Code: nothing in it defines anything.
            if (fenceLine(line, mark, length) && mark == fenceChar_ && length >= fence_ &&
                line.trimmed().size() == length)
                fence_ = 0;
            previousBlank_ = false;
            previousDefinition_ = false;
            continue;
        }
        if (fenceLine(line, mark, length)) {
            fence_ = length;
            fenceChar_ = mark;
            previousBlank_ = false;
            previousDefinition_ = false;
            continue;
        }
        const bool blank = std::all_of(line.begin(), line.end(), isSpace);
        QString label;
        const bool definition = (previousBlank_ || previousDefinition_) && readDefinition(line, label);
        if (definition && !definitions_.contains(label) && definitions_.size() < kMaxDefinitions) {
            // The first definition of a label is the one that counts.
            definitions_.insert(label, line.trimmed().toString());
            if (added)
                *added << label;
        }
        // A heading ends its line: a definition may follow it directly.
        const QStringView trimmed = line.trimmed();
        previousBlank_ = blank || trimmed.startsWith(u'#');
        // This is set for a repeated label too, so the definitions below it are still read.
        previousDefinition_ = definition;
    }
}

QString ReferenceDefinitions::linesFor(const QStringList &labels) const
{
    QString out;
    // The labels must already be normalized. Unknown ones are skipped, and the lines follow the
    // order of `labels`.
    for (const QString &label : labels) {
        const auto it = definitions_.constFind(label);
        if (it != definitions_.constEnd()) {
            out += *it;
            out += u'\n';
        }
    }
    return out;
}

} // namespace vesk::markdown
