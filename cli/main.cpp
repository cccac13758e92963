// vesk-cli: talks to the back-end through the same classes as the App, for
// scripts, benchmarks and a quick look at the wire without a window.

#include "cli/render.h"
#include "platform/core/errors.h"
#include "platform/core/json_bounds.h"
#include "vesk_app_utils/core/app_config.h"
#include "vesk_app_utils/core/iso8601.h"
#include "vesk_app_utils/core/number_text.h"
#include "vesk_gpt_desktop/api/server.h"
#include "vesk_open_ai/vesk_gpt_api/api.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QTimer>

#include <cstdio>
#include <memory>

namespace vesk::cli {
namespace {

using Json = nlohmann::ordered_json;

// The option help is written by hand here, while parse() declares the options without
// descriptions. A new option has to be added in both places, and the defaults quoted here (400,
// 30, 120) are repeated in Settings and in parse().
const char *const kHelp = R"(Usage:
  vesk-cli chat [options] PROMPT...
  vesk-cli api service|rates|transactions|subscribe RATE_ID|pay-order AMOUNT [options]
  vesk-cli --help

chat: posts the prompt to the chat endpoint and prints the reply as it
streams in. With "--messages -" the conversation is read from standard input
as a JSON array of {"role","content"} objects (a PROMPT, if given, is added
as a last user message). A "replace" update that does not continue the text
printed so far starts a new line with the new text; --updates prints every
update exactly, one JSON line each: {"mode":..,"content":..}.

api: runs one account/billing call and prints what was read as one JSON
line. transactions covers the last 30 days unless --since/--till say
otherwise (ISO 8601). The service key in the service record is hidden
unless --show-key is given.

An error is printed to standard error and the exit status is 1 (2 for a
usage error); text streamed before a failure stays printed.

Options:
  --host URL               back-end base URL (default: the app's settings,
                           VESK_CONFIG / VESK_BACKEND_URL)
  --key KEY                chat service key (default: $VESK_API_KEY)
  --token TOKEN            ID token for api calls (default: $VESK_USER_TOKEN;
                           the variable keeps it out of the process list)
  --max-tokens N           answer length for chat (default 400)
  --model NAME             the model the chat request names, as the plan
                           lists it (gpt_uid, e.g. openai/gpt-4o); sent as
                           given (default openai/gpt-3.5-turbo)
  --connect-timeout S      connect time-out in seconds (default 30)
  --receive-timeout S      receive time-out in seconds (default 120)
  --messages -             read the conversation from standard input
  --updates                print updates as JSON lines
  --since ISO, --till ISO  range for transactions
  --show-key               print the service key in the service record
  -h, --help               this text
)";

// Flushes after each piece: standard output sent to a pipe or file is normally buffered in blocks,
// which would hold back a streamed reply until the buffer filled.
void out(const QByteArray &bytes)
{
    std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

// Errors go to standard error so that standard output carries just the reply or the JSON, which a
// script can read unfiltered.
void err(const QString &text)
{
    const QByteArray bytes = (QStringLiteral("vesk-cli: ") + text + QLatin1Char('\n')).toUtf8();
    std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), stderr);
    std::fflush(stderr);
}

// Rethrows the stored exception to get its type back, since an exception_ptr cannot be inspected
// directly. The pointer must hold an exception; rethrowing a null one is undefined.
QString describe(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const Error &e) {
        return QString::fromLatin1(e.typeName()) + QStringLiteral(": ") + e.text();
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    }
    return QStringLiteral("unknown failure");
}

// A type of its own so that run() can tell a wrong command line (exit status 2) from a failed call
// (1). Its text is printed alone, without the type name describe() puts before other errors.
struct UsageError : Error {
    using Error::Error;
};

// What parse() read from the command line, the environment and the app's settings. The command
// coroutines take it by value, so each has its own copy in its frame while it is suspended.
struct Settings {
    QString command;
    QStringList arguments;
    QString host;
    QString key;
    // Unset and empty differ: without --token and the variable it stays unset, while --token ""
    // gives a token that is present but empty.
    std::optional<QString> token;
    int maxTokens = 400;
    // Empty means --model was not given; parse() refuses an explicit empty name, so the two cases
    // cannot be confused.
    QString model;
    int connectTimeoutS = 30;
    int receiveTimeoutS = 120;
    bool messagesFromStdin = false;
    bool updates = false;
    bool showKey = false;
    QString since;
    QString till;
};

// Returns the fallback unchecked when the option is absent. Otherwise "0", "-5", "1.5", an empty
// value and a number too large for int such as "3000000000" all throw, the last because toInt
// reports overflow as a failure.
int positiveNumber(const QCommandLineParser &p, const QString &name, int fallback)
{
    if (!p.isSet(name))
        return fallback;
    bool ok = false;
    const int value = p.value(name).toInt(&ok);
    if (!ok || value <= 0)
        throw UsageError(QStringLiteral("--%1 needs a positive whole number").arg(name));
    return value;
}

