// What a reply cost, kept: the store sums a conversation's known charges
// (nothing known is no sum, not zero), and the JSON export carries a charge
// only where one is known.

#include "vesk_gpt_app/store/conversation_store.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <string>
#include <vector>

using namespace vesk::store;

namespace {

// Writes each row's conversation into a real store in a temporary folder, then checks the stored
// charges, their total and the JSON export against that row. An empty optional is a reply with no
// known cost, and an empty total means no cost was known at all. Each entry becomes a prompt
// followed by a reply, so message 2i is the prompt and 2i+1 the reply; the read-back loop depends
// on that order.
struct Case {
    const char *name;
    std::vector<std::optional<double>> charges; // one reply each, in order
    std::optional<double> total;
};

const Case kCases[] = {
    {"no reply", {}, std::nullopt},
    {"replies whose cost nobody knows", {std::nullopt, std::nullopt}, std::nullopt},
    {"one known", {0.12}, 0.12},
    {"known and unknown", {0.12, std::nullopt, 0.38}, 0.5},
    {"a reply that took the balance below zero is still a cost", {1.02, 0.01}, 1.03},
};

class ChargeTotals : public testing::TestWithParam<Case> {};

TEST_P(ChargeTotals, SumOnlyWhatIsKnown)
{
    const Case &c = GetParam();
    QTemporaryDir folder;
    ConversationStore::Opened opened = ConversationStore::open(folder.path() + QStringLiteral("/kept"), QStringLiteral("account-1"));
    ASSERT_TRUE(opened.store) << opened.detail.toStdString();
    ConversationStore &store = *opened.store;
    const qint64 id = store.createConversation(QByteArrayLiteral("{}")).id;
    const qint64 other = store.createConversation(QByteArrayLiteral("{}")).id;
    // Another conversation's charge never counts here.
    MessageRecord elsewhere;
    elsewhere.role = Role::assistant;
    elsewhere.text = QStringLiteral("чужой ответ");
    store.setCharge(store.addMessage(other, elsewhere), 9.99);

    for (const std::optional<double> &charge : c.charges) {
        MessageRecord prompt;
        prompt.text = QStringLiteral("вопрос");
        store.addMessage(id, prompt);
        MessageRecord reply;
        reply.role = Role::assistant;
        reply.text = QStringLiteral("ответ");
        const qint64 replyId = store.addMessage(id, reply);
        // With no known cost setCharge is not called at all, so the row with two unknown replies
        // must end without a total.
        if (charge)
            store.setCharge(replyId, *charge);
    }
    const std::optional<double> total = store.chargeTotal(id);
    // Asserted first, because the block below dereferences both optionals.
    ASSERT_EQ(total.has_value(), c.total.has_value());
    if (total) {
        // Binary doubles add with tiny errors, so the sum is compared within 1e-9.
        EXPECT_NEAR(*total, *c.total, 1e-9);
    }

    // Read back, each reply has the charge it was given, and the export says so.
    const QList<MessageRecord> kept = store.messages(id);
    const QJsonArray exported =
        QJsonDocument::fromJson(exportJson(store.conversation(id), kept)).object().value(QStringLiteral("messages")).toArray();
    // Prompts are exported too: three charges give six messages. Asserted so that the loop cannot
    // index past the end.
    ASSERT_EQ(exported.size(), qsizetype(c.charges.size() * 2));
    for (size_t i = 0; i < c.charges.size(); ++i) {
        EXPECT_EQ(kept.at(qsizetype(2 * i + 1)).charge, c.charges[i]);
        const QJsonObject reply = exported.at(qsizetype(2 * i + 1)).toObject();
        EXPECT_EQ(reply.contains(QStringLiteral("charge")), c.charges[i].has_value());
        if (c.charges[i]) {
            EXPECT_DOUBLE_EQ(reply.value(QStringLiteral("charge")).toDouble(), *c.charges[i]);
        }
        // The prompt before each reply must carry no charge key at all.
        EXPECT_FALSE(exported.at(qsizetype(2 * i)).toObject().contains(QStringLiteral("charge")));
    }
}

// gtest takes only letters, digits and underscores here, so "one known" becomes "one_known"; names
// must still differ afterwards.
INSTANTIATE_TEST_SUITE_P(Kept, ChargeTotals, testing::ValuesIn(kCases), [](const testing::TestParamInfo<Case> &info) {
    std::string name = info.param.name;
    for (char &ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch)))
            ch = '_';
    return name;
});

} // namespace
