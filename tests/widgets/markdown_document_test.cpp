// Replies read as Markdown: what document a reply becomes, that streaming it
// in any pieces ends as the same document, and that hostile replies neither
// reach the network nor stall.

#include "tests/support/markdown_inputs.h"
#include "vesk_gpt_app/screens/chat_screen/markdown_document.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QTcpServer>
#include <QTest>
#include <QTextBlock>
#include <QTextFrame>
#include <QTextList>
#include <QTextTable>

#include <memory>

using namespace vesk::markdown;

namespace {

// Fixed families and pixel sizes give the documents built here one look, so two dumps can differ
// only through the text and how it was fed in. Body and mono differ in both family and size, which
// lets code stand out from prose in fullDump(). The colours are not part of that dump, so a change
// of colour alone goes unnoticed by the comparisons.
Look testLook()
{
    Look look;
    look.body = QFont(QStringLiteral("Roboto"));
    look.body.setPixelSize(16);
    look.mono = QFont(QStringLiteral("DejaVu Sans Mono"));
    look.mono.setPixelSize(14);
    look.text = Qt::black;
    look.muted = Qt::darkGray;
    look.link = Qt::blue;
    look.codeBackground = QColor(0xEE, 0xEE, 0xF4);
    look.tableBorder = Qt::gray;
    return look;
}

// A separator is an empty block (length 1 is just the block's own end mark) with a fixed line
// height of 0, so it takes no line of its own on screen. Both conditions are needed: an empty
// block of normal height is something a reader sees and has to stay in structure().
bool isSeparator(const QTextBlock &block)
{
    return block.length() == 1 && block.blockFormat().lineHeightType() == QTextBlockFormat::FixedHeight &&
           block.blockFormat().lineHeight() == 0;
}

// The order of the tests decides the answer when a block has several properties. A heading wins
// over a list and a list over a quote, so a bullet inside a quote reads as "ul1" and its quote
// level is not reported.
QString blockKind(const QTextBlock &block)
{
    const QTextBlockFormat format = block.blockFormat();
    if (format.headingLevel() > 0)
        return QStringLiteral("h%1").arg(format.headingLevel());
    if (format.hasProperty(QTextFormat::BlockTrailingHorizontalRulerWidth))
        return QStringLiteral("hr");
    // The number is the list's indent, which starts at 1 for the outermost list: "- a" gives "ul1"
    // and a bullet nested in it "ul2". Any style other than decimal counts as "ul".
    if (QTextList *list = block.textList()) {
        const bool ordered = list->format().style() == QTextListFormat::ListDecimal;
        return QStringLiteral("%1%2").arg(ordered ? u"ol" : u"ul").arg(list->format().indent());
    }
    // A block without the property yields 0 and falls through to "p".
    if (const int quote = format.property(QTextFormat::BlockQuoteLevel).toInt())
        return QStringLiteral("quote%1").arg(quote);
    return QStringLiteral("p");
}

// What a reader meets, block by block: "kind:text", code blocks as
// "code LANG:text", tables as "table RxC:cell|cell". Separators are left out.
QStringList structure(QTextDocument &document)
{
    QStringList out;
    // The root frame's iterator steps over a child frame as one item without entering it, so a
    // table or a code block adds exactly one entry however many blocks it holds.
    for (auto it = document.rootFrame()->begin(); !it.atEnd(); ++it) {
        if (QTextFrame *frame = it.currentFrame()) {
            if (auto *table = qobject_cast<QTextTable *>(frame)) {
                QStringList cells;
                for (int r = 0; r < table->rows(); ++r) {
                    for (int c = 0; c < table->columns(); ++c) {
                        QTextCursor cursor = table->cellAt(r, c).firstCursorPosition();
                        // Selecting from the first to the last position of the cell takes its
                        // whole text, even when it spans several fragments with formats of their
                        // own.
                        cursor.setPosition(table->cellAt(r, c).lastPosition(), QTextCursor::KeepAnchor);
                        cells << cursor.selectedText();
                    }
                }
                // Cells are joined row by row: a header "a, b" over a row "1, 2" becomes "table
                // 2x2:a|b|1|2".
                out << QStringLiteral("table %1x%2:").arg(table->rows()).arg(table->columns()) + cells.join(u'|');
            } else if (frame->frameFormat().boolProperty(kCodeBlockProperty)) {
                out << QStringLiteral("code %1:").arg(codeLanguage(frame)) + codeText(frame);
            } else {
                // A frame that is neither a table nor marked as code still gets an entry, so an
                // unexpected one makes the comparison fail rather than vanish.
                out << QStringLiteral("frame");
            }
            continue;
        }
        const QTextBlock block = it.currentBlock();
        // A QTextDocument keeps a block after a closing frame, so an empty last block says nothing
        // about the reply and is dropped. An empty block in the middle that is not a separator is
        // kept. The test goes by length, so a horizontal rule standing last would be dropped as
        // well.
        if (isSeparator(block) || (block.length() == 1 && !block.next().isValid()))
            continue;
        out << blockKind(block) + u':' + block.text();
    }
    return out;
}

// Everything that shows: each block's kind, format and fragments with their
// formats. Two documents with the same dump look the same.
QString fullDump(QTextDocument &document)
{
    QString out;
    // Unlike structure(), this walks the blocks inside tables and code frames too, and it keeps
    // separators, so a stray or absent separator shows up as a difference.
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        const QTextBlockFormat format = block.blockFormat();
        // frameAt() gives the innermost frame around the position; its class name below tells a
        // table cell from a block in a plain frame.
        QTextFrame *frame = document.frameAt(block.position());
        out += QStringLiteral("[%1 f=%2 m=%3/%4/%5 lh=%6]")
                   .arg(blockKind(block))
                   .arg(frame == document.rootFrame() ? QStringLiteral("root")
                                                      : QString::fromLatin1(frame->metaObject()->className()))
                   .arg(format.topMargin())
                   .arg(format.bottomMargin())
                   .arg(format.leftMargin())
                   .arg(format.lineHeight());
        // The two code properties are written for tables as well, where they come out as false and
        // empty unless something set them.
        if (frame != document.rootFrame())
            out += QStringLiteral("{code=%1 lang=%2}")
                       .arg(frame->frameFormat().boolProperty(kCodeBlockProperty))
                       .arg(frame->frameFormat().stringProperty(kCodeLanguageProperty));
        // A fragment is a run of characters sharing one format, so a change of weight, slant,
        // size, family or link target in mid-sentence starts a new entry.
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat chars = it.fragment().charFormat();
            out += QStringLiteral("<%1 w=%2 i=%3 px=%4 fam=%5 a=%6>")
                       .arg(it.fragment().text())
                       .arg(chars.fontWeight())
                       .arg(chars.fontItalic())
                       .arg(chars.property(QTextFormat::FontPixelSize).toInt())
                       .arg(chars.fontFamilies().toStringList().join(u','))
                       .arg(chars.anchorHref());
        }
        out += u'\n';
    }
    return out;
}

