// The shared controls as a person meets them: line limits of fading text,
// the outlined field's validation, the link label, the loading button.

#include "platform/widgets/circular_progress.h"
#include "platform/widgets/fading_label.h"
#include "platform/widgets/loading_button.h"
#include "platform/widgets/outlined_text_field.h"
#include "platform/widgets/rich_link_label.h"

#include <QFontMetrics>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

using namespace vesk;

namespace {

const QString kLong = QStringLiteral("Очень длинный текст, который никак не помещается в одну строку. ").repeated(12);

// Measures one line at a width far beyond what the probe text needs. Tests multiply this by a line
// count, so the font must be the one the label under test really uses.
int lineHeight(const QFont &font)
{
    FadingLabel probe(QStringLiteral("Ag"), 1);
    probe.setFont(font);
    return probe.heightForWidth(1000);
}

} // namespace

class WidgetsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // faded is expected exactly where text is cut off, not wherever it wraps: the rows that stay
    // within their limit wrap or break without fading. Empty text still counts as one line.
    void fadingLabelKeepsToItsLines_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("maxLines");
        QTest::addColumn<int>("width"); // negative: that percentage of the text's natural width
        QTest::addColumn<int>("lines");
        QTest::addColumn<bool>("faded");

        QTest::newRow("short text") << "Баланс" << 1 << 300 << 1 << false;
        QTest::newRow("long text, one line") << kLong << 1 << 200 << 1 << true;
        QTest::newRow("long text, three lines") << kLong << 3 << 200 << 3 << true;
        // At 65 percent of its natural width the text needs about one and a half lines, so it
        // takes two whatever the font's measurements.
        QTest::newRow("two lines under a limit of three") << "Раз два три четыре пять шесть" << 3 << -65 << 2 << false;
        QTest::newRow("hard breaks beyond the limit") << "один\nдва\nтри\nчетыре" << 3 << 300 << 3 << true;
        QTest::newRow("hard breaks within the limit") << "один\nдва" << 3 << 300 << 2 << false;
        QTest::newRow("one unbreakable word") << QStringLiteral("Ж").repeated(80) << 2 << 100 << 2 << true;
        QTest::newRow("empty text keeps one line's room") << "" << 1 << 100 << 1 << false;
    }

    void fadingLabelKeepsToItsLines()
    {
        QFETCH(QString, text);
        QFETCH(int, maxLines);
        QFETCH(int, width);
        QFETCH(int, lines);
        QFETCH(bool, faded);

        QWidget window;
        auto *layout = new QVBoxLayout(&window);
        // Without margins the label gets the window's whole width, which the width check below
        // relies on.
        layout->setContentsMargins(0, 0, 0, 0);
        auto *label = new FadingLabel(text, maxLines);
        layout->addWidget(label);
        // For example, a natural width of 400 and -65 give 400 * 65 / 100 = 260. Multiplying first
        // keeps the integer division from cutting the factor to zero.
        if (width < 0)
            width = label->sizeHint().width() * -width / 100;
        // The stretch takes up spare height; otherwise the layout could make the label taller than
        // its lines.
        layout->addStretch(1);
        window.setFixedWidth(width);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        QCOMPARE(label->width(), width);
        QCOMPARE(label->lineCount(), lines);
        QCOMPARE(label->isFaded(), faded);
        // Exactly as tall as its lines.
        QCOMPARE(label->height(), lineHeight(label->font()) * lines);
    }

    // Looks at alpha instead of colour: black text on a transparent image gives 255 where a glyph
    // is solid and less where the fade has set in.
    void fadingLabelFadesTheEndOfItsLastLine()
    {
        FadingLabel label(kLong, 1);
        label.setColor(Qt::black);
        label.resize(240, label.heightForWidth(240));
        QImage image(label.size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        label.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);

        // Highest alpha in the columns from "from" up to but not including "to". The maximum is
        // used because glyphs leave gaps, so single pixels prove nothing.
        const auto strongestInColumns = [&](int from, int to) {
            int strongest = 0;
            for (int x = from; x < to; ++x)
                for (int y = 0; y < image.height(); ++y)
                    strongest = std::max(strongest, qAlpha(image.pixel(x, y)));
            return strongest;
        };
        const int fade = label.fadeWidth();
        // Makes sure the last two columns, sampled below, lie well inside the fade.
        QVERIFY(fade > 4);
        QCOMPARE(strongestInColumns(0, 240 - fade), 255);
        // The last columns hold only a trace of the text.
        QVERIFY(strongestInColumns(240 - 2, 240) < 60);
        // Text that fits is not faded at all.
        FadingLabel fits(QStringLiteral("Чат"), 1);
        fits.resize(200, fits.heightForWidth(200));
        QVERIFY(!fits.isFaded());
    }

    // Follows one field through program text, typing, an error and its removal. The height is
    // checked along the way because the error text takes room that has to be given back.
    void fieldValidatesOnceThePersonHasTyped()
    {
        QWidget window;
        auto *layout = new QVBoxLayout(&window);
        auto *field = new OutlinedTextField(QStringLiteral("Электронная почта"));
        layout->addWidget(field);
        // The validator answers with the message to show, and an empty string means the text is
        // accepted.
        field->setValidator(
            [](const QString &text) { return text.isEmpty() ? QStringLiteral("Обязательное поле") : QString(); });
        field->setValidateOnInteraction(true);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const int plainHeight = field->height();

        // Text set by the program is not an interaction.
        field->setText(QStringLiteral("x"));
        // An empty text fails the validator, so the missing error shows that setText() alone does
        // not start validation.
        field->setText(QStringLiteral(""));
        QVERIFY(!field->hasError());

        field->lineEdit()->setFocus();
        QTest::keyClicks(field->lineEdit(), QStringLiteral("a"));
        QVERIFY(!field->hasError());
        // Removing the only typed character leaves the field empty after a real interaction, so
        // the error is now due.
        QTest::keyClick(field->lineEdit(), Qt::Key_Backspace);
        QCOMPARE(field->errorText(), QStringLiteral("Обязательное поле"));
        QTRY_VERIFY(field->height() > plainHeight);

        QTest::keyClicks(field->lineEdit(), QStringLiteral("b"));
        QVERIFY(!field->hasError());
        QTRY_COMPARE(field->height(), plainHeight);

        field->setText(QStringLiteral(""));
        // An explicit validate() judges the current text even though the program set it; it
        // returns false and leaves the error showing.
        QVERIFY(!field->validate());
        QVERIFY(field->hasError());
    }

    void fieldSuffixSitsAtTheEndOfTheBox()
    {
        QWidget window;
        auto *layout = new QVBoxLayout(&window);
        auto *field = new OutlinedTextField(QStringLiteral("Сумма"));
        field->setSuffixText(QStringLiteral("Руб"));
        layout->addWidget(field);
        window.resize(320, 120);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        // Takes the first QLabel in the field for the suffix; the text check on the next line
        // catches any other label.
        auto *suffix = field->findChild<QLabel *>();
        QVERIFY(suffix && suffix->text() == QStringLiteral("Руб") && suffix->isVisible());
        QVERIFY(suffix->geometry().left() > field->lineEdit()->geometry().right());
        QVERIFY(suffix->geometry().right() < field->width() - 8);
    }

    // labelFloat() is 0 with the label resting in the box and 1 with it fully raised. The change
    // is animated, so the end values are polled for.
    void fieldLabelFloatsWithFocusOrText()
    {
        QWidget window;
        auto *layout = new QVBoxLayout(&window);
        auto *field = new OutlinedTextField(QStringLiteral("Пароль"));
        auto *other = new OutlinedTextField(QStringLiteral("Другое"));
        layout->addWidget(field);
        layout->addWidget(other);
        field->setPasswordMode(true);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(field->lineEdit()->echoMode(), QLineEdit::Password);

        // Focus goes to the other field first, since showing the window may already have given it
        // to the first one.
        other->lineEdit()->setFocus();
        QTRY_COMPARE(field->labelFloat(), 0.0);
        field->lineEdit()->setFocus();
        QTRY_COMPARE(field->labelFloat(), 1.0);
        QTest::keyClicks(field->lineEdit(), QStringLiteral("secret"));
        other->lineEdit()->setFocus();
        // The value is already 1.0, so polling would succeed at once. The fixed wait gives a label
        // that wrongly started to sink time to be seen.
        QTest::qWait(250);
        QCOMPARE(field->labelFloat(), 1.0);
        field->setText(QStringLiteral(""));
        QTRY_COMPARE(field->labelFloat(), 0.0);
    }

    void linkLabelReactsOnlyOnItsLink()
    {
        RichLinkLabel label(QStringLiteral("Нет аккаунта?"), QStringLiteral("Зарегистрируйтесь"));
        // The spare 40 pixels keep lead text and link on one line.
        label.resize(label.sizeHint().width() + 40, label.sizeHint().height());
        label.show();
        QVERIFY(QTest::qWaitForWindowExposed(&label));
        QSignalSpy activated(&label, &RichLinkLabel::linkActivated);

        const QRect link = label.linkRect();
        QVERIFY(link.left() > 0 && link.right() < label.width());
        QTest::mouseMove(&label, link.center());
        QCOMPARE(label.cursor().shape(), Qt::PointingHandCursor);
        // Twenty pixels left of the link lies over the lead text, where the cursor must not
        // promise a link.
        QTest::mouseMove(&label, QPoint(link.left() - 20, link.center().y()));
        QVERIFY(label.cursor().shape() != Qt::PointingHandCursor);

        QTest::mouseClick(&label, Qt::LeftButton, {}, QPoint(link.left() - 20, link.center().y()));
        QCOMPARE(activated.size(), 0);
        QTest::mouseClick(&label, Qt::LeftButton, {}, link.center());
        QCOMPARE(activated.size(), 1);

        // Too narrow for one line: the link moves under the lead text.
        const int oneLine = label.heightForWidth(label.width());
        // The minimum width cannot hold both parts side by side, so the height has to be worked
        // out again for that width.
        label.resize(label.minimumSizeHint().width(), label.heightForWidth(label.minimumSizeHint().width()));
        QVERIFY(label.height() > oneLine);
        // The link must start at least one line down; one pixel is allowed for rounding.
        QVERIFY(label.linkRect().top() >= oneLine - 1);
    }

    void loadingButtonShowsProgressInsteadOfItsLabel()
    {
        // The application's sheet gives buttons a smaller minimum height.
        QWidget window;
        // The button has to keep kHeight in spite of this rule, both at rest and after loading.
        window.setStyleSheet(QStringLiteral("QPushButton { min-height: 40px; padding: 0 24px; }"));
        auto *layout = new QVBoxLayout(&window);
        auto *owned = new LoadingButton(QStringLiteral("Войти"));
        LoadingButton &button = *owned;
        layout->addWidget(owned);
        layout->addStretch(1);
        window.resize(300, 200);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(button.height(), LoadingButton::kHeight);
        // The button fills the layout's width, so what is left of 300 is the window less the two
        // side margins.
        QCOMPARE(button.width(), 300 - layout->contentsMargins().left() - layout->contentsMargins().right());
        QSignalSpy clicked(&button, &QPushButton::clicked);

        button.setLoading(true);
        QVERIFY(!button.isEnabled());
        QVERIFY(button.text().isEmpty());
        // The visible text is emptied while loading, so the label has to be kept separately to be
        // put back afterwards.
        QCOMPARE(button.label(), QStringLiteral("Войти"));
        QVERIFY(button.spinner()->isVisible());
        QVERIFY(button.spinner()->isAnimating());
        QCOMPARE(button.spinner()->geometry().center(), button.rect().center());
        // A disabled button takes no mouse clicks, which keeps an action from being started twice
        // while it runs.
        QTest::mouseClick(&button, Qt::LeftButton);
        QCOMPARE(clicked.size(), 0);

        button.setLoading(false);
        QVERIFY(button.isEnabled());
        QCOMPARE(button.text(), QStringLiteral("Войти"));
        QVERIFY(!button.spinner()->isVisible());
        QCOMPARE(button.height(), LoadingButton::kHeight);

        // A button that was disabled before loading stays disabled after.
        button.setEnabled(false);
        // Loading must remember the enabled state it found: here false goes in, so false has to
        // come out, where plainly enabling the button at the end would be wrong.
        button.setLoading(true);
        button.setLoading(false);
        QVERIFY(!button.isEnabled());
    }
};

QTEST_MAIN(WidgetsTest)
#include "ui_widgets_test.moc"
