#pragma once
// The interface's texts, looked up by key in one JSON catalogue (ru.json in
// the asset bundle). A key is, in this order: a top-level member of exactly
// that name; else a dotted path through nested objects ("billing.title");
// else missing, and then the key itself is the text and the developer log
// names it. Lookups never fail.

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QString>
#include <QStringList>

namespace vesk {

class Catalogue {
public:
    static constexpr const char *kDefaultPath = ":/assets/translations/ru.json";

    static Catalogue &instance();

    // Reads the catalogue file once; later calls do nothing once it loaded.
    // Throws FormatError when the file is missing, unreadable, not JSON or
    // not a JSON object; the error is also kept in loadError().
    void load(const QString &path = QString::fromLatin1(kDefaultPath));
    // Replaces the catalogue with the given document; throws like load().
    void loadFromJson(const QByteArray &json, const QString &origin = QStringLiteral("<memory>"));
    bool isLoaded() const { return loaded_; }
    // Forgets the catalogue, so that the next load() reads again (tests).
    void reset();
    QString loadError() const { return loadError_; }

    // The text for key, or key itself when the catalogue lacks it.
    QString text(const QString &key) const;
    // Whether a dotted key was resolved before and is answered from memory.
    bool isMemoised(const QString &key) const { return resolved_.contains(key); }

    // The interface is in Russian only: the locale in use is "ru" whatever
    // the system reports or an earlier run saved.
    QString locale() const { return QStringLiteral("ru"); }
    QStringList supportedLocales() const { return {locale()}; }

private:
    Catalogue() = default;

    QJsonObject root_;
    mutable QHash<QString, QString> resolved_;
    bool loaded_ = false;
    QString loadError_;
};

inline QString t(const QString &key)
{
    return Catalogue::instance().text(key);
}

} // namespace vesk
