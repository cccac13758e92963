#pragma once
// The text the crash child streams, made again by the test from the same
// seed: words in Cyrillic and Latin and characters outside the basic plane,
// and the sizes of the pieces it arrives in (some cut a surrogate pair).

#include <QRandomGenerator>
#include <QString>

namespace vesk::store::testing {

inline QString crashText(quint32 seed, int chars)
{
    static const char *const words[] = {"ответ", "Привет", "мир",  "stream", "reply", "ёлка", "🙂",
                                        "𝔘𝔫𝔦",   "данные", "text", "\n",     "—",     "ÆØÅ"};
    QRandomGenerator rng(seed);
    QString out;
    while (out.size() < chars) {
        out += QString::fromUtf8(words[rng.bounded(int(std::size(words)))]);
        out += QLatin1Char(' ');
    }
    // Never end on half a pair: the store holds a lone half back until its other half comes.
    out.truncate(chars);
    if (out.back().isHighSurrogate())
        out.chop(1);
    return out;
}

inline int pieceSize(QRandomGenerator &rng) { return 1 + int(rng.bounded(24)); }

} // namespace vesk::store::testing
