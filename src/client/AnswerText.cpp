/*
 * Helpers around a chat answer: they join streamed tool-call pieces into whole calls, tell whether
 * an answer stopped at its length limit, and prepare text for a web search. The search pair works
 * apart from the rest: one function judges whether a text plainly needs no search, the other
 * reduces a text to a one-line query. No call leaves state behind except in the map that the
 * caller passes for merging, so the pieces of one answer must go into the same map in arrival
 * order.
 */
#include "client/ChatService.h"
#include "client/ClientText.h"
#include "model/Text.h"

#include <QTextBoundaryFinder>

namespace ChatService {

void mergeToolCallFragments(QMap<int, ToolCall> &into, const QMap<int, ToolCallFragment> &fragments)
{
    for (auto it = fragments.cbegin(); it != fragments.cend(); ++it) {
        ToolCall call = into.value(it.key(), ToolCall{});
        const ToolCallFragment &fragment = it.value();
        // A new id replaces the old one, while names and arguments grow by appending: the chunks
        // {"a": and 1} give {"a":1}. An empty or absent id keeps the one already stored.
        if (fragment.id && !fragment.id->isEmpty())
            call.id = *fragment.id;
        if (fragment.name && !fragment.name->isEmpty())
            call.name += *fragment.name;
        if (fragment.argsChunk)
            call.arguments += *fragment.argsChunk;
        into.insert(it.key(), call);
    }
}

bool isLengthLimit(const std::optional<QString> &reason)
{
    if (!reason)
        return false;
    // Lower case lets one list serve several protocols: Gemini's MAX_TOKENS and Anthropic's
    // max_tokens both match.
    const QString lower = reason->toLower();
    return lower == QLatin1String("length") || lower == QLatin1String("max_tokens") ||
           lower == QLatin1String("max_output_tokens");
}

namespace {

const QStringList &triggerWords()
{
    static const QStringList words{
        QStringLiteral("кто"),     QStringLiteral("что"),     QStringLiteral("чем"),   QStringLiteral("где"),
        QStringLiteral("когда"),   QStringLiteral("почему"),  QStringLiteral("зачем"), QStringLiteral("как"),
        QStringLiteral("сколько"), QStringLiteral("какой"),   QStringLiteral("какие"), QStringLiteral("какая"),
        QStringLiteral("какое"),   QStringLiteral("ли"),      QStringLiteral("найди"), QStringLiteral("поищи"),
        QStringLiteral("погугли"), QStringLiteral("новости"), QStringLiteral("цена"),  QStringLiteral("стоимость"),
        QStringLiteral("курс"),    QStringLiteral("погода"),  QStringLiteral("свеж"),  QStringLiteral("сейчас"),
        QStringLiteral("сегодня"),
    };
    return words;
}

bool isWordSeparator(QStringView character)
{
    static const QString separators = QStringLiteral(" ,.!;:()-—\n\r");
    return character.size() == 1 && separators.contains(character.at(0));
}

QString trimCharacters(QString text, const QString &set)
{
    while (!text.isEmpty() && set.contains(text.front()))
        text.remove(0, 1);
    while (!text.isEmpty() && set.contains(text.back()))
        text.chop(1);
    return text;
}

} // namespace

bool obviouslyNoSearch(const QString &text)
{
    const QString lower = text.trimmed().toLower();
    if (lower.isEmpty())
        return true;
    // Doubt counts as a possible search: text over 40 graphemes or with a question mark gives
    // false before its words are looked at.
    if (Text::graphemeCount(lower) > 40)
        return false;
    if (lower.contains(u'?'))
        return false;
    QStringList words;
    QString word;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, lower);
    qsizetype start = 0;
    // toNextBoundary gives -1 after the last boundary, which ends the loop; each pass takes the
    // text between two neighbouring boundaries.
    while (finder.toNextBoundary() > 0) {
        const qsizetype end = finder.position();
        const QStringView character = QStringView(lower).mid(start, end - start);
        start = end;
        if (isWordSeparator(character)) {
            if (!word.isEmpty())
                words.append(word);
            word.clear();
        } else {
            word += character;
        }
    }
    // The last word has no separator after it to store it.
    if (!word.isEmpty())
        words.append(word);
    // Whole words are compared, so "какао" does not match "как".
    for (const QString &w : words) {
        if (triggerWords().contains(w))
            return false;
    }
    return true;
}

QString sanitizeSearchQuery(const QString &text)
{
    QString out = text.trimmed();
    // Only the first line is kept. The trim above comes first, so leading line breaks cannot leave
    // an empty query.
    for (qsizetype i = 0; i < out.size(); ++i) {
        const char16_t c = out.at(i).unicode();
        if (c == u'\n' || c == u'\v' || c == u'\f' || c == u'\r' || c == 0x85 || c == 0x2028 || c == 0x2029) {
            out.truncate(i);
            break;
        }
    }
    // Quotes go before punctuation, so «погода.» becomes "погода." and then "погода".
    out = trimCharacters(out, QStringLiteral("\"'«»`„“”"));
    out = trimCharacters(out, QStringLiteral(".,!?;:"));
    for (const QString &prefix : {QStringLiteral("Запрос:"), QStringLiteral("Поисковый запрос:"),
                                  QStringLiteral("Query:"), QStringLiteral("query:")}) {
        if (out.toLower().startsWith(prefix.toLower()))
            out.remove(0, prefix.size());
    }
    // Removing a prefix leaves the space after it: "Запрос: курс" is " курс" until this trim.
    out = out.trimmed();
    return Text::graphemePrefix(out, 80);
}

} // namespace ChatService
