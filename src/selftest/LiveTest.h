#pragma once

#include <QString>

#include <QCoro/QCoroTask>

#include <cstdio>

namespace SelfTest {

// The --live-test check: lists the models of an OpenAI-compatible server at `baseURL`,
// streams a one-word answer from the first one and prints what arrived. 0 when some
// answer or reasoning came back, else 1. Uses no store and no settings.
[[nodiscard]] QCoro::Task<int> runLiveTest(QString baseURL, std::FILE *out = stdout);

} // namespace SelfTest
