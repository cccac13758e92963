/*
 * Shows a full-window page for editing a conversation's chat options and gives the outcome to the
 * coroutine that opened it. open() creates the page over the context's window and waits on
 * closing_. Each slider writes its rounded value into a member, and settingsArgs() gathers those
 * members when the person saves. Save, back and Escape all end in close_(), which answers once;
 * the destructor answers for a page that is deleted without it. The switch for formatted replies
 * stands apart and writes straight to the app's preferences.
 */
#include "vesk_gpt_app/screens/chat_settings/chat_settings_screen.h"

#include "platform/localization/catalogue.h"
#include "platform/widgets/fading_label.h"
#include "platform/widgets/style.h"
#include "vesk_app_utils/core/number_text.h"
#include "vesk_app_utils/ui/theme.h"
#include "vesk_app_utils/ui/utils/typography.h"
#include "vesk_gpt_app/models/chat_preferences.h"
#include "vesk_gpt_app/widgets/chat_page_icons.h"
#include "vesk_gpt_app/widgets/model_picker.h"
#include "vesk_gpt_app/widgets/preference_switch.h"

#include <QComboBox>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace vesk {

namespace {

constexpr int kSaveGap = 20;
constexpr int kBodySide = 10;
constexpr int kCardMargin = 10;
constexpr int kCardPadding = 10;
constexpr int kTitleGap = 10;
constexpr int kSliderGap = 30;
constexpr int kHintLines = 10;

// The name of the dynamic property that ties a slider to its bubble; makeSlider_() writes it and
// valueLabel() reads it.
const char kValueLabel[] = "valueLabel";

// The label over a slider's handle while it is dragged.
void placeValueLabel(QSlider *slider, QLabel *label)
{
    // The option is filled by hand because QSlider's own initStyleOption() is protected. The style
    // needs range and position to say where the handle is.
    QStyleOptionSlider option;
    option.initFrom(slider);
    option.orientation = slider->orientation();
    option.minimum = slider->minimum();
    option.maximum = slider->maximum();
    option.sliderPosition = slider->sliderPosition();
    option.sliderValue = slider->value();
    option.subControls = QStyle::SC_SliderHandle;
    const QRect handle = slider->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, slider);
    // The text may have changed width, so the label is resized before it is centred. With the
    // handle's centre at 150 and a label 36 wide, its left edge goes to 132; its bottom stays 2
    // pixels above the slider.
    label->adjustSize();
    QWidget *host = label->parentWidget();
    const QPoint centre = slider->mapTo(host, handle.center());
    label->move(centre.x() - label->width() / 2, slider->mapTo(host, QPoint(0, 0)).y() - label->height() - 2);
    label->raise();
}

} // namespace

double SettingsSliderSpec::valueAt(int position) const
{
    // The span is multiplied before it is divided, so every position of the
    // length slider lands on a whole number (the position for 240 gives 240).
    return min + (max - min) * position / divisions;
}

int SettingsSliderSpec::positionOf(double value) const
{
    // The inverse of valueAt(), to the nearest step: with a range of 0 to 2 in 20 divisions, 0.73
    // gives 7.3 and so position 7. A value outside the range goes to the nearer end, so 5 gives
    // 20. The range must not be empty, as its width is the divisor.
    const double t = (value - min) / (max - min);
    return std::clamp(int(std::lround(t * divisions)), 0, divisions);
}

// Rounds to one decimal, halves away from zero: 0.25 becomes 0.3. A value of -0.04 rounds to -0.0,
// which the addition then clears.
double toPrecision(double value)
{
    // Adding 0.0 turns a rounded -0.0 into 0.0, so no label reads "-0.0".
    return std::round(value * 10.0) / 10.0 + 0.0;
}

int answerLengthOf(double sliderValue) { return int(std::trunc(sliderValue)); }

QString settingsValueText(double value) { return numberText(value); }

// Without a list of models the page has no model card, and model() returns the name from `options`
// unchanged.
VeskChatSettings::VeskChatSettings(const VeskOpenAiChatOptions &options, QWidget *parent)
    : VeskChatSettings(options, {}, parent)
{
}

