/*
 * Runs the check groups one after another against a single Runner, which prints a line per check
 * and counts checks and failures. A failed check is only counted, so the rest of the run goes on,
 * and the counters decide both the summary and the returned status.
 */
#include "selftest/SelfTest.h"

#include <functional>
#include <vector>

namespace SelfTest {

void Runner::print(const QString &line)
{
    const QByteArray bytes = line.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), m_out);
    std::fputc('\n', m_out);
}

// The counters change before the line is printed, and a failure neither throws nor returns
// anything: a check function that depends on an earlier condition has to guard itself.
void Runner::check(bool condition, const QString &label)
{
    ++m_checks;
    if (!condition)
        ++m_failures;
    print((condition ? QStringLiteral("  ok   ") : QStringLiteral("  FAIL ")) + label);
}

void Runner::header(const QString &text)
{
    // A header that begins with a line break prints an empty line first.
    print(text);
}

void Runner::summary()
{
    print(QString());
    print(QStringLiteral("Проверок: %1, провалов: %2").arg(m_checks).arg(m_failures));
    // print() does not flush, so this is where buffered lines are sure to be handed over before
    // the process ends.
    std::fflush(m_out);
}

// The status comes from the runner's own counter, so failures recorded on it before this call
// count as well; pass a fresh Runner for an independent result.
int runSelfTests(Runner &r)
{
    struct Group {
        QString header;
        std::vector<std::function<void(Runner &)>> checks;
    };
    // The order of the groups and of the stretches inside them is the report's order.
    const std::vector<Group> groups{
        {QStringLiteral("MarkdownParser:"), {checkMarkdownParser}},
        {QStringLiteral("Inline:"), {checkInline}},
        {QStringLiteral("ChatService:"), {checkChatService}},
        {QStringLiteral("MarkdownRenderer:"), {checkMarkdownRenderer}},
        {QStringLiteral("WebSearch:"), {checkSearchDecision, checkWebSearch}},
        {QStringLiteral("Persistence:"), {checkTitles, checkChatFile}},
        {QStringLiteral("\nРезиновое выделение:"), {checkSelection}},
        {QStringLiteral("\nОблачные провайдеры:"), {checkCloudProviders}},
        {QStringLiteral("\nАгентский режим:"), {checkAgentFragments, checkAgentTools, checkAgentHistory}},
        {QStringLiteral("Recognition:"),
         {checkRecognitionHelpers, checkRecognitionSettings, checkRecognitionAnalysis, checkMessageAttachments,
          checkImagePayloads, checkMessageTruncation, checkContinuation, checkDeletion}},
    };
    for (const Group &group : groups) {
        r.header(group.header);
        for (const auto &run : group.checks)
            run(r);
    }
    r.summary();
    return r.failures() == 0 ? 0 : 1;
}

} // namespace SelfTest
