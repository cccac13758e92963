// Which reply cost what: histories of replies, readings of the balance and
// outside changes, each with the charges the person may be shown. Every
// history where the balance cannot be taken apart must show nothing.

#include "vesk_gpt_app/models/reply_charges.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <map>
#include <string>
#include <vector>

using namespace vesk;

namespace {

// Replays scripted histories against one ReplyCharges ledger and compares the charges it gives out
// with those each row allows. Small builder functions make the steps and operator+ joins them, so
// a row reads in the order things happen. The test maps the row's names to the ids the ledger
// hands out, and back again when a charge names a reply. Charges come out two ways, as the result
// of readingTaken and through the charged signal, and both must agree. A row with an empty map
// expects silence.
enum class Op { start, end, outside, read, take, fail, record };

// One event. `name` is a reply ("A", "B") or a reading ("r1"); `end` is how a
// reply ended; `balance` the reading's value.
struct Step {
    Op op;
    std::string name;
    // Looked at only for Op::end; the other steps just carry the default.
    ReplyEnd end = ReplyEnd::completed;
    double balance = 0;
};

Step start(std::string reply) { return {Op::start, std::move(reply)}; }
Step end(std::string reply, ReplyEnd how = ReplyEnd::completed) { return {Op::end, std::move(reply), how}; }
Step outside() { return {Op::outside, {}}; }
Step read(std::string reading) { return {Op::read, std::move(reading)}; }
// ReplyEnd::completed is only filler here: balance is the fourth member, so the braces have to
// give the third one a value as well.
Step take(std::string reading, double balance) { return {Op::take, std::move(reading), ReplyEnd::completed, balance}; }
Step fail(std::string reading) { return {Op::fail, std::move(reading)}; }
Step record(double balance) { return {Op::record, {}, ReplyEnd::completed, balance}; }

// One reading started and answered at once.
std::vector<Step> reading(const std::string &name, double balance) { return {read(name), take(name, balance)}; }
// A reply that starts and completes with nothing else around it.
std::vector<Step> reply(const std::string &name, ReplyEnd how = ReplyEnd::completed)
{
    return {start(name), end(name, how)};
}

// Takes the left side by value, so a chain of + grows its own copy. Both sides must be vectors,
// which is why rows wrap single steps in std::vector{...} before joining them.
std::vector<Step> operator+(std::vector<Step> a, const std::vector<Step> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct Case {
    const char *name;
    std::vector<Step> steps;
    // A reply left out of this map must not be charged, and the size check in the test catches it
    // if it is.
    std::map<std::string, double> charges; // what the person is shown, by reply
};

const Case kCases[] = {
    {"one reply between two readings", reading("r0", 30.0) + reply("A") + reading("r1", 29.88), {{"A", 0.12}}},
    {"the handed record is the first starting point", std::vector{record(30.0)} + reply("A") + reading("r1", 29.5),
     {{"A", 0.5}}},
    {"each of two replies in turn, each read after it",
     reading("r0", 30.0) + reply("A") + reading("r1", 29.88) + reply("B") + reading("r2", 29.0),
     {{"A", 0.12}, {"B", 0.88}}},
    {"sums are kopecks, not binary noise", reading("r0", 0.3) + reply("A") + reading("r1", 0.1), {{"A", 0.2}}},
    {"a reply that took the balance below zero", reading("r0", 0.05) + reply("A") + reading("r1", -0.97),
     {{"A", 1.02}}},
    {"no reading before the first reply", reply("A") + reading("r1", 29.0), {}},
    {"two replies at once", reading("r0", 30.0) + std::vector{start("A"), start("B"), end("A"), end("B")} +
                                reading("r1", 29.0),
     {}},
    {"two replies one after the other, one reading after both",
     reading("r0", 30.0) + reply("A") + reply("B") + reading("r1", 29.0), {}},
    {"the reading after one reply started while another was on its way",
     reading("r0", 30.0) + std::vector{start("A"), end("A"), start("B"), read("r1"), take("r1", 29.5), end("B")} +
         reading("r2", 29.0),
     {}},
    {"a reply started while the reading was on its way",
     reading("r0", 30.0) + std::vector{start("A"), end("A"), read("r1"), start("B"), take("r1", 29.5), end("B")} +
         reading("r2", 29.0),
     {}},
    {"the starting point was read while a reply was on its way",
     std::vector{start("A"), read("r0"), take("r0", 30.0), end("A")} + reading("r1", 29.5), {}},
    {"after a muddled interval the next clean one counts again",
     reading("r0", 30.0) + reply("A") + reply("B") + reading("r1", 29.0) + reply("C") + reading("r2", 28.75),
     {{"C", 0.25}}},
    {"a top-up between", reading("r0", 30.0) + reply("A") + std::vector{outside()} + reading("r1", 129.5), {}},
    {"a top-up while the reading travels",
     reading("r0", 30.0) + reply("A") + std::vector{read("r1"), outside(), take("r1", 29.5)}, {}},
    {"a subscription bought between costs more than the reply",
     reading("r0", 600.0) + reply("A") + std::vector{outside()} + reading("r1", 109.5), {}},
    {"a read after a top-up is a new starting point",
     reading("r0", 30.0) + std::vector{outside()} + reading("r1", 130.0) + reply("A") + reading("r2", 129.5),
     {{"A", 0.5}}},
    {"a record handed over while a reply waits for its reading",
     reading("r0", 30.0) + reply("A") + std::vector{record(30.0)} + reading("r1", 29.5), {}},
    {"the reading failed", reading("r0", 30.0) + reply("A") + std::vector{read("r1"), fail("r1")} +
                               reading("r2", 29.5),
     {}},
    {"after a failed reading the next interval counts again",
     reading("r0", 30.0) + reply("A") + std::vector{read("r1"), fail("r1")} + reading("r2", 29.5) + reply("B") +
         reading("r3", 29.25),
     {{"B", 0.25}}},
    {"a balance that did not move: the charge may not have landed yet",
     reading("r0", 30.0) + reply("A") + reading("r1", 30.0) + reply("B") + reading("r2", 29.0), {}},
    {"a balance that rose after a reply", reading("r0", 30.0) + reply("A") + reading("r1", 31.0), {}},
    {"a refused request changes nothing",
     reading("r0", 30.0) + reply("A", ReplyEnd::refused) + reading("r1", 30.0) + reply("B") + reading("r2", 29.5),
     {{"B", 0.5}}},
    {"a refused request beside a reply", reading("r0", 30.0) + reply("A", ReplyEnd::refused) + reply("B") +
                                             reading("r1", 29.5),
     {{"B", 0.5}}},
    {"a stopped reply is charged later than it ends: nothing for it",
     reading("r0", 30.0) + reply("A", ReplyEnd::stopped) + reading("r1", 30.0), {}},
    {"nor for the next reply, whose interval may hold the late charge",
     reading("r0", 30.0) + reply("A", ReplyEnd::stopped) + reading("r1", 30.0) + reply("B") + reading("r2", 29.3),
     {}},
    {"once a later reply has run its course, counting starts again",
     reading("r0", 30.0) + reply("A", ReplyEnd::stopped) + reading("r1", 30.0) + reply("B") + reading("r2", 29.3) +
         reply("C") + reading("r3", 29.1),
     {{"C", 0.2}}},
    {"a reply already on its way when another stopped does not settle it",
     reading("r0", 30.0) + std::vector{start("B"), start("A"), end("A", ReplyEnd::stopped), end("B")} +
         reading("r1", 29.0) + reply("C") + reading("r2", 28.5),
     {}},
    {"a broken reply may or may not be charged",
     reading("r0", 30.0) + reply("A", ReplyEnd::broken) + reading("r1", 29.9) + reply("B") + reading("r2", 29.4), {}},
    {"an answer nobody asked for is ignored", reading("r0", 30.0) + reply("A") + std::vector{take("r9", 10.0)} +
                                                  reading("r1", 29.5),
     {{"A", 0.5}}},
    {"an ending of a reply nobody started changes nothing",
     reading("r0", 30.0) + std::vector{end("X")} + reply("A") + reading("r1", 29.5), {{"A", 0.5}}},
    {"a reading that is no number", reading("r0", 30.0) + reply("A") + reading("r1", std::nan("")), {}},
};

class ReplyChargeHistory : public testing::TestWithParam<Case> {};

TEST_P(ReplyChargeHistory, ShowsOnlyChargesBeyondDoubt)
{
    const Case &c = GetParam();
    ReplyCharges charges;
    std::map<std::string, ReplyCharges::Reply> replies;
    std::map<std::string, ReplyCharges::Reading> readings;
    // Leads from the ledger's id back to the row's name, since charges come out with ids only. It
    // must be filled when a reply starts, before any reading can charge it.
    std::map<ReplyCharges::Reply, std::string> names;
    // What readingTaken returns and what the signal carries are gathered apart, so that a charge
    // given out by only one of the two ways is noticed.
    std::map<std::string, double> returned;
    std::map<std::string, double> signalled;
    // The lambda writes to the maps above by reference and runs inside the ledger call that emits
    // the signal, so signalled is complete when the steps end.
    QObject::connect(&charges, &ReplyCharges::charged, [&](ReplyCharges::Reply reply, double roubles) {
        signalled[names[reply]] = roubles;
    });
    for (const Step &step : c.steps) {
        switch (step.op) {
        case Op::start:
            replies[step.name] = charges.replyStarted();
            names[replies[step.name]] = step.name;
            break;
        case Op::end:
            // An unknown name ends a reply this ledger never saw.
            charges.replyEnded(replies.count(step.name) ? replies[step.name] : 999'999, step.end);
            break;
        case Op::outside:
            charges.outsideChange();
            break;
        case Op::read:
            readings[step.name] = charges.readingStarted();
            break;
        case Op::take:
            // An answer to a reading no step began, such as r9, goes in under an id absent from
            // the map. In that row its 10.0 must neither give a charge nor become a starting
            // point: A still costs 30.0 - 29.5 = 0.5.
            if (const auto charge = charges.readingTaken(readings.count(step.name) ? readings[step.name] : 999'999,
                                                         step.balance))
                returned[names[charge->reply]] = charge->roubles;
            break;
        case Op::fail:
            // Unlike take, this has no fallback id: operator[] would insert a default one for an
            // unknown name, so a row has to read before it fails.
            charges.readingFailed(readings[step.name]);
            break;
        case Op::record:
            charges.recordHanded(step.balance);
            break;
        }
    }
    // Equal sizes plus the lookup of each expected name below show that the two sets of replies
    // are the same, with no extra charge.
    ASSERT_EQ(returned.size(), c.charges.size());
    for (const auto &[name, roubles] : c.charges) {
        ASSERT_TRUE(returned.count(name)) << name;
        // This allows a difference of only 4 units in the last place. A plain 30.0 - 29.88 is off
        // by about 1e-15, far more than that near 0.12, so the charge has to come out rounded.
        EXPECT_DOUBLE_EQ(returned[name], roubles) << name;
    }
    // Exact comparison of the maps is right here: both ways must carry the very same double for
    // the same reply.
    EXPECT_EQ(signalled, returned);
    // Each reply a row starts also ends there, whichever way, so none may be left. The row that
    // ends X, which never started, shows that the count does not drop below zero either.
    EXPECT_EQ(charges.inFlight(), 0);
}

INSTANTIATE_TEST_SUITE_P(Charges, ReplyChargeHistory, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case> &info) {
                             // Punctuation and spaces both turn into underscores, so two rows that
                             // differ only in those would get the same name, which gtest rejects.
                             std::string name = info.param.name;
                             for (char &ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             return name;
                         });

} // namespace