VeskChatSettings::VeskChatSettings(const VeskOpenAiChatOptions &options, QList<VeskPlanModel> models, QWidget *parent)
    : QWidget(parent), maxTokens_(options.maxTokens), temperature_(options.temperature),
      presencePenalty_(options.presencePenalty), frequencyPenalty_(options.frequencyPenalty), model_(options.model),
      models_(std::move(models)), closing_(OneShot<VeskChatSettingsArgs>::make())
{
    setObjectName(QStringLiteral("chatSettings"));
    setAutoFillBackground(true);
    setSurface(this, Surface::lowest);

    auto *scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("settingsScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // items_() has to run before the tab order is set below, because it creates the sliders, the
    // switch and, when there are models, the model choice. The scroll area takes ownership of the
    // body it returns.
    scroll->setWidget(items_());
    scroll->viewport()->setAutoFillBackground(false);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(titleBar_());
    layout->addWidget(scroll, 1);

    // The tab order is chained by hand because the body is built before the title bar. It runs
    // from back through the settings to save, although save sits beside back on the screen.
    if (modelChoice_) {
        setTabOrder(back_, modelChoice_);
        setTabOrder(modelChoice_, lengthSlider_);
    } else {
        setTabOrder(back_, lengthSlider_);
    }
    setTabOrder(lengthSlider_, temperatureSlider_);
    setTabOrder(temperatureSlider_, presenceSlider_);
    setTabOrder(presenceSlider_, frequencySlider_);
    setTabOrder(frequencySlider_, formatted_);
    setTabOrder(formatted_, save_);
}

VeskChatSettings::~VeskChatSettings()
{
    // Gone without an answer (its window went, or the chat did): the opener
    // still hears that it closed, with no result.
    closing_->finish();
}

QWidget *VeskChatSettings::titleBar_()
{
    auto *bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("settingsTitleBar"));
    bar->setFixedHeight(metrics::titleBarHeight);
    const ColorScheme &colors = VeskTheme::instance().colors();

    back_ = new QToolButton(bar);
    back_->setObjectName(QStringLiteral("back"));
    back_->setIcon(chat_page_icons::icon(chat_page_icons::Kind::back, colors.onSurface));
    back_->setIconSize(QSize(metrics::iconM, metrics::iconM));
    back_->setAutoRaise(true);
    back_->setCursor(Qt::PointingHandCursor);
    back_->setAccessibleName(t(QStringLiteral("back")));
    back_->setToolTip(t(QStringLiteral("back")));
    setButtonVariant(back_, ButtonVariant::icon);
    // Back passes no result, so the edited members are dropped with the page; the formatting
    // preference keeps its change.
    connect(back_, &QToolButton::clicked, this, [this] { close_(std::nullopt); });

    auto *title = new QLabel(t(QStringLiteral("chatSettingsScreenTitle")), bar);
    title->setObjectName(QStringLiteral("settingsTitle"));
    setTextStyle(title, TextStyle::titleLarge);

    save_ = new QPushButton(t(QStringLiteral("save")), bar);
    save_->setObjectName(QStringLiteral("saveSettings"));
    save_->setCursor(Qt::PointingHandCursor);
    setButtonVariant(save_, ButtonVariant::elevated);
    connect(save_, &QPushButton::clicked, this, &VeskChatSettings::saveSettings_);

    auto *layout = new QHBoxLayout(bar);
    layout->setContentsMargins(metrics::spaceXs, 0, kSaveGap, 0);
    layout->setSpacing(metrics::spaceS);
    layout->addWidget(back_);
    layout->addWidget(title, 1);
    layout->addWidget(save_);
    return bar;
}

