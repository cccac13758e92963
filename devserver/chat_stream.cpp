/*
 * Makes up a chat reply, cuts it into timed byte pieces, and reads a server-sent event stream of
 * chat deltas. offlineReply turns the conversation into a list of updates, and planStream
 * serialises them with their pauses and works in a requested fault. paidText replays the same
 * updates to find the text they leave standing. SseDeltaReader works apart from these: it keeps an
 * unfinished line and an unfinished event between calls to feed, and finish hands over what is
 * left once the input ends.
 */
#include "devserver/chat_stream.h"
#include "devserver/json_guard.h"

#include <algorithm>
#include <cctype>

namespace vesk::devserver {
namespace {

// UTF-8 bytes of the form 10xxxxxx continue a character, so counting the others counts characters:
// "я" is D1 8F and counts once.
bool isContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

std::size_t codePoints(std::string_view text)
{
    return std::size_t(std::count_if(text.begin(), text.end(), [](char c) { return !isContinuation(c); }));
}

// The first `limit` characters (not bytes) of UTF-8 text.
std::string firstCharacters(std::string_view text, std::size_t limit)
{
    std::size_t seen = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The counter moves on lead bytes only, so the cut falls where the next character starts
        // and never inside one. With limit 2, "aяb" has lead bytes at 0, 1 and 3 and is cut at 3,
        // giving "aя".
        if (!isContinuation(static_cast<unsigned char>(text[i])) && seen++ == limit)
            return std::string(text.substr(0, i));
    }
    return std::string(text);
}

bool hasCyrillic(std::string_view text)
{
    return std::any_of(text.begin(), text.end(), [](char c) {
        const auto b = static_cast<unsigned char>(c);
        // These two lead bytes cover U+0400 to U+047F and cannot be continuation bytes, so one
        // match proves such a letter.
        return b == 0xD0 || b == 0xD1;
    });
}

std::vector<std::string> words(std::string_view text)
{
    std::vector<std::string> out;
    std::string current;
    for (const char c : text) {
        // The cast matters: isspace is undefined for negative values, which UTF-8 bytes become
        // where char is signed.
        if (std::isspace(static_cast<unsigned char>(c))) {
            if (!current.empty())
                out.push_back(std::move(current));
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.empty())
        out.push_back(std::move(current));
    return out;
}

// Works byte by byte, so in the default C locale only ASCII marks go and quotes such as « stay. A
// word made of nothing but such marks comes back empty.
std::string trimPunctuation(std::string word)
{
    const auto punct = [](char c) { return std::ispunct(static_cast<unsigned char>(c)) != 0; };
    while (!word.empty() && punct(word.back()))
        word.pop_back();
    std::size_t start = 0;
    while (start < word.size() && punct(word[start]))
        ++start;
    return word.substr(start);
}

std::string russianPlural(std::size_t n, const char *one, const char *few, const char *many)
{
    // The last two digits are needed because 11 to 14 break the rule of the last digit: 21 takes
    // `one` and 22 takes `few`, but 111 has tens 11 and takes `many`.
    const std::size_t tens = n % 100, units = n % 10;
    const char *form = (units == 1 && tens != 11)                              ? one
                       : (units >= 2 && units <= 4 && (tens < 12 || tens > 14)) ? few
                                                                                 : many;
    return std::to_string(n) + " " + form;
}

std::string lastUserText(const Json &messages, std::size_t &userMessages)
{
    std::string last;
    userMessages = 0;
    if (!messages.is_array())
        return last;
    for (const auto &message : messages) {
        // value() throws on anything but an object, so the type is tested first.
        if (!message.is_object() || message.value("role", "") != "user")
            continue;
        ++userMessages;
        const auto content = message.find("content");
        // A later user message without string content resets the text to empty instead of leaving
        // an earlier message to be answered.
        last = content != message.end() && content->is_string() ? content->get<std::string>() : std::string();
    }
    return last;
}

// The size of the instructions when the conversation opens with them.
std::optional<std::size_t> instructionsLength(const Json &messages)
{
    // No value means that the conversation does not open with a system message; 0 means that it
    // does, but with empty or non-string content. replyText mentions the instructions in the
    // second case too.
    if (!messages.is_array() || messages.empty() || !messages[0].is_object() ||
        messages[0].value("role", "") != "system")
        return std::nullopt;
    const auto content = messages[0].find("content");
    return content != messages[0].end() && content->is_string() ? codePoints(content->get_ref<const std::string &>())
                                                                 : 0;
}

std::string modelLine(std::string_view label, std::string_view name, std::string_view uid)
{
    // Name "A" with uid "b" gives "(model: A — b)" and a blank line; equal values are shown once,
    // and one alone stands for both.
    if (name.empty() && uid.empty())
        return {};
    std::string line = "(" + std::string(label) + ": " + std::string(name.empty() ? uid : name);
    if (!name.empty() && !uid.empty() && name != uid)
        line += " — " + std::string(uid);
    return line + ")\n\n";
}

std::string replyText(const Json &messages, std::string_view modelName, std::string_view modelUid)
{
    const auto instructions = instructionsLength(messages);
    std::size_t userMessages = 0;
    const std::string prompt = lastUserText(messages, userMessages);
    const auto promptWords = words(prompt);
    std::string collapsed;
    for (const auto &w : promptWords)
        collapsed += (collapsed.empty() ? "" : " ") + w;
    const std::size_t length = codePoints(prompt);
    // The excerpt comes from the text with its whitespace collapsed, while `length` counts the
    // prompt as sent, spaces and line breaks included.
    std::string excerpt = firstCharacters(collapsed, 120);
    if (excerpt.size() < collapsed.size())
        excerpt += "…";
    std::string longest;
    for (const auto &w : promptWords) {
        const std::string bare = trimPunctuation(w);
        // The strict comparison keeps the first of several equally long words. If trimming empties
        // them all, `longest` stays empty and the clause about it is left out.
        if (codePoints(bare) > codePoints(longest))
            longest = bare;
    }

    // An empty prompt gives no hint of its language and is answered in Russian, so the English
    // text below never has to handle one.
    if (prompt.empty() || hasCyrillic(prompt)) {
        std::string text = modelLine("модель", modelName, modelUid);
        text += excerpt.empty() ? "Вы прислали пустое сообщение. " : "Вы написали: «" + excerpt + "». ";
        // After "из" Russian needs the genitive, so the few and many forms are the same here.
        if (instructions)
            text += "Инструкции получены: системное сообщение из " +
                    russianPlural(*instructions, "символа", "символов", "символов") + ". ";
        text += "Отвечает локальный сервер Vesk, а не языковая модель, поэтому это ответ автоответчика. ";
        text += "В вашем сообщении " + russianPlural(promptWords.size(), "слово", "слова", "слов");
        if (promptWords.size() > 1 && !longest.empty())
            text += ", самое длинное — «" + longest + "»,";
        // Without any user message the count is 0, and the reply still speaks of message 1.
        text += " и " + russianPlural(length, "символ", "символа", "символов") + "; это сообщение номер " +
                std::to_string(std::max<std::size_t>(userMessages, 1)) + " в беседе. ";
        text += "Чтобы говорить с настоящей моделью, задайте VESK_UPSTREAM_URL и VESK_UPSTREAM_KEY и запустите "
                "стек заново. Ответ приходит по одному слову, как при настоящей потоковой передаче: так удобно "
                "проверить прокрутку, копирование текста и поведение экрана, пока ответ ещё пишется.";
        return text;
    }
    std::string text = modelLine("model", modelName, modelUid) + "You wrote: “" + excerpt + "”. ";
    if (instructions)
        text += "Instructions received: a system message of " + std::to_string(*instructions) +
                (*instructions == 1 ? " character. " : " characters. ");
    text += "This is the local Vesk development server answering, not a language model, so the reply comes from "
            "its built-in responder. ";
    text += "Your message has " + std::to_string(promptWords.size()) + (promptWords.size() == 1 ? " word" : " words");
    if (promptWords.size() > 1 && !longest.empty())
        text += ", the longest being “" + longest + "”,";
    text += " and " + std::to_string(length) + (length == 1 ? " character" : " characters") +
            "; it is message number " + std::to_string(std::max<std::size_t>(userMessages, 1)) +
            " of the conversation. ";
    text += "To talk to a real model, set VESK_UPSTREAM_URL and VESK_UPSTREAM_KEY and start the stack again. The "
            "reply arrives one word at a time, just like a real stream, which makes it easy to check scrolling, "
            "copying and how the screen behaves while a reply is still being written.";
    return text;
}

// The reply's words, each after the first with the space or line break that
// stood before it (at most one blank line), so lines survive the streaming.
std::vector<std::string> replyPieces(std::string_view text)
{
    std::vector<std::string> out;
    std::string current, gap;
    const auto flush = [&] {
        // Returning early keeps the gap while whitespace goes on, so a run of it adds up to one
        // gap. The final flush drops trailing whitespace the same way.
        if (current.empty())
            return;
        out.push_back((out.empty() ? std::string() : gap) + current);
        current.clear();
        gap.clear();
    };
    for (const char c : text) {
        if (!std::isspace(static_cast<unsigned char>(c))) {
            current += c;
            continue;
        }
        flush();
        // A line break overrides a space, and a second one makes the blank line, beyond which the
        // gap does not grow. "a \n\n\n b" becomes "a" and "\n\nb".
        if (c == '\n')
            gap = gap.find('\n') == std::string::npos ? "\n" : "\n\n";
        else if (gap.empty())
            gap = " ";
    }
    flush();
    return out;
}

StreamPiece piece(const ChatUpdate &update, int pauseMs)
{
    return StreamPiece{updateObject(update) + std::string(kSeparator), pauseMs, false};
}

// Adds whole phrases until the size is reached, so the result may run over by less than one phrase
// but never ends inside a character. The extra reserve covers that overrun.
std::string filler(std::size_t bytes)
{
    static const std::string phrase = "Очень длинный ответ for load tests, строка за строкой. ";
    std::string out;
    out.reserve(bytes + phrase.size());
    while (out.size() < bytes)
        out += phrase;
    return out;
}

std::vector<StreamPiece> hugeReply()
{
    const std::string content = filler(1000);
    const std::string object = updateObject({UpdateMode::Append, content}) + std::string(kSeparator);
    std::vector<StreamPiece> pieces;
    const std::size_t total = 10u * 1024u * 1024u;
    // Counts serialised bytes, not content, and the last object may carry the sum past 10 MiB.
    for (std::size_t written = 0; written < total; written += object.size())
        pieces.push_back({object, 0, false});
    return pieces;
}

std::vector<StreamPiece> hugeObject()
{
    const std::string object = updateObject({UpdateMode::Append, filler(10u * 1024u * 1024u)});
    std::vector<StreamPiece> pieces;
    // Cuts by bytes, wherever they fall in the JSON or in a character. The content alone fills 160
    // steps, so the one object spans at least 161 pieces.
    const std::size_t step = 64 * 1024;
    for (std::size_t at = 0; at < object.size(); at += step)
        pieces.push_back({object.substr(at, step), 0, false});
    return pieces;
}

} // namespace

std::string updateObject(const ChatUpdate &update)
{
    Json message = Json::object();
    message["role"] = "assistant";
    message["content"] = update.content;
    message["type"] = update.type;
    Json object = Json::object();
    object["message"] = std::move(message);
    // planStream searches the finished text for `},"mode"`, so this key must directly follow the
    // message object, with no space between them.
    object["mode"] = update.mode == UpdateMode::Replace ? "replace" : "append";
    return escapeHashes(writeJson(object));
}

// Replays the first `count` updates; a larger count means all of them. A placeholder counts as
// empty text, yet one in Replace mode still clears what came before. For "…" as placeholder,
// Replace "You" and Append " wrote:", a count of 1 gives nothing and 3 gives "You wrote:".
std::string paidText(const std::vector<ChatUpdate> &updates, std::size_t count)
{
    std::string text;
    for (std::size_t i = 0; i < std::min(count, updates.size()); ++i) {
        const ChatUpdate &update = updates[i];
        const std::string_view content = update.placeholder ? std::string_view() : std::string_view(update.content);
        if (update.mode == UpdateMode::Replace)
            text.assign(content);
        else
            text.append(content);
    }
    return text;
}

std::vector<ChatUpdate> offlineReply(const Json &messages, std::int64_t maxTokens, std::string_view modelName,
                                     std::string_view modelUid)
{
    const auto replyWords = replyPieces(replyText(messages, modelName, modelUid));
    // The limit counts words of the reply, and 0 or less still yields one. clamp needs a non-empty
    // list, which the fixed sentences of replyText guarantee.
    const std::size_t limit = std::clamp<std::int64_t>(maxTokens, 1, std::int64_t(replyWords.size()));
    std::vector<ChatUpdate> updates;
    updates.push_back({UpdateMode::Append, "…", "ok", true});
    // The first word replaces the placeholder; appending it would leave the "…" in front of the
    // reply.
    for (std::size_t i = 0; i < limit; ++i)
        updates.push_back({i == 0 ? UpdateMode::Replace : UpdateMode::Append, replyWords[i]});
    return updates;
}

std::vector<StreamPiece> planStream(const std::vector<ChatUpdate> &updates, int paceMs,
                                    const std::optional<Fault> &fault)
{
    // The two huge faults ignore the updates and the pace, so they are settled before any piece is
    // built.
    if (fault && fault->kind == FaultKind::HugeReply)
        return hugeReply();
    if (fault && fault->kind == FaultKind::HugeObject)
        return hugeObject();

    std::vector<StreamPiece> pieces;
    for (std::size_t i = 0; i < updates.size(); ++i)
        pieces.push_back(piece(updates[i], i == 0 ? 0 : paceMs));
    // The faults below reach as far as updates[2], so a shorter stream goes out unchanged.
    // offlineReply gives just two updates when maxTokens is 1.
    if (!fault || pieces.size() < 3)
        return pieces;

    const auto param = [&](double fallback) { return int(fault->param.value_or(fallback)); };
    switch (fault->kind) {
    case FaultKind::Stall:
        // The pause falls after the first piece, so a client has already received something when
        // the stream stalls.
        pieces[1].pauseBeforeMs = param(2000);
        break;
    case FaultKind::CutMidObject: {
        const std::string object = updateObject(updates[2]);
        // Two whole pieces stay; the third carries half an object and no separator, and is the one
        // piece here with its last field set to true.
        pieces.resize(2);
        pieces.push_back({object.substr(0, object.size() / 2), paceMs, true});
        break;
    }
    case FaultKind::BadUtf8: {
        // A lone continuation byte, a lead byte without its tail, and 0xFF.
        const std::string bad = std::string(R"({"message":{"role":"assistant","content":" bad )") +
                                "\x80\xC3\x28\xFF" + R"(","type":"ok"},"mode":"append"})" + std::string(kSeparator);
        // Goes in after the first piece, with valid objects on both sides; the text is written out
        // by hand because it is deliberately not valid UTF-8.
        pieces.insert(pieces.begin() + 1, StreamPiece{bad, paceMs, false});
        break;
    }
    case FaultKind::NonJsonPiece:
        pieces.insert(pieces.begin() + 1, StreamPiece{"{not json}" + std::string(kSeparator), paceMs, false});
        break;
    case FaultKind::SplitAfterInnerBrace: {
        const std::string whole = pieces[0].bytes;
        // The + 1 keeps the inner brace in the first part: `{"message":{...}` goes out at once,
        // and `,"mode":...}` with the separator follows after 50 ms by default.
        const std::size_t cut = whole.find("},\"mode\"") + 1;
        pieces[0].bytes = whole.substr(0, cut);
        pieces.insert(pieces.begin() + 1, StreamPiece{whole.substr(cut), param(50), false});
        break;
    }
    default:
        break;
    }
    return pieces;
}

