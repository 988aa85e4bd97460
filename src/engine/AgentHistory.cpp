/*
 * Flattens stored chat messages, where a tool call and its result share one record, into the
 * separate messages that go to the model.
 */
#include "engine/AgentHistory.h"

namespace AgentService {

QList<OutboundMessage> buildOutbound(const QList<ChatMessage> &history, bool includeImages)
{
    QList<OutboundMessage> out;
    for (const ChatMessage &m : history) {
        // An assistant message whose call list is present but empty goes out as a plain one below.
        if (m.role == Role::assistant && m.toolCalls && !m.toolCalls->isEmpty()) {
            OutboundMessage assistant;
            assistant.role = QStringLiteral("assistant");
            assistant.content = m.content;
            for (const ToolCall &call : *m.toolCalls)
                assistant.toolCalls.append(OutboundToolCall{call.id, call.name, call.arguments});
            out.append(assistant);
            // Two calls give three messages in all, each result tied to its call by the id.
            for (const ToolCall &call : *m.toolCalls) {
                OutboundMessage tool;
                tool.role = QStringLiteral("tool");
                tool.content = call.result.value_or(QStringLiteral("(нет результата)"));
                tool.toolCallID = call.id;
                out.append(tool);
            }
            continue;
        }
        OutboundMessage plain;
        plain.role = rawValue(m.role);
        plain.content = m.content;
        // Without this flag imagePaths stays empty, as it does for messages with tool calls.
        if (includeImages)
            plain.imagePaths = m.attachments.value_or(QStringList());
        out.append(plain);
    }
    return out;
}

} // namespace AgentService