// Targets are listed in document order, one per linked fragment. The same address used twice is
// listed twice, and a link whose text mixes formats would give one entry per part. Text that is
// not an anchor adds nothing, which is how a dropped target shows.
QStringList hrefs(QTextDocument &document)
{
    QStringList out;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            if (it.fragment().charFormat().isAnchor())
                out << it.fragment().charFormat().anchorHref();
        }
    }
    return out;
}

// The chunk must be above 0, or the loop never advances. The last piece may be shorter, as mid()
// stops at the end of the text. finish() has to come before the dump, since it tells the document
// that no more text will follow.
QString streamed(const QString &text, qsizetype chunk)
{
    MarkdownDocument document(testLook());
    document.setTextWidth(500);
    for (qsizetype i = 0; i < text.size(); i += chunk)
        document.appendSource(text.mid(i, chunk));
    document.finish();
    return fullDump(document);
}

// This is the reference that streamed() is measured against: same look and same width, with the
// text handed over in one call.
QString whole(const QString &text)
{
    MarkdownDocument document(testLook());
    document.setTextWidth(500);
    document.setSource(text);
    return fullDump(document);
}

// A reply streamed as the chat feeds it, a few characters per append.
std::unique_ptr<MarkdownDocument> streamedDocument(const QString &text, qsizetype chunk)
{
    // The document is held by pointer because a QTextDocument cannot be copied, while the caller
    // needs it after the streaming for a dump of its own.
    auto document = std::make_unique<MarkdownDocument>(testLook());
    document->setTextWidth(500);
    for (qsizetype i = 0; i < text.size(); i += chunk)
        document->appendSource(text.mid(i, chunk));
    document->finish();
    return document;
}

// Text as a reader sees it, line breaks aside: the document breaks very
// long lines to keep their layout short.
QString withoutLineBreaks(QString text)
{
    return text.remove(u'\n').remove(u'\r').remove(QChar::ParagraphSeparator).remove(QChar::LineSeparator);
}

// The words of a text in order, white space aside (a formatted paragraph
// drops the spaces at its end).
QString wordsOf(const QString &text)
{
    QString out;
    for (QChar c : text) {
        if (!c.isSpace())
            out += c;
    }
    return out;
}

// Input shapes that cost Qt's reader far more than their size.
QString repeatedTo(const QString &piece, qsizetype size)
{
    // The piece must not be empty, or the loop would not end. The cut at the end ignores piece
    // boundaries, so the text can stop in the middle of a mark.
    QString text;
    while (text.size() < size)
        text += piece;
    text.truncate(size);
    return text;
}

using vesk::testing::backtickRuns;
using vesk::testing::markRuns;

// Row 3, for instance, is "| 3 | name 3 | *21* |": the first argument fills both places marked %1,
// and the emphasis gives the reader inline work in each row.
QString tableRows(int rows)
{
    QString text = QStringLiteral("| id | name | value |\n|---|---|---|\n");
    for (int i = 0; i < rows; ++i)
        text += QStringLiteral("| %1 | name %1 | *%2* |\n").arg(i).arg(i * 7);
    return text;
}

