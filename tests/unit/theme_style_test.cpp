// The theme as widgets meet it: the stylesheet parses, every token is filled in,
// and the documented properties really change what is painted.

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

namespace vesk {
namespace {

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
        window_.resize(360, 240);
        layout_ = new QVBoxLayout(&window_);
    }
    template <typename W> W *add(W *widget)
    {
        layout_->addWidget(widget);
        return widget;
    }
    void show()
    {
        window_.show();
        QApplication::processEvents();
    }
    // The painted colour at a point of a child, in the child's coordinates.
    QColor pixel(QWidget *child, QPoint at)
    {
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
    const QRegularExpressionMatch leftover = QRegularExpression(QStringLiteral(R"(\{\w[^}]*\})")).match(sheet);
    EXPECT_FALSE(leftover.hasMatch()) << leftover.captured(0).toStdString();
    EXPECT_TRUE(sheet.contains(colors().primary.name()));
}

TEST(StyleSheet, QtAcceptsItForEveryStyledKindOfWidget)
{
    gWarnings->clear();
    Stage stage;
    auto *tabs = stage.add(new QTabWidget);
    tabs->addTab(new QWidget, QStringLiteral("One"));
    tabs->addTab(new QWidget, QStringLiteral("Two"));
    for (const char *variant : {"filled", "tonal", "outlined", "text", "link", "nav", "icon"})
        stage.add(new QPushButton(QStringLiteral("Button")))->setProperty("variant", variant);
    stage.add(new QToolButton);
    stage.add(new QLineEdit)->setProperty("error", true);
    stage.add(new QTextEdit)->setProperty("variant", "plain");
    stage.add(new QProgressBar)->setValue(40);
    stage.add(new QSlider(Qt::Horizontal));
    stage.add(new QFrame)->setProperty("card", "outlined");
    stage.add(new QLabel(QStringLiteral("Title")))->setProperty("textStyle", "titleLarge");
    QMenu menu;
    menu.addAction(QStringLiteral("Copy"));
    stage.show();
    menu.ensurePolished();
    EXPECT_TRUE(gWarnings->isEmpty()) << gWarnings->join(QLatin1Char('\n')).toStdString();
}

struct ButtonCase {
    const char *variant; // nullptr: no property set
    bool danger;
    QColor ColorScheme::*fill;
};

class ButtonFill : public testing::TestWithParam<ButtonCase> {};

TEST_P(ButtonFill, VariantPicksTheFill)
{
    const ButtonCase c = GetParam();
    Stage stage;
    auto *button = stage.add(new QPushButton(QStringLiteral("Go")));
    if (c.variant)
        button->setProperty("variant", c.variant);
    if (c.danger)
        button->setProperty("danger", true);
    stage.show();
    // Just inside the top edge, mid-width: inside the shape, clear of the label.
    EXPECT_EQ(hex(stage.pixel(button, {button->width() / 2, 4})), hex(colors().*c.fill));
}

INSTANTIATE_TEST_SUITE_P(Theme, ButtonFill,
                         testing::Values(ButtonCase{nullptr, false, &ColorScheme::primary},
                                         ButtonCase{"filled", false, &ColorScheme::primary},
                                         ButtonCase{"tonal", false, &ColorScheme::secondaryContainer},
                                         ButtonCase{"outlined", false, &ColorScheme::surface},
                                         ButtonCase{"text", false, &ColorScheme::surface},
                                         ButtonCase{"filled", true, &ColorScheme::error}));

TEST(Containers, SurfaceAndCardPropertiesFillWithTheirRole)
{
    struct Case {
        const char *property;
        const char *value;
        QColor ColorScheme::*fill;
    };
    const Case cases[] = {
        {"surface", "inverse", &ColorScheme::inverseSurface},
        {"surface", "container", &ColorScheme::surfaceContainer},
        {"surface", "errorContainer", &ColorScheme::errorContainer},
        {"card", "elevated", &ColorScheme::surfaceContainerLow},
        {"card", "filled", &ColorScheme::surfaceContainerHighest},
        {"card", "outlined", &ColorScheme::surface},
    };
    for (const Case &c : cases) {
        Stage stage;
        auto *frame = stage.add(new QFrame);
        frame->setProperty(c.property, c.value);
        stage.show();
        EXPECT_EQ(hex(stage.pixel(frame, frame->rect().center())), hex(colors().*c.fill))
            << c.property << "=" << c.value;
    }
}

TEST(Labels, TextStyleAndColourProperties)
{
    Stage stage;
    auto *title = stage.add(new QLabel(QStringLiteral("Title")));
    title->setProperty("textStyle", "titleLarge");
    auto *warning = stage.add(new QLabel(QStringLiteral("Wrong password")));
    warning->setProperty("textColor", "error");
    auto *banner = stage.add(new QFrame);
    banner->setProperty("surface", "inverse");
    auto *bannerText = new QLabel(QStringLiteral("Copied"), banner);
    stage.show();

    EXPECT_EQ(title->font().pixelSize(), VeskTheme::instance().font(TextStyle::titleLarge).pixelSize());
    EXPECT_EQ(hex(warning->palette().color(warning->foregroundRole())), hex(colors().error));
    EXPECT_EQ(hex(bannerText->palette().color(bannerText->foregroundRole())), hex(colors().inverseOnSurface));
}

TEST(VeskTheme, SetStylePropertyRestylesAShownWidget)
{
    Stage stage;
    auto *button = stage.add(new QPushButton(QStringLiteral("Go")));
    stage.show();
    const QPoint probe{button->width() / 2, 4};
    ASSERT_EQ(hex(stage.pixel(button, probe)), hex(colors().primary));

    VeskTheme::setStyleProperty(button, "variant", QStringLiteral("tonal"));
    QApplication::processEvents();
    EXPECT_EQ(hex(stage.pixel(button, probe)), hex(colors().secondaryContainer));
}

TEST(VeskTheme, ApplySetsFontPaletteAndControlColours)
{
    const QFont font = QApplication::font();
    EXPECT_EQ(font.pixelSize(), 14);
    // The family must really resolve, not fall back to some other face.
    EXPECT_EQ(QFontInfo(font).family(), QStringLiteral("Roboto"));
    EXPECT_EQ(QApplication::palette().color(QPalette::Window), colors().surface);
    EXPECT_EQ(QApplication::palette().color(QPalette::Highlight), colors().primary);
    EXPECT_EQ(widgets::roleColor(nullptr, widgets::Role::primary), colors().primary);
    EXPECT_EQ(widgets::roleColor(nullptr, widgets::Role::surfaceContainerHigh), colors().surfaceContainerHigh);
}

} // namespace
} // namespace vesk

int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    QStringList warnings;
    vesk::gWarnings = &warnings;
    qInstallMessageHandler(vesk::collectWarnings);
    vesk::VeskTheme::instance().apply(app);
    const int result = RUN_ALL_TESTS();
    qInstallMessageHandler(nullptr);
    vesk::gWarnings = nullptr;
    return result;
}
