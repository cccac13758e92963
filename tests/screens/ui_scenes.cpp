// Scenes of the shared interface pieces: logo, dialogs, banners, texts,
// cards, progress, error view, placeholders, fields and the theme's roles.

#include "platform/localization/catalogue.h"
#include "platform/localization/catalogue_root_view.h"
#include "platform/widgets/card.h"
#include "platform/widgets/circular_progress.h"
#include "platform/widgets/error_view.h"
#include "platform/widgets/fading_label.h"
#include "platform/widgets/loading_button.h"
#include "platform/widgets/outlined_text_field.h"
#include "platform/widgets/placeholder.h"
#include "platform/widgets/rich_link_label.h"
#include "platform/widgets/top_banner.h"
#include "scene_registry.h"
#include "vesk_app_utils/ui/components/vesk_image.h"
#include "vesk_app_utils/ui/theme.h"
#include "vesk_app_utils/ui/utils/launcher.h"
#include "vesk_app_utils/ui/utils/os_utils.h"
#include "vesk_app_utils/ui/utils/typography.h"

#include <QGridLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>
#include <chrono>

using namespace vesk;

namespace {

// Reads the theme on each call. It is meant for use inside factories and painting, which run after
// main() has applied the theme, and not in static initialisers.
const ColorScheme &colors()
{
    return VeskTheme::instance().colors();
}

// A plain page in the theme's surface colour with a column layout.
QWidget *page(QBoxLayout **column, int margin = 24, int spacing = 16)
{
    // The page has no parent: the factory hands it to the gallery, which deletes it. The layout
    // belongs to the page, and `column` only lends it to the caller for adding widgets.
    auto *widget = new QWidget;
    auto *layout = new QVBoxLayout(widget);
    layout->setContentsMargins(margin, margin, margin, margin);
    layout->setSpacing(spacing);
    *column = layout;
    return widget;
}

QWidget *heading(const QString &text)
{
    auto *label = VeskText::text(text, 1, TextStyle::titleMedium);
    label->setColor(colors().onSurfaceVariant);
    return label;
}

// A square of the primary colour with the logo in the middle, as the side
// menu and the sign-in panel show it.
QWidget *logoOnPrimary(int logoSize, int margin)
{
    auto *widget = new QWidget;
    widget->setAttribute(Qt::WA_StyledBackground);
    // The rule has no selector, so it also reaches child widgets; the logo's surroundings get the
    // same primary colour.
    widget->setStyleSheet(QStringLiteral("background-color: %1;").arg(colors().primary.name()));
    auto *layout = new QVBoxLayout(widget);
    layout->setContentsMargins(margin, margin, margin, margin);
    // The scene sizes follow from the logo and its margins: 90 + 2 × 30 = 150 and 200 + 2 × 30 =
    // 260, so the logo fits exactly with nothing to spare.
    layout->addWidget(VeskImageData::logo().toWidget(colors().onPrimary, logoSize, logoSize), 0, Qt::AlignCenter);
    return widget;
}

// A screen for dialogs and banners to sit over.
QWidget *screenBehind(QWidget **anchor)
{
    QBoxLayout *column = nullptr;
    QWidget *widget = page(&column, 32, 12);
    column->addWidget(VeskText::text(QStringLiteral("Чат с ассистентом"), 1, TextStyle::titleLarge));
    // The lines are narrow UTF-8 literals, so they go through fromUtf8 below to keep the Cyrillic
    // text intact.
    for (const char *line : {"Здравствуйте! Задайте вопрос или опишите задачу, и я постараюсь помочь.",
                             "Подскажи, как составить план тренировок на неделю?",
                             "Конечно. Для начала ответьте на несколько вопросов о ваших целях."}) {
        auto *card = new Card;
        auto *inner = new QVBoxLayout(card);
        inner->addWidget(VeskText::text(QString::fromUtf8(line), 3));
        column->addWidget(card);
    }
    // The stretch takes the spare height, so the cards stay together at the top instead of
    // spreading down the page.
    column->addStretch(1);
    *anchor = widget;
    return widget;
}

QString t(const char *key)
{
    // The vesk:: prefix is needed. Without it the name would resolve to this very function, which
    // takes no QString, and the call would not compile.
    return vesk::t(QString::fromUtf8(key));
}

} // namespace

VESK_SCENE("ui_logo_90", 150, 150, [] { return logoOnPrimary(90, 30); });
VESK_SCENE("ui_logo_200", 260, 260, [] { return logoOnPrimary(200, 30); });

VESK_SCENE("ui_dialog_simple", 800, 500, [] {
    QWidget *anchor = nullptr;
    QWidget *screen = screenBehind(&anchor);
    // The dialog is requested before the gallery has sized or shown the screen. Each button pairs
    // its label with an answer: no value for cancelling, true for signing out.
    VeskLauncher::simpleDialog(anchor,
                               {{t("cancel"), std::nullopt}, {t("navigation.logout"), QVariant(true)}},
                               t("confirmLogout"));
    return screen;
});

