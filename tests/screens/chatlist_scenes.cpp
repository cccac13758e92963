// Scenes of the conversation's message list: the person's and the model's
// messages, messages out of context, a selection, the reply while it
// streams, and the copy confirmation.

#include "platform/localization/catalogue.h"
#include "scene_registry.h"
#include "vesk_gpt_app/screens/chat_screen/chat_message_list.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

using namespace vesk;

namespace {

// Feeds a message list directly, without an app or a service behind it. Each scene gets a list
// from page(), fills it with resetMessages() and, for a streamed reply, turns streaming on before
// appending pieces. Scrolling, selecting and pressing are queued with a zero timer, so they run
// from the event loop after the builder has returned its widget. The order of this sample matters:
// the scenes address the model's answer as child 1, and the third and fourth messages are the ones
// out of context.
QList<VeskChatMessage> sample()
{
    return {
        {VeskChatRole::user, QStringLiteral("Подскажи, как составить план тренировок на неделю?"), true},
        {VeskChatRole::bot,
         QStringLiteral("Конечно! Вот простой план на неделю для начинающих:\n\n"
                        "1. Понедельник — силовая тренировка всего тела, 40 минут.\n"
                        "2. Среда — лёгкий бег или быстрая ходьба, 30 минут.\n"
                        "3. Пятница — силовая тренировка и растяжка.\n\n"
                        "Между тренировками оставляйте день отдыха, пейте достаточно воды и "
                        "постепенно увеличивайте нагрузку."),
         true},
        {VeskChatRole::user, QStringLiteral("А можно без бега? У меня болит колено."), false},
        {VeskChatRole::bot,
         QStringLiteral("Извините, произошла ошибка."), false},
        {VeskChatRole::user, QStringLiteral("Добавь упражнения для спины, пожалуйста."), true},
    };
}

// The list as the chat screen holds it: a column with room at both sides.
QWidget *page(VeskChatMessageList **out)
{
    auto *widget = new QWidget;
    auto *layout = new QVBoxLayout(widget);
    layout->setContentsMargins(10, 0, 10, 0);
    // Created without a parent; adding it to the layout makes the widget its owner. The caller
    // gets a plain pointer through out, valid as long as the widget lives.
    auto *list = new VeskChatMessageList;
    layout->addWidget(list);
    *out = list;
    return widget;
}

} // namespace

VESK_SCENE("chatlist_messages", 1000, 760, [] {
    VeskChatMessageList *list = nullptr;
    QWidget *widget = page(&list);
    list->resetMessages(sample());
    // A selection in the model's answer, as the reader leaves it after a drag.
    QTimer::singleShot(0, list, [list] {
        // Scrolled to the top first, so that the answer, the second message, is in view with its
        // selection.
        list->verticalScrollBar()->setValue(0);
        // The selection goes through the accessibility interface, so no mouse drag has to be
        // imitated. The first argument is the index of the selection, and 57 and 111 are its start
        // and end offsets, 54 characters in all. Changing the sample's answer moves other words
        // under these offsets.
        if (QAccessibleInterface *item = QAccessible::queryAccessibleInterface(list)->child(1))
            item->textInterface()->setSelection(0, 57, 111);
    });
    return widget;
});

VESK_SCENE("chatlist_streaming", 1000, 620, [] {
    VeskChatMessageList *list = nullptr;
    QWidget *widget = page(&list);
    list->resetMessages(sample());
    // Inserting at count() appends: the sample has five messages, so the new question gets index 5
    // and the streamed reply follows it.
    list->insertMessages(list->count(), {{VeskChatRole::user, QStringLiteral("Что такое планка?"), true}});
    list->setStreaming(true);
    list->appendStreamed(QStringLiteral("Планка — это статическое упражнение: вы держите тело прямым, "));
    // The reply comes in two pieces that form one sentence, and streaming is never turned off, so
    // the photograph shows an unfinished answer.
    list->appendStreamed(QStringLiteral("опираясь на предплечья и носки. Оно укрепляет мышцы кора"));
    // Queued after both pieces are in, so the end it scrolls to includes the streamed text.
    QTimer::singleShot(0, list, [list] { list->animateToEnd(0); });
    return widget;
});

VESK_SCENE("chatlist_copy_banner", 1000, 520, [] {
    VeskChatMessageList *list = nullptr;
    QWidget *widget = page(&list);
    // Keeps only the first question and its answer, so child 1 is still the model's message.
    list->resetMessages(sample().mid(0, 2));
    // The copy control pressed the way a screen reader presses it.
    QTimer::singleShot(0, list, [list] {
        list->verticalScrollBar()->setValue(0);
        if (QAccessibleInterface *item = QAccessible::queryAccessibleInterface(list)->child(1))
            item->child(0)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    });
    return widget;
});

