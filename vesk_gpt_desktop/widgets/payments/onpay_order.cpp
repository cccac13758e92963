#include "vesk_gpt_desktop/widgets/payments/onpay_order.h"

#include "platform/core/errors.h"
#include "platform/core/log.h"
#include "platform/core/owned_await.h"
#include "platform/host/host.h"
#include "platform/localization/catalogue.h"
#include "platform/plugins/plugins.h"
#include "platform/widgets/fading_label.h"
#include "platform/widgets/loading_button.h"
#include "platform/widgets/metrics.h"
#include "platform/widgets/outlined_text_field.h"
#include "platform/widgets/style.h"
#include "platform/widgets/widget_colors.h"
#include "vesk_app_utils/core/app_config.h"
#include "vesk_app_utils/core/number_text.h"
#include "vesk_app_utils/ui/utils/typography.h"
#include "vesk_gpt_desktop/api/server.h"
#include "vesk_gpt_desktop/widgets/balance/billing_text.h"
#include "vesk_gpt_desktop/widgets/vesk_api_data.h"

#include <QDesktopServices>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedLayout>
#include <QVBoxLayout>

#include <charconv>
#include <cmath>
#include <limits>

namespace vesk {
namespace {

constexpr int kErrorToText = metrics::spaceS;
constexpr int kTextToField = 10;
constexpr int kFieldToButton = 30;
constexpr int kDescriptionToButton = 30;

bool isAsciiDigit(QChar c)
{
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

// The browser the host registered, else the system's; http(s) only.
bool openInBrowser(const QUrl &url)
{
    if (host::PluginRegistry *registry = host::PluginRegistry::current()) {
        if (auto *opener = registry->channel<plugins::UrlOpener>(QString::fromLatin1(plugins::kUrlOpenerChannel)))
            return opener->open(url);
    }
    if (url.scheme() != QLatin1String("https"))
        return false;
    return QDesktopServices::openUrl(url);
}

// A scrolling column that asks for all of its content's height: the dialog
// grows with the form (an error line appearing, a narrow window) and the
// form scrolls only when the window is too short to hold it.
class FittingScrollArea : public QScrollArea {
public:
    FittingScrollArea()
    {
        setFrameShape(QFrame::NoFrame);
        setWidgetResizable(true);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    }

    QSize sizeHint() const override
    {
        const QWidget *content = widget();
        if (!content)
            return QScrollArea::sizeHint();
        const int frame = 2 * frameWidth();
        return content->sizeHint() + QSize(frame, frame);
    }
    bool hasHeightForWidth() const override { return widget() && widget()->hasHeightForWidth(); }
    int heightForWidth(int width) const override
    {
        const int frame = 2 * frameWidth();
        return widget()->heightForWidth(width - frame) + frame;
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == widget() && event->type() == QEvent::LayoutRequest)
            updateGeometry();
        return QScrollArea::eventFilter(watched, event);
    }
};

// The error line in a box of its own, so that the gap under it goes and
// comes with it and the form does not sit tight against it. It wraps: a
// line cut at the dialog's edge would hide what to do.
QLabel *errorLine(QVBoxLayout *into)
{
    auto *box = new QWidget;
    auto *boxLayout = new QVBoxLayout(box);
    boxLayout->setContentsMargins(0, 0, 0, kErrorToText);
    QLabel *line = billingLine(QString(), TextStyle::bodyMedium, ColorRole::error);
    line->setObjectName(QStringLiteral("errorLine"));
    boxLayout->addWidget(line);
    box->hide();
    line->hide();
    into->addWidget(box);
    return line;
}

void showError(QLabel *line, const std::optional<QString> &error)
{
    if (!line)
        return;
    line->setText(error.value_or(QString()));
    line->setVisible(error.has_value());
    line->parentWidget()->setVisible(error.has_value());
}

} // namespace

std::optional<double> parseAmount(QStringView text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text[begin].isSpace())
        ++begin;
    while (end > begin && text[end - 1].isSpace())
        --end;
    QStringView body = text.sliced(begin, end - begin);
    bool negative = false;
    if (!body.isEmpty() && (body[0] == QLatin1Char('+') || body[0] == QLatin1Char('-'))) {
        negative = body[0] == QLatin1Char('-');
        body = body.sliced(1);
    }
    const double sign = negative ? -1.0 : 1.0;
    if (body == QLatin1String("Infinity"))
        return sign * std::numeric_limits<double>::infinity();
    if (body == QLatin1String("NaN"))
        return std::numeric_limits<double>::quiet_NaN();

