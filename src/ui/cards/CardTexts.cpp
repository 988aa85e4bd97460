/*
 * Turns message data and flags into the short strings and button lists of a card. Each function
 * works from its arguments alone and keeps nothing between calls, so the order of calls does not
 * matter. CardTexts builds the lines: statistics takes its count from tokenCount, toolTitle puts
 * toolEmoji and toolPreview together, and the error functions split at one shared marker.
 * CardFooter reads a State to choose the buttons, and symbol and toolTip then describe one button
 * at a time.
 */
#include "ui/cards/CardTexts.h"

#include "client/ChatService.h"

#include "model/NumberText.h"
#include "model/Plural.h"
#include "model/Text.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace CardTexts {

std::optional<int> tokenCount(double tokPerSec, double duration)
{
    const double product = tokPerSec * duration;
    // NaN and infinity stop here: neither has an int value, and the range check below would let
    // NaN through, since each comparison with it is false.
    if (!std::isfinite(product))
        return std::nullopt;
    // std::round rounds halves away from zero, as the line wants.
    const double rounded = std::round(product);
    // The range is checked while the value is still a double, because converting an out-of-range
    // double to int is undefined behaviour.
    if (rounded < double(std::numeric_limits<int>::min()) || rounded > double(std::numeric_limits<int>::max()))
        return std::nullopt;
    return int(rounded);
}

QString statistics(double tokPerSec, double duration)
{
    // Rounded as C's printf rounds ("%.0f" gives 42 for 42.5, where Qt rounds up), but with a
    // point whatever the locale: printf would write "3,2 с" on a Russian desktop.
    QString line = NumberText::fixed(tokPerSec, 0) + QStringLiteral(" ток/с · ") + NumberText::fixed(duration, 1) +
                   QStringLiteral(" с");
    // The count comes from the unrounded values, so it can differ from the product of the numbers
    // shown: 12.5 and 5.0 print as 12 and 5.0, yet give 62.5 and so 63 tokens.
    if (const auto tokens = tokenCount(tokPerSec, duration))
        line += QStringLiteral(" · %1 ток.").arg(*tokens);
    return line;
}

QString toolEmoji(const QString &name)
{
    // Names are matched exactly, case included; a name not listed here falls through to the
    // wrench.
    if (name == QLatin1String("shell"))
        return QStringLiteral("💻");
    if (name == QLatin1String("read_file"))
        return QStringLiteral("📖");
    if (name == QLatin1String("write_file"))
        return QStringLiteral("✍️");
    if (name == QLatin1String("list_dir"))
        return QStringLiteral("📁");
    if (name == QLatin1String("web_search"))
        return QStringLiteral("🔎");
    if (name == QLatin1String("web_fetch"))
        return QStringLiteral("🌐");
    return QStringLiteral("🔧");
}

QString toolPreview(const QString &arguments)
{
    QString oneLine = arguments;
    // The pair goes first: replacing \n and \r singly would turn one Windows line break into two
    // spaces.
    oneLine.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
    oneLine.replace(u'\n', u' ');
    oneLine.replace(u'\r', u' ');
    // Counting graphemes keeps an emoji or a combined letter whole at the cut. A text of exactly
    // 90 stays as it is; one of 91 becomes 90 and the ellipsis.
    if (Text::graphemeCount(oneLine) > 90)
        return Text::graphemePrefix(oneLine, 90) + QStringLiteral("…");
    return oneLine;
}

QString toolTitle(const ToolCall &call, bool expanded)
{
    QString mark;
    switch (call.status) {
    case ToolStatus::running:
        mark = QStringLiteral("⏳");
        break;
    case ToolStatus::ok:
        mark = QStringLiteral("✅");
        break;
    case ToolStatus::error:
        mark = QStringLiteral("⚠️");
        break;
    }
    return (expanded ? QStringLiteral("▾") : QStringLiteral("▸")) + u' ' + toolEmoji(call.name) + u' ' + call.name +
           QStringLiteral(" · ") + toolPreview(call.arguments) + QStringLiteral("  ") + mark;
}

