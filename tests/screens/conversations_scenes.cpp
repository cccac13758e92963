// Scenes of the conversation list beside the chat: the column on a wide
// window, the drawer open over a narrow one, no conversations yet, and
// search results with their matches highlighted.

#include "platform/localization/catalogue.h"
#include "platform/widgets/metrics.h"
#include "platform/widgets/style.h"
#include "scene_registry.h"
#include "vesk_gpt_app/screens/chat_screen/chat_message_list.h"
#include "vesk_gpt_app/screens/chat_screen/chat_welcome_message.h"
#include "vesk_gpt_app/widgets/conversation_panel.h"
#include "vesk_gpt_app/widgets/conversation_split.h"
#include "vesk_gpt_app/widgets/conversation_views.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

using namespace vesk;

namespace {

// Puts a conversation panel and a chat side by side in one split, with fixed data and no store
// behind them. rows() fills the panel, chat() fills the content side, and page() joins the two.
// The scenes then vary the window's width, the drawer or the search results. Row dates are counted
// back from the current day, so a row keeps its age whenever the scenes run, and the ids given
// here are the ones that setCurrent() and the search results refer to.
QList<ConversationRow> rows()
{
    const QDateTime now = QDateTime::currentDateTime();
    // The hour is fixed, so the times shown do not change from run to run: the second row has 9:41
    // and the first, three hours later, 12:41. The other rows go back 1, 2, 5, 12, 40 and 90 days,
    // newest first, and the one with id 6 has an empty title.
    const QDateTime today(now.date(), QTime(9, 41));
    return {
        {12, QStringLiteral("План тренировок на неделю"), today.addSecs(3 * 3600), true},
        {11, QStringLiteral("Рецепт борща с пампушками"), today, false},
        {9, QStringLiteral("Перевод письма партнёрам из Казани о поставке оборудования"), today.addDays(-1), false},
        {8, QStringLiteral("Идеи подарка на день рождения"), today.addDays(-2), false},
        {6, QString(), today.addDays(-5), false},
        {5, QStringLiteral("Как объяснить ребёнку дроби"), today.addDays(-12), false},
        {3, QStringLiteral("SQL: выбрать последние заказы"), today.addDays(-40), false},
        {2, QStringLiteral("Сравнение тарифов мобильной связи"), today.addDays(-90), false},
    };
}

QList<VeskChatMessage> messages()
{
    // Ends with the person's question, so the reply that chat() streams after it reads as its
    // answer.
    return {
        {VeskChatRole::user, QStringLiteral("Подскажи, как составить план тренировок на неделю?"), true},
        {VeskChatRole::bot,
         QStringLiteral("Конечно! Вот простой план на неделю для начинающих:\n\n"
                        "1. Понедельник — силовая тренировка всего тела, 40 минут.\n"
                        "2. Среда — лёгкий бег или быстрая ходьба, 30 минут.\n"
                        "3. Пятница — силовая тренировка и растяжка."),
         true},
        {VeskChatRole::user, QStringLiteral("А можно без бега? У меня болит колено."), true},
    };
}

// The chat as the page shows it: a title bar that holds the drawer toggle,
// then the conversation (or the greeting when there is none).
void chat(VeskConversationSplit *split, bool empty)
{
    auto *content = split->content();
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto *bar = new QWidget(content);
    bar->setFixedHeight(56);
    auto *barLayout = new QHBoxLayout(bar);
    barLayout->setContentsMargins(metrics::spaceS, 0, metrics::spaceL, 0);
    // Adding the toggle to this layout moves it out of the split and into the title bar, while the
    // split still provides it.
    barLayout->addWidget(split->drawerToggle());
    auto *title = new QLabel(t(QStringLiteral("chatScreenTitle")), bar);
    setTextStyle(title, TextStyle::titleLarge);
    barLayout->addWidget(title, 1);
    layout->addWidget(bar);
    if (empty) {
        // The stretch below takes the spare height, which keeps the greeting at the top under the
        // bar.
        layout->addWidget(new VeskChatWelcomeMessage(t(QStringLiteral("chatWelcome")), content));
        layout->addStretch(1);
    } else {
        auto *list = new VeskChatMessageList(content);
        list->resetMessages(messages());
        // Streaming is turned on after the messages are set and never turned off, so the reply
        // stays unfinished in the photograph.
        list->setStreaming(true);
        list->appendStreamed(QStringLiteral("Да, бег можно заменить ходьбой или велотренажёром: "));
        // The holder has no parent until addLayout() places it in the column. It gives the list 10
        // pixels at each side, while the title bar keeps the full width.
        auto *holder = new QHBoxLayout;
        holder->setContentsMargins(10, 0, 10, 0);
        holder->addWidget(list);
        layout->addLayout(holder, 1);
        QTimer::singleShot(0, list, [list] { list->animateToEnd(0); });
    }
}

VeskConversationSplit *page(bool empty = false)
{
    auto *panel = new VeskConversationPanel;
    // The split starts with a bare content widget, and chat() fills it through split->content().
    auto *split = new VeskConversationSplit(panel, new QWidget, nullptr, 0);
    chat(split, empty);
    if (!empty) {
        // The rows go in before setCurrent(), so that id 12 is already present when it is
        // selected. An empty page skips both and leaves the panel as it was created.
        panel->setConversations(rows());
        panel->setCurrent(12);
    }
    return split;
}

} // namespace

