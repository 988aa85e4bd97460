/*
 * Checks how tool calls travel through a chat: streamed in pieces, merged into whole calls, sent
 * back to the model as history, and stored as JSON. The helpers reduce a parsed stream line to an
 * optional value, so a line that fails to parse shows up as a failed comparison and not as a
 * crash. checkAgentFragments covers the streaming half and checkAgentHistory the outgoing and
 * stored half. Neither needs a network or a file, and they share no state.
 */
#include "selftest/SelfTest.h"

#include "client/ChatService.h"
#include "engine/AgentHistory.h"
#include "model/ModelsJson.h"

namespace SelfTest {

namespace {

// Gives the fragment at tool index 0. A skipped line, the end of the stream, a delta without tool
// calls and a delta that holds only other indexes all give nothing, so callers need a single test.
std::optional<ToolCallFragment> firstFragment(const QString &line)
{
    const StreamLineOutcome outcome = ChatService::parseOpenAIDataLine(line);
    if (outcome.kind != StreamLineOutcome::Kind::delta || !outcome.delta.toolCalls ||
        !outcome.delta.toolCalls->contains(0))
        return std::nullopt;
    return outcome.delta.toolCalls->value(0);
}

std::optional<StreamDelta> deltaOf(const QString &line)
{
    const StreamLineOutcome outcome = ChatService::parseOpenAIDataLine(line);
    if (outcome.kind != StreamLineOutcome::Kind::delta)
        return std::nullopt;
    return outcome.delta;
}

QString describeOptional(const std::optional<QString> &text)
{
    return describe(text);
}

// The report form of values that have no general describe form: Swift's debug form of a
// fragment map or a list of tool calls, reduced to what the checks compare.
QString fragmentMapForm(const std::optional<QMap<int, ToolCallFragment>> &map)
{
    if (!map)
        return QStringLiteral("nil");
    QStringList entries;
    // QMap iterates in ascending key order, so the text is the same on each run. The key is filled
    // in first and the three texts together in one call, which keeps a percent sign inside a
    // fragment from being taken for a placeholder.
    for (auto it = map->cbegin(); it != map->cend(); ++it)
        entries << QStringLiteral("%1: Quendra.ToolCallFragment(id: %2, name: %3, argsChunk: %4)")
                       .arg(it.key())
                       .arg(describeOptional(it->id), describeOptional(it->name), describeOptional(it->argsChunk));
    return QStringLiteral("Optional([") + entries.join(QStringLiteral(", ")) + QStringLiteral("])");
}

// An absent list gives "nil" and an empty one "Optional([])", so a failed check shows which of the
// two it met.
QString toolCallsForm(const std::optional<QList<ToolCall>> &calls)
{
    if (!calls)
        return QStringLiteral("nil");
    QStringList entries;
    for (const ToolCall &c : *calls)
        entries << QStringLiteral("Quendra.ToolCall(id: %1, name: %2)").arg(debugForm(c.id), debugForm(c.name));
    return QStringLiteral("Optional([") + entries.join(QStringLiteral(", ")) + QStringLiteral("])");
}

// The verdict comes from `equal` alone; the two texts only go into the label. The caller must
// therefore pass a condition that agrees with the forms it prints.
void checkForm(Runner &r, bool equal, const QString &actual, const QString &expected, const QString &label)
{
    r.check(equal,
            label + QStringLiteral(" [『") + actual + QStringLiteral("』 == 『") + expected + QStringLiteral("』]"));
}

} // namespace

void checkAgentFragments(Runner &r)
{
    const auto first = firstFragment(QStringLiteral(
        "data: {\"choices\":[{\"delta\":{\"tool_calls\":[{\"index\":0,\"id\":\"call_42\",\"function\":{\"name\":"
        "\"shell\",\"arguments\":\"\"}}]}}]}"));
    r.checkEqual(first ? first->id : std::nullopt, std::optional<QString>(QStringLiteral("call_42")),
                 QStringLiteral("tool_calls: id первого фрагмента"));
    r.checkEqual(first ? first->name : std::nullopt, std::optional<QString>(QStringLiteral("shell")),
                 QStringLiteral("tool_calls: имя инструмента"));
    // A later fragment carries neither id nor name. The arguments are JSON inside a JSON string
    // inside a C++ literal, hence the triple backslashes; after parsing the chunk must read
    // {"command":"ls"}.
    const auto piece = firstFragment(
        QStringLiteral("data: {\"choices\":[{\"delta\":{\"tool_calls\":[{\"index\":0,\"function\":{\"arguments\":"
                       "\"{\\\"command\\\":\\\"ls\\\"}\"}}]}}]}"));
    r.checkEqual(piece ? piece->argsChunk : std::nullopt,
                 std::optional<QString>(QStringLiteral("{\"command\":\"ls\"}")),
                 QStringLiteral("tool_calls: чанг аргументов"));
    // The delta object is empty here, yet the line must still count as a delta, or the finish
    // reason would be lost with it.
    const auto finish =
        deltaOf(QStringLiteral("data: {\"choices\":[{\"delta\":{},\"finish_reason\":\"tool_calls\"}]}"));
    r.checkEqual(finish ? finish->finishReason : std::nullopt, std::optional<QString>(QStringLiteral("tool_calls")),
                 QStringLiteral("finish_reason=tool_calls проброшен"));
    const auto content = deltaOf(QStringLiteral("data: {\"choices\":[{\"delta\":{\"content\":\"Привет\"}}]}"));
    r.checkEqual(content ? content->content : std::nullopt, std::optional<QString>(QStringLiteral("Привет")),
                 QStringLiteral("обычный content не сломан (регрессия)"));
    // A line that did not parse would leave this absent as well, so it is the content check above
    // that proves the line was read.
    const std::optional<QMap<int, ToolCallFragment>> map = content ? content->toolCalls : std::nullopt;
    checkForm(r, !map, fragmentMapForm(map), QStringLiteral("nil"), QStringLiteral("в content-чанке нет tool_calls"));

    // Both merges work on the same map, keyed by tool index, and their order matters. The first
    // sets id, name and {"path":"~/a, the second appends .txt"} and has no id or name, which must
    // leave the earlier ones in place.
    QMap<int, ToolCall> merged;
    ChatService::mergeToolCallFragments(merged, {{0, ToolCallFragment{QStringLiteral("c1"), QStringLiteral("read_file"),
                                                                      QStringLiteral("{\"path\":\"~/a")}}});
    ChatService::mergeToolCallFragments(merged,
                                        {{0, ToolCallFragment{std::nullopt, std::nullopt, QStringLiteral(".txt\"}")}}});
    // value(0) on a missing key would return a default ToolCall, so contains is asked first to
    // tell a missing call from an empty one.
    const auto call = merged.contains(0) ? std::optional<ToolCall>(merged.value(0)) : std::nullopt;
    r.checkEqual(call ? std::optional(call->arguments) : std::nullopt,
                 std::optional<QString>(QStringLiteral("{\"path\":\"~/a.txt\"}")),
                 QStringLiteral("склейка чанков аргументов"));
    r.checkEqual(call ? std::optional(call->name) : std::nullopt, std::optional<QString>(QStringLiteral("read_file")),
                 QStringLiteral("имя из первого фрагмента"));
    r.checkEqual(call ? std::optional(call->id) : std::nullopt, std::optional<QString>(QStringLiteral("c1")),
                 QStringLiteral("id из первого фрагмента"));
}

void checkAgentHistory(Runner &r)
{
    ChatMessage step(Role::assistant, QStringLiteral("Сейчас посмотрю"));
    step.toolCalls =
        QList<ToolCall>{{QStringLiteral("c1"), QStringLiteral("list_dir"), QStringLiteral("{\"path\":\"~\"}"),
                         QStringLiteral("файлы…"), ToolStatus::ok, std::nullopt}};
    const QList<ChatMessage> h{ChatMessage(Role::user, QStringLiteral("что в домашней папке?")), step,
                               ChatMessage(Role::assistant, QStringLiteral("Вот список."))};
    // Three stored messages become four. The assistant step holds both the call and its outcome,
    // so it unfolds into an assistant message at index 1 and a tool message at index 2, both
    // carrying the id c1.
    const QList<OutboundMessage> out = AgentService::buildOutbound(h, true);
    r.checkEqual(qint64(out.size()), qint64(4), QStringLiteral("история: assistant+tool развёрнуты в 4 сообщения"));
    // The size is tested before at(), which must not be called out of range; a short list then
    // gives an absent id and a failed check.
    const std::optional<QString> repeatedID =
        out.size() > 1 && !out.at(1).toolCalls.isEmpty() ? std::optional(out.at(1).toolCalls.first().id) : std::nullopt;
    r.checkEqual(repeatedID, std::optional<QString>(QStringLiteral("c1")),
                 QStringLiteral("assistant-сообщение с tool_calls"));
    r.checkEqual(out.size() > 2 ? out.at(2).role : QString(), QStringLiteral("tool"),
                 QStringLiteral("после assistant идёт роль tool"));
    r.checkEqual(out.size() > 2 ? out.at(2).toolCallID : std::nullopt, std::optional<QString>(QStringLiteral("c1")),
                 QStringLiteral("tool-ответ привязан к вызову"));
    // Stays absent when the key is missing or its value is not a string, so a wrong JSON type
    // fails like a missing key.
    std::optional<QString> dictID;
    if (out.size() > 2) {
        const QJsonValue v = ChatService::openAIMessageDict(out.at(2)).value(QStringLiteral("tool_call_id"));
        if (v.isString())
            dictID = v.toString();
    }
    r.checkEqual(dictID, std::optional<QString>(QStringLiteral("c1")), QStringLiteral("JSON-словарь tool-ответа"));

    // A stored chat with neither agentMode nor toolCalls. Decoding must accept it and fill in
    // false and an absent list, or chats saved in this form could not be opened.
    const QByteArray o1 =
        "[{\"id\":\"" + Json::encodeUUID(QUuid::createUuid()).toUtf8() +
        "\",\"title\":\"Старый\",\"createdAt\":\"2026-01-01T00:00:00Z\",\"updatedAt\":\"2026-01-01T00:00:00Z\","
        "\"pinned\":false,\"messages\":[{\"id\":\"" +
        Json::encodeUUID(QUuid::createUuid()).toUtf8() +
        "\",\"role\":\"user\",\"content\":\"привет\",\"createdAt\":\"2026-01-01T00:00:00Z\"}]}]";
    const auto old = ModelsJson::decodeConversations(o1);
    const bool decoded = old && old->size() == 1;
    r.check(decoded, QStringLiteral("декод старого чата без agentMode"));
    r.checkEqual(decoded ? std::optional(old->first().agentMode) : std::nullopt, std::optional(false),
                 QStringLiteral("agentMode по умолчанию false"));
    // Also absent when decoding failed, so this check means something only together with the
    // decoding check above.
    const std::optional<QList<ToolCall>> oldCalls =
        decoded && !old->first().messages.isEmpty() ? old->first().messages.first().toolCalls : std::nullopt;
    checkForm(r, !oldCalls, toolCallsForm(oldCalls), QStringLiteral("nil"),
              QStringLiteral("toolCalls отсутствуют в старом сообщении"));

    // Encodes and decodes the step built at the top of this function. The name and the status are
    // compared separately, because the status is an enum and needs its own mapping to JSON and
    // back.
    const auto back = ModelsJson::decodeMessage(ModelsJson::encodeMessage(step));
    const bool hasCall = back && back->toolCalls && !back->toolCalls->isEmpty();
    r.checkEqual(hasCall ? std::optional(back->toolCalls->first().name) : std::nullopt,
                 std::optional<QString>(QStringLiteral("list_dir")),
                 QStringLiteral("toolCalls переживают сохранение/загрузку"));
    r.checkEqual(hasCall ? std::optional(back->toolCalls->first().status) : std::nullopt, std::optional(ToolStatus::ok),
                 QStringLiteral("статус инструмента сохраняется"));
}

} // namespace SelfTest
