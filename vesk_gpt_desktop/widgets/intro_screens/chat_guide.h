#pragma once
// The pages of the prompt guide: what makes a good prompt, each point with
// worked examples that set a worse prompt against a better one or show a
// system text with the prompts sent with it.

#include <QColor>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

class QWidget;

namespace vesk {

class VeskGuideTable;
class VeskIntroPage;

class VeskChatGuide {
public:
    // Row colours of the tables.
    static constexpr QRgb contextColor = 0xFFEEEEEE; // the system text
    static constexpr QRgb promptColor = 0xFFD6D6D6;  // a prompt
    static constexpr QRgb worseColor = 0xFFFFECB3;   // light amber
    static constexpr QRgb betterColor = 0xFFC8E6C9;  // light green
    static constexpr int tableSpace = 20;            // between tables on a page

    // A line of three quotation marks around the words, as the examples use it.
    static const QString placeholder;

    // The six pages, in reading order; the caller owns them.
    QList<VeskIntroPage *> chatPages();

private:
    VeskIntroPage *bestPractices_();
    VeskIntroPage *moreDetails_();
    VeskIntroPage *adoptPersona_();
    VeskIntroPage *useDelimeters_();
    VeskIntroPage *steps_();
    VeskIntroPage *controlLenght_();

    static VeskGuideTable *promptTable_(const QStringList &prompts, const std::optional<QString> &systemText = {});
    // The better prompt first; the table shows the worse one on top.
    static VeskGuideTable *bestWorseTable_(const QString &better, const QString &worse);
    static QWidget *tables_(const QList<VeskGuideTable *> &tables);

};

} // namespace vesk
