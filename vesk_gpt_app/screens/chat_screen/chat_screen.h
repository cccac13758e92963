#pragma once
// The chat: the conversation, the prompt field under it and a title bar with
// the settings control. The conversation is a ChatSession: the screen hands
// it the person's prompts and stop, and watches it; while a reply is on its
// way, a busy box with a stop control stands in for the prompt field.

#include "platform/core/observable.h"
#include "vesk_gpt_app/models/account_balance.h"
#include "vesk_gpt_app/models/chat_session.h"
#include "vesk_gpt_app/models/conversation_library.h"
#include "vesk_gpt_app/widgets/promt_field.h"
#include "vesk_open_ai/vesk_gpt_api/api.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>

#include <exception>
#include <memory>
#include <optional>

class QStackedLayout;
class QStackedWidget;
class QLabel;
class QTextDocument;
class QToolButton;

namespace vesk {

class TopBanner;
class VeskContextEstimate;
class VeskModelPicker;
class VeskBalanceBadge;
class VeskChatFailureBar;
class VeskChatMessageList;
class VeskConversationPanel;
class VeskConversationSplit;
class VeskChatWelcomeMessage;
class VeskRootAppState;

class VeskChatScreen : public QWidget {
    Q_OBJECT
public:
    // The busy box that stands in for the prompt field while a reply is on its way.
    static constexpr int kBusyHeight = 55;
    static constexpr int kBusySideMargin = 5;
    static constexpr int kBusyVerticalMargin = 10;
    static constexpr int kBusyRadius = 16;
    static constexpr int kScrollDelayMs = 100;

    // `parent` must stand at or below the page's VeskServiceData; the screen
    // reads the service from it once, when it loads.
    explicit VeskChatScreen(QWidget *parent);
    ~VeskChatScreen() override;

    bool isLoaded() const { return loaded_; }
    // The signed-in person's conversations, and the one on screen.
    ConversationLibrary *library() const { return library_; }
    ChatSession *session() const { return session_; }
    const VeskChat &chat() const { return session_->chat(); }
    VeskGptApi *chatClient() const { return session_ ? session_->api() : nullptr; }
    bool isPromptEnabled() const { return promptEnabled_.value(); }
    // The conversation's last message is a reply still arriving.
    bool isStreaming() const;
    QString streamedText() const;

    // Views, for keyboard order, tests and the screen gallery.
    VeskChatMessageList *messageList() const { return list_; }
    VeskChatWelcomeMessage *welcome() const { return welcome_; }
    VeskPromtField *promptField() const { return promptField_; }
    QWidget *busyBox() const { return busyBox_; }
    QToolButton *stopButton() const { return stop_; }
    TopBanner *keepingBanner() const { return keepingBanner_; }

    VeskConversationPanel *conversationPanel() const { return panel_; }
    VeskConversationSplit *conversationSplit() const { return split_; }
    // The conversations menu of the title bar (keeping, deleting them all).
    QToolButton *conversationsMenuButton() const { return conversationsMenu_; }

    // Opens the conversation of a search result, scrolled to its message.
    void openFound(const ConversationLibrary::Found &found);
    // Writes the conversation of `key` to `path` as Markdown or JSON, whole or
    // not at all; false (and the person told) when it could not be written.
    // The raw lines of failures go only `withFailureDetails`.
    bool exportConversationTo(qint64 key, bool markdown, const QString &path, bool withFailureDetails = false);
    // The file name the save dialog suggests for a conversation, and the
    // folder it opens in.
    static QString exportFileName(const QString &title, bool markdown);
    static QString exportFolder();
    QToolButton *settingsButton() const { return settings_; }
    VeskBalanceBadge *balanceBadge() const { return balanceBadge_; }
    VeskChatFailureBar *failureBar() const { return failureBar_; }
    QTextDocument *controller() const { return controller_; }

    // The model of the conversation on screen: the title bar's control, the
    // line when its choice fell back, and what the next request will cost.
    VeskModelPicker *modelPicker() const { return modelPicker_; }
    QLabel *modelNotice() const { return modelNotice_; }
    VeskContextEstimate *contextEstimate() const { return estimate_; }
    // The person chose this model (wire name) for the conversation on screen.
    void chooseModel(const QString &wireName);


protected:
    void keyPressEvent(QKeyEvent *event) override;

Q_SIGNALS:
    // The settings page has closed (with or without a result); for tests.
    void chatOptionsClosed();

private:
    QWidget *makeTitleBar_();
    QWidget *loading_();
    QWidget *content_();
    QWidget *promptArea_();
    QWidget *busyBoxView_();

    void loadChatData_();
    void showMessagesOrWelcome_();
    void updatePromptArea_();

    // The screen shows `session` and follows it.
    void showSession_(ChatSession *session);
    void applySendMessage_();
    void sendMessage_();
    void stopReply_();
    void onInserted_();
    void onReplyingChanged_();
    void updateKeepingBanner_();
    QWidget *conversationsMenuButton_(QWidget *bar);
    void updateConversationList_();
    void searchConversations_(const QString &text);
    void showFound_(const QString &text, const QList<ConversationLibrary::Found> &results);
    void exportConversation_(qint64 key, bool markdown, bool withFailureDetails);
    QCoro::Task<> deleteAllConversations_();
    // The failure line's controls.
    void repeatLastPrompt_();
    void openBilling_();
    // The shell's state above this page, and the account record it holds;
    // none for a page built outside the signed-in shell.
    VeskRootAppState *root_() const;
    std::optional<VeskAccountBalance> account_() const;
    // The shell reads the account again (the title bar follows).
    void requestBalanceRefresh_();
    void onRefusedForPayment_();
    void clearPaymentLineIfPaid_();
    void scrollChat_(int milliseconds);
    QCoro::Task<> openChatOptions_();
    // The plan's models as the shell last read them; none while unknown.
    QList<VeskPlanModel> planModels_() const;
    // Settles the model of the conversation on screen against the plan.
    void applyPlan_();

    // State.
    bool loaded_ = false;
    ConversationLibrary *library_ = nullptr;
    QPointer<ChatSession> session_;
    QTextDocument *controller_;
    Observable<bool> promptEnabled_{true};

    // Views.
    QStackedLayout *body_;
    QStackedWidget *upper_ = nullptr;
    VeskChatWelcomeMessage *welcome_ = nullptr;
    VeskChatMessageList *list_ = nullptr;
    QWidget *promptHolder_ = nullptr;
    QPointer<VeskPromtField> promptField_;
    QWidget *busyBox_ = nullptr;
    QToolButton *stop_ = nullptr;
    TopBanner *keepingBanner_ = nullptr;
    VeskConversationPanel *panel_ = nullptr;
    VeskConversationSplit *split_ = nullptr;
    QWidget *titleBar_ = nullptr;
    QToolButton *conversationsMenu_ = nullptr;
    QList<ConversationLibrary::Found> found_;
    QToolButton *settings_ = nullptr;
    VeskBalanceBadge *balanceBadge_ = nullptr;
    VeskChatFailureBar *failureBar_ = nullptr;
    // The record shown when the service last refused for payment.
    std::optional<VeskAccountBalance> balanceAtRefusal_;
    QPointer<QWidget> settingsPage_;
    VeskModelPicker *modelPicker_ = nullptr;
    QLabel *modelNotice_ = nullptr;
    VeskContextEstimate *estimate_ = nullptr;
};

} // namespace vesk
