#pragma once

#include "client/ChatService.h"
#include "model/Models.h"

namespace AgentService {

// The chat's stored messages as the agent sends them: an assistant message with tool calls
// becomes that message with its calls repeated, followed by one "tool" message per call
// (its result, or "(нет результата)"); attachments go as image paths when `includeImages`.
[[nodiscard]] QList<OutboundMessage> buildOutbound(const QList<ChatMessage> &history, bool includeImages);

} // namespace AgentService
