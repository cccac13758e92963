// The view of an asynchronous request: progress until the first outcome, the
// last outcome kept while a later request runs, only the latest request's
// outcome shown whatever order the answers come in, and nothing touched
// once the view has gone.

#include "platform/core/errors.h"
#include "platform/widgets/async_view.h"
#include "platform/widgets/circular_progress.h"
#include "platform/widgets/error_view.h"

#include <QCoro/QCoroSignal>
#include <QLabel>
#include <QListView>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QStringListModel>
#include <QVBoxLayout>
#include <QTest>

#include <memory>

using vesk::AsyncView;

namespace {

class Gate : public QObject {
    Q_OBJECT
Q_SIGNALS:
    void opened();
};

// A request whose answer the test gives when it likes.
struct Request {
    Gate gate;
    std::optional<QString> answer;
    std::optional<QString> failure;

    // The answer arrives on the next turn of the event loop, as a reply does.
    void succeed(const QString &text)
    {
        answer = text;
        Q_EMIT gate.opened();
        QCoreApplication::processEvents();
    }
    void fail(const QString &text)
    {
        failure = text;
        Q_EMIT gate.opened();
        QCoreApplication::processEvents();
    }
};

QCoro::Task<QString> answerOf(std::shared_ptr<Request> request)
{
    co_await qCoro(&request->gate, &Gate::opened);
    if (request->failure)
        throw vesk::NetworkError(*request->failure);
    co_return *request->answer;
}

QCoro::Task<QString> ready(QString answer)
{
    co_return answer;
}

QWidget *label(const QString &text)
{
    auto *widget = new QLabel(text);
    widget->setObjectName(QStringLiteral("content"));
    return widget;
}

// A load whose content is a label of the answer.
std::shared_ptr<Request> load(AsyncView &view)
{
    auto request = std::make_shared<Request>();
    view.load(answerOf(request), [](const QString &answer) { return label(answer); });
    return request;
}

// A long content from an answer "column N" or "list N": N rows in a
// scrolling column of labels, or in a list view.
QWidget *rows(const QString &answer)
{
    const int count = answer.section(QLatin1Char(' '), 1).toInt();
    QStringList texts;
    for (int i = 0; i < count; ++i)
        texts.append(QStringLiteral("row %1").arg(i));
    if (answer.startsWith(QLatin1String("list"))) {
        auto *list = new QListView;
        list->setModel(new QStringListModel(texts, list));
        list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
        return list;
    }
    auto *column = new QWidget;
    auto *layout = new QVBoxLayout(column);
    for (const QString &text : texts)
        layout->addWidget(new QLabel(text));
    auto *scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setWidget(column);
    return scroll;
}

QScrollBar *verticalBar(const AsyncView &view)
{
    auto *area = qobject_cast<QAbstractScrollArea *>(view.current());
    return area ? area->verticalScrollBar() : nullptr;
}

QString shown(const AsyncView &view)
{
    if (auto *text = qobject_cast<QLabel *>(view.current()))
        return text->text();
    if (auto *error = qobject_cast<vesk::ErrorView *>(view.current()))
        return QStringLiteral("error: ") + error->text();
    if (qobject_cast<vesk::CircularProgress *>(view.current()))
        return QStringLiteral("progress");
    return QStringLiteral("nothing");
}

} // namespace

class AsyncViewTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void progressUntilTheFirstOutcomeThenTheContent()
    {
        AsyncView view;
        view.resize(300, 200);
        view.show();
        QCOMPARE(shown(view), QStringLiteral("nothing"));
        auto request = load(view);
        QCOMPARE(shown(view), QStringLiteral("progress"));
        QVERIFY(view.current()->isVisible());
        QVERIFY(view.isLoading());
        QCOMPARE(view.phase(), AsyncView::Phase::waiting);

        request->succeed(QStringLiteral("balance 200.0"));
        QCOMPARE(shown(view), QStringLiteral("balance 200.0"));
        QCOMPARE(view.phase(), AsyncView::Phase::content);
        QVERIFY(!view.isLoading());
        QVERIFY(view.current()->isVisible());
    }

    // Each row: the order in which three overlapping requests are answered
    // ("s" succeeds, "f" fails), and what is shown after each answer.
    void onlyTheLatestRequestsOutcomeShows_data()
    {
        QTest::addColumn<QList<int>>("order");
        QTest::addColumn<QString>("kinds");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("in order") << QList<int>{0, 1, 2} << "sss"
                                  << QStringList{QStringLiteral("progress"), QStringLiteral("progress"),
                                                 QStringLiteral("answer 2")};
        QTest::newRow("latest first") << QList<int>{2, 1, 0} << "sss"
                                      << QStringList{QStringLiteral("answer 2"), QStringLiteral("answer 2"),
                                                     QStringLiteral("answer 2")};
        QTest::newRow("late failure of an older one")
            << QList<int>{2, 0, 1} << "ffs"
            << QStringList{QStringLiteral("answer 2"), QStringLiteral("answer 2"), QStringLiteral("answer 2")};
        QTest::newRow("latest fails") << QList<int>{1, 2, 0} << "ssf"
                                      << QStringList{QStringLiteral("progress"),
                                                     QStringLiteral("error: Billing Error: failure 2"),
                                                     QStringLiteral("error: Billing Error: failure 2")};
    }
    void onlyTheLatestRequestsOutcomeShows()
    {
        QFETCH(QList<int>, order);
        QFETCH(QString, kinds);
        QFETCH(QStringList, expected);
        AsyncView view;
        view.setErrorPrefix(QStringLiteral("Billing Error: "));
        view.show();
        QList<std::shared_ptr<Request>> requests;
        for (int i = 0; i < 3; ++i)
            requests.append(load(view));
        QCOMPARE(view.generation(), quint64(3));
        QStringList seen;
        for (int index : order) {
            if (kinds[index] == QLatin1Char('s'))
                requests[index]->succeed(QStringLiteral("answer %1").arg(index));
            else
                requests[index]->fail(QStringLiteral("failure %1").arg(index));
            seen.append(shown(view));
        }
        QCOMPARE(seen, expected);
        QVERIFY(!view.isLoading());
    }

    void theLastOutcomeStaysWhileTheNextRequestRuns()
    {
        AsyncView view;
        view.show();
        load(view)->succeed(QStringLiteral("first"));
        QPointer<QWidget> first = view.current();

        auto second = load(view);
        QCOMPARE(view.current(), first.data()); // the same view, not a copy
        QVERIFY(first->isVisible());
        QVERIFY(view.isLoading());
        second->fail(QStringLiteral("offline"));
        QCOMPARE(shown(view), QStringLiteral("error: offline"));
        QVERIFY(first.isNull() || !first->isVisible());

        // An error box stays as well, until the next outcome replaces it.
        auto third = load(view);
        QCOMPARE(shown(view), QStringLiteral("error: offline"));
        third->succeed(QStringLiteral("back"));
        QCOMPARE(shown(view), QStringLiteral("back"));
        QTRY_VERIFY(first.isNull());
    }

    // A reload (a dialog closed, the window active again) must not throw the
    // person back to the top of what they were reading.
    void aReloadKeepsTheScrollPosition_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<bool>("errorBetween");
        QTest::addColumn<QString>("after");
        QTest::addColumn<QString>("expected"); // a position, or "end" for the new content's last one
        QTest::newRow("a scrolling column") << "column 80" << false << "column 80" << "300";
        QTest::newRow("a list measured later") << "list 200" << false << "list 200" << "300";
        QTest::newRow("a shorter content ends at its end") << "column 80" << false << "column 14" << "end";
        QTest::newRow("after an error from the top") << "column 80" << true << "column 80" << "0";
    }
    void aReloadKeepsTheScrollPosition()
    {
        QFETCH(QString, before);
        QFETCH(bool, errorBetween);
        QFETCH(QString, after);
        QFETCH(QString, expected);
        AsyncView view;
        view.resize(300, 200);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        view.load(ready(before), rows);
        QTRY_VERIFY(verticalBar(view) && verticalBar(view)->maximum() > 300);
        verticalBar(view)->setValue(300);

        if (errorBetween)
            load(view)->fail(QStringLiteral("offline"));
        view.load(ready(after), rows);
        QScrollBar *bar = verticalBar(view);
        QVERIFY(bar);
        QVERIFY(bar->maximum() > 0);
        // Already in place when the new content first shows, not a frame later.
        QCOMPARE(bar->value(), expected == QLatin1String("end") ? bar->maximum() : expected.toInt());
    }

    void aContentThatCannotBeBuiltIsAnError()
    {
        AsyncView view;
        auto request = std::make_shared<Request>();
        view.load(answerOf(request), [](const QString &) -> QWidget * {
            throw vesk::FormatError(QStringLiteral("amount must be a floating number"));
        });
        request->succeed(QStringLiteral("x"));
        QCOMPARE(shown(view), QStringLiteral("error: amount must be a floating number"));
        QCOMPARE(view.phase(), AsyncView::Phase::error);
    }

    void aViewThatHasGoneIgnoresItsAnswers()
    {
        auto view = std::make_unique<AsyncView>();
        auto ok = load(*view);
        auto failing = load(*view);
        int built = 0;
        auto counted = std::make_shared<Request>();
        view->load(answerOf(counted), [&built](const QString &answer) {
            ++built;
            return label(answer);
        });
        view.reset();
        counted->succeed(QStringLiteral("late"));
        ok->succeed(QStringLiteral("late"));
        failing->fail(QStringLiteral("late"));
        QCOMPARE(built, 0);
    }

    // A button of the content may start the next load and be replaced while
    // its own click is still being delivered.
    void theContentMayReloadFromItsOwnSignal()
    {
        AsyncView view;
        view.show();
        auto first = load(view);
        first->succeed(QStringLiteral("first"));
        auto *again = qobject_cast<QLabel *>(view.current());
        QVERIFY(again);
        connect(again, &QObject::objectNameChanged, &view, [&view] {
            // An answer at hand completes the load inside this very signal.
            view.load(ready(QStringLiteral("second")), [](const QString &answer) { return label(answer); });
        });
        again->setObjectName(QStringLiteral("clicked"));
        QCOMPARE(shown(view), QStringLiteral("second"));
    }
};

QTEST_MAIN(AsyncViewTest)
#include "ui_async_view_test.moc"
