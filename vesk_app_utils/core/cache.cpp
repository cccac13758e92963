/*
 * Holds values under string keys, each with an expiry worked out when it is stored. A read
 * compares that expiry with the clock, so replacing the clock also changes which stored entries
 * count as live.
 */
#include "vesk_app_utils/core/cache.h"

namespace vesk {

VeskCache::VeskCache(Clock clock) : clock_(std::move(clock)) {}

VeskCache &VeskCache::instance()
{
    static VeskCache cache;
    return cache;
}

void VeskCache::set(const QString &key, const QVariant &value, const QDateTime &notAfter)
{
    QDateTime expiresAt = now_().addSecs(lifetimeSeconds);
    // An invalid notAfter sets no bound; one already past stores an entry that reads as missing.
    if (notAfter.isValid() && notAfter < expiresAt)
        expiresAt = notAfter;
    entries_.insert(key, CacheEntry_{expiresAt, value});
}

void VeskCache::clean() { entries_.clear(); }

void VeskCache::setClock(Clock clock) { clock_ = std::move(clock); }

QVariant VeskCache::lookUp_(const QString &key) const
{
    const auto it = entries_.constFind(key);
    if (it == entries_.constEnd() || it->isExpired(now_()))
        return {};
    return it->value;
}

QDateTime VeskCache::now_() const { return clock_ ? clock_() : QDateTime::currentDateTime(); }

} // namespace vesk