VESK_SCENE("ui_dialog_widget_title", 800, 560, [] {
    QWidget *anchor = nullptr;
    QWidget *screen = screenBehind(&anchor);
    // The dialog's body is put together in full before it is handed over. The title is a widget as
    // well, which is what sets this scene apart from the simple dialog.
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);
    column->addWidget(VeskText::text(t("pay.enterTopUpAmount")));
    auto *amount = new OutlinedTextField(t("Сумма"));
    amount->setText(QStringLiteral("200"));
    amount->setSuffixText(QStringLiteral("Руб"));
    column->addWidget(amount);
    column->addWidget(new LoadingButton(t("pay.createBill")));
    VeskLauncher::widgetDialog(anchor, content, VeskText::text(t("pay.topUp"), 1, TextStyle::headlineSmall));
    return screen;
});

// The screen sets no "sceneReady", so the picture is taken after roughly 400 ms, far inside the
// banner's one minute.
VESK_SCENE("ui_banner", 800, 360, [] {
    QWidget *anchor = nullptr;
    QWidget *screen = screenBehind(&anchor);
    // A delay longer than the photograph takes, so the banner is still there.
    VeskOsUtils::copyToClipboard(anchor, QStringLiteral("Конечно."), t("copyComplete"), std::chrono::minutes(1));
    return screen;
});

VESK_SCENE("ui_banner_in_screen", 700, 260, [] {
    // The host holds both the form and the banner, so the banner belongs to this screen's own
    // widget, unlike the previous scene, where it is requested through an anchor.
    auto *host = new BannerHost;
    QBoxLayout *column = nullptr;
    QWidget *content = page(&column);
    column->addWidget(new OutlinedTextField(t("email")));
    column->addWidget(new LoadingButton(t("signin")));
    column->addStretch(1);
    host->setContent(content);
    auto *banner = new TopBanner(QStringLiteral("Неверный пароль или адрес электронной почты."));
    banner->addTextAction(t("dismiss"));
    host->showBanner(banner);
    return host;
});

VESK_SCENE("ui_fading_text", 520, 420, [] {
    QBoxLayout *column = nullptr;
    QWidget *widget = page(&column);
    // The same long text is used twice below, limited to one line and then to three, so the two
    // ways of cutting it can be compared in one picture.
    const QString rules = t("billing.billingRules");
    column->addWidget(heading(QStringLiteral("Одна строка, текст короче ширины")));
    column->addWidget(VeskText::text(t("chatScreenTitle"), 1, TextStyle::bodyLarge));
    column->addWidget(heading(QStringLiteral("Одна строка, длинный текст")));
    column->addWidget(VeskText::text(rules, 1, TextStyle::bodyLarge));
    column->addWidget(heading(QStringLiteral("Не больше трёх строк")));
    column->addWidget(VeskText::text(rules, 3, TextStyle::bodyMedium));
    column->addWidget(heading(QStringLiteral("Заголовок в одну строку")));
    column->addWidget(VeskText::text(t("emailVerificationActions"), 1, TextStyle::headlineSmall));
    column->addStretch(1);
    return widget;
});

VESK_SCENE("ui_cards", 620, 330, [] {
    QBoxLayout *column = nullptr;
    QWidget *widget = page(&column);
    auto *row = new QHBoxLayout;
    row->setSpacing(16);
    // Both cards get the same texts and an equal stretch in the row, so the outline is the only
    // intended difference between them.
    for (bool outlined : {false, true}) {
        auto *card = new Card;
        card->setOutlined(outlined);
        auto *inner = new QVBoxLayout(card);
        inner->setSpacing(8);
        inner->addWidget(VeskText::text(t("answerLength"), 1, TextStyle::titleMedium));
        auto *hint = VeskText::text(t("answerLengthEditHint"), 10, TextStyle::bodyMedium);
        hint->setColor(colors().onSurfaceVariant);
        inner->addWidget(hint);
        inner->addStretch(1);
        row->addWidget(card, 1);
    }
    column->addWidget(heading(QStringLiteral("Карточка и карточка с контуром")));
    // The row was filled while it had no parent widget. Adding it to the column is what gives its
    // cards the page as their parent.
    column->addLayout(row, 1);
    return widget;
});

VESK_SCENE("ui_progress", 520, 200, [] {
    QBoxLayout *column = nullptr;
    QWidget *widget = page(&column);
    auto *row = new QHBoxLayout;
    row->setSpacing(32);
    // Centring each indicator vertically lines up the three sizes on one axis, in a row as high as
    // the largest, 48.
    for (int size : {24, 36, 48})
        row->addWidget(new CircularProgress(size), 0, Qt::AlignVCenter);
    row->addStretch(1);
    column->addWidget(heading(QStringLiteral("Индикаторы загрузки")));
    column->addLayout(row);
    auto *button = new LoadingButton(t("signin"));
    // The button is switched to loading by hand; no sign-in runs behind it, so it stays in that
    // state for the photograph.
    button->setLoading(true);
    column->addWidget(button);
    column->addStretch(1);
    return widget;
});

