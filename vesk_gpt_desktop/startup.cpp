#include "vesk_gpt_desktop/startup.h"

#include "platform/core/errors.h"
#include "platform/core/log.h"
#include "platform/core/owned_await.h"
#include "platform/http/proxy_rules.h"
#include "platform/localization/catalogue.h"
#include "platform/localization/catalogue_root_view.h"
#include "platform/localization/toolkit_translations.h"
#include "platform/plugins/plugins.h"
#include "platform/widgets/circular_progress.h"
#include "platform/widgets/icons.h"
#include "vesk_app_utils/core/app_config.h"
#include "vesk_app_utils/ui/theme.h"
#include "vesk_gpt_desktop/firebase/vesk_firebase_app.h"
#include "vesk_gpt_desktop/firebase/vesk_firebase_cloud.h"
#include "vesk_gpt_desktop/root_app.h"
#include "vesk_gpt_desktop/services/app_auth.h"

#include <QApplication>
#include <QLabel>
#include <QLocale>
#include <QMetaEnum>
#include <QPushButton>
#include <QHBoxLayout>
#include <QStackedLayout>
#include <QVBoxLayout>
#include <optional>

namespace vesk {
namespace {

QString stepName(StartupSequence::Step step)
{
    return QString::fromLatin1(QMetaEnum::fromType<StartupSequence::Step>().valueToKey(int(step)));
}

struct Problem {
    QString explanation;
    bool retryHelps;
};

// What the person reads when a step fails: what could not be done, in plain
// words, the setting or file at fault when that is the cause, and whether
// trying again can help at all.
Problem describe(StartupSequence::Step step, const std::exception &error)
{
    using Step = StartupSequence::Step;
    // Until the catalogue step has run its texts are not there: what fails
    // before it is said in words of its own.
    if (step == Step::toolkit)
        return {QStringLiteral("Окно приложения не готово к работе."), false};
    if (step == Step::catalogue)
        return {QStringLiteral("Не удалось подготовить тексты интерфейса."), false};
    if (const auto *config = dynamic_cast<const ConfigError *>(&error)) {
        const QString path = config->path();
        if (config->setting() == QLatin1String("VESK_CONFIG"))
            return {t(QStringLiteral("startup.settingsFileUnreadable")).arg(path), false};
        if (config->setting() == QLatin1String("proxy"))
            return {t(QStringLiteral("proxy.badSetting")).arg(path), false};
        if (config->setting() == QLatin1String("serviceAccountFile")) {
            if (path.isEmpty())
                return {t(QStringLiteral("startup.noServiceAccountFile")), false};
            return {t(QStringLiteral("startup.serviceAccountFileUnreadable")).arg(path), false};
        }
        return {t(QStringLiteral("startup.settingMissing")).arg(config->setting()), false};
    }
    const QString service = t(step == Step::signInService ? QStringLiteral("startup.signInService")
                                                          : QStringLiteral("startup.cloudService"));
    // Before NetworkError, of which it is one: checking the connection to the
    // internet would not help, the proxy setting might.
    if (dynamic_cast<const ProxyError *>(&error))
        return {t(QStringLiteral("proxy.failed")).arg(service), true};
    if (dynamic_cast<const NetworkError *>(&error) || dynamic_cast<const TimeoutError *>(&error))
        return {t(QStringLiteral("startup.unreachable")).arg(service), true};
    if (const auto *http = dynamic_cast<const HttpStatusError *>(&error)) {
        const int status = http->status();
        if (status >= 500 || status == 408 || status == 429)
            return {t(QStringLiteral("startup.notAnswering")).arg(service), true};
        if (step == Step::cloud)
            return {t(QStringLiteral("startup.serviceAccountRefused")).arg(AppConfig::instance().serviceAccountFile),
                    false};
        return {t(QStringLiteral("startup.signInRefused")), false};
    }
    switch (step) {
    case Step::cloud:
        return {t(QStringLiteral("startup.cloudFailed")), true};
    case Step::signInService:
        return {t(QStringLiteral("startup.signInFailed")), true};
    default:
        return {t(QStringLiteral("startup.windowFailed")), true};
    }
}

void applyThemeOnce()
{
    auto *app = qobject_cast<QApplication *>(QCoreApplication::instance());
    const VeskTheme &theme = VeskTheme::instance();
    // Setting the stylesheet again re-polishes every widget; only do it when
    // it is not ours yet.
    if (app && app->styleSheet() != theme.styleSheet())
        theme.apply(*app);
}

} // namespace

StartupSequence::StartupSequence(QWidget *view, host::PluginRegistry *registry)
    : QObject(view), view_(view), registry_(registry), layout_(new QStackedLayout(view)),
      progress_(new QWidget(view)), failure_(new StartupFailureView(view))
{
    layout_->setContentsMargins(0, 0, 0, 0);
    auto *progressLayout = new QVBoxLayout(progress_);
    progressLayout->addStretch();
    progressLayout->addWidget(new CircularProgress(metrics::iconL, progress_), 0, Qt::AlignCenter);
    progressLayout->addStretch();
    layout_->addWidget(progress_);
    layout_->addWidget(failure_);
    connect(failure_, &StartupFailureView::retryRequested, this, [this] { run(); });
    showProgress_();
}

void StartupSequence::overrideStep(Step step, StepWork work) { overrides_.insert(int(step), std::move(work)); }

void StartupSequence::showProgress_() { layout_->setCurrentWidget(progress_); }

void StartupSequence::showFailure_(const QString &explanation, bool retryHelps, const QString &printedError)
{
    // In words of its own: the catalogue may be what failed.
    failure_->setFailure(QStringLiteral("Не удалось запустить приложение"), explanation, printedError, retryHelps);
    layout_->setCurrentWidget(failure_);
}

QCoro::Task<> StartupSequence::run()
{
    if (running_ || next_ == Step::done)
        co_return;
    running_ = true;
    showProgress_();
    while (next_ != Step::done) {
        const Step step = next_;
        Q_EMIT stepStarted(step);
        QString failure;
        std::optional<Problem> problem;
        try {
            QCoro::Task<bool> stepping = forOwner(this, runStep_(step));
            if (!co_await stepping)
                co_return; // gone meanwhile
        } catch (const std::exception &e) {
            problem = describe(step, e);
            failure = printedForm(e);
            qCWarning(log::app).noquote() << "main start-up step" << stepName(step) << "failed:" << typeNameOf(e)
                                          << failure;
            if (failure.isEmpty())
                failure = typeNameOf(e);
        }
        // The window went away while we waited: nothing is left to fill.
        if (!view_)
            co_return;
        if (problem) {
            running_ = false;
            showFailure_(problem->explanation, problem->retryHelps, failure);
            Q_EMIT failed(step, failure);
            co_return;
        }
        next_ = Step(int(step) + 1);
    }
    running_ = false;
    Q_EMIT finished();
}

QCoro::Task<> StartupSequence::runStep_(Step step)
{
    if (const auto it = overrides_.constFind(int(step)); it != overrides_.constEnd()) {
        co_await (*it)();
        co_return;
    }
    switch (step) {
    case Step::toolkit:
        if (!qobject_cast<QApplication *>(QCoreApplication::instance()))
            throw StateError(QStringLiteral("The window toolkit is not running"));
        if (registry_)
            host::PluginRegistry::setCurrent(registry_);
        if (!host::PluginRegistry::current())
            throw StateError(QStringLiteral("No plug-in registry: the native services cannot be reached"));
        applyThemeOnce();
        // A missing file only leaves the toolkit's menus in English; never a reason to stop.
        installToolkitTranslations(Catalogue::instance().locale());
        break;
    case Step::catalogue: {
        // Read here, not when the interface is mounted: what fails in the
        // steps after this one is told in the catalogue's words.
        Catalogue::instance().load();
        // The saved and the system locale are read, but "ru" is the only
        // locale there is; it is what gets saved for the next run.
        const QString inUse = Catalogue::instance().locale();
        auto *preferences = host::PluginRegistry::current()->channel<plugins::PreferencesStore>(
            QString::fromLatin1(plugins::kPreferencesChannel));
        const QString saved = preferences ? preferences->value(QStringLiteral("locale")).toString() : QString();
        qCDebug(log::l10n).noquote() << QStringLiteral("Catalogue locale %1 (saved: %2, system: %3)")
                                            .arg(inUse, saved.isEmpty() ? QStringLiteral("none") : saved,
                                                 QLocale::system().name());
        if (preferences && saved != inUse)
            preferences->setValue(QStringLiteral("locale"), inUse);
        break;
    }
    case Step::cloud:
        co_await VeskFirebaseCloud::instance().initialize();
        break;
    case Step::signInService:
        co_await VeskFirebaseApp::instance().init();
        break;
    case Step::authService:
        // Made here, over the auth client of the step before: its holder
        // starts with a sign-in kept from an earlier run.
        VeskAppAuth::instance().init();
        break;
    case Step::mount:
        mount_();
        break;
    case Step::done:
        break;
    }
}

void StartupSequence::mount_()
{
    auto *root = new CatalogueRootView(view_);
    root->setChild(new ChatApp(root));
    interface_ = root;
    layout_->addWidget(root);
    layout_->setCurrentWidget(root);
    // Nothing of the start-up is shown again.
    layout_->removeWidget(progress_);
    layout_->removeWidget(failure_);
    progress_->deleteLater();
    failure_->deleteLater();
    progress_ = nullptr;
    failure_ = nullptr;
}

StartupFailureView::StartupFailureView(QWidget *parent)
    : QWidget(parent), headline_(new QLabel(this)), explanation_(new QLabel(this)), detail_(new QLabel(this)),
      retry_(new QPushButton(QStringLiteral("Повторить"), this))
{
    const ColorScheme &colors = VeskTheme::instance().colors();
    auto *icon = new QLabel(this);
    icon->setPixmap(icons::pixmap(icons::Kind::errorOutline, metrics::iconXl, colors.error, devicePixelRatioF()));
    icon->setAlignment(Qt::AlignCenter);

    setTextStyle(headline_, TextStyle::headlineSmall);
    headline_->setAlignment(Qt::AlignCenter);
    headline_->setWordWrap(true);
    setTextStyle(explanation_, TextStyle::bodyLarge);
    explanation_->setAlignment(Qt::AlignCenter);
    explanation_->setWordWrap(true);
    // The error's own words, for a report: small, muted and selectable.
    setTextStyle(detail_, TextStyle::bodySmall);
    setTextColor(detail_, ColorRole::onSurfaceVariant);
    detail_->setAlignment(Qt::AlignCenter);
    detail_->setWordWrap(true);
    detail_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    retry_->setObjectName(QStringLiteral("retry"));
    setButtonVariant(retry_, ButtonVariant::filled);
    retry_->setCursor(Qt::PointingHandCursor);
    retry_->setDefault(true);
    connect(retry_, &QPushButton::clicked, this, &StartupFailureView::retryRequested);

    auto *column = new QWidget(this);
    column->setMaximumWidth(metrics::messageMaxWidth);
    column->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto *columnLayout = new QVBoxLayout(column);
    columnLayout->setContentsMargins(metrics::spaceXl, metrics::spaceXl, metrics::spaceXl, metrics::spaceXl);
    columnLayout->setSpacing(metrics::spaceM);
    columnLayout->addWidget(icon);
    columnLayout->addWidget(headline_);
    columnLayout->addWidget(explanation_);
    columnLayout->addWidget(detail_);
    columnLayout->addSpacing(metrics::spaceM);
    columnLayout->addWidget(retry_, 0, Qt::AlignHCenter);

    // No alignment flags around the column: wrapped labels only get their
    // height for the width they are really given inside plain layouts.
    auto *row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(column, 100);
    row->addStretch(1);
    auto *layout = new QVBoxLayout(this);
    layout->addStretch();
    layout->addLayout(row);
    layout->addStretch();
}

void StartupFailureView::setFailure(const QString &headline, const QString &explanation, const QString &detail,
                                    bool retryHelps)
{
    headline_->setText(headline);
    explanation_->setText(explanation);
    detail_->setText(detail);
    retry_->setVisible(retryHelps);
    if (retryHelps)
        retry_->setFocus();
}

QString StartupFailureView::headline() const { return headline_->text(); }
QString StartupFailureView::explanation() const { return explanation_->text(); }
QString StartupFailureView::detail() const { return detail_->text(); }
QAbstractButton *StartupFailureView::retryButton() const { return retry_; }

} // namespace vesk
