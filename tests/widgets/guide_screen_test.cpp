// The prompt guide as a reader meets it: paging by the buttons and by wheel
// and touchpad gestures, the bar's gaps at either end, the dots, and every
// page's title, tips and tables with their colours and proportions.

#include "platform/localization/catalogue.h"
#include "platform/widgets/clamped_label.h"
#include "platform/widgets/page_dots.h"
#include "platform/widgets/pager.h"
#include "platform/widgets/widget_colors.h"
#include "vesk_app_utils/ui/theme.h"
#include "vesk_gpt_desktop/widgets/intro_screens/chat_guide.h"
#include "vesk_gpt_desktop/widgets/intro_screens/chat_intro_screen.h"
#include "vesk_gpt_desktop/widgets/intro_screens/guide_table.h"
#include "vesk_gpt_desktop/widgets/intro_screens/intro_page.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>
#include <cmath>

using namespace vesk;

namespace {

QList<VeskGuideTable *> tablesOf(const VeskIntroPage *page)
{
    return page->content()->findChildren<VeskGuideTable *>();
}

// Delivers a wheel event as the window system would: to the widget under pos
// in window first, then to each parent in turn until one accepts it. (Qt lets
// only spontaneous wheel events travel up, so the walk is done here.)
void wheel(QWidget *window, QPoint pos, QPoint angle, QPoint pixels = {}, Qt::ScrollPhase phase = Qt::NoScrollPhase)
{
    QWidget *target = window->childAt(pos);
    for (QWidget *w = target ? target : window; w; w = w->parentWidget()) {
        QWheelEvent event(w->mapFrom(window, QPointF(pos)), window->mapToGlobal(QPointF(pos)), pixels, angle,
                          Qt::NoButton, Qt::NoModifier, phase, false);
        event.ignore();
        QApplication::sendEvent(w, &event);
        if (event.isAccepted() || w == window)
            break;
    }
}

// The eased progress of a cubic Bézier from (0,0) to (1,1) at time x.
qreal bezier(qreal x1, qreal y1, qreal x2, qreal y2, qreal x)
{
    const auto at = [](qreal a, qreal b, qreal t) { return 3 * a * t * (1 - t) * (1 - t) + 3 * b * t * t * (1 - t) + t * t * t; };
    qreal lo = 0, hi = 1;
    for (int i = 0; i < 60; ++i) {
        const qreal mid = (lo + hi) / 2;
        (at(x1, x2, mid) < x ? lo : hi) = mid;
    }
    return at(y1, y2, (lo + hi) / 2);
}

} // namespace

class GuideScreenTest : public QObject {
    Q_OBJECT

    std::unique_ptr<ChatIntroScreen> screen_;

    ChatIntroScreen *shown(QSize size = {1000, 700})
    {
        screen_ = std::make_unique<ChatIntroScreen>();
        screen_->resize(size);
        screen_->show();
        if (!QTest::qWaitForWindowExposed(screen_.get()))
            return nullptr;
        return screen_.get();
    }

    // Waits until the pager rests on a page and says which.
    static int settled(ChatIntroScreen *screen)
    {
        [[maybe_unused]] const bool rested = QTest::qWaitFor([&] { return !screen->pageController()->isAnimating(); }, 3000);
        return screen->pageIndex();
    }

    static void checkBar(ChatIntroScreen *screen, int index)
    {
        const int last = int(screen->pages().size()) - 1;
        auto *backGap = screen->findChild<QWidget *>(QStringLiteral("backGap"));
        auto *nextGap = screen->findChild<QWidget *>(QStringLiteral("nextGap"));
        QCOMPARE(screen->backButton()->isVisible(), index > 0);
        QCOMPARE(backGap->isVisible(), index == 0);
        QCOMPARE(screen->nextButton()->isVisible(), index < last);
        QCOMPARE(nextGap->isVisible(), index == last);
        QCOMPARE(backGap->width(), ChatIntroScreen::buttonGap);
        QCOMPARE(nextGap->width(), ChatIntroScreen::buttonGap);
        // The dots stay in the middle whichever buttons are shown.
        const QRect dots(screen->dots()->mapTo(screen, QPoint()), screen->dots()->size());
        QVERIFY2(std::abs(dots.center().x() - screen->width() / 2) <= 1,
                 qPrintable(QStringLiteral("dots centred at %1 of %2").arg(dots.center().x()).arg(screen->width())));
        const QColor primary = widgets::roleColor(screen->dots(), ColorRole::primary);
        for (int i = 0; i <= last; ++i)
            QCOMPARE(screen->dots()->dotColor(i), i == index ? primary : QColor(0xFFBDBDBD));
    }

private Q_SLOTS:
    void initTestCase()
    {
        VeskTheme::instance().apply(*qApp);
        Catalogue::instance().load();
    }

