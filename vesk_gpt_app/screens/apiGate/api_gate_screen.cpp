/*
 * Shows one of two pages in a stack: a form for the host and key, or the chat once the service has
 * a key. The constructor builds the form, fills it from the service data and picks the page; each
 * notification from that data repeats the last two steps. Saving does not switch pages itself: it
 * hands both values to the root state, and the page is chosen again on a notification.
 */
#include "vesk_gpt_app/screens/apiGate/api_gate_screen.h"

#include "platform/localization/catalogue.h"
#include "platform/widgets/metrics.h"
#include "platform/widgets/outlined_text_field.h"
#include "platform/widgets/style.h"
#include "vesk_gpt_app/screens/chat_screen/chat_screen.h"
#include "vesk_gpt_app/vesk_gpt_app.h"
#include "vesk_gpt_app/widgets/service_data.h"

#include <QPushButton>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace vesk {
namespace {

constexpr int kGapBeforeSave = 20;
constexpr int kSaveHeight = 50;

// Any text counts, white space included: a key is whatever the service issued.
QString required(const QString &text) { return text.isEmpty() ? t(QStringLiteral("app.required")) : QString(); }

} // namespace

VeskApiGateScreen::VeskApiGateScreen(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("apiGate"));
    stack_ = new QStackedLayout(this);
    // Comes before takeService_(), which writes into the fields created here.
    form_ = apiKeyRequired_();
    stack_->addWidget(form_);

    takeService_();
    connect(&VeskServiceData::of(this), &VeskServiceData::notified, this, [this] {
        takeService_();
        build_();
    });
    build_();
}

QWidget *VeskApiGateScreen::apiKeyRequired_()
{
    auto *form = new QWidget(this);
    form->setObjectName(QStringLiteral("apiKeyForm"));
    host_ = new OutlinedTextField(t(QStringLiteral("app.hostHint")), form);
    host_->setObjectName(QStringLiteral("host"));
    host_->setValidator(&required);
    apiKey_ = new OutlinedTextField(t(QStringLiteral("app.apiKeyHint")), form);
    apiKey_->setObjectName(QStringLiteral("apiKey"));
    apiKey_->setValidator(&required);
    save_ = new QPushButton(t(QStringLiteral("app.save")), form);
    save_->setObjectName(QStringLiteral("save"));
    save_->setFixedHeight(kSaveHeight);
    save_->setCursor(Qt::PointingHandCursor);
    setButtonVariant(save_, ButtonVariant::filled);

    connect(save_, &QPushButton::clicked, this, &VeskApiGateScreen::submitServiceKey_);
    // Enter in either field saves, as the button does.
    connect(host_, &OutlinedTextField::submitted, this, &VeskApiGateScreen::submitServiceKey_);
    connect(apiKey_, &OutlinedTextField::submitted, this, &VeskApiGateScreen::submitServiceKey_);

    auto *layout = new QVBoxLayout(form);
    layout->setContentsMargins(metrics::spaceL, 0, metrics::spaceL, 0);
    layout->setSpacing(metrics::spaceS);
    layout->addStretch();
    layout->addWidget(host_);
    layout->addWidget(apiKey_);
    // The layout's own spacing still applies between the key field and the button, so just the
    // rest of the gap is added.
    layout->addSpacing(kGapBeforeSave - metrics::spaceS);
    layout->addWidget(save_);
    layout->addStretch();
    setTabOrder(host_->lineEdit(), apiKey_->lineEdit());
    setTabOrder(apiKey_->lineEdit(), save_);
    return form;
}

void VeskApiGateScreen::takeService_()
{
    const VeskService &service = VeskServiceData::of(this).service();
    apiKey_->setText(service.apiKey.value_or(QString()));
    host_->setText(service.host);
}

void VeskApiGateScreen::build_()
{
    ++builds_;
    // Presence decides, not content: an empty key that is set still leads to the chat.
    const bool keyPresent = VeskServiceData::of(this).service().apiKey.has_value();
    if (keyPresent) {
        // A chat already shown keeps its conversation: it read the service
        // once, when it loaded.
        if (!chat_) {
            chat_ = new VeskChatScreen(this);
            stack_->addWidget(chat_);
        }
        stack_->setCurrentWidget(chat_);
    } else {
        if (chat_) {
            // deleteLater() waits for the event loop, so a notification raised from inside the
            // chat does not destroy it in the middle of a call. chat_ is cleared at once;
            // otherwise a key that came back before the deletion would show the dying chat again.
            stack_->removeWidget(chat_);
            chat_->deleteLater();
            chat_ = nullptr;
        }
        stack_->setCurrentWidget(form_);
    }
}

void VeskApiGateScreen::submitServiceKey_()
{
    // Both fields show their verdict, not only the first that fails.
    const bool hostValid = host_->validate();
    const bool keyValid = apiKey_->validate();
    if (!hostValid || !keyValid)
        return;
    // The key goes first here, although the host comes first on the form.
    VeskServiceData::of(this).rootState()->setAppService(apiKey_->text(), host_->text());
}

} // namespace vesk
