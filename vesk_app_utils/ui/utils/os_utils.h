#pragma once
// Copying to the system clipboard, confirmed by a banner at the top of the
// screen that holds the calling widget.

#include <QCoro/QCoroTask>
#include <QString>
#include <chrono>

class QWidget;

namespace vesk {

class VeskOsUtils {
public:
    // Puts text on the clipboard as plain text; once it is there, shows a
    // banner with message and a close button, and removes whichever banner
    // is current removeAfter later. Completes at once.
    static QCoro::Task<> copyToClipboard(QWidget *context, QString text, QString message,
                                         std::chrono::milliseconds removeAfter = std::chrono::milliseconds(1000));
};

} // namespace vesk