    void cleanup() { screen_.reset(); }

    void pagesHoldTheirTitleTipsAndTables_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("title");
        QTest::addColumn<int>("tables");
        QTest::addColumn<int>("contextRows"); // tables that begin with the system text
        QTest::addColumn<bool>("scrolls");    // in a 1000 x 700 window

        QTest::newRow("1") << 0 << "GPT best practices" << 0 << 0 << false;
        QTest::newRow("2") << 1 << "Include more details" << 4 << 0 << true;
        QTest::newRow("3") << 2 << "Ask the model to adopt a persona" << 1 << 1 << false;
        QTest::newRow("4") << 3 << "Use delimiters to clearly indicate distinct parts of the input" << 2 << 1 << false;
        QTest::newRow("5") << 4 << "Specify the steps required to complete a task" << 1 << 1 << false;
        QTest::newRow("6") << 5 << "Specify the desired length of the output" << 1 << 1 << false;
    }

    void pagesHoldTheirTitleTipsAndTables()
    {
        QFETCH(int, index);
        QFETCH(QString, title);
        QFETCH(int, tables);
        QFETCH(int, contextRows);
        QFETCH(bool, scrolls);

        ChatIntroScreen *screen = shown();
        QVERIFY(screen);
        QCOMPARE(screen->pages().size(), 6);
        QCOMPARE(screen->dots()->count(), 6);
        screen->pageController()->setCurrentPage(index);
        QCOMPARE(screen->pageIndex(), index);

        VeskIntroPage *page = screen->pages().at(index);
        QCOMPARE(page->titleWidget()->fullText(), title);
        QCOMPARE(page->titleWidget()->text(), title);
        QVERIFY(!page->titleWidget()->isElided());
        QVERIFY(!page->descriptionWidget()->text().isEmpty());
        QVERIFY(!page->descriptionWidget()->isElided());
        for (ClampedLabel *label : {page->titleWidget(), page->descriptionWidget()}) {
            QVERIFY(label->alignment() & Qt::AlignLeading);
            QVERIFY(label->textInteractionFlags() & Qt::TextSelectableByMouse);
        }
        QCOMPARE(page->titleWidget()->font().pixelSize(), VeskIntroPage::titleFontSize);
        QCOMPARE(page->titleWidget()->font().weight(), QFont::Bold);

        const QList<VeskGuideTable *> found = tablesOf(page);
        QCOMPARE(found.size(), tables);
        int withContext = 0;
        for (VeskGuideTable *table : found)
            withContext += table->row(0).label == t(QStringLiteral("intro.chatContext"));
        QCOMPARE(withContext, contextRows);

        // A page scrolls only when its content is taller than the view.
        QScrollBar *bar = page->scrollArea()->verticalScrollBar();
        QTRY_COMPARE(bar->maximum() > 0, scrolls);
        if (!scrolls)
            QCOMPARE(page->scrollArea()->widget()->height(), page->scrollArea()->viewport()->height());

        // Stacked 20 apart, in the order they were written.
        for (int i = 1; i < found.size(); ++i)
            QCOMPARE(found.at(i)->y() - found.at(i - 1)->geometry().bottom() - 1, VeskChatGuide::tableSpace);

        if (index == 0) {
            QStringList tips;
            for (QLabel *tip : page->findChildren<QLabel *>(QStringLiteral("tipText")))
                tips << tip->text();
            QCOMPARE(
                tips,
                QStringList({QStringLiteral("If outputs are too long, ask for brief replies."),
                             QStringLiteral("If outputs are too simple, ask for expert-level writing."),
                             QStringLiteral("If you dislike the format, demonstrate the format you’d like to see.")}));
        }
    }

    void tablesKeepTheirColoursAndProportions()
    {
        ChatIntroScreen *screen = shown();
        QVERIFY(screen);
        const QString worse = t(QStringLiteral("intro.wrose")), better = t(QStringLiteral("intro.better")),
                      context = t(QStringLiteral("intro.chatContext")), prompt = t(QStringLiteral("intro.userPrompt"));
        QVERIFY(worse != QStringLiteral("intro.wrose") && prompt != QStringLiteral("intro.userPrompt"));

        int compared = 0;
        for (int index = 0; index < screen->pages().size(); ++index) {
            screen->pageController()->setCurrentPage(index);
            QCoreApplication::processEvents();
            for (VeskGuideTable *table : tablesOf(screen->pages().at(index))) {
                QTRY_VERIFY(table->width() > 300);
                const bool comparison = table->row(0).label == worse;
                if (comparison) {
                    ++compared;
                    QCOMPARE(table->rowCount(), 2);
                    QCOMPARE(table->row(0).background, QColor(0xFFFFECB3));
                    QCOMPARE(table->row(1).label, better);
                    QCOMPARE(table->row(1).background, QColor(0xFFC8E6C9));
                    QVERIFY(std::abs(table->labelColumnWidth() * 5 - table->width()) <= 5);
                } else {
                    for (int row = 0; row < table->rowCount(); ++row) {
                        const bool isContext = row == 0 && table->row(0).label == context;
                        QCOMPARE(table->row(row).label, isContext ? context : prompt);
                        QCOMPARE(table->row(row).background, isContext ? QColor(0xFFEEEEEE) : QColor(0xFFD6D6D6));
                    }
                    QVERIFY(std::abs(table->labelColumnWidth() * 4 - table->width()) <= 4);
                }

                // Cells sit in the middle of their row and keep their own text.
                const QImage image = table->grab().toImage();
                for (int row = 0; row < table->rowCount(); ++row) {
                    const QRect band = table->rowRect(row);
                    for (QLabel *cell : {table->labelCell(row), table->textCell(row)}) {
                        QVERIFY(std::abs(cell->geometry().center().y() - band.center().y()) <= 1);
                        QVERIFY(band.contains(cell->geometry()));
                        QVERIFY(cell->textInteractionFlags() & Qt::TextSelectableByMouse);
                    }
                    QCOMPARE(table->textCell(row)->text(), table->row(row).text);
                    const qreal dpr = image.devicePixelRatio();
                    QCOMPARE(image.pixelColor(QPoint(2, band.center().y()) * dpr), table->row(row).background);
                }
                // Rounded corners clip the rows.
                const qreal dpr = image.devicePixelRatio();
                QVERIFY(image.pixelColor(0, 0) != table->row(0).background);
                QVERIFY(image.pixelColor(QPoint(table->width() - 1, table->height() - 1) * dpr) !=
                        table->row(table->rowCount() - 1).background);
            }
        }
        QCOMPARE(compared, 4);

        // The worse row is on top whatever order the texts were given in.
        const VeskGuideTable *excel = tablesOf(screen->pages().at(1)).first();
        QCOMPARE(excel->row(0).text, QStringLiteral("How do I add numbers in Excel?"));
        QVERIFY(excel->row(1).text.contains(QStringLiteral("'Total'")));

        // A multi-line prompt keeps its breaks and empty lines; a table without
        // a system text has prompt rows only.
        const VeskGuideTable *haiku = tablesOf(screen->pages().at(3)).first();
        QCOMPARE(haiku->rowCount(), 1);
        QCOMPARE(haiku->row(0).label, prompt);
        QCOMPARE(haiku->textCell(0)->text(),
                 QStringLiteral(
                     "Summarize the text delimited by triple quotes with a haiku. \n\n\"\"\"insert text here\"\"\"\n"));
        const VeskGuideTable *lengthTable = tablesOf(screen->pages().at(5)).first();
        QCOMPARE(lengthTable->row(0).text,
                 QStringLiteral("Summarize the text delimited by triple quotes in about 50 words."));
        QCOMPARE(lengthTable->row(1).text, QString(QStringLiteral(R"("""insert text here""")")));
    }

    void buttonsPageAndTheIndexFollowsThePager()
    {
        ChatIntroScreen *screen = shown();
        QVERIFY(screen);
        checkBar(screen, 0);

        for (int index = 1; index < 6; ++index) {
            QTest::mouseClick(screen->nextButton(), Qt::LeftButton);
            // The press only starts the animation; the index waits for the pager.
            QCOMPARE(screen->pageIndex(), index - 1);
            QTRY_COMPARE(screen->pageIndex(), index);
            QCOMPARE(settled(screen), index);
            QCOMPARE(screen->pageController()->position(), qreal(index));
            checkBar(screen, index);
        }

        // On the last page, next has nothing to do.
        screen->nextButton()->click();
        QVERIFY(!screen->pageController()->isAnimating());
        QCOMPARE(screen->pageIndex(), 5);

        QTest::mouseClick(screen->backButton(), Qt::LeftButton);
        QTRY_COMPARE(screen->pageIndex(), 4);
        QCOMPARE(settled(screen), 4);
        checkBar(screen, 4);
    }

    void twoQuickPressesAdvanceByWhatThePagerReports()
    {
        ChatIntroScreen *screen = shown();
        QVERIFY(screen);
        screen->nextButton()->click();
        screen->nextButton()->click();
        QCOMPARE(settled(screen), 1);
        QTest::qWait(ChatIntroScreen::pageChangeMs);
        QCOMPARE(screen->pageIndex(), 1);
        QCOMPARE(screen->pageController()->currentPage(), 1);
        QCOMPARE(screen->pageController()->position(), 1.0);
        checkBar(screen, 1);
    }

    void pageChangesEaseIn()
    {
        const QEasingCurve curve = Pager::easeIn();
        for (qreal x : {0.1, 0.25, 0.5, 0.75, 0.9})
            QVERIFY2(std::abs(curve.valueForProgress(x) - bezier(0.42, 0.0, 1.0, 1.0, x)) < 0.01,
                     qPrintable(QStringLiteral("at %1: %2").arg(x).arg(curve.valueForProgress(x))));
        QCOMPARE(curve.valueForProgress(0), 0.0);
        QCOMPARE(curve.valueForProgress(1), 1.0);
    }

    void wheelAndTouchpadPageOnePageAtATime()
    {
        // Tall enough that no page needs to scroll itself.
        ChatIntroScreen *screen = shown({1000, 1600});
        QVERIFY(screen);
        Pager *pager = screen->pageController();
        const QPoint over = pager->mapTo(screen, pager->rect().center());

        // A wheel notch over the page's text turns one page; a hasty spin too.
        wheel(screen, over, {0, -120});
        QCOMPARE(settled(screen), 1);
        checkBar(screen, 1);
        for (int i = 0; i < 4; ++i)
            wheel(screen, over, {0, -120});
        QCOMPARE(settled(screen), 2);
        checkBar(screen, 2);
        // Small steps gather to a notch; up goes back.
        for (int i = 0; i < 4; ++i)
            wheel(screen, over, {0, 30});
        QCOMPARE(settled(screen), 1);

        // A horizontal touchpad drag follows the fingers and settles past a fifth of a page.
        const int step = pager->width() / 10;
        wheel(screen, over, {}, {}, Qt::ScrollBegin);
        for (int i = 0; i < 4; ++i)
            wheel(screen, over, {-step, 0}, {-step, 0}, Qt::ScrollUpdate);
        QVERIFY(std::abs(pager->position() - 1.4) < 0.02);
        wheel(screen, over, {}, {}, Qt::ScrollEnd);
        // Momentum after the fingers left does not fling on.
        for (int i = 0; i < 10; ++i)
            wheel(screen, over, {-step, 0}, {-step, 0}, Qt::ScrollMomentum);
        QCOMPARE(settled(screen), 2);
        QCOMPARE(pager->position(), 2.0);
        checkBar(screen, 2);

        // A short drag springs back; a long one turns at most one page.
        wheel(screen, over, {}, {}, Qt::ScrollBegin);
        wheel(screen, over, {step, 0}, {step, 0}, Qt::ScrollUpdate);
        wheel(screen, over, {}, {}, Qt::ScrollEnd);
        QCOMPARE(settled(screen), 2);
        QCOMPARE(pager->position(), 2.0);
        wheel(screen, over, {}, {}, Qt::ScrollBegin);
        for (int i = 0; i < 30; ++i)
            wheel(screen, over, {-step, 0}, {-step, 0}, Qt::ScrollUpdate);
        wheel(screen, over, {}, {}, Qt::ScrollEnd);
        QCOMPARE(settled(screen), 3);
        checkBar(screen, 3);

        // A long page scrolls itself first, and only then turns.
        screen->resize(600, 400);
        pager->setCurrentPage(1);
        QScrollBar *bar = screen->pages().at(1)->scrollArea()->verticalScrollBar();
        QTRY_VERIFY(bar->maximum() > 0);
        const QPoint middle = pager->mapTo(screen, pager->rect().center());
        wheel(screen, middle, {0, -120});
        QVERIFY(bar->value() > 0);
        QCOMPARE(settled(screen), 1);
        bar->setValue(bar->maximum());
        wheel(screen, middle, {0, -120});
        QCOMPARE(settled(screen), 2);
    }

    void pagesLimitTheirTitleAndDescription()
    {
        const QString words = QStringLiteral("A rather long line of words that goes on and on. ").repeated(40);
        QWidget *content = new QLabel(QStringLiteral("content"));
        VeskIntroPage page(words, words, content);
        page.resize(500, 600);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));

        QCOMPARE(page.titleWidget()->lineCount(), VeskIntroPage::titleMaxLines);
        QVERIFY(page.titleWidget()->isElided());
        QVERIFY(page.titleWidget()->text().endsWith(QChar(0x2026)));
        QCOMPARE(page.descriptionWidget()->lineCount(), VeskIntroPage::descriptionMaxLines);
        QVERIFY(page.descriptionWidget()->isElided());
        QVERIFY(page.descriptionWidget()->text().endsWith(QChar(0x2026)));
        QCOMPARE(page.titleWidget()->fullText(), words);
        // The labels are exactly as tall as the lines they show.
        QCOMPARE(page.titleWidget()->height(), page.titleWidget()->heightForWidth(page.titleWidget()->width()));
        QCOMPARE(page.titleWidget()->text().count(QLatin1Char('\n')), VeskIntroPage::titleMaxLines - 1);

        // Taller than the view: the page scrolls down to its content.
        QScrollBar *bar = page.scrollArea()->verticalScrollBar();
        QVERIFY(bar->maximum() > 0);
        bar->setValue(bar->maximum());
        QVERIFY(content->visibleRegion().boundingRect().height() > 0);

        // Breaks and empty lines of a description are kept, a short text is not cut.
        VeskIntroPage breaks(QStringLiteral("Title"), QStringLiteral("One.\n\nTwo.\n"), new QWidget);
        breaks.resize(500, 600);
        breaks.show();
        QVERIFY(QTest::qWaitForWindowExposed(&breaks));
        QCOMPARE(breaks.descriptionWidget()->lineCount(), 4);
        QCOMPARE(breaks.descriptionWidget()->text(), QStringLiteral("One.\n\nTwo.\n"));
        QVERIFY(!breaks.descriptionWidget()->isElided());
    }

    // The page's column centres its children: a title that fits on one line
    // stands in the middle; one that wraps takes the column's whole width,
    // its lines at the start as the page says.
    void titlesStandInTheMiddleOfTheColumn_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<bool>("oneLine");
        QTest::newRow("one line") << QStringLiteral("GPT best practices") << true;
        QTest::newRow("one short word") << QStringLiteral("GPT") << true;
        QTest::newRow("wrapping") << QStringLiteral("A title long enough to need more than one line here. ").repeated(3)
                                  << false;
    }
    void titlesStandInTheMiddleOfTheColumn()
    {
        QFETCH(QString, title);
        QFETCH(bool, oneLine);
        VeskIntroPage page(title, QStringLiteral("Under the title."), new QWidget);
        page.resize(600, 500);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        QWidget *column = page.scrollArea()->widget();
        ClampedLabel *label = page.titleWidget();
        const QRect box(label->mapTo(column, QPoint()), label->size());
        QCOMPARE(label->lineCount() == 1, oneLine);
        if (oneLine) {
            QVERIFY2(
                std::abs(box.center().x() - column->width() / 2) <= 1,
                qPrintable(QStringLiteral("title centred at %1 of %2").arg(box.center().x()).arg(column->width())));
            QVERIFY(box.width() < column->width() - 2 * VeskIntroPage::sideSpace);
            QCOMPARE(label->text(), title);
        } else {
            QCOMPARE(box.left(), VeskIntroPage::sideSpace);
            QCOMPARE(box.width(), column->width() - 2 * VeskIntroPage::sideSpace);
        }
        // The box is as tall as the lines it shows, whichever width it got.
        QCOMPARE(label->height(), label->heightForWidth(label->width()));
    }

    void examplesCanBeSelectedAndCopied()
    {
        ChatIntroScreen *screen = shown();
        QVERIFY(screen);
        screen->pageController()->setCurrentPage(1);
        QLabel *cell = tablesOf(screen->pages().at(1)).at(1)->textCell(0);
        QTRY_VERIFY(cell->isVisible());
        const int y = cell->height() / 2;
        QTest::mousePress(cell, Qt::LeftButton, {}, QPoint(1, y));
        QTest::mouseMove(cell, QPoint(cell->width() - 1, y));
        QTest::mouseRelease(cell, Qt::LeftButton, {}, QPoint(cell->width() - 1, y));
        QVERIFY(cell->hasSelectedText());
        QVERIFY(QStringLiteral("Who’s president?").startsWith(cell->selectedText().left(5)));
    }
};

QTEST_MAIN(GuideScreenTest)
#include "guide_screen_test.moc"