// The message is a finished text passed straight to the view, so the scene needs no request and no
// stub.
VESK_SCENE("ui_error_view", 600, 320, [] {
    return new ErrorView(QStringLiteral("HTTP 500 при запросе https://api.example/user/service: Internal Server Error"));
});

VESK_SCENE("ui_catalogue_error", 600, 320, [] {
    // The root view with a catalogue that cannot be read: the whole window
    // is the error. Loaded again afterwards so later scenes keep their texts.
    Catalogue::instance().reset();
    auto *root = new CatalogueRootView(nullptr, QStringLiteral("/nonexistent/assets/translations/ru.json"));
    root->setChild(new QLabel(QStringLiteral("не показывается")));
    // The second reset clears what the failed attempt left before the normal load. This must
    // happen inside the factory: scenes run in name order, and ui_dialog_simple, for one, comes
    // later and looks up its texts while being built.
    Catalogue::instance().reset();
    Catalogue::instance().load();
    return root;
});

VESK_SCENE("ui_placeholder", 520, 230, [] {
    QBoxLayout *column = nullptr;
    QWidget *widget = page(&column);
    auto *row = new QHBoxLayout;
    row->setSpacing(24);
    // The two placeholders differ in shape as well as kind: 200 by 120 in the default variant, 120
    // by 120 in the error one. The stretch after them keeps both at the left.
    row->addWidget(new Placeholder(QSize(200, 120)));
    row->addWidget(new Placeholder(QSize(120, 120), Placeholder::Variant::error));
    row->addStretch(1);
    column->addWidget(heading(QStringLiteral("Нет файла и файл не читается")));
    column->addLayout(row);
    column->addStretch(1);
    return widget;
});

VESK_SCENE("ui_fields_and_links", 520, 560, [] {
    QBoxLayout *column = nullptr;
    QWidget *widget = page(&column, 32, 12);
    // The fields show four states from top to bottom: empty, filled, hidden password and error.
    // The margin of 32 and spacing of 12 match the screen behind the dialogs.
    auto *email = new OutlinedTextField(t("email"));
    email->setAutofillEmail(true);
    column->addWidget(email);
    auto *filled = new OutlinedTextField(t("email"));
    filled->setText(QStringLiteral("anna@example.com"));
    column->addWidget(filled);
    auto *password = new OutlinedTextField(t("password"));
    // Password mode is on before the text is set, so the field does not hold the text in readable
    // form at any point.
    password->setPasswordMode(true);
    password->setText(QStringLiteral("secret"));
    column->addWidget(password);
    auto *required = new OutlinedTextField(t("createPassword"));
    required->setErrorText(t("required"));
    column->addWidget(required);
    column->addWidget(new LoadingButton(t("signin")));
    column->addWidget(new LinkButton(t("forgotPassword")), 0, Qt::AlignHCenter);
    column->addWidget(new RichLinkLabel(t("dontHaveAccount"), t("registerNow")));
    column->addStretch(1);
    return widget;
});

namespace {

// A swatch of one role: its colour with its name and hex value in the
// matching readable colour.
class Swatch : public QWidget {
public:
    // The minimum height leaves room for one line of text. The width is left to the grid, which
    // stretches the swatches across their columns.
    Swatch(QString name, QColor color) : name_(std::move(name)), color_(color) { setMinimumHeight(44); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(colors().outlineVariant, 1));
        painter.setBrush(color_);
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
        // Lightness runs from 0 to 1. White, at 1.0, gets the dark ink; pure blue, at 0.5, stays
        // under the limit and gets white.
        const QColor ink = color_.lightnessF() > 0.55 ? QColor(0x1D1B20) : QColor(Qt::white);
        painter.setPen(ink);
        painter.setFont(VeskTheme::instance().font(TextStyle::labelLarge));
        // Both texts share this one rectangle, 10 in from each side: the name is aligned to its
        // left edge and the hex value to its right.
        const QRect inner = rect().adjusted(10, 0, -10, 0);
        painter.drawText(inner, Qt::AlignLeft | Qt::AlignVCenter, name_);
        painter.setFont(VeskTheme::instance().font(TextStyle::bodySmall));
        // HexRgb leaves out the alpha channel, so the label has six digits even for a colour that
        // is partly transparent.
        painter.drawText(inner, Qt::AlignRight | Qt::AlignVCenter, color_.name(QColor::HexRgb).toUpper());
    }

private:
    QString name_;
    QColor color_;
};

} // namespace

VESK_SCENE("ui_theme_roles", 960, 720, [] {
    auto *widget = new QWidget;
    auto *grid = new QGridLayout(widget);
    grid->setContentsMargins(16, 16, 16, 16);
    grid->setSpacing(6);
    const QStringList names = ColorScheme::roleNames();
    // Rounds the count divided by three upwards, so that three columns are enough: 10 names give
    // 12 / 3 = 4 rows. The grid fills downwards, so index 5 lands in row 1 of column 1. With no
    // names the loop is skipped and nothing is divided by zero.
    const int rows = int((names.size() + 2) / 3);
    for (int i = 0; i < names.size(); ++i)
        grid->addWidget(new Swatch(names[i], colors().role(names[i])), i % rows, i / rows);
    return widget;
});