std::vector<SseDeltaReader::Event> SseDeltaReader::feed(std::string_view bytes)
{
    std::vector<Event> out;
    buffer_.append(bytes);
    std::size_t lineStart = 0;
    for (std::size_t i = scanned_; i < buffer_.size(); ++i) {
        if (buffer_[i] != '\n')
            continue;
        // The view points into buffer_, so the buffer must stay unchanged until the loop ends;
        // line_ touches only the event's data.
        std::string_view line(buffer_.data() + lineStart, i - lineStart);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        line_(line, out);
        lineStart = i + 1;
    }
    buffer_.erase(0, lineStart);
    // What remains has no line break, so the next call need not search it again. After "data:
    // a\nda" the buffer holds "da" and scanned_ is 2.
    scanned_ = buffer_.size();
    return out;
}

std::vector<SseDeltaReader::Event> SseDeltaReader::finish()
{
    std::vector<Event> out;
    // Input may end without a line break or a closing blank line, so the last line and then the
    // open event are handed over here. The reader is left empty and can start on another stream.
    if (!buffer_.empty()) {
        const std::string rest = std::move(buffer_);
        buffer_.clear();
        line_(rest, out);
    }
    dispatch_(out);
    scanned_ = 0;
    return out;
}

void SseDeltaReader::line_(std::string_view line, std::vector<Event> &out)
{
    if (line.empty()) {
        dispatch_(out);
        return;
    }
    if (line.front() == ':')
        return; // a comment, e.g. a keep-alive
    const auto colon = line.find(':');
    // Without a colon, substr takes the whole line as the field name and the value is empty.
    const std::string_view field = line.substr(0, colon);
    std::string_view value = colon == std::string_view::npos ? std::string_view() : line.substr(colon + 1);
    // One space after the colon belongs to the format; further ones are data.
    if (!value.empty() && value.front() == ' ')
        value.remove_prefix(1);
    if (field != "data")
        return;
    // Data lines of one event are joined by a line break: "a" and "b" become "a\nb". The flag,
    // unlike a test for empty data_, also counts an empty data line.
    if (hasData_)
        data_ += '\n';
    data_.append(value);
    hasData_ = true;
}

