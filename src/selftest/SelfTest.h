#pragma once

#include "selftest/Describe.h"

#include <QString>

#include <cstdio>

// The --test runner: every check prints one line, the run ends with a summary.
namespace SelfTest {

class Runner final {
public:
    void check(bool condition, const QString &label);

    template <typename T>
    void checkEqual(const T &actual, const T &expected, const QString &label)
    {
        check(actual == expected, label + QStringLiteral(" [『") + describe(actual) + QStringLiteral("』 == 『") +
                                      describe(expected) + QStringLiteral("』]"));
    }

    void header(const QString &text);
    void summary();

    [[nodiscard]] qint64 checks() const { return m_checks; }
    [[nodiscard]] qint64 failures() const { return m_failures; }

    explicit Runner(std::FILE *out = stdout)
        : m_out(out)
    {
    }

private:
    void print(const QString &line);

    std::FILE *m_out;
    qint64 m_checks = 0;
    qint64 m_failures = 0;
};

// Runs every group in its order; 0 when every check passed, else 1.
[[nodiscard]] int runSelfTests(Runner &runner);

// The groups' checks, each in the file of its area.
void checkMarkdownParser(Runner &r);      // MarkdownParser: blocks, table and code-block views
void checkInline(Runner &r);              // Inline: inline styling
void checkChatService(Runner &r);         // ChatService: base URL and the OpenAI/Ollama stream lines
void checkMarkdownRenderer(Runner &r);    // MarkdownRenderer: render items
void checkSearchDecision(Runner &r);      // WebSearch: search decision, reasoning effort, query cleaning
void checkWebSearch(Runner &r);           // WebSearch: SearXNG address, results, page text, context
void checkTitles(Runner &r);              // Persistence: cleaning of proposed chat titles
void checkChatFile(Runner &r);            // Persistence: the chat file's JSON form
void checkAgentFragments(Runner &r);      // Agent mode: tool-call fragments and their merging
void checkAgentHistory(Runner &r);        // Agent mode: outbound history and tool calls in the chat file
void checkRecognitionHelpers(Runner &r);  // Recognition: languages, layout and the report
void checkSelection(Runner &r);           // Rubber-band selection: a card laid out offscreen, hits
void checkCloudProviders(Runner &r);      // Cloud providers: kinds, presets, Anthropic/Gemini lines
void checkImagePayloads(Runner &r);       // Recognition: message objects, data URLs, vision, budgets, limits
void checkRecognitionSettings(Runner &r); // Recognition: the recognition settings
void checkRecognitionAnalysis(Runner &r); // Recognition: regions, colours and findings text
void checkMessageAttachments(Runner &r);  // Recognition: attachments in the message form
void checkMessageTruncation(Runner &r);   // Recognition: the truncation flag
void checkContinuation(Runner &r);        // Recognition: the continuation instruction
void checkDeletion(Runner &r);            // Recognition: deletion and the image default
void checkAgentTools(Runner &r);          // Agent mode: tool schemas and dangerous commands

} // namespace SelfTest