std::optional<QString> statusLine(bool hasContent, bool hasError, bool hasReasoning, bool deciding, bool searching,
                                  bool streaming)
{
    if (hasContent || hasError || !streaming)
        return std::nullopt;
    // The order is the priority when several flags are set: deciding wins over searching, and
    // searching over reasoning.
    if (deciding)
        return QStringLiteral("Решаю, нужен ли поиск…");
    if (searching)
        return QStringLiteral("Ищу в интернете…");
    if (hasReasoning)
        return QStringLiteral("Размышляю…");
    return QStringLiteral("Думаю…");
}

QString truncationNotice(bool longForm)
{
    if (longForm)
        return QStringLiteral(
            "⚠ Ответ оборван лимитом max_tokens — «Продолжить» (справа сверху) допишет с места обрыва");
    return QStringLiteral("⚠ Ответ оборван лимитом max_tokens");
}

QString reasoningToggle(bool expanded)
{
    return (expanded ? QStringLiteral("▾") : QStringLiteral("▸")) + QStringLiteral(" Размышления");
}

QString sourcesHeading(qsizetype count)
{
    return QStringLiteral("🌐 Источники (") + QString::number(count) + QStringLiteral("):");
}

QString errorSummary(const QString &error)
{
    // The first marker splits the error; without one the whole error is the summary. errorHasReply
    // looks for the same marker, so the two agree.
    const qsizetype at = error.indexOf(QString::fromUtf16(ChatServiceError::kServerReply));
    return at < 0 ? error : error.left(at);
}

bool errorHasReply(const QString &error)
{
    return error.contains(QString::fromUtf16(ChatServiceError::kServerReply));
}

QString errorLine(const QString &error)
{
    return QStringLiteral("⚠️ ") + errorSummary(error);
}

QString searchFailureNotice(const QString &failure)
{
    return QStringLiteral("⚠ ") + failure;
}

} // namespace CardTexts

namespace CardFooter {

QString key(const State &s)
{
    // The order of the flags is fixed, so two states share a key exactly when all seven agree.
    const auto b = [](bool v) { return v ? QStringLiteral("true") : QStringLiteral("false"); };
    return QStringList{b(s.isUser),          b(s.editMode),  b(s.streaming),   b(s.copied),
                       b(s.isLastAssistant), b(s.truncated), b(s.isGenerating)}
        .join(u'|');
}

QList<Button> buttons(const State &s)
{
    // Copy is offered in every state. A finished, truncated last answer gets copy, continue,
    // regenerate and remove; a user message being edited gets copy and remove.
    QList<Button> out{Button::copy};
    if (!s.isUser && s.truncated && s.isLastAssistant && !s.streaming && !s.isGenerating)
        out.append(Button::continueAnswer);
    if (!s.isUser && s.isLastAssistant && !s.isGenerating)
        out.append(Button::regenerate);
    if (s.isUser && !s.editMode)
        out.append(Button::edit);
    // This looks at the card's own streaming flag, so other cards keep the button while an answer
    // is generated.
    if (!s.streaming)
        out.append(Button::remove);
    return out;
}

QString symbol(Button button, bool copied)
{
    switch (button) {
    case Button::copy:
        return copied ? QStringLiteral("checkmark") : QStringLiteral("doc.on.doc");
    case Button::continueAnswer:
        return QStringLiteral("arrow.turn.down.right");
    case Button::regenerate:
        return QStringLiteral("arrow.clockwise");
    case Button::edit:
        return QStringLiteral("pencil");
    case Button::remove:
        return QStringLiteral("trash");
    }
    return {};
}

QString toolTip(Button button, bool isUser)
{
    switch (button) {
    case Button::copy:
        return QStringLiteral("Копировать сообщение");
    case Button::continueAnswer:
        return QStringLiteral("Продолжить с места обрыва (ответ упёрся в лимит max_tokens)");
    case Button::regenerate:
        return QStringLiteral("Сгенерировать заново");
    case Button::edit:
        return QStringLiteral("Редактировать");
    case Button::remove:
        return isUser ? QStringLiteral("Удалить сообщение и всё ниже") : QStringLiteral("Удалить сообщение");
    }
    return {};
}

} // namespace CardFooter