    // digits [. digits] | . digits, then [e|E [sign] digits]
    qsizetype i = 0;
    const qsizetype n = body.size();
    qsizetype intDigits = 0;
    while (i < n && isAsciiDigit(body[i]))
        ++i, ++intDigits;
    qsizetype fracDigits = 0;
    if (i < n && body[i] == QLatin1Char('.')) {
        ++i;
        while (i < n && isAsciiDigit(body[i]))
            ++i, ++fracDigits;
    }
    if (intDigits == 0 && fracDigits == 0)
        return std::nullopt;
    if (i < n && (body[i] == QLatin1Char('e') || body[i] == QLatin1Char('E'))) {
        ++i;
        if (i < n && (body[i] == QLatin1Char('+') || body[i] == QLatin1Char('-')))
            ++i;
        qsizetype expDigits = 0;
        while (i < n && isAsciiDigit(body[i]))
            ++i, ++expDigits;
        if (expDigits == 0)
            return std::nullopt;
    }
    if (i != n)
        return std::nullopt;

    // Only ASCII is left, and from_chars ignores the process's C locale
    // (which may well want a decimal comma).
    const std::string ascii = body.toString().toStdString();
    double value = 0;
    const auto result = std::from_chars(ascii.data(), ascii.data() + ascii.size(), value);
    if (result.ec == std::errc::result_out_of_range) {
        // Too large for a double reads as infinity, too small as zero.
        const auto e = ascii.find_first_of("eE");
        const bool tiny = e != std::string::npos && ascii.find('-', e) != std::string::npos;
        value = tiny ? 0.0 : std::numeric_limits<double>::infinity();
    } else if (result.ec != std::errc()) {
        return std::nullopt;
    }
    return sign * value;
}

QByteArray formEncode(const QList<std::pair<QString, QString>> &pairs)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    const auto encode = [](const QString &text) {
        QByteArray out;
        for (const char c : text.toUtf8()) {
            const auto byte = static_cast<unsigned char>(c);
            if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
                byte == '-' || byte == '.' || byte == '_' || byte == '~') {
                out += char(byte);
            } else if (byte == ' ') {
                out += '+';
            } else {
                out += '%';
                out += kHex[byte >> 4];
                out += kHex[byte & 0xF];
            }
        }
        return out;
    };
    QByteArray query;
    for (const auto &[key, value] : pairs) {
        if (!query.isEmpty())
            query += '&';
        query += encode(key);
        if (!value.isEmpty())
            query += '=' + encode(value);
    }
    return query;
}

QUrl paymentUrl(const ApiPayOrder &order, const QString &gatewayUrl, const QString &paymentForm)
{
    // A gateway that is not set up must say so: a URL without a host, or a
    // page with no form name, would send the person to a browser error (or to
    // some other site) instead of the payment page.
    const QString gatewaySetting = gatewayUrl.trimmed();
    const QUrl gateway = QUrl::fromUserInput(gatewaySetting);
    const bool webScheme = gateway.scheme() == QLatin1String("https") || gateway.scheme() == QLatin1String("http");
    const bool origin = gateway.path().isEmpty() || gateway.path() == QLatin1String("/");
    if (gatewaySetting.isEmpty() || !gateway.isValid() || !webScheme || gateway.host().isEmpty() || !origin ||
        gateway.hasQuery() || gateway.hasFragment() || !gateway.userInfo().isEmpty()) {
        throw ConfigError(gatewaySetting.isEmpty() ? QStringLiteral("Payment gateway not set up: paymentGatewayUrl is empty")
                                                : QStringLiteral("Payment gateway not set up: paymentGatewayUrl \"%1\" "
                                                                 "is not a web site's address")
                                                      .arg(gatewayUrl),
                          QStringLiteral("paymentGatewayUrl"));
    }
    if (paymentForm.trimmed().isEmpty())
        throw ConfigError(QStringLiteral("Payment gateway not set up: paymentForm is empty"), QStringLiteral("paymentForm"));
    QByteArray text = "https://" + gateway.host(QUrl::FullyEncoded).toUtf8();
    if (gateway.port() >= 0)
        text += ':' + QByteArray::number(gateway.port());
    // The form name is one path segment whatever it holds.
    text += "/pay/" + QUrl::toPercentEncoding(paymentForm);
    const QString amount = numberText(order.amount());
    text += '?' + formEncode({
                      {QStringLiteral("price_final"), QStringLiteral("true")},
                      {QStringLiteral("user_email"), order.userEmail()},
                      {QStringLiteral("pay_mode"), QStringLiteral("fix")},
                      {QStringLiteral("pay_for"), order.uid()},
                      {QStringLiteral("price"), amount},
                      {QStringLiteral("currency"), QStringLiteral("RUB")},
                      {QStringLiteral("note"), QStringLiteral("Пополнение счета Lirna на ") + amount +
                                                   QStringLiteral(" руб")},
                  });
    return QUrl::fromEncoded(text, QUrl::StrictMode);
}