void SseDeltaReader::dispatch_(std::vector<Event> &out)
{
    if (!hasData_)
        return;
    // The state is reset before the returns below, so an event that is dropped leaves nothing
    // behind for the next.
    const std::string data = std::move(data_);
    data_.clear();
    hasData_ = false;
    // This end marker is not a JSON object, so it has to be recognised before parsing.
    if (data == "[DONE]") {
        out.push_back({Event::Kind::Done, {}});
        return;
    }
    const Json chunk = parseBounded(data);
    if (!chunk.is_object())
        return;
    // An error is looked for before the choices and reported even without a readable message,
    // under the fallback text.
    if (const auto error = chunk.find("error"); error != chunk.end()) {
        std::string text = "upstream error";
        if (error->is_object() && error->contains("message") && (*error)["message"].is_string())
            text = (*error)["message"].get<std::string>();
        out.push_back({Event::Kind::Error, text});
        return;
    }
    const auto choices = chunk.find("choices");
    if (choices == chunk.end() || !choices->is_array() || choices->empty() || !(*choices)[0].is_object())
        return;
    // Further choices are ignored.
    const Json &choice = (*choices)[0];
    const auto delta = choice.find("delta");
    if (delta == choice.end() || !delta->is_object())
        return;
    const auto content = delta->find("content");
    // Deltas without text, such as one that carries only a role, produce no event.
    if (content != delta->end() && content->is_string() && !content->get<std::string>().empty())
        out.push_back({Event::Kind::Content, content->get<std::string>()});
}

} // namespace vesk::devserver