QWidget *VeskChatSettings::items_()
{
    auto *body = new QWidget;
    body->setObjectName(QStringLiteral("settingsItems"));
    body->setAutoFillBackground(false);

    // Each slider gets two callbacks: one stores the rounded value in a member, the other formats
    // that member. The bubble therefore shows the number that would be saved, not the raw slider
    // value.
    QWidget *length = makeSlider_(
        kLengthSlider, maxTokens_, &lengthSlider_, [this](double v) { maxTokens_ = answerLengthOf(v); },
        [this] { return QString::number(maxTokens_); });
    QWidget *temperature = makeSlider_(
        kTemperatureSlider, temperature_, &temperatureSlider_, [this](double v) { temperature_ = toPrecision(v); },
        [this] { return settingsValueText(temperature_); });
    QWidget *presence = makeSlider_(
        kPenaltySlider, presencePenalty_, &presenceSlider_, [this](double v) { presencePenalty_ = toPrecision(v); },
        [this] { return settingsValueText(presencePenalty_); });
    QWidget *frequency = makeSlider_(
        kPenaltySlider, frequencyPenalty_, &frequencySlider_, [this](double v) { frequencyPenalty_ = toPrecision(v); },
        [this] { return settingsValueText(frequencyPenalty_); });
    lengthSlider_->setObjectName(QStringLiteral("answerLength"));
    temperatureSlider_->setObjectName(QStringLiteral("temperature"));
    presenceSlider_->setObjectName(QStringLiteral("presencePenalty"));
    frequencySlider_->setObjectName(QStringLiteral("frequencyPenalty"));

    FadingLabel *advanced = VeskText::text(t(QStringLiteral("advanced")), 1);
    advanced->setObjectName(QStringLiteral("advanced"));
    auto *divider = new QFrame(body);
    divider->setFrameShape(QFrame::HLine);
    divider->setObjectName(QStringLiteral("divider"));

    auto *layout = new QVBoxLayout(body);
    layout->setContentsMargins(kBodySide, 0, kBodySide, kBodySide);
    layout->setSpacing(0);
    // With an empty list modelChoice_ is not created here, and the constructor and model() both
    // test it for null.
    if (!models_.isEmpty())
        layout->addWidget(modelCard_());
    layout->addWidget(settingsItem_(QStringLiteral("answerLength"), QStringLiteral("answerLengthEditHint"), length));
    layout->addWidget(
        settingsItem_(QStringLiteral("temperatureEdit"), QStringLiteral("temperatureEditHint"), temperature));
    layout->addSpacing(10);
    layout->addWidget(advanced);
    layout->addWidget(divider);
    layout->addWidget(
        settingsItem_(QStringLiteral("presencePenalty"), QStringLiteral("presencePenaltyEditHint"), presence));
    layout->addWidget(
        settingsItem_(QStringLiteral("frequencyPenalty"), QStringLiteral("frequencyPenaltyEditHint"), frequency));
    layout->addWidget(formattingRow_());
    layout->addStretch();
    return body;
}

QWidget *VeskChatSettings::formattingRow_()
{
    // How replies show is a preference of the app, not an option of the
    // request: it applies at once and is kept, whatever save or back do.
    auto *outer = new QWidget;
    auto *card = new QFrame(outer);
    card->setObjectName(QStringLiteral("formattedRepliesCard"));
    setCard(card, CardKind::filled);
    FadingLabel *title = VeskText::text(t(QStringLiteral("markdown.showFormatted")), 2, TextStyle::titleMedium);
    title->setParent(card);
    QFont hintFont = VeskTheme::instance().font(TextStyle::labelLarge);
    hintFont.setPixelSize(12);
    FadingLabel *hint = VeskText::text(t(QStringLiteral("markdown.showFormattedHint")), kHintLines);
    hint->setParent(card);
    hint->setFont(hintFont);

    formatted_ = new VeskPreferenceSwitch(card);
    formatted_->setObjectName(QStringLiteral("formattedReplies"));
    formatted_->setAccessibleName(t(QStringLiteral("markdown.showFormatted")));
    Observable<bool> &preference = VeskChatPreferences::formattedReplies();
    // The state is set before the signal is connected, so building the page does not write the
    // preference back.
    formatted_->setChecked(preference.value());
    connect(formatted_, &QAbstractButton::toggled, this, [](bool on) { VeskChatPreferences::formattedReplies().set(on); });

    auto *texts = new QVBoxLayout;
    texts->setSpacing(0);
    texts->addWidget(title);
    texts->addSpacing(kTitleGap);
    texts->addWidget(hint);
    auto *layout = new QHBoxLayout(card);
    layout->setContentsMargins(kCardPadding, kCardPadding, kCardPadding, kCardPadding);
    layout->addLayout(texts, 1);
    layout->addWidget(formatted_, 0, Qt::AlignVCenter);
    auto *outerLayout = new QVBoxLayout(outer);
    outerLayout->setContentsMargins(kCardMargin, kCardMargin, kCardMargin, kCardMargin);
    outerLayout->addWidget(card);
    return outer;
}

