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
        list->verticalScrollBar()->setValue(0);
        if (QAccessibleInterface *item = QAccessible::queryAccessibleInterface(list)->child(1))
            item->textInterface()->setSelection(0, 57, 111);
    });
    return widget;
});

VESK_SCENE("chatlist_streaming", 1000, 620, [] {
    VeskChatMessageList *list = nullptr;
    QWidget *widget = page(&list);
    list->resetMessages(sample());
    list->insertMessages(list->count(), {{VeskChatRole::user, QStringLiteral("Что такое планка?"), true}});
    list->setStreaming(true);
    list->appendStreamed(QStringLiteral("Планка — это статическое упражнение: вы держите тело прямым, "));
    list->appendStreamed(QStringLiteral("опираясь на предплечья и носки. Оно укрепляет мышцы кора"));
    QTimer::singleShot(0, list, [list] { list->animateToEnd(0); });
    return widget;
});

VESK_SCENE("chatlist_copy_banner", 1000, 520, [] {
    VeskChatMessageList *list = nullptr;
    QWidget *widget = page(&list);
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
    list->resetMessages(sample());
    return widget;
});
