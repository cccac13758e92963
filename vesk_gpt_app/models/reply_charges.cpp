#include "vesk_gpt_app/models/reply_charges.h"

#include <cmath>

namespace vesk {

ReplyCharges::Reply ReplyCharges::replyStarted()
{
    const Reply reply = ++next_;
    // A reading on its way may now see this reply's hold or charge.
    for (bool &dirty : readings_)
        dirty = true;
    inFlight_.insert(reply);
    return reply;
}

void ReplyCharges::replyEnded(Reply reply, ReplyEnd end)
{
    if (!inFlight_.remove(reply))
        return;
    // A request refused before any reply moved nothing: it changes no sum.
    if (end == ReplyEnd::refused)
        return;
    for (bool &dirty : readings_)
        dirty = true;
    // A reply whose whole life came after the unsettled one: that charge has
    // long landed by the time this one ends.
    if (unsettled_ && !settling_.contains(reply)) {
        unsettled_ = false;
        settling_.clear();
    }
    switch (end) {
    case ReplyEnd::completed:
        ended_.append(reply);
        break;
    case ReplyEnd::stopped:
    case ReplyEnd::broken:
        doubtful_ = true;
        unsettled_ = true;
        settling_ = inFlight_;
        break;
    case ReplyEnd::refused:
        break;
    }
}

void ReplyCharges::outsideChange()
{
    doubtful_ = true;
    for (bool &dirty : readings_)
        dirty = true;
}

ReplyCharges::Reading ReplyCharges::readingStarted()
{
    const Reading reading = ++next_;
    // A reply on its way may be held against the balance, or charged at any
    // moment while this reading travels.
    readings_.insert(reading, !inFlight_.isEmpty());
    return reading;
}

std::optional<ReplyCharges::Charge> ReplyCharges::readingTaken(Reading reading, double balance)
{
    const auto found = readings_.constFind(reading);
    if (found == readings_.constEnd())
        return std::nullopt;
    const bool dirty = found.value();
    readings_.erase(found);
    if (dirty || unsettled_ || !std::isfinite(balance)) {
        doubt_();
        return std::nullopt;
    }
    std::optional<Charge> charge;
    if (baseline_ && !doubtful_ && ended_.size() == 1) {
        const double spent = *baseline_ - balance;
        // Money in kopecks: round away the binary noise of the subtraction.
        const double roubles = std::round(spent * 100.0) / 100.0;
        if (roubles <= 0) {
            // A reply that ended and cost nothing, or whose charge has not
            // landed yet: this reading may be from before it, so it cannot
            // be the next one's starting point either.
            doubt_();
            return std::nullopt;
        }
        charge = Charge{ended_.front(), roubles};
    }
    baseline_ = balance;
    ended_.clear();
    doubtful_ = false;
    if (charge)
        Q_EMIT charged(charge->reply, charge->roubles);
    return charge;
}

void ReplyCharges::readingFailed(Reading reading)
{
    if (!readings_.remove(reading))
        return;
    // What happened meanwhile cannot be told apart any more.
    doubt_();
}

void ReplyCharges::recordHanded(double balance)
{
    // Read at a moment nobody saw: a starting point only when nothing can
    // have moved the balance on our side since the last one.
    if (!inFlight_.isEmpty() || !ended_.isEmpty() || unsettled_ || !std::isfinite(balance)) {
        doubt_();
        return;
    }
    baseline_ = balance;
    doubtful_ = false;
}

void ReplyCharges::doubt_()
{
    baseline_.reset();
    ended_.clear();
    doubtful_ = false;
}

} // namespace vesk
