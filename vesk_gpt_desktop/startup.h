#pragma once
// The start-up sequence: each step awaited before the next; a failed step
// ends the run there, is logged, and can be run again from that step.

#include "platform/host/host.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QObject>
#include <QWidget>
#include <QPointer>
#include <functional>

class QAbstractButton;
class QLabel;
class QPushButton;
class QStackedLayout;

namespace vesk {

class StartupFailureView;

class StartupSequence : public QObject {
    Q_OBJECT
public:
    enum class Step {
        toolkit,       // the window toolkit takes calls to native plug-ins
        catalogue,     // the localized text lookup is prepared
        cloud,         // the service account's token exchange
        signInService, // the sign-in service's default app
        authService,   // the authentication service follows user changes
        mount,         // the catalogue's root view with ChatApp
        done,
    };
    Q_ENUM(Step)

    // Fills view (which it gives a layout) and lives as its child.
    StartupSequence(QWidget *view, host::PluginRegistry *registry);

    // Runs the steps from the first one not yet done. Never throws: a failure
    // is shown and logged, and the sequence waits for Retry.
    QCoro::Task<> run();

    Step nextStep() const { return next_; }
    bool isRunning() const { return running_; }
    // The mounted interface (the catalogue's root view), once there.
    QWidget *interface() const { return interface_; }
    StartupFailureView *failureView() const { return failure_; }

    // Tests replace a step's work to watch the order or make it fail.
    using StepWork = std::function<QCoro::Task<>()>;
    void overrideStep(Step step, StepWork work);

Q_SIGNALS:
    void stepStarted(vesk::StartupSequence::Step step);
    void failed(vesk::StartupSequence::Step step, const QString &printedError);
    void finished();

private:
    QCoro::Task<> runStep_(Step step);
    void showProgress_();
    void showFailure_(const QString &explanation, bool retryHelps, const QString &printedError);
    void mount_();

    QPointer<QWidget> view_;
    host::PluginRegistry *registry_;
    QStackedLayout *layout_;
    QWidget *progress_;
    StartupFailureView *failure_;
    QPointer<QWidget> interface_;
    Step next_ = Step::toolkit;
    bool running_ = false;
    QHash<int, StepWork> overrides_;
};

// What a failed start-up shows: what went wrong in plain words, the error's
// own text for a report, and Retry.
class StartupFailureView : public QWidget {
    Q_OBJECT
public:
    explicit StartupFailureView(QWidget *parent = nullptr);
    // Retry is offered only when trying again can help (a network fault),
    // not when a file or a setting has to be corrected first.
    void setFailure(const QString &headline, const QString &explanation, const QString &detail, bool retryHelps = true);
    QString headline() const;
    QString explanation() const;
    QString detail() const;
    QAbstractButton *retryButton() const;

Q_SIGNALS:
    void retryRequested();

private:
    QLabel *headline_;
    QLabel *explanation_;
    QLabel *detail_;
    QPushButton *retry_;
};

} // namespace vesk
