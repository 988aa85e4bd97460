#pragma once

#include "engine/AgentService.h"

#include <memory>

// Document recognition as the agent's recognize_image tool uses it.
[[nodiscard]] std::shared_ptr<AgentService::DocumentRecognizer> makeAgentRecognizer();
