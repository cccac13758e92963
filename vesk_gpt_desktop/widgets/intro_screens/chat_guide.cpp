/*
 * Builds the guide's pages as widgets, each from a heading, an introduction and a body below them.
 * chatPages() runs the page builders; the first fills its body with tip rows, while the others
 * describe their examples to promptTable_() or bestWorseTable_() and stack the resulting tables
 * with tables_(). Headings and examples are literals, whereas the row labels of the tables are
 * looked up in the catalogue during the build. No state is kept between calls, so a second call
 * makes a second, independent set of pages.
 */
#include "vesk_gpt_desktop/widgets/intro_screens/chat_guide.h"

#include "platform/localization/catalogue.h"
#include "platform/widgets/icons.h"
#include "platform/widgets/metrics.h"
#include "platform/widgets/style.h"
#include "platform/widgets/widget_colors.h"
#include "vesk_gpt_desktop/widgets/intro_screens/guide_table.h"
#include "vesk_gpt_desktop/widgets/intro_screens/intro_page.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace vesk {

// The raw string needs no escapes for its quotation marks; the text is 22 characters long, three
// marks on either side of 16. It is set during static initialisation, so static initialisers in
// other source files must not read it: their order relative to this one is not fixed.
const QString VeskChatGuide::placeholder = QStringLiteral(R"("""insert text here""")");

namespace {

// A tip of the first page: a light bulb and one line of advice.
QWidget *tipRow(const QString &tip)
{
    // The row starts without a parent and gets one when the caller adds it to a layout.
    auto *row = new QWidget;
    row->setObjectName(QStringLiteral("tip"));
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(metrics::spaceL, metrics::spaceS, metrics::spaceL, metrics::spaceS);
    layout->setSpacing(metrics::spaceL);
    auto *icon = new QLabel;
    // The row is not in a window yet, so the icon is drawn with the colour and pixel ratio that
    // apply while the page is being built.
    icon->setPixmap(icons::pixmap(icons::Kind::lightbulb, metrics::iconM,
                                  widgets::roleColor(nullptr, ColorRole::onSurfaceVariant), row->devicePixelRatioF()));
    icon->setFixedSize(metrics::iconM, metrics::iconM);
    auto *text = new QLabel(tip);
    text->setObjectName(QStringLiteral("tipText"));
    // By default QLabel guesses the format and could take a tip containing tags for rich text;
    // this shows it literally.
    text->setTextFormat(Qt::PlainText);
    // Without wrapping, the label's minimum width would be that of the whole tip, and the page
    // could not get narrower than that.
    text->setWordWrap(true);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    text->setCursor(Qt::IBeamCursor);
    setTextStyle(text, TextStyle::bodyLarge);
    layout->addWidget(icon, 0, Qt::AlignVCenter);
    // The stretch of 1 against the icon's 0 gives the text all the width that is left over.
    layout->addWidget(text, 1);
    return row;
}

} // namespace

QList<VeskIntroPage *> VeskChatGuide::chatPages()
{
    // A braced list is evaluated from left to right, so the builders run in reading order. The
    // position here is also the page's index for whoever shows them in sequence: bestPractices_()
    // is 0 and controlLenght_() is 5.
    return {bestPractices_(), moreDetails_(), adoptPersona_(), useDelimeters_(), steps_(), controlLenght_()};
}

VeskIntroPage *VeskChatGuide::bestPractices_()
{
    auto *tips = new QWidget;
    auto *layout = new QVBoxLayout(tips);
    layout->setContentsMargins(0, 0, 0, 0);
    // The rows bring their own margins, so with no spacing here two neighbouring tips are 2 *
    // spaceS apart.
    layout->setSpacing(0);
    for (const QString &tip : {QStringLiteral("If outputs are too long, ask for brief replies."),
                               QStringLiteral("If outputs are too simple, ask for expert-level writing."),
                               QStringLiteral("If you dislike the format, demonstrate the format you’d like to see.")})
        layout->addWidget(tipRow(tip));
    return new VeskIntroPage(
        QStringLiteral("GPT best practices"),
        QStringLiteral("This guide collects strategies and tactics that help you get better results from GPT models.\n"
                       "Some of the methods work even better when you combine them.\n"
                       "Try them out and keep the ones that work best for you.\n"),
        tips);
}

// In each pair the better prompt is the first argument. Both are plain strings, so a swapped pair
// would compile and put the wrong label and colour on each text.
VeskIntroPage *VeskChatGuide::moreDetails_()
{
    return new VeskIntroPage(
        QStringLiteral("Include more details"),
        QStringLiteral("To get a truly relevant answer, put every important detail and piece of context into your "
                       "request. Otherwise the model is left to guess what you mean."),
        tables_({
            bestWorseTable_(QStringLiteral("How do I total a row of dollar amounts in a spreadsheet? I want it done "
                                           "automatically for every row of the sheet, with all the totals ending up "
                                           "on the right in a column named 'Total'."),
                            QStringLiteral("How do I add numbers in Excel?")),
            bestWorseTable_(
                QStringLiteral("Who was the president of Mexico in 2021, and how frequently are elections held?"),
                QStringLiteral("Who’s president?")),
            bestWorseTable_(QStringLiteral("Write a TypeScript function that calculates the Fibonacci sequence "
                                           "efficiently. Comment the code generously, explaining what each part does "
                                           "and why it is written that way."),
                            QStringLiteral("Write code to calculate the Fibonacci sequence.")),
            bestWorseTable_(QStringLiteral("Summarize the meeting notes in a single paragraph. Then write a markdown "
                                           "list of the speakers and the key points of each. Finally, list the next "
                                           "steps or action items the speakers suggested, if there were any."),
                            QStringLiteral("Summarize the meeting notes.")),
        }));
}

VeskIntroPage *VeskChatGuide::adoptPersona_()
{
    // The user's prompt is passed before the system text, but promptTable_() puts the system text
    // in the top row.
    return new VeskIntroPage(
        QStringLiteral("Ask the model to adopt a persona"),
        QStringLiteral("The system message can set the persona that the model takes on in its replies."),
        tables_({promptTable_({QStringLiteral("Solve: 4x+16 = 20")},
                              QStringLiteral("Act as a math teacher. I will write math questions. Solve and explain "
                                             "each of them. Check that your answer is correct."))}));
}

VeskIntroPage *VeskChatGuide::useDelimeters_()
{
    // The first table has no system text and so has a single row, with the instruction and the
    // quoted text in one prompt. The second moves the instruction into the system text and has two
    // rows.
    return new VeskIntroPage(
        QStringLiteral("Use delimiters to clearly indicate distinct parts of the input"),
        QStringLiteral("Delimiters such as triple quotation marks, XML tags or section titles help to mark off the "
                       "parts of the text that the model should treat differently."),
        tables_({
            promptTable_({QStringLiteral("Summarize the text delimited by triple quotes with a haiku. \n\n") +
                          placeholder + QStringLiteral("\n")}),
            promptTable_({QStringLiteral("<article> insert first article here </article>\n"
                                         "<article> insert second article here </article>\n")},
                         QStringLiteral("You will be given two articles on the same topic, each delimited with XML "
                                        "tags. First summarize the arguments of each article. Then say which of "
                                        "them makes the better argument, and explain why.")),
        }));
}

VeskIntroPage *VeskChatGuide::steps_()
{
    // The inner braces make a list of one prompt. The placeholder stands for the user's text here,
    // and its triple quotes are what step 1 of the system text refers to.
    return new VeskIntroPage(
        QStringLiteral("Specify the steps required to complete a task"),
        QStringLiteral("Some tasks are best given as a sequence of steps.\n"
                       "Writing the steps out makes them easier for the model to follow.\n"),
        tables_({promptTable_(
            {placeholder},
            QStringLiteral("Follow the steps below to answer the user's input.\n\n"
                           "Step 1 - The user gives you a text in triple quotes. Sum it up in a single sentence that "
                           "starts with the prefix \"Summary: \".\n\n"
                           "Step 2 - Translate the summary from step 1 into Spanish and start it with the prefix "
                           "\"Translation: \"."))}));
}

VeskIntroPage *VeskChatGuide::controlLenght_()
{
    // The system text speaks of triple quotes, so the prompt has to remain the placeholder or
    // another text delimited that way.
    return new VeskIntroPage(
        QStringLiteral("Specify the desired length of the output"),
        QStringLiteral("You can ask the model for an answer of a given target length.\n"
                       "The length can be counted in words, sentences, paragraphs, bullet points and so on.\n"
                       "A number of words is not met precisely.\n"
                       "A number of paragraphs or bullet points is met more reliably.\n"),
        tables_({promptTable_({placeholder},
                              QStringLiteral("Summarize the text delimited by triple quotes in about 50 words."))}));
}

VeskGuideTable *VeskChatGuide::promptTable_(const QStringList &prompts, const std::optional<QString> &systemText)
{
    QList<VeskGuideTable::Row> rows;
    // This tests whether a system text was given, not whether it has content: an empty string that
    // was passed still gets its row. fromRgba() keeps the alpha byte of the constant, which is
    // 0xFF, so the row colour is opaque.
    if (systemText)
        rows.append({t(QStringLiteral("intro.chatContext")), *systemText, QColor::fromRgba(contextColor)});
    // One row per prompt, in the order given; a system text and one prompt make two rows.
    for (const QString &prompt : prompts)
        rows.append({t(QStringLiteral("intro.userPrompt")), prompt, QColor::fromRgba(promptColor)});
    return new VeskGuideTable(rows, 1, 3);
}

VeskGuideTable *VeskChatGuide::bestWorseTable_(const QString &better, const QString &worse)
{
    // The rows are listed in display order, the reverse of the parameters, so that the reader
    // meets the weak prompt before its improvement.
    return new VeskGuideTable({{t(QStringLiteral("intro.wrose")), worse, QColor::fromRgba(worseColor)},
                               {t(QStringLiteral("intro.better")), better, QColor::fromRgba(betterColor)}},
                              1, 4);
}

QWidget *VeskChatGuide::tables_(const QList<VeskGuideTable *> &tables)
{
    auto *column = new QWidget;
    auto *layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(tableSpace);
    // Adding a table to the layout makes the column its parent, so the tables are deleted with the
    // page that holds the column. The spacing applies only between tables: the four on the page
    // about details have three gaps, 60 pixels in all.
    for (VeskGuideTable *table : tables)
        layout->addWidget(table);
    return column;
}

} // namespace vesk
