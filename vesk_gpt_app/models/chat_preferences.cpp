#include "vesk_gpt_app/models/chat_preferences.h"

#include <QSettings>
#include <QString>

namespace vesk::chat_preferences {
namespace {

const QString kKeepConversations = QStringLiteral("chat/keepConversations");

} // namespace

bool keepConversations()
{
    return QSettings().value(kKeepConversations, true).toBool();
}

void setKeepConversations(bool on)
{
    QSettings().setValue(kKeepConversations, on);
}

} // namespace vesk::chat_preferences
