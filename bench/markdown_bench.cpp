// Formatted replies (the Markdown document) fed the way the chat feeds a
// streamed reply: a few characters per append, each followed by the height
// the message list asks for (so the layout is part of the frame). Inputs
// that cost Qt's reader far more than their size: runs of `*_[`< marks,
// backtick runs, a table of 1.5 MB, a nested list of 2.2 MB, a single line
// of 5 MB; and the mark runs given whole. Each with formatting on and off.

#include "tests/support/markdown_inputs.h"
#include "vesk_gpt_app/screens/chat_screen/markdown_document.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTextCursor>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>
#include <memory>

using namespace vesk::markdown;

namespace {

constexpr qsizetype kAppend = 5;
// The formatted document breaks a long plain line after a space past this
// column (so that a line of megabytes lays out a short paragraph per
// append); the plain document compared against does the same, or a single
// line would measure Qt laying out the whole line again on every append.
constexpr qsizetype kLongLine = 512;
constexpr qsizetype kLongLineSlack = 128;

Look look()
{
    Look look;
    look.body = QFont(QStringLiteral("Roboto"));
    look.body.setPixelSize(16);
    look.mono = QFont(QStringLiteral("DejaVu Sans Mono"));
    look.mono.setPixelSize(14);
    return look;
}

// CPU time of this thread: a frame's own work, whatever else the machine
// runs meanwhile.
double threadMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

using vesk::testing::backtickRuns;
using vesk::testing::markRuns;

QString table(qsizetype size)
{
    QString text = QStringLiteral("| id | name | value | note |\n|---|---|---|---|\n");
    for (int i = 0; text.size() < size; ++i)
        text += QStringLiteral("| %1 | name %1 | %2 | some *note* here |\n").arg(i).arg(i * 7);
    text.truncate(size);
    return text;
}

QString nestedList(qsizetype size)
{
    QString text;
    for (int i = 0; text.size() < size; ++i)
        text += QString(2 * ((i * 7) % 6), u' ') + QStringLiteral("- item %1 with **bold** text\n").arg(i);
    text.truncate(size);
    return text;
}

QString singleLine(qsizetype size)
{
    QString text;
    while (text.size() < size)
        text += QStringLiteral("word слово ");
    text.truncate(size);
    return text;
}

QString input(int which)
{
    switch (which) {
    case 0:
        return markRuns(15500);
    case 1:
        return backtickRuns(15500);
    case 2:
        return table(1500 * 1000);
    case 3:
        return nestedList(2200 * 1000);
    default:
        return singleLine(5000 * 1000);
    }
}

std::unique_ptr<QTextDocument> newDocument(bool formatted)
{
    std::unique_ptr<QTextDocument> document;
    if (formatted)
        document = std::make_unique<MarkdownDocument>(look());
    else
        document = std::make_unique<SafeDocument>();
    document->setUndoRedoEnabled(false);
    document->setDocumentMargin(0);
    document->setDefaultFont(look().body);
    QTextOption option = document->defaultTextOption();
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    document->setDefaultTextOption(option);
    document->setTextWidth(600);
    return document;
}

// Plain text at the end, long lines broken as the formatted document's own
// plain text is.
void appendPlain(QTextDocument &document, const QString &piece, qsizetype &column, QChar &previous)
{
    QString shown;
    for (QChar c : piece) {
        if (c == u'\n') {
            column = 0;
        } else {
            if (column >= kLongLine && (previous == u' ' || column >= kLongLine + kLongLineSlack)) {
                shown += u'\n';
                column = 0;
            }
            ++column;
        }
        previous = c;
        shown += c;
    }
    QTextCursor cursor(&document);
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(shown);
}

// One whole reply per iteration, streamed; arguments: input, formatting.
void BM_StreamReply(benchmark::State &state)
{
    const QString text = input(int(state.range(0)));
    const bool formatted = state.range(1) != 0;
    double worst = 0;
    double worstWall = 0;
    for (auto _ : state) {
        auto document = newDocument(formatted);
        auto *markdown = formatted ? static_cast<MarkdownDocument *>(document.get()) : nullptr;
        qsizetype column = 0;
        QChar previous;
        const auto frame = [&](auto &&work) {
            QElapsedTimer wall;
            wall.start();
            const double start = threadMs();
            work();
            benchmark::DoNotOptimize(document->size().height());
            worst = std::max(worst, threadMs() - start);
            worstWall = std::max(worstWall, double(wall.nsecsElapsed()) / 1e6);
        };
        for (qsizetype i = 0; i < text.size(); i += kAppend) {
            const QString piece = text.mid(i, kAppend);
            frame([&] {
                if (markdown)
                    markdown->appendSource(piece);
                else
                    appendPlain(*document, piece, column, previous);
            });
        }
        frame([&] {
            if (markdown)
                markdown->finish();
        });
    }
    state.counters["worst_frame_ms"] = worst;
    state.counters["worst_wall_ms"] = worstWall;
    state.counters["appends"] = double((text.size() + kAppend - 1) / kAppend);
}

// The mark runs given whole (a kept reply shown again); argument: size,
// formatting.
void BM_WholeMarkRuns(benchmark::State &state)
{
    const QString text = markRuns(state.range(0));
    const bool formatted = state.range(1) != 0;
    for (auto _ : state) {
        auto document = newDocument(formatted);
        if (formatted)
            static_cast<MarkdownDocument *>(document.get())->setSource(text);
        else
            document->setPlainText(text);
        benchmark::DoNotOptimize(document->size().height());
    }
}

} // namespace

BENCHMARK(BM_StreamReply)
    ->ArgsProduct({{0, 1, 2, 3, 4}, {0, 1}})
    ->ArgNames({"input", "formatted"})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WholeMarkRuns)
    ->ArgsProduct({{4000, 8000, 12000}, {0, 1}})
    ->ArgNames({"size", "formatted"})
    ->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
