// The theme as widgets meet it: the stylesheet parses, every token is filled in,
// and the typed style setters (and the older string properties beneath them)
// really change what is painted.

#include "platform/widgets/widget_colors.h"
#include "vesk_app_utils/ui/theme.h"

#include <QApplication>
#include <QFontInfo>
#include <QFrame>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSlider>
#include <QTabWidget>
#include <QTextEdit>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <optional>

namespace vesk {
namespace {

// Points to a list on main's stack while the tests run and is null otherwise, which is why the
// handler tests it before appending.
QStringList *gWarnings = nullptr;

// Qt reports a stylesheet it cannot read, an unknown property and a bad
// qproperty- setter with these words; other platform chatter is not ours.
bool aboutStyleSheets(const QString &message)
{
    return message.contains(QLatin1String("stylesheet"), Qt::CaseInsensitive) ||
           message.contains(QLatin1String("Unknown property")) ||
           message.contains(QLatin1String("does not have a property"));
}

void collectWarnings(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    // An installed handler replaces Qt's own output, so every message is echoed here; without this
    // line the ones not collected would vanish.
    fprintf(stderr, "%s\n", qPrintable(message));
    if (type != QtDebugMsg && type != QtInfoMsg && gWarnings && aboutStyleSheets(message))
        gWarnings->append(message);
}

const ColorScheme &colors() { return VeskTheme::instance().colors(); }

std::string hex(QColor c) { return c.name().toUpper().toStdString(); }

// A shown top-level window holding the widget under test, so the stylesheet
// polishes it and the window's surface shows through transparent parts.
class Stage {
public:
    Stage()
    {
        // This is a starting size. The layout imposes its minimum size on the window, so a test
        // that adds many widgets gets a taller one.
        window_.resize(360, 240);
        layout_ = new QVBoxLayout(&window_);
    }
    // Hands back the same pointer with its own type, so calls can be chained. Adding to the layout
    // makes the window the widget's parent, and the window deletes it when the Stage goes out of
    // scope.
    template <typename W> W *add(W *widget)
    {
        layout_->addWidget(widget);
        return widget;
    }
    void show()
    {
        window_.show();
        // Lets the pending layout and polish work finish. Widths and heights taken from a child
        // before this point are not the ones it is painted with.
        QApplication::processEvents();
    }
    // The painted colour at a point of a child, in the child's coordinates.
    QColor pixel(QWidget *child, QPoint at)
    {
        // The whole window is rendered, not just the child, so transparent parts show what lies
        // behind them. It also lets a test pass a point outside the child, such as y = -10, as
        // long as it falls inside the window.
        const QImage image = window_.grab().toImage();
        return image.pixelColor(child->mapTo(&window_, at));
    }
    QWidget &window() { return window_; }

private:
    QWidget window_;
    QVBoxLayout *layout_ = nullptr;
};

TEST(StyleSheet, EveryTokenIsFilledIn)
{
    const QString sheet = VeskTheme::instance().styleSheet();
    // Matches a brace followed directly by a word character, as in {primary}. An ordinary rule
    // block escapes the match only when a space or line break follows its opening brace, so the
    // sheet has to keep that layout.
    const QRegularExpressionMatch leftover = QRegularExpression(QStringLiteral(R"(\{\w[^}]*\})")).match(sheet);
    EXPECT_FALSE(leftover.hasMatch()) << leftover.captured(0).toStdString();
    // name() gives lower-case #rrggbb and contains() is case-sensitive, so the sheet must hold the
    // colour in that spelling.
    EXPECT_TRUE(sheet.contains(colors().primary.name()));
}

TEST(StyleSheet, QtAcceptsItForEveryStyledKindOfWidget)
{
    // The list is shared by the whole run; emptying it leaves only the warnings that this test
    // provokes.
    gWarnings->clear();
    Stage stage;
    auto *tabs = stage.add(new QTabWidget);
    tabs->addTab(new QWidget, QStringLiteral("One"));
    tabs->addTab(new QWidget, QStringLiteral("Two"));
    for (const ButtonVariant variant : {ButtonVariant::filled, ButtonVariant::elevated, ButtonVariant::tonal,
                                        ButtonVariant::outlined, ButtonVariant::text, ButtonVariant::link,
                                        ButtonVariant::nav, ButtonVariant::icon})
        setButtonVariant(stage.add(new QPushButton(QStringLiteral("Button"))), variant);
    stage.add(new QToolButton);
    setFieldError(stage.add(new QLineEdit), true);
    setPlainField(stage.add(new QTextEdit));
    stage.add(new QProgressBar)->setValue(40);
    stage.add(new QSlider(Qt::Horizontal));
    setCard(stage.add(new QFrame), CardKind::outlined);
    setTextStyle(stage.add(new QLabel(QStringLiteral("Title"))), TextStyle::titleLarge);
    setTextColor(stage.add(new QLabel(QStringLiteral("Note"))), ColorRole::tertiary);
    QMenu menu;
    menu.addAction(QStringLiteral("Copy"));
    stage.show();
    // The menu is never shown, so it must be polished by hand for the stylesheet to be applied to
    // it and any complaint to surface.
    menu.ensurePolished();
    EXPECT_TRUE(gWarnings->isEmpty()) << gWarnings->join(QLatin1Char('\n')).toStdString();
}

struct ButtonCase {
    std::optional<ButtonVariant> variant; // none: a plain QPushButton
    bool danger;
    // A pointer to member rather than a colour, because the cases are built before main applies
    // the theme. The test body looks the colour up with colors().*c.fill when it runs.
    QColor ColorScheme::*fill;
};

class ButtonFill : public testing::TestWithParam<ButtonCase> {};

TEST_P(ButtonFill, VariantPicksTheFill)
{
    const ButtonCase c = GetParam();
    Stage stage;
    auto *button = stage.add(new QPushButton(QStringLiteral("Go")));
    // With no variant the setter is not called at all, so the case covers a button that no screen
    // has styled.
    if (c.variant)
        setButtonVariant(button, *c.variant);
    setDanger(button, c.danger);
    stage.show();
    // Just inside the top edge, mid-width: inside the shape, clear of the label.
    EXPECT_EQ(hex(stage.pixel(button, {button->width() / 2, 4})), hex(colors().*c.fill));
}

// The plain button and the filled one must look alike, both primary. Outlined and text buttons
// show surface, the window's own colour, and danger turns the filled variant from primary to
// error.
INSTANTIATE_TEST_SUITE_P(Theme, ButtonFill,
                         testing::Values(ButtonCase{std::nullopt, false, &ColorScheme::primary},
                                         ButtonCase{ButtonVariant::filled, false, &ColorScheme::primary},
                                         ButtonCase{ButtonVariant::elevated, false, &ColorScheme::surfaceContainerLow},
                                         ButtonCase{ButtonVariant::tonal, false, &ColorScheme::secondaryContainer},
                                         ButtonCase{ButtonVariant::outlined, false, &ColorScheme::surface},
                                         ButtonCase{ButtonVariant::text, false, &ColorScheme::surface},
                                         ButtonCase{ButtonVariant::filled, true, &ColorScheme::error}));

// The raised button's shadow is what sets it apart from a flat one: it is
// painted under the button's lower edge, and goes with a change of variant.
TEST(RaisedButton, CastsAShadowOnlyWhileRaised)
{
    Stage stage;
    // The fixed spacers above and below leave bare window around the button, giving both probes
    // outside it somewhere to land.
    stage.add(new QWidget)->setFixedHeight(20);
    auto *button = stage.add(new QPushButton(QStringLiteral("Save")));
    stage.add(new QWidget)->setFixedHeight(20);
    setButtonVariant(button, ButtonVariant::elevated);
    stage.show();
    // Rows run from 0 to height() - 1, so y = height() is the first row below the button: for a
    // height of 40 that is row 40, just past row 39.
    const QPoint under{button->width() / 2, button->height()};
    // The reference colour comes from 10 pixels above the button, away from the lower edge where
    // the shadow is looked for.
    const QColor window = stage.pixel(button, {button->width() / 2, -10});
    EXPECT_NE(hex(stage.pixel(button, under)), hex(window));

    setButtonVariant(button, ButtonVariant::text);
    // The change of variant must be worked through before the next grab, which then has to find
    // plain window colour at the same point.
    QApplication::processEvents();
    EXPECT_EQ(hex(stage.pixel(button, under)), hex(window));
}

TEST(Containers, SurfaceAndCardFillWithTheirRole)
{
    struct Case {
        std::function<void(QFrame *)> style;
        ColorRole fill;
    };
    const Case cases[] = {
        {[](QFrame *f) { setSurface(f, Surface::inverse); }, ColorRole::inverseSurface},
        {[](QFrame *f) { setSurface(f, Surface::container); }, ColorRole::surfaceContainer},
        {[](QFrame *f) { setSurface(f, Surface::errorContainer); }, ColorRole::errorContainer},
        {[](QFrame *f) { setCard(f, CardKind::elevated); }, ColorRole::surfaceContainerLow},
        {[](QFrame *f) { setCard(f, CardKind::filled); }, ColorRole::surfaceContainerHighest},
        {[](QFrame *f) { setCard(f, CardKind::outlined); }, ColorRole::surface},
        // Screens written before the typed setters name the property themselves.
        {[](QFrame *f) { f->setProperty("surface", QStringLiteral("high")); }, ColorRole::surfaceContainerHigh},
    };
    // A fresh Stage for each case keeps the properties of one frame from affecting the next.
    for (const Case &c : cases) {
        Stage stage;
        auto *frame = stage.add(new QFrame);
        c.style(frame);
        stage.show();
        // The centre is clear of any border or rounded corner, so the pixel is pure fill.
        EXPECT_EQ(hex(stage.pixel(frame, frame->rect().center())), hex(colors()[c.fill]))
            << colorRoleName(c.fill).data();
    }
}

TEST(Labels, TextStyleAndColour)
{
    Stage stage;
    auto *title = stage.add(new QLabel(QStringLiteral("Title")));
    setTextStyle(title, TextStyle::titleLarge);
    auto *banner = stage.add(new QFrame);
    setSurface(banner, Surface::inverse);
    // This label gets no colour of its own, so it has to take inverseOnSurface from the banner
    // around it. Its parent is passed directly, without a layout.
    auto *bannerText = new QLabel(QStringLiteral("Copied"), banner);
    // Every role is a text colour, and it wins over the container's colour.
    auto *onBanner = new QLabel(QStringLiteral("Undo"), banner);
    setTextColor(onBanner, ColorRole::inversePrimary);
    QList<QLabel *> coloured;
    // Labels are appended in the order of kColorRoles; the check further down relies on that by
    // using one index for both lists.
    for (const ColorRole role : kColorRoles) {
        coloured.append(stage.add(new QLabel(colorRoleName(role))));
        setTextColor(coloured.last(), role);
    }
    auto *muted = stage.add(new QLabel(QStringLiteral("Older name")));
    muted->setProperty("textColor", QStringLiteral("muted"));
    stage.show();

    // Reads the text colour from the palette, where the stylesheet puts it when the label is
    // polished, so it is valid only after show(). Sampling pixels would meet the blended edges of
    // the glyphs.
    const auto ink = [](QLabel *label) { return hex(label->palette().color(label->foregroundRole())); };
    EXPECT_EQ(title->font().pixelSize(), VeskTheme::instance().font(TextStyle::titleLarge).pixelSize());
    EXPECT_EQ(ink(bannerText), hex(colors().inverseOnSurface));
    EXPECT_EQ(ink(onBanner), hex(colors().inversePrimary));
    for (qsizetype i = 0; i < coloured.size(); ++i)
        EXPECT_EQ(ink(coloured[i]), hex(colors()[kColorRoles[std::size_t(i)]])) << coloured[i]->text().toStdString();
    EXPECT_EQ(ink(muted), hex(colors().onSurfaceVariant));
}

TEST(Style, SettersRestyleAShownWidget)
{
    Stage stage;
    auto *button = stage.add(new QPushButton(QStringLiteral("Go")));
    stage.show();
    const QPoint probe{button->width() / 2, 4};
    // Without this baseline, the later checks could not show that the fill really changed.
    ASSERT_EQ(hex(stage.pixel(button, probe)), hex(colors().primary));

    setButtonVariant(button, ButtonVariant::tonal);
    QApplication::processEvents();
    EXPECT_EQ(hex(stage.pixel(button, probe)), hex(colors().secondaryContainer));

    // Danger is set while the button is tonal and must survive the switch to filled: the expected
    // colour is error, not primary.
    setDanger(button, true);
    setButtonVariant(button, ButtonVariant::filled);
    QApplication::processEvents();
    EXPECT_EQ(hex(stage.pixel(button, probe)), hex(colors().error));
}

TEST(VeskTheme, ApplySetsFontPaletteAndControlColours)
{
    // Nothing is applied here; the test reads what main set up before the run.
    const QFont font = QApplication::font();
    EXPECT_EQ(font.pixelSize(), 14);
    // The family must really resolve, not fall back to some other face.
    EXPECT_EQ(QFontInfo(font).family(), QStringLiteral("Roboto"));
    EXPECT_EQ(QApplication::palette().color(QPalette::Window), colors().surface);
    EXPECT_EQ(QApplication::palette().color(QPalette::Highlight), colors().primary);
    // The shared controls paint with exactly the theme's colour of every role.
    for (const ColorRole role : kColorRoles)
        EXPECT_EQ(hex(widgets::roleColor(nullptr, role)), hex(colors()[role])) << colorRoleName(role).data();
}

} // namespace
} // namespace vesk

int main(int argc, char **argv)
{
    // Goes first so that the test framework takes its own flags out of argv before QApplication
    // parses the rest.
    testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    QStringList warnings;
    vesk::gWarnings = &warnings;
    // Installed before apply(), so that messages about the application's stylesheet pass through
    // the handler too.
    qInstallMessageHandler(vesk::collectWarnings);
    vesk::VeskTheme::instance().apply(app);
    const int result = RUN_ALL_TESTS();
    // Null restores Qt's default handler. This must come before warnings is destroyed, since
    // QApplication outlives that list and may still log while shutting down.
    qInstallMessageHandler(nullptr);
    vesk::gWarnings = nullptr;
    return result;
}
