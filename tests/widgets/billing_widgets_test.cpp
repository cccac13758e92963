// Billing views that need no back-end: the rate table of one plan, the rows
// of the transactions list, and the top-up form inside its dialog.

#include "platform/localization/catalogue.h"
#include "platform/widgets/fading_label.h"
#include "platform/widgets/loading_button.h"
#include "platform/widgets/outlined_text_field.h"
#include "platform/widgets/sideways_scroll.h"
#include "vesk_app_utils/ui/theme.h"
#include "vesk_app_utils/ui/utils/dialog_overlay.h"
#include "vesk_app_utils/ui/utils/launcher.h"
#include "vesk_gpt_desktop/widgets/payments/onpay_order.h"
#include "vesk_gpt_desktop/api/rate_plan.h"
#include "vesk_gpt_desktop/widgets/balance/rate_table.h"
#include "vesk_gpt_desktop/widgets/balance/transactions.h"

#include <QApplication>
#include <QFontMetrics>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>

#include <nlohmann/json.hpp>

using namespace vesk;
using Json = nlohmann::ordered_json;

namespace {

// Runs the billing views on plans and transactions made in the test itself and checks their cell
// texts, their geometry and the rows of the list model. model() and plan() build the JSON, and
// plan() sends it through ApiRatePlan::fromJson(), so the table gets its data by way of the record
// reader. The catalogue and the theme are loaded once before the tests, as the expected texts and
// fonts are taken from them. Geometry is read only after a window is exposed, with retrying checks
// where the layout settles over several events.
Json model(const char *name, double in, double out, int tokens, Json comment)
{
    Json m = {{"uid", std::string("u-") + name}, {"gpt_uid", name}, {"name", name}, {"in_price", in},
              {"out_price", out}, {"max_tokens", tokens}};
    // A discarded value serves as the mark for "no comment key at all", which is distinct from a
    // JSON null: nullptr passed as the comment still writes the key.
    if (!comment.is_discarded())
        m["comment"] = comment;
    return m;
}

ApiRatePlan plan(Json models)
{
    // The price is a floating number and the duration an integer because the reader refuses the
    // other kind for either.
    return ApiRatePlan::fromJson(Json{{"uid", "rate-x"}, {"name", "X"}, {"price", 990.0}, {"currency", "RUB"},
                                      {"duration", 30}, {"models", models}});
}

} // namespace