// Prints a streamed reply; ends the program when it is over.
class ChatPrinter : public QObject {
public:
    // Holds the client too: its requests end with it.
    ChatPrinter(std::unique_ptr<VeskGptApi> api, std::unique_ptr<VeskChatStream> stream, bool updates)
        : api_(std::move(api)), stream_(std::move(stream)), updates_(updates)
    {
        // Passing this as the context ends the connections with the printer, so no handler can run
        // on a destroyed one.
        connect(stream_.get(), &VeskChatStream::update, this, &ChatPrinter::onUpdate_);
        connect(stream_.get(), &VeskChatStream::done, this, [this] {
            finishLine_();
            QCoreApplication::exit(0);
        });
        // The unfinished line is closed first, so on a terminal the error starts on a line of its
        // own below the text already streamed.
        connect(stream_.get(), &VeskChatStream::error, this, [this](const std::exception_ptr &e) {
            finishLine_();
            err(describe(e));
            QCoreApplication::exit(1);
        });
    }

private:
    // Prints just what the terminal lacks. After "Hel", an append of "lo" prints "lo"; a replace
    // with "Hello world" then starts with the printed "Hello", so " world" is added; a replace
    // with "Bye" does not, so it goes on a new line and becomes the text later updates are
    // compared with. A replace arriving first is printed whole with no blank line before it, as
    // any text starts with the empty one.
    void onUpdate_(const VeskSdkChatUpdate &u)
    {
        // In this mode printed_ stays untouched, and each JSON line already carries its own line
        // end.
        if (updates_) {
            Json line = Json::object();
            line["mode"] = toString(u.mode).toStdString();
            line["content"] = u.message.content.toStdString();
            out(jsonText(line) + '\n');
            return;
        }
        if (u.mode == VeskSdkTextUpdateMode::append) {
            printed_ += u.message.content;
            out(u.message.content.toUtf8());
        } else if (u.message.content.startsWith(printed_)) {
            out(u.message.content.mid(printed_.size()).toUtf8());
            printed_ = u.message.content;
        } else {
            out('\n' + u.message.content.toUtf8());
            printed_ = u.message.content;
        }
    }
    // Adds the line end a reply lacks, so that a shell prompt or error does not continue its last
    // line. A reply with no text gets no empty line.
    void finishLine_()
    {
        if (!updates_ && !printed_.isEmpty() && !printed_.endsWith(QLatin1Char('\n')))
            out("\n");
    }

    // Members are destroyed in reverse order, so the stream below goes before the client that made
    // it. Keep this order.
    std::unique_ptr<VeskGptApi> api_;
    std::unique_ptr<VeskChatStream> stream_;
    bool updates_;
    // The reply as it now stands, not everything written: a replace that starts over drops the
    // earlier text from here, though it stays on the screen.
    QString printed_;
};

// Keeps the printer alive after runChat() has returned, since the reply arrives later through the
// event loop. Empty for api calls and help; main() clears it.
std::unique_ptr<ChatPrinter> &printer()
{
    static std::unique_ptr<ChatPrinter> p;
    return p;
}

// Builds the conversation in sending order: messages from standard input first, then the prompt as
// the last user message. An empty array without a prompt is refused just like no input at all.
QList<VeskSdkMessage> conversation(const Settings &s)
{
    QList<VeskSdkMessage> messages;
    if (s.messagesFromStdin) {
        QFile in;
        if (!in.open(stdin, QIODevice::ReadOnly))
            throw UsageError(QStringLiteral("cannot read standard input"));
        // Blocks until standard input ends, as the array can be parsed only when complete.
        const QByteArray text = in.readAll();
        const std::optional<Json> list = jsonbounds::tryParse(std::string_view(text.constData(), std::size_t(text.size())));
        if (!list || !list->is_array())
            throw UsageError(QStringLiteral("--messages -: standard input must hold a JSON array of messages"));
        for (const auto &m : *list) {
            // The order of the tests matters: on a const object, [] with a missing member is
            // undefined behaviour, so contains() must come first. Members other than these two are
            // ignored.
            if (!m.is_object() || !m.contains("role") || !m.contains("content") || !m["role"].is_string() ||
                !m["content"].is_string())
                throw UsageError(QStringLiteral("--messages -: each message needs a \"role\" and a \"content\" text"));
            messages.append(VeskSdkMessage{QString::fromStdString(m["role"].get<std::string>()),
                                           QString::fromStdString(m["content"].get<std::string>())});
        }
    }
    // The shell has already split the words, so chat tell me more becomes "tell me more"; runs of
    // spaces survive only inside quotes.
    if (!s.arguments.isEmpty())
        messages.append(VeskSdkMessage{QStringLiteral("user"), s.arguments.join(QLatin1Char(' '))});
    if (messages.isEmpty())
        throw UsageError(QStringLiteral("chat needs a PROMPT or --messages -"));
    return messages;
}

