#pragma once
// The chat settings page, opened over the chat: the options of the next
// request, the model of the person's plan first, then four sliders. Save
// hands back new options; the back control closes the page and drops every
// change made on it.

#include "platform/core/one_shot.h"
#include "vesk_gpt_app/screens/chat_settings/chat_settings_args.h"
#include "vesk_open_ai/vesk_gpt_api/models.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>

#include <functional>

#include <memory>
#include <optional>

class QAbstractButton;
class QComboBox;
class QLabel;
class QPushButton;
class QSlider;
class QToolButton;

namespace vesk {

// One slider of the page: its range, its number of equal divisions, and how
// a value of the slider becomes the field.
struct SettingsSliderSpec {
    double min;
    double max;
    int divisions;

    // The slider's value at a position (0..divisions).
    double valueAt(int position) const;
    // The position nearest to a value, inside the range.
    int positionOf(double value) const;
};

inline constexpr SettingsSliderSpec kLengthSlider{10, 810, 80};
inline constexpr SettingsSliderSpec kTemperatureSlider{0, 2, 10};
inline constexpr SettingsSliderSpec kPenaltySlider{-2, 2, 20};

// One decimal place, halves away from zero (0.6000000000000001 -> 0.6).
double toPrecision(double value);
// The answer length a slider value stands for: truncated toward zero.
int answerLengthOf(double sliderValue);
// The text of a value label: "400" for the length, "1.0" or "-0.4" for the others.
QString settingsValueText(double value);

class VeskChatSettings : public QWidget {
    Q_OBJECT
public:
    explicit VeskChatSettings(const VeskOpenAiChatOptions &options, QWidget *parent = nullptr);
    // With the models of the person's plan to choose from (none: the plan is
    // not known, and the model stays as it is).
    VeskChatSettings(const VeskOpenAiChatOptions &options, QList<VeskPlanModel> models, QWidget *parent = nullptr);
    ~VeskChatSettings() override;

    // Opens the page over the window of `context` and completes when it
    // closes: with the saved settings, or with none (back, or `context` gone).
    static QCoro::Task<std::optional<VeskChatSettingsArgs>> open(QWidget *context, VeskOpenAiChatOptions options,
                                                                QList<VeskPlanModel> models = {});

    int maxTokens() const { return maxTokens_; }
    double temperature() const { return temperature_; }
    double presencePenalty() const { return presencePenalty_; }
    double frequencyPenalty() const { return frequencyPenalty_; }

    QSlider *lengthSlider() const { return lengthSlider_; }
    QSlider *temperatureSlider() const { return temperatureSlider_; }
    QSlider *presencePenaltySlider() const { return presenceSlider_; }
    QSlider *frequencyPenaltySlider() const { return frequencySlider_; }
    QPushButton *saveButton() const { return save_; }
    QToolButton *backButton() const { return back_; }
    QAbstractButton *formattedRepliesSwitch() const { return formatted_; }
    // The plan's models; null without them.
    QComboBox *modelChoice() const { return modelChoice_; }
    // The wire name save would hand back.
    QString model() const;
    // The label that floats over a slider's handle while it is dragged.
    QLabel *valueLabel(QSlider *slider) const;

    // What save would hand back now.
    VeskChatSettingsArgs settingsArgs() const;

Q_SIGNALS:
    void closed();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    QWidget *titleBar_();
    QWidget *items_();
    QWidget *formattingRow_();
    QWidget *modelCard_();
    QWidget *settingsItem_(const QString &titleKey, const QString &hintKey, QWidget *slider);
    QWidget *makeSlider_(const SettingsSliderSpec &spec, double value, QSlider **out,
                         std::function<void(double)> onValue, std::function<QString()> text);
    void saveSettings_();
    void close_(std::optional<VeskChatSettingsArgs> result);
    void place_();

    int maxTokens_;
    double temperature_;
    double presencePenalty_;
    double frequencyPenalty_;
    QString chatContextController_; // no field shows or edits it
    QString model_;
    QList<VeskPlanModel> models_;

    QSlider *lengthSlider_ = nullptr;
    QSlider *temperatureSlider_ = nullptr;
    QSlider *presenceSlider_ = nullptr;
    QSlider *frequencySlider_ = nullptr;
    QPushButton *save_ = nullptr;
    QToolButton *back_ = nullptr;
    QAbstractButton *formatted_ = nullptr;
    QComboBox *modelChoice_ = nullptr;
    std::shared_ptr<OneShot<VeskChatSettingsArgs>> closing_;
};

} // namespace vesk
