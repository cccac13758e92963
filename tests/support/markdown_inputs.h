#pragma once
// Replies that cost a Markdown reader the most per character: the tests
// check they end whole, the benchmark times them.

#include <QString>

namespace vesk::testing {

// Runs of each mark the reader pairs up or looks ahead for.
inline QString markRuns(qsizetype size)
{
    QString text;
    for (int i = 0; text.size() < size; ++i)
        text += QString(1 + i % 4, QStringLiteral("*_[`<").at(i % 5));
    text.truncate(size);
    return text;
}

// Code spans of every length up to 40 backticks, none closed by its like.
inline QString backtickRuns(qsizetype size)
{
    QString text;
    for (int n = 1; text.size() < size; n = n % 40 + 1)
        text += QString(n, u'`') + QStringLiteral(" x ");
    text.truncate(size);
    return text;
}

} // namespace vesk::testing