QWidget *VeskChatSettings::modelCard_()
{
    modelChoice_ = new QComboBox;
    modelChoice_->setObjectName(QStringLiteral("modelChoice"));
    modelChoice_->setAccessibleName(t(QStringLiteral("modelChoice.title")));
    modelChoice_->setCursor(Qt::PointingHandCursor);
    // The visible text carries the price, while the wire name travels as item data; model()
    // returns that data, so the text can change freely.
    for (const VeskPlanModel &model : models_)
        modelChoice_->addItem(modelPriceText(model), model.wireName);
    // A conversation without a choice, or with one the plan lost, shows what
    // its next request would name.
    modelChoice_->setCurrentIndex(
        std::max(0, modelChoice_->findData(resolveModel(model_, models_).wireName)));
    modelChoice_->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    return settingsItem_(QStringLiteral("modelChoice.title"), QStringLiteral("modelChoice.hint"), modelChoice_);
}

QString VeskChatSettings::model() const
{
    // With a model card the entry shown is returned even if nobody touched it, so saving stores an
    // explicit model for a conversation that had none.
    return modelChoice_ ? modelChoice_->currentData().toString() : model_;
}

// Wraps a control in a titled card with a hint. The control may be any widget, as modelCard_()
// passes a combo box; the card becomes its parent and so its owner.
QWidget *VeskChatSettings::settingsItem_(const QString &titleKey, const QString &hintKey, QWidget *slider)
{
    auto *outer = new QWidget;
    auto *card = new QFrame(outer);
    card->setObjectName(titleKey + QStringLiteral("Card"));
    setCard(card, CardKind::filled);

    FadingLabel *title = VeskText::text(t(titleKey), 1, TextStyle::titleLarge);
    title->setParent(card);
    FadingLabel *hint = VeskText::text(t(hintKey), kHintLines, TextStyle::labelMedium);
    hint->setParent(card);

    auto *layout = new QVBoxLayout(card);
    layout->setContentsMargins(kCardPadding, kCardPadding, kCardPadding, kCardPadding);
    layout->setSpacing(0);
    layout->addWidget(title);
    layout->addSpacing(kTitleGap);
    layout->addWidget(hint);
    layout->addSpacing(kSliderGap);
    slider->setParent(card);
    layout->addWidget(slider);

    auto *outerLayout = new QVBoxLayout(outer);
    outerLayout->setContentsMargins(kCardMargin, kCardMargin, kCardMargin, kCardMargin);
    outerLayout->addWidget(card);
    return outer;
}

QWidget *VeskChatSettings::makeSlider_(const SettingsSliderSpec &spec, double value, QSlider **out,
                                       std::function<void(double)> onValue, std::function<QString()> text)
{
    auto *holder = new QWidget;
    auto *slider = new QSlider(Qt::Horizontal, holder);
    slider->setRange(0, spec.divisions);
    slider->setSingleStep(1);
    // A page step is a tenth of the range, but at least 1: with 5 divisions the integer division
    // gives 0, and the page keys would do nothing.
    slider->setPageStep(std::max(1, spec.divisions / 10));
    slider->setTickPosition(QSlider::NoTicks);
    // The value is set before valueChanged is connected. An option that falls between two steps or
    // outside the range thus keeps its exact value until the slider is moved.
    slider->setValue(spec.positionOf(value));
    slider->setCursor(Qt::PointingHandCursor);
    *out = slider;

    // The bubble floats over the card, above the slider, while it is dragged.
    auto *label = new QLabel(this);
    label->setObjectName(QStringLiteral("sliderValue"));
    label->setAlignment(Qt::AlignCenter);
    label->setMinimumWidth(36);
    label->setContentsMargins(8, 4, 8, 4);
    setSurface(label, Surface::inverse);
    setTextColor(label, ColorRole::inverseOnSurface);
    setTextStyle(label, TextStyle::labelLarge);
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    label->hide();
    slider->setProperty(kValueLabel, QVariant::fromValue(static_cast<QObject *>(label)));

    // The callbacks are copied into the lambda, as it outlives this call. Placing is skipped while
    // the label is hidden, which matters for the first call below: the slider is not inside the
    // page yet, so its position could not be mapped.
    const auto refresh = [slider, label, text] {
        label->setText(text());
        slider->setAccessibleDescription(text());
        if (label->isVisible())
            placeValueLabel(slider, label);
    };
    refresh();
    connect(slider, &QSlider::valueChanged, this, [spec, onValue, refresh](int position) {
        // The value is stored first because refresh() reads its text from the member; the other
        // way round the label would lag one step behind.
        onValue(spec.valueAt(position));
        refresh();
    });
    connect(slider, &QSlider::sliderMoved, this, [slider, label, refresh](int) { refresh(); placeValueLabel(slider, label); });
    // The bubble is shown only by a press on the handle. Changes from the keyboard update the
    // accessible description without showing it.
    connect(slider, &QSlider::sliderPressed, this, [slider, label, refresh] {
        refresh();
        label->show();
        placeValueLabel(slider, label);
    });
    connect(slider, &QSlider::sliderReleased, label, &QLabel::hide);

    auto *layout = new QVBoxLayout(holder);
    // Room above the slider for the bubble.
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(slider);
    return holder;
}