VeskOnPayOrder::VeskOnPayOrder(QWidget *parent) : QWidget(parent), pages_(new QStackedLayout(this))
{
    form_ = enterSumForm_();
    pages_->addWidget(form_);
}

QWidget *VeskOnPayOrder::enterSumForm_()
{
    auto *column = new QWidget;
    column->setObjectName(QStringLiteral("amountForm"));
    auto *layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    formError_ = errorLine(layout);
    layout->addWidget(VeskText::text(t(QStringLiteral("pay.enterTopUpAmount")), 1, TextStyle::bodyLarge));
    layout->addSpacing(kTextToField);

    _amountField = new OutlinedTextField;
    _amountField->setObjectName(QStringLiteral("amountField"));
    _amountField->setText(QStringLiteral("200"));
    _amountField->lineEdit()->setPlaceholderText(t(QStringLiteral("Сумма")));
    _amountField->setSuffixText(QStringLiteral("Руб"));
    _amountField->lineEdit()->setInputMethodHints(Qt::ImhDigitsOnly);
    // Judged here, before any request: whole roubles in the range the
    // back-end takes, so a 0 or a typo never becomes an order.
    _amountField->setValidator([](const QString &text) {
        return topUpAmount(text) ? QString() : topUpAmountRule();
    });
    _amountField->setValidateOnInteraction(true);
    connect(_amountField, &OutlinedTextField::submitted, this, [this] { createPayOrder(); });
    layout->addWidget(_amountField);
    layout->addSpacing(kFieldToButton);

    create_ = new LoadingButton(t(QStringLiteral("pay.createBill")));
    create_->setObjectName(QStringLiteral("createBill"));
    connect(create_, &QPushButton::clicked, this, [this] { createPayOrder(); });
    layout->addWidget(create_);
    layout->addStretch(1);

    auto *scroll = new FittingScrollArea;
    scroll->setWidget(column);
    // The form lies on the dialog's own surface, not on a panel of its own.
    column->setAutoFillBackground(false);
    scroll->viewport()->setAutoFillBackground(false);
    return scroll;
}

QWidget *VeskOnPayOrder::goToPaymentView_()
{
    auto *column = new QWidget;
    column->setObjectName(QStringLiteral("paymentView"));
    auto *layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // Where a browser that would not open is reported: the person can retry.
    paymentError_ = errorLine(layout);
    layout->addWidget(VeskText::text(t(QStringLiteral("pay.onpayPaymentDescription")), 1, TextStyle::bodyLarge));
    layout->addSpacing(kDescriptionToButton);
    auto *go = new QPushButton(t(QStringLiteral("pay.goToPayment")));
    go->setObjectName(QStringLiteral("goToPayment"));
    setButtonVariant(go, ButtonVariant::filled);
    go->setCursor(Qt::PointingHandCursor);
    connect(go, &QPushButton::clicked, this, &VeskOnPayOrder::goToPayment);
    layout->addWidget(go);
    // What happened once the page opened, and the balance read again when
    // the person is back.
    outcome_ = billingLine(QString(), TextStyle::bodyLarge);
    outcome_->setObjectName(QStringLiteral("outcomeLine"));
    outcome_->hide();
    layout->addSpacing(metrics::spaceM);
    layout->addWidget(outcome_);
    layout->addStretch(1);
    return column;
}

