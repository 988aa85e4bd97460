#include "store/Store.h"

#include "model/Text.h"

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
    static const QString wrappers = QStringLiteral("\"'«»`“”:.");
    qsizetype start = 0;
    qsizetype end = s.size();
    while (start < end && wrappers.contains(s.at(start)))
        ++start;
    while (end > start && wrappers.contains(s.at(end - 1)))
        --end;
    s = s.mid(start, end - start).trimmed();
    if (s.isEmpty())
        return std::nullopt;
    return Text::graphemePrefix(s, 48);
}

QString AppStore::continuationInstruction(const QString &truncatedAnswer)
{
    return QStringLiteral("Твой предыдущий ответ оборвался на лимите токенов. Продолжи его ровно с места обрыва: не "
                          "повторяй уже написанное, не начинай заново, без вводных фраз и пояснений. ") +
           QStringLiteral("Продолжай сразу после этого текста: «") + Text::graphemeSuffix(truncatedAnswer, 240) +
           QStringLiteral("»");
}