// Sends the request and hands the reply to a ChatPrinter. Its -1 tells run() to leave the event
// loop running; a failure before the stream exists is thrown to run() instead.
QCoro::Task<int> runChat(Settings s)
{
    VeskOpenAiChatOptions options;
    options.maxTokens = s.maxTokens;
    options.model = s.model;
    // Read before the client is made, so a usage error is reported without a request being sent.
    const QList<VeskSdkMessage> messages = conversation(s);
    auto api = std::make_unique<VeskGptApi>(s.key, s.host, options, s.connectTimeoutS, s.receiveTimeoutS);
    std::unique_ptr<VeskChatStream> stream = co_await api->requestStream(messages);
    // Nothing suspends between receiving the stream and connecting to it, so the event loop cannot
    // run in between; a co_await added here would open that gap.
    printer() = std::make_unique<ChatPrinter>(std::move(api), std::move(stream), s.updates);
    co_return -1; // the printer ends the program
}

QCoro::Task<std::optional<QString>> giveToken(std::optional<QString> token) { co_return token; }

// Runs one call and prints its result as one JSON line. The argument count is checked before each
// request, which matters most for the calls that subscribe or create an order.
QCoro::Task<int> runApi(Settings s)
{
    // A plain lambda handing out a coroutine: a coroutine lambda's captures
    // would not be kept in its frame.
    VeskApi api(s.host, [token = s.token] { return giveToken(token); }, s.connectTimeoutS, s.receiveTimeoutS);
    // value() gives an empty string for a missing argument, so a bare "api" reaches the last
    // branch and its usage error.
    const QString what = s.arguments.value(0);
    const QString arg = s.arguments.value(1);
    // The count includes the call's own name: "subscribe RATE_ID" is 2, "rates" is 1.
    const auto needArgs = [&](int n) {
        if (s.arguments.size() != n)
            throw UsageError(QStringLiteral("api %1: wrong number of arguments").arg(what));
    };
    Json result;
    if (what == QLatin1String("service")) {
        needArgs(1);
        const UserApiService service = co_await api.userService();
        result = render(service, s.showKey);
    } else if (what == QLatin1String("rates")) {
        needArgs(1);
        const ApiBillingRates rates = co_await api.rates();
        result = render(rates);
    } else if (what == QLatin1String("transactions")) {
        needArgs(1);
        // Taken once, so the two defaults lie exactly 30 days apart. Each applies separately:
        // --since alone runs up to now.
        const QDateTime now = QDateTime::currentDateTime();
        const DateTimeUs since = s.since.isEmpty() ? DateTimeUs{now.addDays(-30), 0} : iso8601::parseStrict(s.since);
        const DateTimeUs till = s.till.isEmpty() ? DateTimeUs{now, 0} : iso8601::parseStrict(s.till);
        const ApiBillingTransactions rows = co_await api.transactions(since, till);
        result = render(rows);
    } else if (what == QLatin1String("subscribe")) {
        needArgs(2);
        const bool subscribed = co_await api.subscribe(arg);
        // A refusal is still an answer: it prints {"subscribed":false} and exits with 0.
        result = Json::object();
        result["subscribed"] = subscribed;
    } else if (what == QLatin1String("pay-order")) {
        needArgs(2);
        bool ok = false;
        const double amount = arg.toDouble(&ok);
        if (!ok)
            throw UsageError(QStringLiteral("api pay-order: AMOUNT must be a number"));
        const ApiPayOrder order = co_await api.payOrder(amount);
        result = render(order);
    } else {
        throw UsageError(QStringLiteral("api needs one of service, rates, transactions, subscribe, pay-order"));
    }
    out(jsonText(result) + '\n');
    co_return 0;
}