void VeskOnPayOrder::rebuild_()
{
    if (_payOrder && !payment_) {
        payment_ = goToPaymentView_();
        pages_->addWidget(payment_);
        pages_->setCurrentWidget(payment_);
        // The form never comes back: out of the stack, the dialog takes the
        // payment view's height instead of the taller form's.
        pages_->removeWidget(form_);
        form_->hide();
        if (QWidget *go = payment_->findChild<QWidget *>(QStringLiteral("goToPayment")))
            go->setFocus();
    }
    showError(_payOrder ? paymentError_ : formError_, _error);
    if (outcome_) {
        outcome_->setText(_outcome.value_or(QString()));
        outcome_->setVisible(_outcome.has_value());
    }
    create_->setLoading(_loading);
}

void VeskOnPayOrder::toggleLoading()
{
    _loading = !_loading;
    rebuild_();
}

void VeskOnPayOrder::setError(const QString &text)
{
    _error = text;
    rebuild_();
}

QCoro::Task<> VeskOnPayOrder::createPayOrder()
{
    if (_loading || _payOrder || !_amountField->validate())
        co_return;
    toggleLoading();
    // validate() has just accepted the text.
    const double amount = double(topUpAmount(_amountField->text()).value_or(0));
    std::optional<ApiPayOrder> order;
    std::optional<QString> failure;
    try {
        QCoro::Task<std::optional<ApiPayOrder>> pending = forOwner(this, VeskApiData::of(this).api().payOrder(amount));
        order = co_await pending;
        // Closed while the request ran: the answer is dropped.
        if (!order)
            co_return;
    } catch (const std::exception &e) {
        qCInfo(log::app).noquote() << "VeskOnPayOrder order failed:" << typeNameOf(e);
        failure = billingFailureText(e);
    }
    if (order) {
        _payOrder = std::move(order);
        // The form, where an older failure was said, never comes back.
        _error.reset();
    } else {
        _error = failure;
    }
    toggleLoading();
}

void VeskOnPayOrder::goToPayment()
{
    if (!_payOrder)
        return;
    try {
        launchPayment_(*_payOrder);
        _error.reset();
        if (!_outcome) {
            _outcome = t(QStringLiteral("pay.pageOpened"));
            connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
                // Qt reports changes only: Active means back from the browser.
                if (state == Qt::ApplicationActive)
                    readBalance();
            });
        }
        rebuild_();
    } catch (const ConfigError &e) {
        qCWarning(log::app).noquote() << "VeskOnPayOrder payment page:" << e.text();
        setError(t(QStringLiteral("pay.gatewayNotSetUp")));
    } catch (const std::exception &e) {
        // The URL names the person's address: it stays out of the log.
        qCInfo(log::app).noquote() << "VeskOnPayOrder payment page not opened:" << typeNameOf(e);
        setError(t(QStringLiteral("pay.browserFailed")));
    }
}

QCoro::Task<> VeskOnPayOrder::readBalance()
{
    const quint64 reading = ++balanceReading_;
    std::optional<UserApiService> record;
    try {
        QCoro::Task<std::optional<UserApiService>> pending = forOwner(this, VeskApiData::of(this).api().userService());
        record = co_await pending;
        if (!record)
            co_return; // gone meanwhile
    } catch (const std::exception &e) {
        qCInfo(log::app).noquote() << "VeskOnPayOrder balance unread:" << typeNameOf(e);
        if (reading == balanceReading_) {
            _outcome = t(QStringLiteral("pay.pageOpened")) + QLatin1Char('\n') + billingFailureText(e);
            rebuild_();
        }
        co_return;
    }
    if (reading != balanceReading_)
        co_return;
    _balance = record->balance();
    _outcome = t(QStringLiteral("pay.balanceNow")).arg(moneyText(record->balance()));
    rebuild_();
}

void VeskOnPayOrder::launchPayment_(const ApiPayOrder &order)
{
    const AppConfig &config = AppConfig::instance();
    const QUrl url = paymentUrl(order, config.paymentGatewayUrl, config.paymentForm);
    if (!openInBrowser(url))
        throw StateError(QStringLiteral("Could not launch ") + QString::fromUtf8(url.toEncoded()));
}

} // namespace vesk