VESK_SCENE("conversations_wide", 1100, 720, [] { return page(); });

VESK_SCENE("conversations_narrow_drawer", 560, 720, [] {
    VeskConversationSplit *split = page();
    // Opened from the event loop, because nothing in the builder gives the split its narrow size.
    QTimer::singleShot(0, split, [split] { split->openDrawer(); });
    return split;
});

VESK_SCENE("conversations_narrow_closed", 560, 720, [] { return page(); });

VESK_SCENE("conversations_empty", 1000, 640, [] { return page(true); });

VESK_SCENE("conversations_search", 1100, 720, [] {
    VeskConversationSplit *split = page();
    VeskConversationPanel *panel = split->panel();
    panel->searchField()->setText(QStringLiteral("борщ"));
    // Each match where the store's search would find it: any case, any place.
    const auto result = [](qint64 conversation, qint64 message, const char *title, const char *fragment) {
        const QString text = QString::fromUtf8(fragment);
        // Each mark is a start and a length in the fragment. In the first result the word starts
        // at 22, giving {22, 4}; in the second the capitalised form after the ellipsis gives {7,
        // 4}. The search goes on 4 characters after a match, so marks do not overlap, and it ends
        // when indexOf() returns -1.
        QList<std::pair<int, int>> marks;
        for (qsizetype at = text.indexOf(QStringLiteral("борщ"), 0, Qt::CaseInsensitive); at >= 0;
             at = text.indexOf(QStringLiteral("борщ"), at + 4, Qt::CaseInsensitive))
            marks.append({int(at), 4});
        // The marks are offsets into the fragment alone. The title may hold the word too, but no
        // mark is made for it.
        return SearchResultRow{conversation, message, QString::fromUtf8(title), text, marks};
    };
    // The results are handed over directly, with the same query as in the search field. Ids 11 and
    // 8 exist in rows(), and conversation 11 appears twice, once for each matching message.
    panel->setSearchResults(
        QStringLiteral("борщ"),
        {
            result(11, 1, "Рецепт борща с пампушками", "Как сварить настоящий борщ со свёклой и фасолью?"),
            result(11, 2, "Рецепт борща с пампушками",
                   "…чтобы Борщ сохранил яркий цвет, добавьте ложку уксуса, когда тушите свёклу, и не давайте ему "
                   "долго кипеть после этого…"),
            result(8, 3, "Идеи подарка на день рождения",
                   "…набор для борща и хорошая кастрюля, а к ним книга рецептов…"),
        });
    return split;
});

VESK_SCENE("conversations_no_results", 1100, 520, [] {
    VeskConversationSplit *split = page();
    VeskConversationPanel *panel = split->panel();
    panel->searchField()->setText(QStringLiteral("квазар"));
    // A query with an empty result list, which is a different state from having no conversations:
    // the rows set by page() are still in the panel.
    panel->setSearchResults(QStringLiteral("квазар"), {});
    return split;
});
