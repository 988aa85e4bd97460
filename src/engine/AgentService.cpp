/*
 * Builds what the model is told about the agent's tools, a JSON array of function schemas and a
 * matching system prompt, and settles the path and consent questions around them. The functions
 * here keep no state: settings and arguments come in, and the home folder, shell name and date are
 * looked up on each call. The configured work folder passes through the same path expansion as
 * other paths, and its result is written into the prompt. Command judgement is handed to
 * CommandRisk with a work folder as context, while the confirmation at the end is the fixed answer
 * for runs without a user.
 */
#include "engine/AgentService.h"

#include "engine/CommandRisk.h"
#include "engine/ShellRunner.h"

#include <QDate>
#include <QDir>
#include <QLocale>

namespace AgentService {

namespace {

// Wraps one tool in the function envelope. Each name in `required` has to be spelled exactly like
// a key of `properties`; nothing here checks it, so a renamed argument must be changed in both
// places.
QJsonObject toolSchema(const QString &name, const QString &description, const QJsonObject &properties,
                       const QStringList &required)
{
    return QJsonObject{
        {QStringLiteral("type"), QStringLiteral("function")},
        {QStringLiteral("function"),
         QJsonObject{{QStringLiteral("name"), name},
                     {QStringLiteral("description"), description},
                     {QStringLiteral("parameters"),
                      QJsonObject{{QStringLiteral("type"), QStringLiteral("object")},
                                  {QStringLiteral("properties"), properties},
                                  {QStringLiteral("required"), QJsonArray::fromStringList(required)}}}}},
    };
}

// One entry of a schema's `properties`. The result is an ordinary object, so a caller can add
// further keywords before placing it in a schema, as `mode` below does with its enum.
QJsonObject property(const QString &type, const QString &description)
{
    return QJsonObject{{QStringLiteral("type"), type}, {QStringLiteral("description"), description}};
}

// Shared by the tools that take a file; list_dir has its own wording because its path names a
// folder. The "~" promised here is the form expandPath understands.
const QString kPathDescription = QStringLiteral("Путь к файлу (можно с ~)");

} // namespace

// The array keeps the order of the appends, and without `allowShell` the model gets no shell entry
// at all. Tool and argument names are the contract with the model's calls, so renaming one here
// also affects the code that reads those calls and the tool list in systemPrompt.
QJsonArray toolSpecs(bool allowShell)
{
    const QString shell = ShellRunner::shellName();
    QJsonArray schemas;
    if (allowShell) {
        schemas.append(toolSchema(
            QStringLiteral("shell"),
            QStringLiteral("Выполнить команду shell (%1) на компьютере пользователя. Возвращает stdout, stderr и "
                           "код возврата.")
                .arg(shell),
            QJsonObject{
                {QStringLiteral("command"),
                 property(QStringLiteral("string"),
                          QStringLiteral("Команда для %1 (можно несколько через ; или &&)").arg(shell))},
                {QStringLiteral("timeout"),
                 property(QStringLiteral("integer"),
                          QStringLiteral("Таймаут в секундах (по умолчанию 60, максимум 300)"))},
            },
            {QStringLiteral("command")}));
    }
    // Only `path` is required. The default for max_chars is stated in the description text alone,
    // not as a schema keyword, so the schema itself supplies no value when the model leaves it
    // out.
    schemas.append(
        toolSchema(QStringLiteral("read_file"), QStringLiteral("Прочитать текстовый файл и вернуть его содержимое."),
                   QJsonObject{
                       {QStringLiteral("path"), property(QStringLiteral("string"), kPathDescription)},
                       {QStringLiteral("max_chars"),
                        property(QStringLiteral("integer"), QStringLiteral("Максимум символов (по умолчанию 16000)"))},
                   },
                   {QStringLiteral("path")}));
    schemas.append(toolSchema(
        QStringLiteral("write_file"),
        QStringLiteral("Записать текст в файл (создаёт файл и родительские папки; существующий файл "
                       "перезаписывает)."),
        QJsonObject{
            {QStringLiteral("path"), property(QStringLiteral("string"), kPathDescription)},
            {QStringLiteral("content"), property(QStringLiteral("string"), QStringLiteral("Содержимое файла"))},
        },
        {QStringLiteral("path"), QStringLiteral("content")}));
    schemas.append(
        toolSchema(QStringLiteral("list_dir"), QStringLiteral("Списать содержимое папки: имена файлов и каталогов."),
                   QJsonObject{{QStringLiteral("path"),
                                property(QStringLiteral("string"), QStringLiteral("Путь к папке (можно с ~)"))}},
                   {QStringLiteral("path")}));
    schemas.append(toolSchema(
        QStringLiteral("web_search"),
        QStringLiteral("Поиск в интернете через SearXNG. Возвращает заголовки, ссылки и сниппеты."),
        QJsonObject{{QStringLiteral("query"), property(QStringLiteral("string"), QStringLiteral("Поисковый запрос"))}},
        {QStringLiteral("query")}));
    schemas.append(toolSchema(QStringLiteral("web_fetch"),
                              QStringLiteral("Открыть веб-страницу по URL и вернуть её текст (без HTML)."),
                              QJsonObject{{QStringLiteral("url"), property(QStringLiteral("string"),
                                                                           QStringLiteral("http(s)-адрес страницы"))}},
                              {QStringLiteral("url")}));
    // The enum has to be inserted before `mode` goes into the schema below: QJsonObject has value
    // semantics, so a later insert would not reach the copy already stored there.
    QJsonObject mode = property(QStringLiteral("string"), QStringLiteral("Режим распознавания (по умолчанию full)"));
    mode.insert(QStringLiteral("enum"),
                QJsonArray{QStringLiteral("text"), QStringLiteral("shapes"), QStringLiteral("full")});
    schemas.append(toolSchema(
        QStringLiteral("recognize_image"),
        QStringLiteral("Распознать содержимое файла (PDF, png, jpg, tiff, heic) локальным движком распознавания "
                       "(Tesseract и OpenCV, Linux): OCR-текст с восстановлением раскладки и таблиц (медицинские "
                       "анализы, сканы); детальный анализ изображения — категории объектов, контуры/фигуры с "
                       "размерами и положением в кадре, прямоугольные объекты, люди/лица, фокус внимания, "
                       "доминирующие цвета, освещённость, штрихкоды. Работает офлайн. mode: text — только текст, "
                       "shapes — только детальный анализ, full — всё."),
        QJsonObject{{QStringLiteral("path"), property(QStringLiteral("string"), kPathDescription)},
                    {QStringLiteral("mode"), mode}},
        {QStringLiteral("path")}));
    return schemas;
}

// The result is not checked for existence. With a home of /home/u, the setting "work" gives
// /home/u/work, "~/work" gives the same, and "/srv/work" stays as it is.
QString workDir(const AppSettings &settings)
{
    const QString home = QDir::homePath();
    if (settings.agentWorkDir.isEmpty())
        return home;
    // A relative setting means a folder in the home folder, never the process's current one.
    return expandPath(settings.agentWorkDir, home);
}

// Works on the text alone and never touches the disk. The tests run from special to general,
// because "~" and "~/x" would otherwise count as relative and be joined to `base`.
QString expandPath(const QString &path, const QString &base)
{
    if (path.isEmpty())
        return path;
    if (path == QLatin1String("~"))
        return QDir::homePath();
    // mid(1) drops only the tilde and keeps the slash, so "~/a" becomes /home/u/a. A form such as
    // "~bob/a" does not match and is treated as a relative name.
    if (path.startsWith(QLatin1String("~/")))
        return QDir::homePath() + path.mid(1);
    if (QDir::isAbsolutePath(path))
        return path;
    // filePath joins without cleaning: "../a" in /home/u/work gives /home/u/work/../a. The result
    // can therefore lie outside `base`, and links and ".." still have to be resolved before its
    // location is judged.
    return QDir(base).filePath(path);
}

QString systemPrompt(const AppSettings &settings)
{
    const QString shell = ShellRunner::shellName();
    // Kept in step with toolSpecs by hand: a tool added there must be named here too. The shell is
    // left out because its mention depends on the settings.
    const QString tools = QStringLiteral(
        "read_file (чтение файлов), write_file (запись файлов), list_dir (список папок), web_search (поиск в "
        "интернете), web_fetch (чтение страниц), recognize_image (локальное распознавание PDF/картинок: OCR-текст с "
        "таблицами, объекты, штрихкоды)");
    QString text = QStringLiteral(
        "Ты — агент в режиме «Агент» приложения Квендра на Linux. В отличие от обычного чата, у тебя есть "
        "инструменты: ");
    // Uses agentAllowShell, so toolSpecs should be called with the same value; otherwise the
    // prompt and the schemas would disagree about the shell. arg() is applied to this fragment
    // alone, before it joins the rest of the text.
    if (settings.agentAllowShell)
        text += QStringLiteral("shell (команды %1), ").arg(shell);
    text += tools;
    text += QStringLiteral(
        ".\nПравила работы:\n- Для реальных действий (посмотреть файл, выполнить команду, найти что-то в интернете) "
        "вызывай инструменты. Никогда не выдумывай их результат.\n- После каждого результата решай: нужен ещё "
        "вызов или задача выполнена. Делай столько шагов, сколько нужно.\n- Когда задача выполнена — пришли "
        "финальный ответ БЕЗ вызова инструментов: кратко расскажи, что сделано, ключевой вывод или текст "
        "ответа.\n- Пути вида ~ раскрываются автоматически. Рабочая папка команд: ");
    // Appended rather than filled in through a placeholder, so a folder name containing something
    // like "%1" stays as written.
    text += workDir(settings);
    text += QStringLiteral(
        ".\n- Опасные команды (удаление, системные) приложение показывает пользователю на подтверждение — это "
        "нормально, не обходи проверку.\n- Если к сообщению пользователя прикреплены картинки/PDF, приложение может "
        "прислать их тебе как изображения — опирайся на них: описывай подробно то, что видишь сам, а не только "
        "пересказывай текстовые теги распознавания.\n- Отвечай на языке пользователя.\nСреда: Linux, сегодня ");
    // The date is fixed when the prompt is built; a conversation running past midnight needs a new
    // prompt to see the new day.
    text += QLocale::system().toString(QDate::currentDate(), QStringLiteral("yyyy-MM-dd"));
    text += QLatin1Char('.');
    return text;
}

// Ignores the agentWorkDir setting. Where a work folder is configured, pass workDir(settings) to
// the two-argument form, or writes are judged against the home folder instead.
bool looksDangerous(const QString &command)
{
    return looksDangerous(command, QDir::homePath());
}

// Only gives a verdict: it neither asks the user nor runs anything. The context is taken anew on
// each call, so the judgement is not tied to an earlier work folder.
bool looksDangerous(const QString &command, const QString &workDir)
{
    return CommandRisk::judge(command, CommandRisk::currentContext(workDir)).dangerous;
}

// The co_return makes this a coroutine, so callers await it just like a real dialog, but it
// finishes without waiting for anything.
QCoro::Task<bool> DecliningConfirmation::confirmDangerous(QString command)
{
    Q_UNUSED(command);
    co_return false;
}

} // namespace AgentService