QLabel *VeskChatSettings::valueLabel(QSlider *slider) const
{
    // Returns null for a slider that did not come from makeSlider_(), since the property is then
    // missing.
    return qobject_cast<QLabel *>(slider->property(kValueLabel).value<QObject *>());
}

VeskChatSettingsArgs VeskChatSettings::settingsArgs() const
{
    // Starts from fresh options, with one answer and streaming set whatever the incoming options
    // held. Only the five values kept by the constructor are carried over.
    VeskOpenAiChatOptions options;
    options.temperature = temperature_;
    options.n = 1;
    options.maxTokens = maxTokens_;
    options.stream = true;
    options.frequencyPenalty = frequencyPenalty_;
    options.presencePenalty = presencePenalty_;
    options.model = model();
    return VeskChatSettingsArgs{options, chatContextController_};
}

void VeskChatSettings::saveSettings_() { close_(settingsArgs()); }

void VeskChatSettings::close_(std::optional<VeskChatSettingsArgs> result)
{
    // The page lives on until the event loop deletes it, so a second click or Escape can still
    // arrive; it must not answer or emit closed() again.
    if (closing_->done())
        return;
    closing_->finish(std::move(result));
    hide();
    Q_EMIT closed();
    // Deletion is deferred because this usually runs inside a signal from one of the page's own
    // buttons, which a direct delete would destroy in the middle of its click.
    deleteLater();
}

void VeskChatSettings::keyPressEvent(QKeyEvent *event)
{
    // Escape is the keyboard's back control.
    if (event->key() == Qt::Key_Escape) {
        close_(std::nullopt);
        return;
    }
    QWidget::keyPressEvent(event);
}

bool VeskChatSettings::eventFilter(QObject *watched, QEvent *event)
{
    // The page is a child of the window and not in its layout, so it follows the window's size
    // through this filter. The event is passed on, so the window still handles its own resize.
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        place_();
    return QWidget::eventFilter(watched, event);
}

void VeskChatSettings::place_()
{
    if (parentWidget())
        setGeometry(parentWidget()->rect());
}

// The options and models are taken by value because a coroutine's reference parameters could
// dangle while it is suspended.
QCoro::Task<std::optional<VeskChatSettingsArgs>> VeskChatSettings::open(QWidget *context,
                                                                       VeskOpenAiChatOptions options,
                                                                       QList<VeskPlanModel> models)
{
    if (!context)
        co_return std::nullopt;
    QWidget *window = context->window();
    // The parent is the window, so the page covers everything in it and not just the chat. That is
    // why the chat's own destruction has to be connected separately below.
    auto *page = new VeskChatSettings(options, std::move(models), window);
    // The page belongs to the chat that opened it: it goes when the chat goes.
    connect(context, &QObject::destroyed, page, &QObject::deleteLater);
    window->installEventFilter(page);
    // Sized before it is shown, so it first appears at full size, then raised above the window's
    // other children. Focus goes to the back button so that the keyboard, Escape included, acts on
    // the page at once.
    page->place_();
    page->show();
    page->raise();
    page->back_->setFocus(Qt::OtherFocusReason);
    OneShot<VeskChatSettingsArgs>::Awaiter closing = page->closing_->wait();
    // The page or the context may be gone when this resumes, so neither is used afterwards; only
    // the result is.
    std::optional<VeskChatSettingsArgs> result = co_await closing;
    co_return result;
}

} // namespace vesk