// Since 7 leaves 1 when divided by 6, the depth simply cycles: items 0 to 5 are indented by 0, 2,
// 4, 6, 8 and 10 spaces and item 6 is back at 0. The size is checked before each item is added, so
// the text runs slightly past it but never ends in half an item.
QString nestedList(qsizetype size)
{
    QString text;
    for (int i = 0; text.size() < size; ++i)
        text += QString(2 * ((i * 7) % 6), u' ') + QStringLiteral("- item %1 with **bold** text\n").arg(i);
    return text;
}

// With `table` true this looks for a table, with false for a frame that is not one. Only direct
// children of the root frame are looked at, so a frame nested in another does not count.
bool hasFrameOf(QTextDocument &document, bool table)
{
    for (QTextFrame *frame : document.rootFrame()->childFrames()) {
        if (bool(qobject_cast<QTextTable *>(frame)) == table)
            return true;
    }
    return false;
}

// One block belonging to a list is enough; the walk covers blocks inside frames too.
bool hasList(QTextDocument &document)
{
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        if (block.textList())
            return true;
    }
    return false;
}

// The joints between elements matter as much as the elements. The first fence follows a paragraph
// with no blank line and holds a blank line itself, a bullet nests in a numbered item, and the
// last fence is never closed. The blank line before "---" makes it a rule, because directly under
// a line of text it would mark a heading. No asterisk stands inside the code, which
// copiedTextIsPlain() relies on.
const char kReply[] = "# Setting up\n"
                      "\n"
                      "Install the *tool* with **pip** and `--user`:\n"
                      "```bash\n"
                      "pip install tool\n"
                      "\n"
                      "tool --version\n"
                      "```\n"
                      "Then:\n"
                      "\n"
                      "1. open [the docs](https://example.com/docs)\n"
                      "2. run it\n"
                      "   - twice\n"
                      "\n"
                      "> Note: quoted\n"
                      "> still quoted\n"
                      "\n"
                      "| key | value |\n"
                      "|-----|-------|\n"
                      "| a   | 1     |\n"
                      "\n"
                      "---\n"
                      "~~~\n"
                      "unclosed at the end\n";

} // namespace

