#include "store/Store.h"

#include "model/Text.h"

namespace {

// Removes the wrapper characters and white space from both ends, in any mix, so that a
// colon or quote behind a blank goes too and cleaning a clean title changes nothing.
QString trimWrappers(const QString &s)
{
    static const QString wrappers = QStringLiteral("\"'«»`“”:.");
    const auto trimmable = [](QChar c) { return c.isSpace() || wrappers.contains(c); };
    qsizetype start = 0;
    qsizetype end = s.size();
    while (start < end && trimmable(s.at(start)))
        ++start;
    while (end > start && trimmable(s.at(end - 1)))
        --end;
    return s.mid(start, end - start);
}

} // namespace

std::optional<QString> AppStore::sanitizeTitle(const QString &reply)
{
    QString s = reply.trimmed();
    static const QString lineBreaks = QStringLiteral("\n\v\f\r\u0085\u2028\u2029");
    for (qsizetype i = 0; i < s.size(); ++i) {
        if (lineBreaks.contains(s.at(i))) {
            s.truncate(i);
            break;
        }
    }
    // A title is shown and stored as plain text: a tab becomes a blank, NUL and the other
    // control characters go.
    QString clean;
    clean.reserve(s.size());
    for (const QChar c : std::as_const(s)) {
        if (c == u'\t')
            clean += u' ';
        else if (c.category() != QChar::Other_Control)
            clean += c;
    }
    s = trimWrappers(clean);
    if (s.isEmpty())
        return std::nullopt;
    // The cut can end on a blank or a colon; trimming again keeps the title as clean as one
    // that needed no cut.
    return trimWrappers(Text::graphemePrefix(s, 48));
}

QString AppStore::continuationInstruction(const QString &truncatedAnswer)
{
    return QStringLiteral("Твой предыдущий ответ оборвался на лимите токенов. Продолжи его ровно с места обрыва: не "
                          "повторяй уже написанное, не начинай заново, без вводных фраз и пояснений. ") +
           QStringLiteral("Продолжай сразу после этого текста: «") + Text::graphemeSuffix(truncatedAnswer, 240) +
           QStringLiteral("»");
}