VESK_SCENE("chatlist_narrow", 420, 640, [] {
    VeskChatMessageList *list = nullptr;
    QWidget *widget = page(&list);
    // The same sample at a width of 420, where the long lines have to wrap. No scrolling is
    // requested, so the list shows the position it takes by itself.
    list->resetMessages(sample());
    return widget;
});

namespace {

// One answer that goes through the Markdown constructs in turn: heading, emphasis, code inside
// bold, a fenced block right after a paragraph, a link, a nested list, a quote, a table, a rule
// and an image. The image address is on the local machine, so the scene does not depend on an
// outside host.
const QString kFormatted = QStringLiteral(
    "## Настройка окружения\n"
    "\n"
    "Установите пакет *одной* командой, флаг **`--user`** не нужен:\n"
    "```bash\n"
    "python3 -m venv .venv && . .venv/bin/activate\n"
    "pip install requests\n"
    "```\n"
    "Затем:\n"
    "\n"
    "1. откройте [документацию](https://docs.python.org/3/)\n"
    "2. запустите пример\n"
    "   - сначала без сети\n"
    "   - потом с сетью\n"
    "\n"
    "> Совет: храните ключи вне репозитория.\n"
    "\n"
    "| Команда | Что делает |\n"
    "|---------|------------|\n"
    "| `pip list` | список пакетов |\n"
    "| `pip freeze` | версии для файла требований |\n"
    "\n"
    "---\n"
    "\n"
    "Готово. ![схема](http://127.0.0.1:9/diagram.png)");

} // namespace

VESK_SCENE("chatlist_formatted", 1000, 1100, [] {
    VeskChatMessageList *list = nullptr;
    QWidget *widget = page(&list);
    list->resetMessages({{VeskChatRole::user, QStringLiteral("Как поставить requests в виртуальное окружение?"), true},
                         {VeskChatRole::bot, kFormatted, true}});
    // Back to the top, so that the photograph starts at the question and the heading.
    QTimer::singleShot(0, list, [list] { list->verticalScrollBar()->setValue(0); });
    return widget;
});

VESK_SCENE("chatlist_formatted_streaming_code", 1000, 620, [] {
    VeskChatMessageList *list = nullptr;
    QWidget *widget = page(&list);
    list->resetMessages({{VeskChatRole::user, QStringLiteral("Напиши функцию сортировки на C++."), true}});
    list->setStreaming(true);
    // The fence is opened but not closed, and the function has no closing brace. This is the state
    // in the middle of a stream, when the list must show a code block whose end has not come yet.
    list->appendStreamed(QStringLiteral("Вот вариант со стандартной библиотекой:\n\n```cpp\n#include <algorithm>\n"
                                        "#include <vector>\n\nvoid sortAll(std::vector<int> &values)\n{\n"
                                        "    std::sort(values.begin(), values.end());\n"));
    QTimer::singleShot(0, list, [list] { list->animateToEnd(0); });
    return widget;
});

VESK_SCENE("chatlist_formatted_wide_table", 420, 700, [] {
    VeskChatMessageList *list = nullptr;
    QWidget *widget = page(&list);
    // Six columns in a window 420 wide, more than fit side by side without wrapping or scrolling.
    QString table = QStringLiteral("Сравнение тарифов:\n\n| Тариф | Запросов | Цена | Модель | Контекст | Поддержка |\n"
                                   "|---|---|---|---|---|---|\n");
    table += QStringLiteral("| Базовый | 100 | 150.0 | gpt-4o-mini | 16k | почта |\n");
    table += QStringLiteral("| Профи | 1000 | 990.0 | gpt-4o | 128k | чат круглосуточно |\n");
    // The leading line break makes an empty line, which ends the table; without it the long line
    // would be read as one more row. That line has underscores and no spaces, so there is no
    // ordinary place to break it. The fenced block after it adds a long line of code.
    table += QStringLiteral("\nСамая_длинная_строка_без_пробелов_которая_не_должна_расширять_сообщение_никогда_и_ни_за_что\n"
                            "```\nконфигурация = {\"очень_длинный_ключ\": \"очень длинное значение, которое переносится внутри блока\"}\n```");
    // A single message from the model, with no question before it, so the table is near the top of
    // the list.
    list->resetMessages({{VeskChatRole::bot, table, true}});
    QTimer::singleShot(0, list, [list] { list->verticalScrollBar()->setValue(0); });
    return widget;
});