// Qt Test runs the private slots as tests. A slot whose name ends in _data fills the table for the
// slot it is named after, which then runs once per row and reads its values through QFETCH, so
// column names and QFETCH names must match.
class MarkdownDocumentTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void structureOfEachElement_data()
    {
        QTest::addColumn<QString>("markdown");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("heading and emphasis")
            << QStringLiteral("# Title\n\nText *em* **strong** `code`")
            << QStringList{QStringLiteral("h1:Title"), QStringLiteral("p:Text em strong code")};
        QTest::newRow("levels of headings")
            << QStringLiteral("## Two\n### Three") << QStringList{QStringLiteral("h2:Two"), QStringLiteral("h3:Three")};
        // Two spaces bring the second marker under the text of the first item, which makes it a
        // child; the third item returns to the outer list.
        QTest::newRow("nested bullets") << QStringLiteral("- a\n  - b\n- c")
                                        << QStringList{QStringLiteral("ul1:a"), QStringLiteral("ul2:b"),
                                                       QStringLiteral("ul1:c")};
        QTest::newRow("ordered") << QStringLiteral("1. one\n2. two")
                                 << QStringList{QStringLiteral("ol1:one"), QStringLiteral("ol1:two")};
        // Inside a quote the line break turns into a space and both lines form one block, unlike
        // the plain paragraph in the next row, where each line becomes a block of its own.
        QTest::newRow("quote") << QStringLiteral("> said\n> more") << QStringList{QStringLiteral("quote1:said more")};
        QTest::newRow("a line break stays") << QStringLiteral("line one\nline two")
                                            << QStringList{QStringLiteral("p:line one"), QStringLiteral("p:line two")};
        // A line without indent right after an item still belongs to that item, and here too the
        // break becomes a space.
        QTest::newRow("lazy list line joins its item")
            << QStringLiteral("- a\nb") << QStringList{QStringLiteral("ul1:a b")};
        QTest::newRow("rule between paragraphs")
            << QStringLiteral("a\n\n---\n\nb")
            << QStringList{QStringLiteral("p:a"), QStringLiteral("hr:"), QStringLiteral("p:b")};
        QTest::newRow("table") << QStringLiteral("| a | b |\n|---|---|\n| 1 | 2 |")
                               << QStringList{QStringLiteral("table 2x2:a|b|1|2")};
        // The blank line inside the code survives, while the line break before the closing fence
        // is not part of the code.
        QTest::newRow("fenced code with language") << QStringLiteral("```python\nprint(1)\n\nx = 2\n```")
                                                   << QStringList{QStringLiteral("code python:print(1)\n\nx = 2")};
        // Only the first word after the fence is the language; "title=x" does not reach the label
        // or the code.
        QTest::newRow("tilde fence, info after the language")
            << QStringLiteral("~~~js title=x\nlet a;\n~~~") << QStringList{QStringLiteral("code js:let a;")};
        QTest::newRow("fence right after a paragraph")
            << QStringLiteral("Before\n```\nx\n```\nafter")
            << QStringList{QStringLiteral("p:Before"), QStringLiteral("code :x"), QStringLiteral("p:after")};
        // The three spaces that place the fence inside the item are taken off the code, and the
        // code stands as a frame next to the item, not within its text.
        QTest::newRow("fence inside a list item")
            << QStringLiteral("1. step\n\n   ```sh\n   ls -l\n   ```")
            << QStringList{QStringLiteral("ol1:step"), QStringLiteral("code sh:ls -l")};
        // Four spaces make code only after a blank line; right below the paragraph they would just
        // continue it.
        QTest::newRow("indented code") << QStringLiteral("text\n\n    indented")
                                       << QStringList{QStringLiteral("p:text"), QStringLiteral("code :indented")};
        // The final line break stays here, whereas a closed fence drops it: until the closing line
        // arrives, the break is still part of what was written.
        QTest::newRow("unclosed fence is code in progress")
            << QStringLiteral("```c\nint x;\n") << QStringList{QStringLiteral("code c:int x;\n")};
        QTest::newRow("image shows its alt text")
            << QStringLiteral("![a cat](http://127.0.0.1:9/cat.png)") << QStringList{QStringLiteral("p:a cat")};
        QTest::newRow("html shows as text")
            << "<b>bold</b> <script>x</script>" << QStringList{QStringLiteral("p:<b>bold</b> <script>x</script>")};
        // The info string of a backtick fence may not contain backticks, so this line is an inline
        // code span followed by text.
        QTest::newRow("inline backticks are not a fence")
            << QStringLiteral("```a``` b") << QStringList{QStringLiteral("p:a b")};
    }
    void structureOfEachElement()
    {
        QFETCH(QString, markdown);
        QFETCH(QStringList, expected);
        MarkdownDocument document(testLook());
        document.setSource(markdown);
        // Joining the lists first makes a failure print the blocks as one text instead of just the
        // first index that differs.
        QCOMPARE(structure(document).join(u'\n'), expected.join(u'\n'));
    }

    void onlyWebAndMailLinksKeepTheirTarget_data()
    {
        QTest::addColumn<QString>("markdown");
        QTest::addColumn<QStringList>("expected");
        // The query has to come through unchanged, as the comparison is made on the full address.
        QTest::newRow("https") << QStringLiteral("[a](https://example.com/x?y=1)")
                               << QStringList{QStringLiteral("https://example.com/x?y=1")};
        QTest::newRow("http") << QStringLiteral("[a](http://example.com)")
                              << QStringList{QStringLiteral("http://example.com")};
        QTest::newRow("mailto") << QStringLiteral("[a](mailto:me@example.com)")
                                << QStringList{QStringLiteral("mailto:me@example.com")};
        // A bare address becomes a link without any brackets and ends at the space.
        QTest::newRow("autolink") << QStringLiteral("see https://example.com/a now")
                                  << QStringList{QStringLiteral("https://example.com/a")};
        // An empty list means that no fragment is an anchor at all, not that an anchor with an
        // empty target remains.
        QTest::newRow("javascript") << "[a](javascript:alert(1))" << QStringList{};
        QTest::newRow("file") << "[a](file:///etc/passwd)" << QStringList{};
        // A path without a scheme names neither a web nor a mail address, so it gets no target
        // either.
        QTest::newRow("relative path") << "[a](../secret)" << QStringList{};
        QTest::newRow("data") << "[a](data:text/html,x)" << QStringList{};
    }
    void onlyWebAndMailLinksKeepTheirTarget()
    {
        QFETCH(QString, markdown);
        QFETCH(QStringList, expected);
        MarkdownDocument document(testLook());
        document.setSource(markdown);
        QCOMPARE(hrefs(document), expected);
    }

    void copiedTextIsPlain()
    {
        // A selection of the formatted reply copies as plain text, code included.
        MarkdownDocument document(testLook());
        document.setSource(QString::fromUtf8(kReply));
        const QString plain = document.toPlainText();
        // The marks around "tool", "pip" and "--user" are gone while the words keep their spacing.
        QVERIFY2(plain.contains(QStringLiteral("Install the tool with pip and --user:")), qPrintable(plain));
        QVERIFY(plain.contains(QStringLiteral("pip install tool\n\ntool --version")));
        QVERIFY(!plain.contains(u'*'));
        // Qt puts this character where an image or another embedded object sits in the text, and
        // it would end up in the copy.
        QVERIFY(!plain.contains(QChar::ObjectReplacementCharacter));
    }

    void streamedInAnyPiecesEndsAsWhole_data()
    {
        QTest::addColumn<QString>("reply");
        QTest::newRow("every element") << QString::fromUtf8(kReply);
        // Here a cut can fall between the carriage return and the line feed. The expected dump is
        // made from the same CRLF text, so this row compares streamed with whole, not CRLF with
        // LF.
        QTest::newRow("crlf lines") << QString::fromUtf8(kReply).replace(u"\n"_qs, u"\r\n"_qs);
        QTest::newRow("code first, no newline at the end") << QStringLiteral("```\ncode\n```\ntext");
        // The blank lines leave it open whether the list goes on: "- b" and the indented line
        // continue it, and only "after" ends it.
        QTest::newRow("loose list") << QStringLiteral("- a\n\n- b\n\n  more of b\n\nafter");
    }
    void streamedInAnyPiecesEndsAsWhole()
    {
        QFETCH(QString, reply);
        const QString expected = whole(reply);
        // Both parts are non-empty at each cut, so a reply of n characters is tried in n - 1 ways,
        // including cuts inside a fence, a link or a table row.
        for (qsizetype cut = 1; cut < reply.size(); ++cut) {
            MarkdownDocument document(testLook());
            document.setTextWidth(500);
            document.appendSource(reply.left(cut));
            document.appendSource(reply.mid(cut));
            document.finish();
            QCOMPARE(fullDump(document), expected);
        }
        // One character at a time puts a boundary everywhere at once; pieces of 7 drift across the
        // lines and split marks at changing places.
        QCOMPARE(streamed(reply, 1), expected);
        QCOMPARE(streamed(reply, 7), expected);
    }

    void longBlocksStreamAsWhole()
    {
        // Past the limit a block shows as its source; a long list is cut into
        // lists of its own; both whatever the pieces.
        QString reply = QStringLiteral("Intro\n\n");
        // The 400 items come to 13,090 characters without a blank line, so nothing in the text
        // itself offers a place to divide the list.
        for (int i = 0; i < 400; ++i)
            reply += QStringLiteral("- item number %1 of a long list\n").arg(i);
        // The x's form a single paragraph 100 characters over the limit. The emphasis after it
        // shows that formatting resumes with the next block.
        reply += QStringLiteral("\n") + QString(kMaxFormattedBlock + 100, u'x') + QStringLiteral("\n\nafter **it**\n");
        const QString expected = whole(reply);
        QCOMPARE(streamed(reply, 997), expected);
        QCOMPARE(streamed(reply, 4096), expected);
        MarkdownDocument document(testLook());
        document.setSource(reply);
        const QStringList blocks = structure(document);
        // The last item still being "ul1" shows that dividing the list neither loses its tail nor
        // changes its depth.
        QVERIFY(blocks.contains(QStringLiteral("ul1:item number 399 of a long list")));
        QVERIFY(blocks.contains(QStringLiteral("p:after it")));
    }

    // Replies whose formatting would cost the reader more than a frame end
    // as their plain source, the others formatted; either way every
    // character of the reply is shown, and the end is the same whether the
    // reply came whole or a few characters at a time.
    void costlyRepliesEndPlainAndWhole_data()
    {
        // The `expected` column chooses the branch of checks in the test: "plain", "table",
        // "list", and any other word for text that must be formatted.
        QTest::addColumn<QString>("reply");
        QTest::addColumn<QString>("expected");
        QTest::newRow("runs of *_[`< marks") << markRuns(4000) << QStringLiteral("plain");
        QTest::newRow("backtick runs") << backtickRuns(4000) << QStringLiteral("plain");
        QTest::newRow("escapes") << repeatedTo(QStringLiteral("\\*"), 6000) << QStringLiteral("plain");
        // The piece is 25 characters long, so this line holds 240 addresses.
        QTest::newRow("autolinks on one line")
            << repeatedTo(QStringLiteral("see https://example.com/ "), 6000) << QStringLiteral("plain");
        // This row and the next share one generator and differ only in length, so they stand on
        // either side of the limit for tables.
        QTest::newRow("table of 40 rows") << tableRows(40) << QStringLiteral("table");
        QTest::newRow("table of 2,000 rows") << tableRows(2000) << QStringLiteral("plain");
        // At 40,000 characters this is far longer than the 6,000 of the paragraph below, yet it
        // ends formatted: total length alone does not decide.
        QTest::newRow("nested list of 40 KB") << nestedList(40000) << QStringLiteral("list");
        QTest::newRow("paragraph of 6 KB on one line")
            << repeatedTo(QStringLiteral("Text with *emphasis* "), 6000) << QStringLiteral("plain");
        QTest::newRow("single line of 40 KB") << repeatedTo(QStringLiteral("word слово "), 40000) << QStringLiteral("plain");
        // The piece has 45 characters, so 22 of them make 990 and the cut leaves "Text with " as
        // the last 10. No mark is left half open, which matters because the test wants no asterisk
        // or backtick in the result.
        QTest::newRow("paragraph of 1 KB with marks")
            << repeatedTo(QStringLiteral("Text with *emphasis*, **strong** and `code`. "), 1000) << QStringLiteral("formatted");
    }
    void costlyRepliesEndPlainAndWhole()
    {
        QFETCH(QString, reply);
        QFETCH(QString, expected);
        MarkdownDocument given(testLook());
        given.setTextWidth(500);
        given.setSource(reply);
        const QString plain = given.toPlainText();
        if (expected == u"plain") {
            // Line breaks are removed on both sides before comparing, so those the document adds
            // to long lines do not count, but a lost, added or reordered character does.
            QCOMPARE(withoutLineBreaks(plain), withoutLineBreaks(reply));
            QVERIFY(!hasList(given));
            QVERIFY(!hasFrameOf(given, true));
        } else if (expected == u"table") {
            QVERIFY(hasFrameOf(given, true));
            // The rule line under the header is consumed when the table is built; finding it in
            // the text would mean that the source is still showing.
            QVERIFY(!plain.contains(QStringLiteral("|---|")));
        } else if (expected == u"list") {
            QVERIFY(hasList(given));
            QVERIFY(!plain.contains(QStringLiteral("**")));
        } else {
            // Only the first 200 characters go into the message, enough to see which marks were
            // left.
            QVERIFY2(!plain.contains(u'*') && !plain.contains(u'`'), qPrintable(plain.left(200)));
        }
        // Pieces of 5 characters make the document pass through many partial states before it has
        // to settle on the same result.
        const auto streamed = streamedDocument(reply, 5);
        QCOMPARE(fullDump(*streamed), fullDump(given));
    }

    void streamedTextIsNeverLost_data()
    {
        QTest::addColumn<QString>("reply");
        QTest::newRow("paragraphs and line breaks")
            << repeatedTo(QStringLiteral("Words of a paragraph go on\nand on, then a pause.\n\n"), 3000);
        QTest::newRow("one long line") << repeatedTo(QStringLiteral("word слово "), 24000);
        // A paragraph is 300 times "word " plus two line breaks, 1,502 characters, so the 12,000
        // hold seven whole ones and most of an eighth.
        QTest::newRow("long paragraphs") << repeatedTo(QStringLiteral("word ").repeated(300) + u"\n\n"_qs, 12000);
    }
    void streamedTextIsNeverLost()
    {
        // Text without marks reads the same formatted or not: whatever the
        // document shows after an append, formatted, still to be formatted
        // or plain, is all the text so far, in order.
        QFETCH(QString, reply);
        MarkdownDocument document(testLook());
        document.setTextWidth(500);
        // The check runs after each append, before finish(), so text held back even briefly fails
        // the test.
        for (qsizetype i = 0; i < reply.size(); i += 7) {
            document.appendSource(reply.mid(i, 7));
            const QString shown = wordsOf(document.toPlainText());
            // On the last step i + 7 can pass the end; left() then returns the whole reply.
            const QString sent = wordsOf(reply.left(i + 7));
            // The message is built by hand to show the last 40 characters of each side, where text
            // missing from the latest append would be seen.
            if (shown != sent)
                QFAIL(qPrintable(QStringLiteral("after %1 characters: ...%2 against ...%3")
                                     .arg(i + 7)
                                     .arg(shown.right(40), sent.right(40))));
        }
        document.finish();
        QCOMPARE(wordsOf(document.toPlainText()), wordsOf(reply));
    }

    void referenceLinksSpanTheReply_data()
    {
        QTest::addColumn<QString>("reply");
        QTest::addColumn<QStringList>("links");
        QTest::addColumn<QString>("firstBlock");
        QTest::newRow("definition after a blank line")
            << QStringLiteral("See [the docs][1].\n\n[1]: https://example.com/docs")
            << QStringList{QStringLiteral("https://example.com/docs")} << QStringLiteral("p:See the docs.");
        QTest::newRow("definition blocks later, with a title")
            << QStringLiteral("See [the docs][1].\n\nMore text.\n\n- a list\n\n[1]: <https://example.com/d> \"Docs\"\n")
            << QStringList{QStringLiteral("https://example.com/d")} << QStringLiteral("p:See the docs.");
        // The definition itself shows nothing, so the paragraph after it is block 0. It is used
        // once as a full reference with a label in the other case and once as a bare "[a]".
        QTest::newRow("definition before use")
            << QStringLiteral("[a]: https://example.com/a\n\nSee [this][A] and [a].")
            << QStringList{QStringLiteral("https://example.com/a"), QStringLiteral("https://example.com/a")}
            << QStringLiteral("p:See this and a.");
        // Labels match with letter case and runs of spaces evened out, but the text on screen
        // keeps the two spaces it was written with.
        QTest::newRow("label matched without case and spacing")
            << QStringLiteral("Read [the  Guide].\n\n[THE GUIDE]: https://example.com/g")
            << QStringList{QStringLiteral("https://example.com/g")} << QStringLiteral("p:Read the  Guide.");
        QTest::newRow("undefined reference stays literal")
            << QStringLiteral("See [the docs][2].\n\n[1]: https://example.com/docs") << QStringList{}
            << QStringLiteral("p:See [the docs][2].");
        QTest::newRow("first definition counts")
            << QStringLiteral("See [x].\n\n[x]: https://example.com/first\n\n[x]: https://example.com/second")
            << QStringList{QStringLiteral("https://example.com/first")} << QStringLiteral("p:See x.");
        // The reference still resolves, so the brackets disappear and the text remains, but it
        // leads nowhere.
        QTest::newRow("definition of an unsafe link gives no target")
            << QStringLiteral("See [x][1].\n\n[1]: javascript:alert(1)") << QStringList{} << QStringLiteral("p:See x.");
        QTest::newRow("a definition inside code is code")
            << QStringLiteral("See [x][1].\n\n```\n[1]: https://example.com/code\n```") << QStringList{}
            << QStringLiteral("p:See [x][1].");
        // Without a blank line before it, "[1]: ..." is ordinary text of the paragraph above, so
        // the reference stays unresolved.
        QTest::newRow("a definition cannot go on a paragraph")
            << QStringLiteral("See [x][1].\n\nText\n[1]: https://example.com/no")
            << QStringList{QStringLiteral("https://example.com/no")} // the line's own autolink
            << QStringLiteral("p:See [x][1].");
    }
    void referenceLinksSpanTheReply()
    {
        QFETCH(QString, reply);
        QFETCH(QStringList, links);
        QFETCH(QString, firstBlock);
        MarkdownDocument given(testLook());
        given.setTextWidth(500);
        given.setSource(reply);
        QCOMPARE(hrefs(given), links);
        // value(0) returns an empty string for an empty list, so a document without blocks fails
        // the comparison instead of reading out of range.
        QCOMPARE(structure(given).value(0), firstBlock);
        // However it arrives, it ends the same.
        for (qsizetype chunk : {1, 5, 64}) {
            // The first row's reply has 49 characters, so with pieces of 64 it arrives in a single
            // append followed by finish().
            const auto streamed = streamedDocument(reply, chunk);
            QCOMPARE(fullDump(*streamed), fullDump(given));
        }
    }

    void referenceDefinedLaterLinksWhileStreaming()
    {
        // The block that used it was done long before; the definition's
        // line completing is enough, the reply need not end.
        const QString used = QStringLiteral("See [the docs][1] first.\n\n") +
                             QStringLiteral("Some words in between.\n\n").repeated(20);
        MarkdownDocument document(testLook());
        document.setTextWidth(500);
        for (qsizetype i = 0; i < used.size(); i += 5)
            document.appendSource(used.mid(i, 5));
        // With no definition so far the reference must not become a link, and its brackets stay
        // visible as written.
        QCOMPARE(hrefs(document), QStringList{});
        QCOMPARE(structure(document).value(0), QStringLiteral("p:See [the docs][1] first."));
        // The text so far ends in a blank line, so this line opens a block and can be a
        // definition. Its own line break completes it; without that, the address might still grow
        // with the next append.
        document.appendSource(QStringLiteral("[1]: https://example.com/docs\n"));
        // This is checked before finish() on purpose: the first paragraph has to be formatted
        // again by the append alone.
        QCOMPARE(hrefs(document), QStringList{QStringLiteral("https://example.com/docs")});
        QCOMPARE(structure(document).value(0), QStringLiteral("p:See the docs first."));
        document.appendSource(QStringLiteral("\nThe end."));
        document.finish();
        // The two last appends together form the tail given here, so the repaired document must
        // match one that knew the definition from the start.
        QCOMPARE(fullDump(document), whole(used + QStringLiteral("[1]: https://example.com/docs\n\nThe end.")));
    }

    void replaceFormatsAnew()
    {
        MarkdownDocument document(testLook());
        // The fence is left open and finish() is not called, so the replacement meets a document
        // in the middle of a code block. If that state survived, "# New" would come out as code.
        document.appendSource(QStringLiteral("```\nold code\n"));
        document.setSource(QStringLiteral("# New"), false);
        QCOMPARE(structure(document), QStringList{QStringLiteral("h1:New")});
        QCOMPARE(fullDump(document), whole(QStringLiteral("# New")));
    }

    void hostileRepliesFetchNothingAndEnd_data()
    {
        QTest::addColumn<QString>("reply");
        QTest::newRow("raw html") << QStringLiteral("<img src=\"http://127.0.0.1:PORT/a.png\"><iframe>");
        QTest::newRow("markdown image") << QStringLiteral("![x](http://127.0.0.1:PORT/x.png) and ![y](//127.0.0.1:PORT/y)");
        QTest::newRow("image in a table and a list")
            << QStringLiteral("| ![a](http://127.0.0.1:PORT/t) |\n|--|\n\n- ![b](http://127.0.0.1:PORT/l)");
        QTest::newRow("javascript link") << QStringLiteral("[click](javascript:fetch('http://127.0.0.1:PORT/'))");
        QString lists;
        // Item i is indented by 2 * i spaces, one level deeper than the item before. The indents
        // dominate the size: together the lines come to about 25 million characters.
        for (int i = 0; i < 5000; ++i)
            lists += QString(2 * i, u' ') + QStringLiteral("- level\n");
        QTest::newRow("5,000 nested list levels") << lists;
        // Each pair of the 10,000 spaces turns into "- ", giving 5,000 markers in a row and then
        // the text "x".
        QTest::newRow("5,000 nested list markers on a line") << QString(5000 * 2, u' ').replace(u"  "_qs, u"- "_qs) + u"x"_qs;
        QTest::newRow("5,000 nested quotes") << QString(5000, u'>') + QStringLiteral(" deep");
        QString quotes;
        // Line i starts with i quote marks, so the 5,000 lines add up to about 12.5 million
        // characters.
        for (int i = 1; i <= 5000; ++i)
            quotes += QString(i, u'>') + QStringLiteral(" q\n");
        QTest::newRow("5,000 quote lines, each deeper") << quotes;
        QString wide = QStringLiteral("|");
        QString rule = QStringLiteral("|");
        // The header and the rule line must have the same number of columns, or Markdown would not
        // take them as a table; both therefore grow in one loop. Each text line has 40,001
        // characters.
        for (int i = 0; i < 10000; ++i) {
            wide += QStringLiteral(" c |");
            rule += QStringLiteral("---|");
        }
        QTest::newRow("10,000-column table") << wide + u'\n' + rule + u'\n' + wide;
        QString narrowWide = QStringLiteral("|");
        QString narrowRule = QStringLiteral("|");
        // Without spaces a line is only 2,001 characters, so the three lines stay near 6,000. The
        // column limit has to hold by itself here, as the length does not rule out formatting.
        for (int i = 0; i < 1000; ++i) {
            narrowWide += QStringLiteral("c|");
            narrowRule += QStringLiteral("-|");
        }
        QTest::newRow("1,000-column table short enough to format")
            << narrowWide + u'\n' + narrowRule + u'\n' + narrowWide;
        QTest::newRow("1 MB line") << QString(1 << 20, u'a');
        QTest::newRow("unclosed fence") << QStringLiteral("```\n") + QString(50000, u'x');
        QTest::newRow("brackets and stars") << QString(4000, u'[') + QString(4000, u'*') + QString(4000, u']');
    }
    void hostileRepliesFetchNothingAndEnd()
    {
        QFETCH(QString, reply);
        QTcpServer server;
        // No port is given, so the system picks a free one; the replies can name it only after
        // this call, which is why they carry the word PORT until then.
        QVERIFY(server.listen(QHostAddress::LocalHost));
        int connections = 0;
        connect(&server, &QTcpServer::newConnection, this, [&] { ++connections; });
        reply.replace(QStringLiteral("PORT"), QString::number(server.serverPort()));

        MarkdownDocument document(testLook());
        document.setTextWidth(600);
        document.setSource(reply);
        // Streamed too: the same reply in pieces.
        MarkdownDocument streamedDocument(testLook());
        streamedDocument.setTextWidth(600);
        // Most of the short rows arrive in a single append here; it is the large ones that are
        // really split.
        for (qsizetype i = 0; i < reply.size(); i += 8192)
            streamedDocument.appendSource(reply.mid(i, 8192));
        streamedDocument.finish();

        // Drawn, so that anything an image or resource would load is asked for.
        QImage canvas(600, 400, QImage::Format_ARGB32);
        QPainter painter(&canvas);
        document.drawContents(&painter, QRectF(0, 0, 600, 400));
        streamedDocument.drawContents(&painter, QRectF(0, 0, 600, 400));
        painter.end();
        // Connections are reported through the event loop. Without this wait a request already
        // under way would not have been counted yet, and the zero below would prove little.
        QTest::qWait(50);

        QCOMPARE(connections, 0);
        // An image inserted into the document would leave this character behind even if nothing
        // had been fetched for it.
        QVERIFY(!document.toPlainText().contains(QChar::ObjectReplacementCharacter));
        QCOMPARE(hrefs(document), QStringList{});
        int deepest = 0;
        int widest = 0;
        for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
            if (QTextList *list = block.textList())
                deepest = std::max(deepest, list->format().indent());
            // List indent and quote level go into one maximum, since the same bound is checked for
            // both.
            deepest = std::max(deepest, block.blockFormat().property(QTextFormat::BlockQuoteLevel).toInt());
            if (auto *table = qobject_cast<QTextTable *>(document.frameAt(block.position())))
                widest = std::max(widest, table->columns());
        }
        // The bound comes from kMaxDepth and not from the reply: the rows with 5,000 levels must
        // end just as shallow as the others.
        QVERIFY2(deepest <= 2 * kMaxDepth + 2, qPrintable(QString::number(deepest)));
        QVERIFY2(widest <= kMaxColumns, qPrintable(QString::number(widest)));
        // The limits on depth, width and cost must act alike in both ways of feeding, even where
        // the reply is cut down.
        QCOMPARE(fullDump(streamedDocument), fullDump(document));
    }
};

// Q_OBJECT is used in a .cpp file, so the generated .moc has to be included below, after the class
// is complete.
QTEST_MAIN(MarkdownDocumentTest)
#include "markdown_document_test.moc"
