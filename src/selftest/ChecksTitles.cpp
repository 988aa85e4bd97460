/*
 * Checks how proposed chat titles are cleaned and how the instruction for continuing a cut-off
 * answer is built, through static store functions that need no AppStore instance here.
 */
#include "selftest/SelfTest.h"

#include "model/Text.h"
#include "store/Store.h"

namespace SelfTest {

void checkTitles(Runner &r)
{
    r.checkEqual(AppStore::sanitizeTitle(QStringLiteral("«Квантовый компьютер».")),
                 std::optional<QString>(QStringLiteral("Квантовый компьютер")),
                 QStringLiteral("имя: кавычки-«ёлочки» и точка сняты"));
    r.checkEqual(AppStore::sanitizeTitle(QStringLiteral("Имя чата\nПояснение, почему так")),
                 std::optional<QString>(QStringLiteral("Имя чата")), QStringLiteral("имя: взята первая строка"));
    r.checkEqual(AppStore::sanitizeTitle(QStringLiteral("   ")), std::optional<QString>(),
                 QStringLiteral("имя: пустое отклонено"));
    // The input is 100 one-letter graphemes, so the result must count exactly 48; a rejected title
    // would compare as nil and fail instead of being dereferenced.
    const auto longTitle = AppStore::sanitizeTitle(QString(100, QChar(u'а')));
    r.checkEqual(longTitle ? std::optional<qint64>(Text::graphemeCount(*longTitle)) : std::nullopt,
                 std::optional<qint64>(48), QStringLiteral("имя: длинное обрезано до 48"));
}

void checkContinuation(Runner &r)
{
    // The draft is 6 × 200 = 1200 characters, so an instruction under 500 graphemes cannot be
    // quoting it whole.
    const QString instruction = AppStore::continuationInstruction(QStringLiteral("абвгд ").repeated(200));
    r.check(instruction.contains(QStringLiteral("с места обрыва")) && instruction.contains(QStringLiteral("абвгд")) &&
                Text::graphemeCount(instruction) < 500,
            QStringLiteral("продолжение: инструкция содержит хвост черновика"));
}

} // namespace SelfTest
