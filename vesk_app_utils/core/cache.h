#pragma once
// Values kept in memory for a fixed time after they were stored. The one user
// is the sign-in token: the back-end client asks for it before every call and
// the sign-in service should not be asked each time.

#include <QDateTime>
#include <QHash>
#include <QString>
#include <QVariant>
#include <functional>
#include <optional>

namespace vesk {

class VeskCache {
public:
    // Wall-clock time, so that moving the system clock forward expires entries
    // at once; tests hand in their own.
    using Clock = std::function<QDateTime()>;

    static constexpr qint64 lifetimeSeconds = 3000;

    explicit VeskCache(Clock clock = {});

    // The process-wide cache, made on first use.
    static VeskCache &instance();

    // Stores value (an invalid QVariant stands for "none") for lifetimeSeconds,
    // or only until notAfter when that comes sooner (a value that goes stale
    // by itself, such as a token), replacing whatever the key held.
    void set(const QString &key, const QVariant &value, const QDateTime &notAfter = {});

    // The stored value when it is there, unexpired and of type T; none otherwise.
    template <typename T>
    std::optional<T> get(const QString &key) const noexcept
    {
        try {
            const QVariant value = lookUp_(key);
            if (!value.isValid() || value.metaType() != QMetaType::fromType<T>())
                return std::nullopt;
            return value.value<T>();
        } catch (...) {
            return std::nullopt;
        }
    }

    void clean();

    void setClock(Clock clock);

private:
    struct CacheEntry_ {
        QDateTime expiresAt;
        QVariant value;
        bool isExpired(const QDateTime &now) const { return expiresAt <= now; }
    };

    // The value of a live entry; invalid for a missing or expired one. Expired
    // entries stay in the map until replaced or cleaned.
    QVariant lookUp_(const QString &key) const;
    QDateTime now_() const;

    QHash<QString, CacheEntry_> entries_;
    Clock clock_;
};

} // namespace vesk
