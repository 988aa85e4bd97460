#pragma once

#include <QString>

// Russian nouns after a number take one of three forms: "1 модель", "2 модели", "5 моделей"
// (and 11–14 take the third, 21 the first again). Every counted text of the program goes
// through here, so no count reads "1 моделей".
namespace Plural {

// The three forms of a word after a number: after 1 (21, 101…), after 2–4 (22, 103…), and
// after 0, 5–20 (25, 111…).
struct Forms {
    const char16_t *one;
    const char16_t *few;
    const char16_t *many;
};

enum class Form { one, few, many };

// Which form a count takes; the sign does not matter.
[[nodiscard]] Form formOf(qint64 count);
// The word in the form `count` takes.
[[nodiscard]] QString word(qint64 count, const Forms &forms);
// The count and the word: "21 модель".
[[nodiscard]] QString counted(qint64 count, const Forms &forms);

// The words the program counts.
inline constexpr Forms kModels{u"модель", u"модели", u"моделей"};
inline constexpr Forms kMessages{u"сообщение", u"сообщения", u"сообщений"};
inline constexpr Forms kChunks{u"чанк", u"чанка", u"чанков"};
inline constexpr Forms kPages{u"страница", u"страницы", u"страниц"};
inline constexpr Forms kFiles{u"файл", u"файла", u"файлов"};
inline constexpr Forms kBytes{u"байт", u"байта", u"байт"};
inline constexpr Forms kCharacters{u"символ", u"символа", u"символов"};
inline constexpr Forms kEntries{u"запись", u"записи", u"записей"};
inline constexpr Forms kSeconds{u"секунда", u"секунды", u"секунд"};
inline constexpr Forms kSources{u"источник", u"источника", u"источников"};
inline constexpr Forms kChats{u"чат", u"чата", u"чатов"};
inline constexpr Forms kDocuments{u"документ", u"документа", u"документов"};
// The genitive after "из", "больше": "из 1 страницы", "из 5 страниц".
inline constexpr Forms kPagesGenitive{u"страницы", u"страниц", u"страниц"};
inline constexpr Forms kMegapixelsGenitive{u"мегапикселя", u"мегапикселей", u"мегапикселей"};

} // namespace Plural
