#pragma once

#include "model/Models.h"

#include <QList>
#include <QString>

#include <optional>

// The texts a message card shows, as pure functions of the message and the store's state,
// so tests can check them without building a card.
namespace CardTexts {

// The statistics line: "12 ток/с · 5.0 с · 62 ток." (speed and duration rounded as C's
// printf rounds them, halves to even, with a decimal point in every locale; tokens = speed ×
// duration rounded half away from zero). The values come from a file a person may edit: a
// token count that is not finite or does not fit an int leaves the token part out.
[[nodiscard]] QString statistics(double tokPerSec, double duration);
[[nodiscard]] std::optional<int> tokenCount(double tokPerSec, double duration);

// The emoji of a tool in its row.
[[nodiscard]] QString toolEmoji(const QString &name);
// The arguments on one line, cut after 90 characters with "…".
[[nodiscard]] QString toolPreview(const QString &arguments);
// A tool call's row title: "▸ 💻 shell · ls -la  ✅".
[[nodiscard]] QString toolTitle(const ToolCall &call, bool expanded);
inline const QString kToolRowToolTip = QStringLiteral("Клик — показать/скрыть вывод инструмента");

// The line shown while an answer has not started, or nothing.
[[nodiscard]] std::optional<QString> statusLine(bool hasContent, bool hasError, bool hasReasoning, bool deciding,
                                                bool searching, bool streaming);

// The notice under a truncated answer: the long form offers the continue button.
[[nodiscard]] QString truncationNotice(bool longForm);

[[nodiscard]] QString reasoningToggle(bool expanded);
[[nodiscard]] QString sourcesHeading(qsizetype count);
// The error label's text: "⚠️ " and the error up to the server's reply that an HTTP error
// keeps after it (the reply is in the label's tool tip and in what a copy takes).
[[nodiscard]] QString errorLine(const QString &error);
// The error's part before the server's reply, and whether a reply follows.
[[nodiscard]] QString errorSummary(const QString &error);
[[nodiscard]] bool errorHasReply(const QString &error);
// The note on an answer whose web search failed: "⚠ Поиск не удался: …".
[[nodiscard]] QString searchFailureNotice(const QString &failure);

// Shown when the store refused an edit (an answer is running).
inline const QString kEditRefused = QStringLiteral("Изменение не сохранено: дождитесь конца ответа");

} // namespace CardTexts

// The row of icon buttons in a card's top right corner, as a pure function of the state.
namespace CardFooter {

enum class Button { copy, continueAnswer, regenerate, edit, remove };

struct State {
    bool isUser = false;
    bool editMode = false;
    bool streaming = false;
    bool copied = false;
    bool isLastAssistant = false;
    bool truncated = false;
    bool isGenerating = false;
};

// The cache key: the seven flags as "true"/"false" joined with "|".
[[nodiscard]] QString key(const State &state);
// The buttons shown, in order.
[[nodiscard]] QList<Button> buttons(const State &state);
[[nodiscard]] QString symbol(Button button, bool copied);
[[nodiscard]] QString toolTip(Button button, bool isUser);

} // namespace CardFooter