// Qt Test runs each private slot as a test, apart from initTestCase and the slot ending in _data,
// which supplies rows to the test of the same name.
class BillingWidgetsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Runs once, before the first test.
    void initTestCase()
    {
        Catalogue::instance().load();
        VeskTheme::instance().apply(*qApp);
    }

    void theRateTableShowsEveryModelInItsWrittenOrder()
    {
        // Member names sort the other way round: the written order wins.
        Json models = Json::object();
        // The keys z, a, m would sort as a, m, z, so a table that followed the key order would put
        // GPT-3.5 Turbo first.
        models["z"] = model("GPT-4o", 0.5, 2.0, 16384, "Сложные задачи");
        models["a"] = model("GPT-3.5 Turbo", 0.15, 1e-7, 4096, nullptr);
        // This model lacks the comment key while the one before has a null; both must show an
        // empty cell.
        models["m"] = model("Claude", 3.0, 15.0, 8192, Json(Json::value_t::discarded));
        RateTableWidget table(plan(models));
        // Three models and the header, which is row 0 for cellText() too.
        QCOMPARE(table.rowCount(), 4);
        const QStringList header{t(QStringLiteral("model")), t(QStringLiteral("gpt.inPrice")),
                                 t(QStringLiteral("gpt.outPrice")), t(QStringLiteral("gpt.maxTokens")),
                                 t(QStringLiteral("gpt.comment"))};
        const QList<QStringList> expected{
            header,
            {QStringLiteral("GPT-4o"), QStringLiteral("0.5"), QStringLiteral("2.0"), QStringLiteral("16384"),
             QStringLiteral("Сложные задачи")},
            {QStringLiteral("GPT-3.5 Turbo"), QStringLiteral("0.15"), QStringLiteral("1e-7"), QStringLiteral("4096"),
             QStringLiteral("")},
            {QStringLiteral("Claude"), QStringLiteral("3.0"), QStringLiteral("15.0"), QStringLiteral("8192"),
             QStringLiteral("")},
        };
        for (int row = 0; row < expected.size(); ++row) {
            for (int column = 0; column < RateTableWidget::kColumns; ++column)
                QCOMPARE(table.cellText(row, column), expected[row][column]);
        }

        // Five columns of one width, whatever their texts; the limits of lines.
        table.resize(700, table.sizeHint().height());
        table.show();
        QVERIFY(QTest::qWaitForWindowExposed(&table));
        // The indexes below count on the labels coming row by row: the first kColumns are the
        // header, the next ones the first model.
        const auto labels = table.findChildren<FadingLabel *>();
        // Guards the indexing that follows.
        QCOMPARE(labels.size(), 4 * RateTableWidget::kColumns);
        for (int column = 0; column < RateTableWidget::kColumns; ++column) {
            QCOMPARE(labels[column]->maxLines(), RateTableWidget::kHeaderLines);
            QCOMPARE(labels[RateTableWidget::kColumns + column]->maxLines(), RateTableWidget::kCellLines);
            // One pixel of difference is allowed, since the width need not divide evenly among the
            // columns.
            QVERIFY2(std::abs(labels[column]->parentWidget()->width() - labels[0]->parentWidget()->width()) <= 1,
                     qPrintable(QString::number(labels[column]->parentWidget()->width())));
        }
        QVERIFY(labels[0]->font().bold());
    }

    // On a narrow window the table keeps columns wide enough for its longest
    // words and scrolls sideways inside a holder exactly as tall as the table.
    void aNarrowTableScrollsSidewaysInsteadOfBreakingWords()
    {
        Json models = Json::object();
        models["a"] = model("GPT-3.5 Turbo", 0.1, 0.15, 4096, "Быстрые ответы");
        auto *table = new RateTableWidget(plan(models));
        QWidget window;
        auto *layout = new QVBoxLayout(&window);
        auto *holder = new SidewaysScroll(table);
        layout->addWidget(holder);
        window.resize(320, 400);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // The retrying macro keeps the event loop running until the bar shows or the time is up,
        // as the layout may need more than one pass.
        QTRY_VERIFY(holder->horizontalScrollBar()->isVisible());
        QVERIFY(table->width() >= table->minimumWidth());
        // Rebuilds the header's bold font to measure with; the regular weight could pass where
        // bold text does not fit.
        QFont bold = VeskTheme::instance().font(TextStyle::bodySmall);
        bold.setWeight(QFont::Bold);
        const auto labels = table->findChildren<FadingLabel *>();
        // A header may wrap between words but not inside one, so each word is measured alone.
        // Label 2 is the header of the third column, the output price.
        for (const QString &word : t(QStringLiteral("gpt.outPrice")).split(QLatin1Char(' ')))
            QVERIFY2(QFontMetrics(bold).horizontalAdvance(word) <= labels[2]->width(), qPrintable(word));
        // The bar takes its room below the table, so the holder must be taller by exactly the
        // bar's height or the last row would be partly covered.
        QTRY_COMPARE(holder->height(), table->height() + holder->horizontalScrollBar()->height());

        window.resize(900, 400); // room enough: no bar, and the holder shrinks to the table
        QTRY_VERIFY(!holder->horizontalScrollBar()->isVisible());
        QTRY_COMPARE(holder->height(), table->height());
    }

    // An empty models object is a valid plan, and the table must still show its header.
    void aPlanWithoutModelsHasTheHeaderOnly()
    {
        RateTableWidget table(plan(Json::object()));
        QCOMPARE(table.rowCount(), 1);
        QCOMPARE(table.cellText(0, 0), t(QStringLiteral("model")));
    }

    // The form must show whole in its dialog, the create button included,
    // whatever the window's width and however many lines the field's message
    // adds: the dialog grows with it instead of hiding the button below a fold.
    void theTopUpFormShowsWholeInItsDialog_data()
    {
        // The column names and types must match the QFETCH lines of the test.
        QTest::addColumn<int>("width");
        QTest::addColumn<QString>("amount");
        QTest::newRow("wide, as it opens") << 1000 << "200";
        QTest::newRow("wide, refused amount") << 1000 << "150,5";
        QTest::newRow("narrow, as it opens") << 420 << "200";
        QTest::newRow("narrow, refused amount") << 420 << "150,5";
    }
    void theTopUpFormShowsWholeInItsDialog()
    {
        QFETCH(int, width);
        QFETCH(QString, amount);
        QWidget window;
        window.resize(width, 760);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        auto *order = new VeskOnPayOrder;
        // The call returns with the dialog still open, so the lines below can measure it; finish()
        // ends it at the close of the test.
        auto closing = VeskLauncher::widgetDialog(&window, order, new QWidget);
        order->amountField()->setText(amount);
        // Only "200" is a valid amount here. Validation has to come before the measuring, so that
        // the message of a refused amount is part of the form's height.
        QCOMPARE(order->amountField()->validate(), amount == QLatin1String("200"));
        // Lets the pending layout events run, as the sizes read below would otherwise be out of
        // date.
        QCoreApplication::processEvents();

        auto *overlay = window.findChild<DialogOverlay *>();
        QVERIFY(overlay);
        const QRect card = overlay->card()->geometry();
        // QRect::right() is the last column inside the rectangle, so in a window 420 wide it may
        // be 419 at most.
        QVERIFY2(card.right() < width && card.left() >= 0, qPrintable(QString::number(card.width())));
        auto *form = order->findChild<QScrollArea *>();
        QVERIFY(form);
        // A maximum of 0 means that nothing is left to scroll to, so the form shows whole.
        QCOMPARE(form->verticalScrollBar()->maximum(), 0);
        auto *create = order->findChild<LoadingButton *>(QStringLiteral("createBill"));
        QVERIFY(create);
        // The button's own position is relative to its parent. It is mapped to the overlay so that
        // it can be compared with the card's rectangle.
        const QRect button(create->mapTo(overlay, QPoint(0, 0)), create->size());
        QVERIFY2(card.contains(button), qPrintable(QStringLiteral("button %1,%2 %3x%4 outside the card")
                                                        .arg(button.x())
                                                        .arg(button.y())
                                                        .arg(button.width())
                                                        .arg(button.height())));
        // Being inside the card is not enough: a squeezed button would pass that check too.
        QCOMPARE(button.height(), LoadingButton::kHeight);
        overlay->finish(std::nullopt);
    }

    // The second transaction has an integer amount, 200 instead of 200.0. Only its row may fail,
    // with empty texts and a message under ErrorRole, while the rows around it still show their
    // data.
    void aBadTransactionFailsOnlyItsOwnRow()
    {
        TransactionListModel model({Json{{"amount", 200.0}, {"created_at", "2024-05-01T10:00:00.000Z"}, {"type", "top_up"}},
                                    Json{{"amount", 200}, {"type", "top_up"}},
                                    Json{{"amount", -37.5}, {"type", "chat_usage"}}});
        QCOMPARE(model.rowCount(), 3);
        // The third transaction has no created_at, which shows as the word null and is not an
        // error.
        const QList<std::pair<QString, QString>> shown{
            {QStringLiteral("200.0"), QStringLiteral("2024-05-01T10:00:00.000Z, ") + t(QStringLiteral("top_up"))},
            {QStringLiteral(""), QStringLiteral("")},
            {QStringLiteral("-37.5"), QStringLiteral("null, ") + t(QStringLiteral("chat_usage"))}};
        for (int row = 0; row < 3; ++row) {
            const QModelIndex index = model.index(row, 0);
            QCOMPARE(index.data().toString(), shown[row].first);
            QCOMPARE(index.data(TransactionListModel::DetailRole).toString(), shown[row].second);
            QCOMPARE(index.data(TransactionListModel::ErrorRole).toString().isEmpty(), row != 1);
        }
    }
};

// Supplies main() with a QApplication, which widgets need.
QTEST_MAIN(BillingWidgetsTest)
#include "billing_widgets_test.moc"