// An option wins over its environment variable or the app's settings. Problems found here are
// thrown as UsageError, never printed, so run() alone decides output and status.
Settings parse(const QStringList &args)
{
    QCommandLineParser p;
    // Lets options follow the prompt, as in chat Hello --updates. Prompt words that begin with a
    // dash need a "--" before them.
    p.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsOptions);
    // The third item, a value name, is what makes an option take a value; those without it are
    // plain switches.
    p.addOptions({
        {QStringLiteral("host"), QString(), QStringLiteral("url")},
        {QStringLiteral("key"), QString(), QStringLiteral("key")},
        {QStringLiteral("token"), QString(), QStringLiteral("token")},
        {QStringLiteral("max-tokens"), QString(), QStringLiteral("n")},
        {QStringLiteral("model"), QString(), QStringLiteral("name")},
        {QStringLiteral("connect-timeout"), QString(), QStringLiteral("s")},
        {QStringLiteral("receive-timeout"), QString(), QStringLiteral("s")},
        {QStringLiteral("messages"), QString(), QStringLiteral("source")},
        {QStringLiteral("updates"), QString()},
        {QStringLiteral("since"), QString(), QStringLiteral("iso")},
        {QStringLiteral("till"), QString(), QStringLiteral("iso")},
        {QStringLiteral("show-key"), QString()},
        {{QStringLiteral("h"), QStringLiteral("help")}, QString()},
    });
    // parse() rather than process(), which would print its own message and end the program itself.
    if (!p.parse(args))
        throw UsageError(p.errorText());
    Settings s;
    // Checked before the command is required, so --help works alone and does not touch the
    // settings.
    if (p.isSet(QStringLiteral("help"))) {
        s.command = QStringLiteral("help");
        return s;
    }
    const QStringList positional = p.positionalArguments();
    if (positional.isEmpty())
        throw UsageError(QStringLiteral("a command is needed: chat or api (see --help)"));
    s.command = positional.first();
    s.arguments = positional.mid(1);
    if (s.command != QLatin1String("chat") && s.command != QLatin1String("api"))
        throw UsageError(QStringLiteral("unknown command %1 (see --help)").arg(s.command));
    s.host = p.isSet(QStringLiteral("host")) ? p.value(QStringLiteral("host")) : AppConfig::instance().backendUrl;
    s.key = p.isSet(QStringLiteral("key")) ? p.value(QStringLiteral("key")) : qEnvironmentVariable("VESK_API_KEY");
    if (p.isSet(QStringLiteral("token")))
        s.token = p.value(QStringLiteral("token"));
    else if (qEnvironmentVariableIsSet("VESK_USER_TOKEN"))
        s.token = qEnvironmentVariable("VESK_USER_TOKEN");
    s.maxTokens = positiveNumber(p, QStringLiteral("max-tokens"), 400);
    if (p.isSet(QStringLiteral("model"))) {
        s.model = p.value(QStringLiteral("model"));
        if (s.model.isEmpty())
            throw UsageError(QStringLiteral("--model needs a model name"));
    }
    s.connectTimeoutS = positiveNumber(p, QStringLiteral("connect-timeout"), 30);
    s.receiveTimeoutS = positiveNumber(p, QStringLiteral("receive-timeout"), 120);
    if (p.isSet(QStringLiteral("messages"))) {
        if (p.value(QStringLiteral("messages")) != QLatin1String("-"))
            throw UsageError(QStringLiteral("--messages takes only \"-\" (standard input)"));
        s.messagesFromStdin = true;
    }
    s.updates = p.isSet(QStringLiteral("updates"));
    s.showKey = p.isSet(QStringLiteral("show-key"));
    // An option that was not given reads as an empty string, which runApi() takes as a request for
    // the default.
    s.since = p.value(QStringLiteral("since"));
    s.till = p.value(QStringLiteral("till"));
    return s;
}

// Nobody awaits this coroutine, so every failure has to be caught and turned into an exit status
// here.
QCoro::Task<void> run(QStringList args)
{
    int code = 1;
    try {
        const Settings s = parse(args);
        if (s.command == QLatin1String("help")) {
            out(kHelp);
            code = 0;
        } else {
            // The settings file also says how to reach the network (its
            // "proxy"), whether or not --host stands in for its back-end.
            AppConfig::instance();
            // Made before the co_await: GCC 12 mishandles by-value arguments there.
            QCoro::Task<int> command = s.command == QLatin1String("chat") ? runChat(s) : runApi(s);
            code = co_await command;
        }
    } catch (const UsageError &e) {
        err(e.text());
        code = 2;
    } catch (...) {
        err(describe(std::current_exception()));
        code = 1;
    }
    // A negative code means a chat reply is still streaming, and ChatPrinter will call exit() when
    // it ends.
    if (code >= 0)
        QCoreApplication::exit(code);
}

} // namespace
} // namespace vesk::cli

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("vesk-cli"));
    const QStringList args = QCoreApplication::arguments();
    // Started from inside the event loop because exit() has no effect before exec(). Help and
    // usage errors finish without suspending, so a direct call would leave the program waiting
    // forever.
    QTimer::singleShot(0, &app, [args] { vesk::cli::run(args); });
    const int code = QCoreApplication::exec();
    // Destroys the stream and client while the application object still exists; left to the
    // function's static, they would outlive it.
    vesk::cli::printer().reset();
    return code;
}
