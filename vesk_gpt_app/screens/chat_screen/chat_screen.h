#pragma once
// The chat: the conversation, the prompt field under it and a title bar with
// the settings control. A sent prompt joins the conversation, every message
// in context goes to the chat endpoint, the reply shows while it streams and
// joins the conversation when it ends; a failure is told as messages of the
// model. The conversation lives as long as this screen; a reply still
// streaming when the screen goes is cancelled with it.

#include "platform/core/observable.h"
#include "vesk_gpt_app/models/vesk_chat.h"
#include "vesk_gpt_app/widgets/promt_field.h"
#include "vesk_open_ai/vesk_gpt_api/api.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>

#include <exception>
#include <memory>

class QStackedLayout;
class QStackedWidget;
class QTextDocument;
class QToolButton;

namespace vesk {

class VeskBalanceBadge;
class VeskChatFailureBar;
class VeskChatMessageList;
class VeskChatStream;
class VeskChatWelcomeMessage;

// Where a reply was when it failed, for the "Trace: " message: C++ errors
// carry no stack, so this tells what is known instead.
enum class ReplyStage { connecting, readingAnswer, streaming, decoding };

// "<error type> while <stage>...", never empty.
QString describeReplyFailure(const std::exception_ptr &error, ReplyStage stage, int updates, qsizetype received);
// The printed form of any error, or a fixed text for one that has none.
QString replyErrorText(const std::exception_ptr &error);

class VeskChatScreen : public QWidget {
    Q_OBJECT
public:
    // The busy box that stands in for the prompt field while a reply is on its way.
    static constexpr int kBusyHeight = 55;
    static constexpr int kBusySideMargin = 5;
    static constexpr int kBusyVerticalMargin = 10;
    static constexpr int kBusyRadius = 16;
    static constexpr int kMaxContentWidth = 800;
    static constexpr int kScrollDelayMs = 100;

    // `parent` must stand at or below the page's VeskServiceData; the screen
    // reads the service from it once, when it loads.
    explicit VeskChatScreen(QWidget *parent);
    ~VeskChatScreen() override;

    bool isLoaded() const { return loaded_; }
    const VeskChat &chat() const { return chat_; }
    VeskGptApi *chatClient() const { return chatClient_.get(); }
    bool isPromptEnabled() const { return promptEnabled_.value(); }
    bool isStreaming() const { return subscription_ != nullptr; }
    const QString &streamedText() const { return streamedText_; }

    // Views, for keyboard order, tests and the screen gallery.
    VeskChatMessageList *messageList() const { return list_; }
    VeskChatWelcomeMessage *welcome() const { return welcome_; }
    VeskPromtField *promptField() const { return promptField_; }
    QWidget *busyBox() const { return busyBox_; }
    QToolButton *settingsButton() const { return settings_; }
    VeskBalanceBadge *balanceBadge() const { return balanceBadge_; }
    VeskChatFailureBar *failureBar() const { return failureBar_; }
    QTextDocument *controller() const { return controller_; }

    // Appends to the conversation, shows it and scrolls to its end.
    void addMessages(const QList<VeskChatMessage> &list);

Q_SIGNALS:
    // The settings page has closed (with or without a result); for tests.
    void chatOptionsClosed();

private:
    QWidget *titleBar_();
    QWidget *loading_();
    QWidget *content_();
    QWidget *promptArea_();
    QWidget *busyBoxView_();

    void loadChatData_();
    void showMessagesOrWelcome_();
    void updatePromptArea_();

    void applySendMessage_();
    QCoro::Task<> sendMessage_();
    void subscribe_(std::unique_ptr<VeskChatStream> stream);
    void onData_(const VeskSdkChatUpdate &update);
    void onDone_();
    void onError_(const std::exception_ptr &error);
    // Ends the subscription without another signal from it.
    void dropSubscription_();

    // The failure line's controls.
    void repeatLastPrompt_();
    void openBilling_();

    void deleteMessage_(qsizetype position);
    void toggleContext_(qsizetype position);
    void scrollChat_(int milliseconds);
    QCoro::Task<> openChatOptions_();

    // State.
    bool loaded_ = false;
    VeskChat chat_;
    std::unique_ptr<VeskGptApi> chatClient_;
    QTextDocument *controller_;
    Observable<bool> promptEnabled_{true};
    std::unique_ptr<VeskChatStream> subscription_;
    // Only the list's streaming item shows it; nothing else is rebuilt per update.
    QString streamedText_;
    int updatesReceived_ = 0;
    // What the latest send carried, for the failure line's "repeat".
    QString lastPrompt_;

    // Views.
    QStackedLayout *body_;
    QStackedWidget *upper_ = nullptr;
    VeskChatWelcomeMessage *welcome_ = nullptr;
    VeskChatMessageList *list_ = nullptr;
    QWidget *promptHolder_ = nullptr;
    QPointer<VeskPromtField> promptField_;
    QWidget *busyBox_ = nullptr;
    QToolButton *settings_ = nullptr;
    VeskBalanceBadge *balanceBadge_ = nullptr;
    VeskChatFailureBar *failureBar_ = nullptr;
    QPointer<QWidget> settingsPage_;
};

} // namespace vesk
