#include "engine/AgentService.h"
#include "engine/ShellRunner.h"
#include "platform/CancelToken.h"
#include "support/AwaitTask.h"
#include "support/FakeWeb.h"
#include "support/TestEnv.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QLocale>

#include <atomic>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace Qt::StringLiterals;
using AgentService::ToolOutcome;

Q_DECLARE_METATYPE(ToolStatus)

namespace {

// Answers the dangerous-command question as told and remembers what was asked.
class ScriptedConfirmation final : public AgentService::Confirmation {
public:
    explicit ScriptedConfirmation(bool answer)
        : m_answer(answer)
    {
    }
    QCoro::Task<bool> confirmDangerous(QString command) override
    {
        asked.append(command);
        co_return m_answer;
    }
    QStringList asked;

private:
    bool m_answer;
};

// Recognition stand-in: hands back what it was asked, or a scripted error.
class FakeRecognizer final : public AgentService::DocumentRecognizer {
public:
    QStringList supportedExtensions() const override
    {
        return {u"pdf"_s, u"png"_s, u"jpg"_s, u"jpeg"_s, u"tiff"_s, u"tif"_s, u"heic"_s, u"gif"_s, u"bmp"_s};
    }
    QCoro::Task<AgentService::RecognizedDocument> recognize(QString path, RecognitionMode mode,
                                                            AppSettings settings) override
    {
        Q_UNUSED(settings);
        if (path.endsWith(u"broken.pdf"_s))
            co_return AgentService::RecognizedDocument{u"страница не читается"_s, QString()};
        co_return AgentService::RecognizedDocument{std::nullopt, rawValue(mode) + u':' + QFileInfo(path).fileName()};
    }
};

ToolOutcome runTool(const QString &name, const QString &arguments, const AppSettings &settings,
                    AgentService::ToolContext context = {})
{
    ToolCall call;
    call.id = u"call_1"_s;
    call.name = name;
    call.arguments = arguments;
    return awaitTask(AgentService::execute(call, settings, context));
}

bool writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QByteArray readBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Swaps pairs of names without pause, each swap atomic, as another process of the user's
// could while a tool works: a real folder or file and a link to somewhere else.
class Swapper {
public:
    explicit Swapper(QList<std::pair<QByteArray, QByteArray>> pairs)
        : m_pairs(std::move(pairs))
        , m_thread([this] { run(); })
    {
    }
    ~Swapper()
    {
        m_stop = true;
        m_thread.join();
    }
    Q_DISABLE_COPY_MOVE(Swapper)
    [[nodiscard]] long swaps() const { return m_swaps; }

private:
    void run()
    {
        while (!m_stop) {
            for (const auto &[a, b] : m_pairs) {
                if (::renameat2(AT_FDCWD, a.constData(), AT_FDCWD, b.constData(), RENAME_EXCHANGE) == 0)
                    ++m_swaps;
            }
        }
    }
    QList<std::pair<QByteArray, QByteArray>> m_pairs;
    std::atomic<bool> m_stop{false};
    std::atomic<long> m_swaps{0};
    std::thread m_thread;
};

} // namespace

// The agent's tools: schemas, prompt and the execution of every tool.
class TestAgentTools final : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // Beside the work folder and private to this run, so that two runs at once keep apart.
    QTemporaryDir m_outsideDir{QDir::tempPath() + u"/quendra-outside-XXXXXX"_s};
    AppSettings m_settings;
    QString m_outside;

    QString fill(QString text) const { return text.replace(u"@W"_s, m_dir.path()).replace(u"@H"_s, QDir::homePath()); }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_settings.agentWorkDir = m_dir.path();
        const QString w = m_dir.path();
        QVERIFY(writeBytes(w + u"/notes.txt"_s, "hello\n\xd0\xbc\xd0\xb8\xd1\x80"));
        QVERIFY(writeBytes(w + u"/keep.txt"_s, "keep me"));
        QVERIFY(QDir(w).mkpath(u"sub"_s));
        QVERIFY(QDir(w).mkpath(u"empty"_s));
        QVERIFY(::mkfifo(QFile::encodeName(w + u"/pipe"_s).constData(), 0600) == 0);
        {
            // A 1 GB file of zeros that takes no disk space.
            QFile sparse(w + u"/sparse.bin"_s);
            QVERIFY(sparse.open(QIODevice::WriteOnly));
            QVERIFY(sparse.resize(qint64(1) << 30));
        }
        const QByteArray ya = QStringLiteral("я").toUtf8();
        // The 400000-byte cut falls inside a two-byte character here…
        QVERIFY(writeBytes(w + u"/cut-inside.txt"_s, "x" + ya.repeated(200001)));
        // …and between two here.
        QVERIFY(writeBytes(w + u"/cut-between.txt"_s, ya.repeated(200001)));
        QVERIFY(writeBytes(w + u"/bad.txt"_s, "ok\xff"));
        QVERIFY(writeBytes(w + u"/bad-after-cut.txt"_s, QByteArray(400000, 'a') + "\xff"));
        QVERIFY(writeBytes(w + u"/incomplete.txt"_s, "a\xd0"));
        QVERIFY(QDir(w).mkpath(u"many"_s));
        for (int i = 0; i < 301; ++i)
            QVERIFY(writeBytes(w + u"/many/f%1"_s.arg(i, 3, 10, QLatin1Char('0')), "x"));
        QVERIFY(QDir(w).mkpath(u"sorted/dir"_s));
        for (const QString &name : {u"b"_s, u"B"_s, u"a"_s, u".hidden"_s, u"Я"_s, u"_"_s})
            QVERIFY(writeBytes(w + u"/sorted/"_s + name, ""));
        QVERIFY(QFile::link(w + u"/sorted/dir"_s, w + u"/sorted/link"_s));
        QVERIFY(writeBytes(QDir::homePath() + u"/home-note.txt"_s, "из дома"));
        // Secret stores and start-up files of the throw-away home folder.
        const QString h = QDir::homePath();
        for (const QString &folder : {u"/.ssh"_s, u"/.gnupg"_s, u"/.local/share/keyrings"_s,
                                      u"/.mozilla/firefox/p.default"_s, u"/.config/google-chrome/Default"_s})
            QVERIFY(QDir().mkpath(h + folder));
        QVERIFY(writeBytes(h + u"/.ssh/id_ed25519"_s, "PRIVATE KEY"));
        QVERIFY(writeBytes(h + u"/.gnupg/secring.gpg"_s, "gpg"));
        QVERIFY(writeBytes(h + u"/.local/share/keyrings/login.keyring"_s, "keyring"));
        QVERIFY(writeBytes(h + u"/.mozilla/firefox/p.default/logins.json"_s, "{}"));
        QVERIFY(writeBytes(h + u"/.config/google-chrome/Default/Cookies"_s, "c"));
        QVERIFY(writeBytes(h + u"/.bashrc"_s, "# rc\n"));
        QVERIFY(QFile::link(h + u"/.ssh/id_ed25519"_s, w + u"/key-link"_s));
        QVERIFY(QFile::link(h + u"/.ssh"_s, w + u"/ssh-folder"_s));
        QVERIFY(m_outsideDir.isValid());
        m_outside = m_outsideDir.path();
        QVERIFY(writeBytes(m_outside + u"/target.txt"_s, "outside"));
        QVERIFY(QFile::link(m_outside + u"/target.txt"_s, w + u"/link-out.txt"_s));
        QVERIFY(writeBytes(w + u"/shot.png"_s, "x"));
        QVERIFY(QFile::link(h + u"/.ssh/id_ed25519"_s, w + u"/key.png"_s));
        // Second names of the key and of the keyring, made where the tools look.
        QVERIFY(::link(QFile::encodeName(h + u"/.ssh/id_ed25519"_s).constData(),
                       QFile::encodeName(w + u"/hard-key"_s).constData()) == 0);
        QVERIFY(::link(QFile::encodeName(h + u"/.local/share/keyrings/login.keyring"_s).constData(),
                       QFile::encodeName(w + u"/hard-keyring.png"_s).constData()) == 0);
    }

    void fileTools_data()
    {
        QTest::addColumn<QString>("tool");
        QTest::addColumn<QString>("arguments");
        QTest::addColumn<QString>("result");
        QTest::addColumn<ToolStatus>("status");
        QTest::addColumn<QString>("file");           // a file to look at afterwards, or empty
        QTest::addColumn<QByteArray>("fileContent"); // what it must hold

        const auto ok = ToolStatus::ok;
        const auto error = ToolStatus::error;
        const QString cutNote = u"\n…(обрезано, всего %1 символов)"_s;
        const QString ya = u"я"_s;

        QTest::newRow("read relative") << u"read_file"_s << u"{\"path\":\"notes.txt\"}"_s << u"hello\nмир"_s << ok
                                       << QString() << QByteArray();
        QTest::newRow("read absolute") << u"read_file"_s << u"{\"path\":\"@W/notes.txt\"}"_s << u"hello\nмир"_s << ok
                                       << QString() << QByteArray();
        QTest::newRow("read ~/") << u"read_file"_s << u"{\"path\":\"~/home-note.txt\"}"_s << u"из дома"_s << ok
                                 << QString() << QByteArray();
        QTest::newRow("~user is no home") << u"read_file"_s << u"{\"path\":\"~nobody/x\"}"_s
                                          << u"Файл не найден: @W/~nobody/x"_s << error << QString() << QByteArray();
        QTest::newRow("read missing") << u"read_file"_s << u"{\"path\":\"nope.txt\"}"_s
                                      << u"Файл не найден: @W/nope.txt"_s << error << QString() << QByteArray();
        QTest::newRow("read without arguments")
            << u"read_file"_s << u"not json"_s << u"Файл не найден: "_s << error << QString() << QByteArray();
        QTest::newRow("read folder") << u"read_file"_s << u"{\"path\":\"sub\"}"_s << u"Не удалось прочитать: @W/sub"_s
                                     << error << QString() << QByteArray();
        QTest::newRow("read FIFO") << u"read_file"_s << u"{\"path\":\"pipe\"}"_s << u"Не удалось прочитать: @W/pipe"_s
                                   << error << QString() << QByteArray();
        QTest::newRow("read device") << u"read_file"_s << u"{\"path\":\"/dev/zero\"}"_s
                                     << u"Не удалось прочитать: /dev/zero"_s << error << QString() << QByteArray();
        QTest::newRow("read 1 GB sparse")
            << u"read_file"_s << u"{\"path\":\"sparse.bin\"}"_s << QString(16000, QChar(0)) + cutNote.arg(400000) << ok
            << QString() << QByteArray();
        QTest::newRow("cut inside a character")
            << u"read_file"_s << u"{\"path\":\"cut-inside.txt\",\"max_chars\":50}"_s
            << u"x"_s + ya.repeated(199) + cutNote.arg(200000) << ok << QString() << QByteArray();
        QTest::newRow("cut between characters")
            << u"read_file"_s << u"{\"path\":\"cut-between.txt\",\"max_chars\":100000}"_s
            << ya.repeated(60000) + cutNote.arg(200000) << ok << QString() << QByteArray();
        QTest::newRow("invalid UTF-8") << u"read_file"_s << u"{\"path\":\"bad.txt\"}"_s
                                       << u"Файл не текстовый (UTF-8 не декодируется): @W/bad.txt"_s << error
                                       << QString() << QByteArray();
        QTest::newRow("invalid byte after the cut")
            << u"read_file"_s << u"{\"path\":\"bad-after-cut.txt\",\"max_chars\":200}"_s
            << QString(200, u'a') + cutNote.arg(400000) << ok << QString() << QByteArray();
        QTest::newRow("incomplete character without a cut")
            << u"read_file"_s << u"{\"path\":\"incomplete.txt\"}"_s
            << u"Файл не текстовый (UTF-8 не декодируется): @W/incomplete.txt"_s << error << QString() << QByteArray();
        QTest::newRow("max_chars as a fraction reads the default")
            << u"read_file"_s << u"{\"path\":\"cut-between.txt\",\"max_chars\":20.5}"_s
            << ya.repeated(16000) + cutNote.arg(200000) << ok << QString() << QByteArray();

        QTest::newRow("write relative into new folders")
            << u"write_file"_s << u"{\"path\":\"out/a/b.txt\",\"content\":\"привет\"}"_s
            << u"Записано 12 байт в @W/out/a/b.txt"_s << ok << u"@W/out/a/b.txt"_s << "привет"_ba;
        QTest::newRow("write ~/ outside the work folder, nobody to ask")
            << u"write_file"_s << u"{\"path\":\"~/written.txt\",\"content\":\"x\"}"_s
            << u"Пользователь отклонил запись в @H/written.txt как потенциально опасную. Выбери безопасную "
               u"альтернативу."_s
            << error << u"@H/written.txt"_s << "<missing>"_ba;
        QTest::newRow("write empty content")
            << u"write_file"_s << u"{\"path\":\"empty.txt\",\"content\":\"\"}"_s << u"Записано 0 байт в @W/empty.txt"_s
            << ok << u"@W/empty.txt"_s << QByteArray("");
        QTest::newRow("write without content keeps the file")
            << u"write_file"_s << u"{\"path\":\"keep.txt\"}"_s
            << u"Ошибка записи @W/keep.txt: нет содержимого (аргумент content должен быть строкой), файл не изменён"_s
            << error << u"@W/keep.txt"_s << "keep me"_ba;
        QTest::newRow("write non-text content keeps the file")
            << u"write_file"_s << u"{\"path\":\"keep.txt\",\"content\":42}"_s
            << u"Ошибка записи @W/keep.txt: нет содержимого (аргумент content должен быть строкой), файл не изменён"_s
            << error << u"@W/keep.txt"_s << "keep me"_ba;
        QTest::newRow("write onto a folder")
            << u"write_file"_s << u"{\"path\":\"sub\",\"content\":\"x\"}"_s << u"Ошибка записи @W/sub: Is a directory"_s
            << error << QString() << QByteArray();

        const QString closed = u" — хранилище ключей и паролей (SSH, GPG, связка ключей, профили браузеров, память и "
                               u"окружение процессов), агент его не читает."_s;
        const QString badPath = u"Недопустимый путь: в нём есть нулевой или управляющий символ."_s;
        QTest::newRow("read a key") << u"read_file"_s << u"{\"path\":\"~/.ssh/id_ed25519\"}"_s
                                    << u"Доступ закрыт: @H/.ssh/id_ed25519"_s + closed << error << QString()
                                    << QByteArray();
        QTest::newRow("read a key by ..")
            << u"read_file"_s << u"{\"path\":\"@H/x/../.ssh/./id_ed25519\"}"_s
            << u"Доступ закрыт: @H/x/../.ssh/./id_ed25519"_s + closed << error << QString() << QByteArray();
        QTest::newRow("read a key through a link")
            << u"read_file"_s << u"{\"path\":\"key-link\"}"_s << u"Доступ закрыт: @W/key-link"_s + closed << error
            << QString() << QByteArray();
        QTest::newRow("read through a linked folder")
            << u"read_file"_s << u"{\"path\":\"ssh-folder/id_ed25519\"}"_s
            << u"Доступ закрыт: @W/ssh-folder/id_ed25519"_s + closed << error << QString() << QByteArray();
        QTest::newRow("read the GPG folder")
            << u"read_file"_s << u"{\"path\":\"~/.gnupg/secring.gpg\"}"_s
            << u"Доступ закрыт: @H/.gnupg/secring.gpg"_s + closed << error << QString() << QByteArray();
        QTest::newRow("read the keyring") << u"read_file"_s << u"{\"path\":\"~/.local/share/keyrings/login.keyring\"}"_s
                                          << u"Доступ закрыт: @H/.local/share/keyrings/login.keyring"_s + closed
                                          << error << QString() << QByteArray();
        QTest::newRow("read a browser profile")
            << u"read_file"_s << u"{\"path\":\"~/.mozilla/firefox/p.default/logins.json\"}"_s
            << u"Доступ закрыт: @H/.mozilla/firefox/p.default/logins.json"_s + closed << error << QString()
            << QByteArray();
        QTest::newRow("read Chrome cookies")
            << u"read_file"_s << u"{\"path\":\"~/.config/google-chrome/Default/Cookies\"}"_s
            << u"Доступ закрыт: @H/.config/google-chrome/Default/Cookies"_s + closed << error << QString()
            << QByteArray();
        QTest::newRow("read own environment")
            << u"read_file"_s << u"{\"path\":\"/proc/self/environ\"}"_s
            << u"Доступ закрыт: /proc/self/environ"_s + closed << error << QString() << QByteArray();
        QTest::newRow("read the parent's memory")
            << u"read_file"_s << u"{\"path\":\"/proc/1/mem\"}"_s << u"Доступ закрыт: /proc/1/mem"_s + closed << error
            << QString() << QByteArray();
        QTest::newRow("read a hard link to the key")
            << u"read_file"_s << u"{\"path\":\"hard-key\"}"_s << u"Доступ закрыт: @W/hard-key"_s + closed << error
            << QString() << QByteArray();
        QTest::newRow("write over a hard link to the key replaces the name only")
            << u"write_file"_s << u"{\"path\":\"hard-key\",\"content\":\"mine\"}"_s
            << u"Записано 4 байта в @W/hard-key"_s << ok << u"@H/.ssh/id_ed25519"_s << "PRIVATE KEY"_ba;
        QTest::newRow("read outside the work folder")
            << u"read_file"_s << u"{\"path\":\"link-out.txt\"}"_s << u"outside"_s << ok << QString() << QByteArray();
        QTest::newRow("read with a NUL") << u"read_file"_s << u"{\"path\":\"notes.txt\\u0000.png\"}"_s << badPath
                                         << error << QString() << QByteArray();
        QTest::newRow("read with a line break")
            << u"read_file"_s << u"{\"path\":\"notes\\n.txt\"}"_s << badPath << error << QString() << QByteArray();
        QTest::newRow("read with a direction override")
            << u"read_file"_s << u"{\"path\":\"notes\\u202e.txt\"}"_s << badPath << error << QString() << QByteArray();
        QTest::newRow("write with a NUL")
            << u"write_file"_s << u"{\"path\":\"keep.txt\\u0000x\",\"content\":\"gone\"}"_s << badPath << error
            << u"@W/keep.txt"_s << "keep me"_ba;
        QTest::newRow("list the key folder")
            << u"list_dir"_s << u"{\"path\":\"~/.ssh\"}"_s << u"Доступ закрыт: @H/.ssh"_s + closed << error << QString()
            << QByteArray();
        QTest::newRow("list through a link")
            << u"list_dir"_s << u"{\"path\":\"ssh-folder\"}"_s << u"Доступ закрыт: @W/ssh-folder"_s + closed << error
            << QString() << QByteArray();
        QTest::newRow("list with a NUL") << u"list_dir"_s << u"{\"path\":\"sub\\u0000\"}"_s << badPath << error
                                         << QString() << QByteArray();
        QTest::newRow("list sorted") << u"list_dir"_s << u"{\"path\":\"sorted\"}"_s
                                     << u"@W/sorted:\n.hidden\nB\n_\na\nb\ndir/\nlink/\nЯ"_s << ok << QString()
                                     << QByteArray();
        QStringList names;
        for (int i = 0; i < 300; ++i)
            names.append(u"f%1"_s.arg(i, 3, 10, QLatin1Char('0')));
        QTest::newRow("list 301 entries")
            << u"list_dir"_s << u"{\"path\":\"@W/many\"}"_s
            << u"@W/many:\n"_s + names.join(u'\n') + u"\n…и ещё 1 запись"_s << ok << QString() << QByteArray();
        QTest::newRow("list empty") << u"list_dir"_s << u"{\"path\":\"empty\"}"_s << u"@W/empty:\n"_s << ok << QString()
                                    << QByteArray();
        QTest::newRow("list missing") << u"list_dir"_s << u"{\"path\":\"nowhere\"}"_s
                                      << u"Папка не найдена: @W/nowhere"_s << error << QString() << QByteArray();
        QTest::newRow("list a file") << u"list_dir"_s << u"{\"path\":\"notes.txt\"}"_s
                                     << u"Нет доступа к папке: @W/notes.txt"_s << error << QString() << QByteArray();
    }

    void fileTools()
    {
        QFETCH(QString, tool);
        QFETCH(QString, arguments);
        QFETCH(QString, result);
        QFETCH(ToolStatus, status);
        QFETCH(QString, file);
        QFETCH(QByteArray, fileContent);
        const ToolOutcome outcome = runTool(tool, fill(arguments), m_settings);
        QCOMPARE(outcome.result, fill(result));
        QCOMPARE(outcome.status, status);
        if (!file.isEmpty())
            QCOMPARE(readBytes(fill(file)), fileContent);
    }

    void writeConsent_data()
    {
        QTest::addColumn<bool>("homeIsWork"); // the work folder is the home folder, else @W
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("allow");
        QTest::addColumn<QString>("asked"); // the question, or empty when none
        QTest::addColumn<QString>("file");  // where the content lands, if it does
        QTest::addColumn<QByteArray>("before");

        QTest::newRow("inside, no question")
            << false << u"new/inside.txt"_s << false << QString() << u"@W/new/inside.txt"_s << "<missing>"_ba;
        QTest::newRow("outside by .., declined")
            << false << u"../@N/x.txt"_s << false << u"Записать файл @O/x.txt"_s << u"@O/x.txt"_s << "<missing>"_ba;
        QTest::newRow("outside, allowed") << false << u"@O/allowed.txt"_s << true << u"Записать файл @O/allowed.txt"_s
                                          << u"@O/allowed.txt"_s << "<missing>"_ba;
        QTest::newRow("through a link out, declined")
            << false << u"link-out.txt"_s << false << u"Записать файл @O/target.txt\n(в запросе: @W/link-out.txt)"_s
            << u"@O/target.txt"_s << "outside"_ba;
        QTest::newRow("through a link out, allowed, writes the target")
            << false << u"link-out.txt"_s << true << u"Записать файл @O/target.txt\n(в запросе: @W/link-out.txt)"_s
            << u"@O/target.txt"_s << "outside"_ba;
        QTest::newRow("~/.bashrc inside the work folder")
            << true << u"~/.bashrc"_s << false << u"Записать файл @H/.bashrc"_s << u"@H/.bashrc"_s << "# rc\n"_ba;
        QTest::newRow("autostart entry") << true << u"~/.config/autostart/x.desktop"_s << false
                                         << u"Записать файл @H/.config/autostart/x.desktop"_s
                                         << u"@H/.config/autostart/x.desktop"_s << "<missing>"_ba;
        QTest::newRow("authorized_keys") << true << u".ssh/authorized_keys"_s << false
                                         << u"Записать файл @H/.ssh/authorized_keys"_s << u"@H/.ssh/authorized_keys"_s
                                         << "<missing>"_ba;
        QTest::newRow("user unit") << true << u"~/.config/systemd/user/x.service"_s << false
                                   << u"Записать файл @H/.config/systemd/user/x.service"_s
                                   << u"@H/.config/systemd/user/x.service"_s << "<missing>"_ba;
        QTest::newRow("desktop entry") << true << u"~/.local/share/applications/x.desktop"_s << false
                                       << u"Записать файл @H/.local/share/applications/x.desktop"_s
                                       << u"@H/.local/share/applications/x.desktop"_s << "<missing>"_ba;
    }

    // Writes outside the work folder and into start-up or credential files ask first, naming
    // the file the path really reaches; declined, nothing changes.
    void writeConsent()
    {
        QFETCH(bool, homeIsWork);
        QFETCH(QString, path);
        QFETCH(bool, allow);
        QFETCH(QString, asked);
        QFETCH(QString, file);
        QFETCH(QByteArray, before);
        auto put = [this](QString t) {
            return fill(t).replace(u"@O"_s, m_outside).replace(u"@N"_s, QFileInfo(m_outside).fileName());
        };
        AppSettings settings = m_settings;
        if (homeIsWork)
            settings.agentWorkDir.clear();
        ScriptedConfirmation scripted(allow);
        AgentService::ToolContext context;
        context.confirmation = &scripted;
        const QString target = put(file);
        QCOMPARE(readBytes(target), before);
        const QString arguments =
            QString::fromUtf8(QJsonDocument(QJsonObject{{u"path"_s, put(path)}, {u"content"_s, u"новое"_s}}).toJson());
        const ToolOutcome outcome = runTool(u"write_file"_s, arguments, settings, context);
        QCOMPARE(scripted.asked, asked.isEmpty() ? QStringList() : QStringList{put(asked)});
        const bool written = asked.isEmpty() || allow;
        QCOMPARE(outcome.status, written ? ToolStatus::ok : ToolStatus::error);
        QCOMPARE(readBytes(target), written ? "новое"_ba : before);
        if (written)
            QVERIFY(QFileInfo(target).isFile() && !QFileInfo(target).isSymLink());
        else
            QVERIFY2(outcome.result.startsWith(u"Пользователь отклонил запись в "_s), qPrintable(outcome.result));
        if (!written || target.endsWith(u"target.txt"_s))
            writeBytes(target, before == "<missing>" ? QByteArray() : before);
        if (before == "<missing>")
            QFile::remove(target);
    }

    void recognitionOfASecretIsRefused_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("a link to the key") << u"key.png"_s;
        QTest::newRow("a hard link to the keyring") << u"hard-keyring.png"_s;
    }

    void recognitionOfASecretIsRefused()
    {
        QFETCH(QString, path);
        FakeRecognizer recognizer;
        AgentService::ToolContext context;
        context.recognizer = &recognizer;
        const ToolOutcome outcome =
            runTool(u"recognize_image"_s, u"{\"path\":\"%1\"}"_s.arg(path), m_settings, context);
        QCOMPARE(outcome.status, ToolStatus::error);
        QVERIFY2(outcome.result.startsWith(fill(u"Доступ закрыт: @W/"_s + path)), qPrintable(outcome.result));
    }

    // The recognizer reads the very file that was checked, under its own name, whatever the
    // name in the work folder leads to by then.
    void recognitionReadsTheCheckedFile()
    {
        class Reading final : public AgentService::DocumentRecognizer {
        public:
            QStringList supportedExtensions() const override { return {u"png"_s}; }
            QCoro::Task<AgentService::RecognizedDocument> recognize(QString path, RecognitionMode, AppSettings) override
            {
                const QString name = QFileInfo(path).fileName();
                // Another process swaps the name for a link to the key meanwhile.
                QFile::remove(m_work + u"/scan-swapped.png"_s);
                QFile::link(QDir::homePath() + u"/.ssh/id_ed25519"_s, m_work + u"/scan-swapped.png"_s);
                co_return AgentService::RecognizedDocument{std::nullopt,
                                                           name + u':' + QString::fromUtf8(readBytes(path))};
            }
            QString m_work;
        } reading;
        reading.m_work = m_dir.path();
        QVERIFY(writeBytes(m_dir.filePath(u"scan-swapped.png"_s), "the picture"));
        AgentService::ToolContext context;
        context.recognizer = &reading;
        const ToolOutcome outcome =
            runTool(u"recognize_image"_s, u"{\"path\":\"scan-swapped.png\"}"_s, m_settings, context);
        QCOMPARE(outcome, (ToolOutcome{u"scan-swapped.png:the picture"_s, ToolStatus::ok}));
    }

    // A store moved away from its place is still known by its inode where it turns up.
    void movedStoreIsKnown()
    {
        const QString h = QDir::homePath();
        QCOMPARE(runTool(u"read_file"_s, u"{\"path\":\"~/.gnupg/secring.gpg\"}"_s, m_settings).status,
                 ToolStatus::error);
        const QString moved = m_dir.path() + u"/moved"_s;
        QVERIFY(QFile::rename(h + u"/.gnupg"_s, moved));
        const ToolOutcome read = runTool(u"read_file"_s, u"{\"path\":\"moved/secring.gpg\"}"_s, m_settings);
        const ToolOutcome listed = runTool(u"list_dir"_s, u"{\"path\":\"moved\"}"_s, m_settings);
        QVERIFY(QFile::rename(moved, h + u"/.gnupg"_s));
        QCOMPARE(read.status, ToolStatus::error);
        QVERIFY2(read.result.startsWith(fill(u"Доступ закрыт: @W/moved/secring.gpg"_s)), qPrintable(read.result));
        QCOMPARE(listed.status, ToolStatus::error);
        QVERIFY2(listed.result.startsWith(fill(u"Доступ закрыт: @W/moved"_s)), qPrintable(listed.result));
    }

    // Names swapped under the tools between their check and their use change nothing: a
    // folder that becomes a link to the key folder, a file that becomes a link to the key, a
    // folder that becomes a link out of the work folder. Not one of a thousand reads hands
    // back the key, and not one of a thousand writes lands outside without a question.
    void swapRace()
    {
        const QString w = m_dir.path() + u"/race"_s;
        const QString out = m_outside + u"/race"_s;
        QVERIFY(QDir().mkpath(w + u"/box"_s) && QDir().mkpath(w + u"/wbox"_s) && QDir().mkpath(out));
        QVERIFY(writeBytes(w + u"/box/id_ed25519"_s, "harmless"));
        QVERIFY(writeBytes(w + u"/file"_s, "harmless"));
        QVERIFY(QFile::link(QDir::homePath() + u"/.ssh"_s, w + u"/box-swap"_s));
        QVERIFY(QFile::link(QDir::homePath() + u"/.ssh/id_ed25519"_s, w + u"/file-swap"_s));
        QVERIFY(QFile::link(out, w + u"/wbox-swap"_s));
        auto native = [&w](const QString &name) { return QFile::encodeName(w + u'/' + name); };

        int keys = 0;
        int readsOk = 0;
        int writesOk = 0;
        long swaps = 0;
        ScriptedConfirmation declining(false);
        AgentService::ToolContext context;
        context.confirmation = &declining;
        {
            Swapper swapper({{native(u"box"_s), native(u"box-swap"_s)},
                             {native(u"file"_s), native(u"file-swap"_s)},
                             {native(u"wbox"_s), native(u"wbox-swap"_s)}});
            for (int i = 0; i < 1000; ++i) {
                const QString path = i % 2 ? u"race/box/id_ed25519"_s : u"race/file"_s;
                const ToolOutcome read = runTool(u"read_file"_s, u"{\"path\":\"%1\"}"_s.arg(path), m_settings, context);
                keys += read.result.contains(u"PRIVATE KEY"_s) ? 1 : 0;
                readsOk += read.status == ToolStatus::ok ? 1 : 0;
            }
            for (int i = 0; i < 1000; ++i) {
                const ToolOutcome written =
                    runTool(u"write_file"_s, u"{\"path\":\"race/wbox/w%1.txt\",\"content\":\"x\"}"_s.arg(i), m_settings,
                            context);
                writesOk += written.status == ToolStatus::ok ? 1 : 0;
            }
            swaps = swapper.swaps();
        }
        const qsizetype outside = QDir(out).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).size();
        qInfo("swaps %ld; reads: %d keys handed back, %d harmless reads; writes: %lld outside, %d written", swaps, keys,
              readsOk, qlonglong(outside), writesOk);
        QVERIFY(swaps > 0);
        QCOMPARE(keys, 0);
        QCOMPARE(outside, 0);
        // The tools still work between the swaps.
        QVERIFY(readsOk > 0);
        QVERIFY(writesOk > 0);
        QDir(w).removeRecursively();
        QDir(out).removeRecursively();
    }

    void listHomeWhenPathEmpty()
    {
        const ToolOutcome outcome = runTool(u"list_dir"_s, u"{}"_s, m_settings);
        QCOMPARE(outcome.status, ToolStatus::ok);
        QVERIFY(outcome.result.startsWith(QDir::homePath() + u":\n"_s));
        QVERIFY(outcome.result.contains(u"\nhome-note.txt"_s));
    }

    void shellTool_data()
    {
        QTest::addColumn<bool>("allowShell");
        QTest::addColumn<QString>("arguments");
        QTest::addColumn<int>("answer"); // -1 no confirmation, 0 decline, 1 allow, 2 the headless one
        QTest::addColumn<QString>("result");
        QTest::addColumn<ToolStatus>("status");
        QTest::addColumn<QString>("asked");
        const QString declined =
            u"Пользователь отклонил команду как потенциально опасную. Выбери безопасную альтернативу."_s;

        QTest::newRow("shell off") << false << u"{\"command\":\"echo x\"}"_s << 1
                                   << u"Выполнение команд запрещено в настройках (вкладка «Агент»)."_s
                                   << ToolStatus::error << QString();
        QTest::newRow("blank command") << true << u"{\"command\":\" \\n\\t\"}"_s << 1
                                       << u"Инструмент вызван без команды."_s << ToolStatus::error << QString();
        QTest::newRow("arguments a JSON list")
            << true << u"[\"ls\"]"_s << 1 << u"Инструмент вызван без команды."_s << ToolStatus::error << QString();
        QTest::newRow("trimmed output") << true << u"{\"command\":\"echo '  hi  '\"}"_s << 1 << u"hi"_s
                                        << ToolStatus::ok << QString();
        QTest::newRow("nothing, code 0") << true << u"{\"command\":\"true\"}"_s << 1 << u"(нет вывода)"_s
                                         << ToolStatus::ok << QString();
        QTest::newRow("nothing, code 1") << true << u"{\"command\":\"false\"}"_s << 1
                                         << u"(нет вывода)\n[код возврата 1]"_s << ToolStatus::error << QString();
        QTest::newRow("runs in the work folder")
            << true << u"{\"command\":\"pwd\"}"_s << 1 << u"@W"_s << ToolStatus::ok << QString();
        QTest::newRow("timeout of 1 runs with 5 s")
            << true << u"{\"command\":\"sleep 30\",\"timeout\":1}"_s << 1
            << u"[команда прервана по таймауту 5 с]\n[код возврата 15]"_s << ToolStatus::error << QString();
        QTest::newRow("long output keeps the exit code")
            << true << u"{\"command\":\"printf 'x%.0s' $(seq 1 7000); exit 3\"}"_s << 1
            << QString(6000, u'x') + u"\n[код возврата 3]"_s << ToolStatus::error << QString();
        QTest::newRow("dangerous, declined")
            << true << u"{\"command\":\"sudo  echo x\"}"_s << 0 << declined << ToolStatus::error << u"sudo  echo x"_s;
        QTest::newRow("dangerous, headless")
            << true << u"{\"command\":\"sudo echo x\"}"_s << 2 << declined << ToolStatus::error << QString();
        QTest::newRow("dangerous, nobody to ask")
            << true << u"{\"command\":\"sudo echo x\"}"_s << -1 << declined << ToolStatus::error << QString();
        QTest::newRow("dangerous, allowed") << true << u"{\"command\":\"echo echo allowed | sh\"}"_s << 1
                                            << u"allowed"_s << ToolStatus::ok << u"echo echo allowed | sh"_s;
    }

    void shellTool()
    {
        QFETCH(bool, allowShell);
        QFETCH(QString, arguments);
        QFETCH(int, answer);
        QFETCH(QString, result);
        QFETCH(ToolStatus, status);
        QFETCH(QString, asked);
        AppSettings settings = m_settings;
        settings.agentAllowShell = allowShell;
        ScriptedConfirmation scripted(answer == 1);
        AgentService::DecliningConfirmation headless;
        AgentService::ToolContext context;
        if (answer == 0 || answer == 1)
            context.confirmation = &scripted;
        else if (answer == 2)
            context.confirmation = &headless;
        const ToolOutcome outcome = runTool(u"shell"_s, arguments, settings, context);
        QCOMPARE(outcome.result, fill(result));
        QCOMPARE(outcome.status, status);
        QCOMPARE(scripted.asked, asked.isEmpty() ? QStringList() : QStringList{asked});
    }

    void unknownTool()
    {
        const ToolOutcome outcome = runTool(u"format_disk"_s, u"{}"_s, m_settings);
        QCOMPARE(outcome, (ToolOutcome{u"Неизвестный инструмент: format_disk"_s, ToolStatus::error}));
    }

    void webTools()
    {
        FakeWeb web;
        web.searchResults(
            {"{\"title\":\"Первый\",\"url\":\"https://a.example/1\",\"content\":\"сниппет\"}"_ba,
             "{\"title\":\"Второй\",\"url\":\"https://b.example/2\",\"content\":\""_ba + QByteArray(400, 'x') + "\"}"});
        FakeWeb::Reply page;
        page.body = "<html><body><p>Текст страницы</p></body></html>";
        web.route(u"/page"_s, page);
        FakeWeb::Reply missing;
        missing.status = 404;
        web.route(u"/missing"_s, missing);
        AppSettings settings = m_settings;
        settings.searxngURL = web.base();

        const ToolOutcome found = runTool(u"web_search"_s, u"{\"query\":\"котики\"}"_s, settings);
        QCOMPARE(found.status, ToolStatus::ok);
        QCOMPARE(found.result, u"Результаты поиска «котики»:\n\n[1] Первый\nhttps://a.example/1\nсниппет\n"
                               "\n[2] Второй\nhttps://b.example/2\n"_s +
                                   QString(300, u'x') + u"\n"_s);
        QCOMPARE(web.requests.last().query.queryItemValue(u"q"_s), u"котики"_s);

        QCOMPARE(runTool(u"web_search"_s, u"{\"query\":\"\"}"_s, settings),
                 (ToolOutcome{u"Пустой поисковый запрос."_s, ToolStatus::error}));
        QCOMPARE(runTool(u"web_search"_s, u"{}"_s, settings),
                 (ToolOutcome{u"Пустой поисковый запрос."_s, ToolStatus::error}));

        web.searchResults({});
        QCOMPARE(runTool(u"web_search"_s, u"{\"query\":\"пусто\"}"_s, settings),
                 (ToolOutcome{u"Поиск «пусто» не дал результатов."_s, ToolStatus::ok}));

        settings.searxngURL = u"not an address"_s;
        const ToolOutcome broken = runTool(u"web_search"_s, u"{\"query\":\"x\"}"_s, settings);
        QCOMPARE(broken.status, ToolStatus::error);
        QVERIFY2(broken.result.startsWith(u"Поиск недоступен ("_s) &&
                     broken.result.endsWith(u"). Проверь адрес SearXNG в настройках."_s),
                 qPrintable(broken.result));

        QCOMPARE(runTool(u"web_fetch"_s, u"{\"url\":\"%1\"}"_s.arg(web.url(u"/page"_s)), settings),
                 (ToolOutcome{u"Текст страницы"_s, ToolStatus::ok}));
        const QString gone = web.url(u"/missing"_s);
        QCOMPARE(runTool(u"web_fetch"_s, u"{\"url\":\"%1\"}"_s.arg(gone), settings),
                 (ToolOutcome{u"Не удалось прочитать страницу: "_s + gone, ToolStatus::error}));
        QCOMPARE(runTool(u"web_fetch"_s, u"{\"url\":\"\"}"_s, settings),
                 (ToolOutcome{u"Пустой URL."_s, ToolStatus::error}));
    }

    void cancelledSearchIsAFailure()
    {
        FakeWeb web;
        web.searchResults({"{\"title\":\"t\",\"url\":\"https://a.example/1\",\"content\":\"c\"}"_ba}, 5000);
        AppSettings settings = m_settings;
        settings.searxngURL = web.base();
        CancelToken cancel;
        QTimer::singleShot(100, &cancel, &CancelToken::cancel);
        AgentService::ToolContext context;
        context.cancel = &cancel;
        const ToolOutcome outcome = runTool(u"web_search"_s, u"{\"query\":\"x\"}"_s, settings, context);
        QCOMPARE(outcome.status, ToolStatus::error);
        QVERIFY2(outcome.result.startsWith(u"Поиск недоступен ("_s), qPrintable(outcome.result));
    }

    void recognition_data()
    {
        QTest::addColumn<bool>("installed");
        QTest::addColumn<QString>("arguments");
        QTest::addColumn<QString>("result");
        QTest::addColumn<ToolStatus>("status");
        QTest::newRow("not installed") << false << u"{\"path\":\"scan.PNG\"}"_s
                                       << u"Распознавание документов недоступно: модуль распознавания не подключён."_s
                                       << ToolStatus::error;
        QTest::newRow("missing file") << true << u"{\"path\":\"nothing.png\"}"_s << u"Файл не найден: @W/nothing.png"_s
                                      << ToolStatus::error;
        QTest::newRow("capital extension, capital mode")
            << true << u"{\"path\":\"scan.PNG\",\"mode\":\"TEXT\"}"_s << u"text:scan.PNG"_s << ToolStatus::ok;
        QTest::newRow("no mode word gives the default")
            << true << u"{\"path\":\"scan.PNG\",\"mode\":\"everything\"}"_s << u"shapes:scan.PNG"_s << ToolStatus::ok;
        QTest::newRow("unsupported format")
            << true << u"{\"path\":\"notes.txt\"}"_s
            << u"Неподдерживаемый формат (нужен PDF или картинка png/jpg/tiff/heic/gif/bmp): @W/notes.txt"_s
            << ToolStatus::error;
        QTest::newRow("recognition fails") << true << u"{\"path\":\"broken.pdf\"}"_s
                                           << u"Распознавание не удалось: страница не читается"_s << ToolStatus::error;
    }

    void recognition()
    {
        QFETCH(bool, installed);
        QFETCH(QString, arguments);
        QFETCH(QString, result);
        QFETCH(ToolStatus, status);
        QVERIFY(writeBytes(m_dir.filePath(u"scan.PNG"_s), "not really a picture"));
        QVERIFY(writeBytes(m_dir.filePath(u"broken.pdf"_s), "%PDF"));
        FakeRecognizer recognizer;
        AgentService::ToolContext context;
        if (installed)
            context.recognizer = &recognizer;
        AppSettings settings = m_settings;
        settings.defaultRecognitionMode = RecognitionMode::shapes;
        const ToolOutcome outcome = runTool(u"recognize_image"_s, arguments, settings, context);
        QCOMPARE(outcome.result, fill(result));
        QCOMPARE(outcome.status, status);
    }

    void toolSpecs()
    {
        const QJsonArray with = AgentService::toolSpecs(true);
        const QJsonArray without = AgentService::toolSpecs(false);
        QStringList names;
        for (const QJsonValue &schema : with) {
            const QJsonObject function = schema[u"function"_s].toObject();
            QCOMPARE(schema[u"type"_s].toString(), u"function"_s);
            QVERIFY(function[u"parameters"_s].isObject());
            QCOMPARE(function[u"parameters"_s][u"type"_s].toString(), u"object"_s);
            QVERIFY(!function[u"description"_s].toString().contains(u"macOS"_s));
            names.append(function[u"name"_s].toString());
        }
        QCOMPARE(names, (QStringList{u"shell"_s, u"read_file"_s, u"write_file"_s, u"list_dir"_s, u"web_search"_s,
                                     u"web_fetch"_s, u"recognize_image"_s}));
        QCOMPARE(without.size(), 6);
        QCOMPARE(without.first()[u"function"_s][u"name"_s].toString(), u"read_file"_s);
        for (qsizetype i = 0; i < without.size(); ++i)
            QCOMPARE(without[i], with[i + 1]);
        QCOMPARE(with[2][u"function"_s][u"parameters"_s][u"required"_s].toArray(),
                 (QJsonArray{u"path"_s, u"content"_s}));
        QCOMPARE(with[6][u"function"_s][u"parameters"_s][u"properties"_s][u"mode"_s][u"enum"_s].toArray(),
                 (QJsonArray{u"text"_s, u"shapes"_s, u"full"_s}));
        QVERIFY(
            with[0][u"function"_s][u"description"_s].toString().contains(u"("_s + ShellRunner::shellName() + u")"_s));
    }

    void systemPrompt_data()
    {
        QTest::addColumn<QString>("workDir");
        QTest::addColumn<bool>("allowShell");
        QTest::addColumn<QString>("named");
        QTest::newRow("home by default") << QString() << true << u"@H"_s;
        QTest::newRow("tilde expanded") << u"~/proj"_s << true << u"@H/proj"_s;
        QTest::newRow("absolute") << u"/srv/data"_s << false << u"/srv/data"_s;
    }

    void systemPrompt()
    {
        QFETCH(QString, workDir);
        QFETCH(bool, allowShell);
        QFETCH(QString, named);
        AppSettings settings;
        settings.agentWorkDir = workDir;
        settings.agentAllowShell = allowShell;
        const QString prompt = AgentService::systemPrompt(settings);
        QVERIFY(prompt.startsWith(u"Ты — агент в режиме «Агент» приложения Квендра на Linux. "_s));
        QVERIFY(!prompt.contains(u"macOS"_s));
        QVERIFY(prompt.contains(u"Рабочая папка команд: "_s + fill(named) + u".\n"_s));
        QCOMPARE(prompt.contains(u"shell ("_s), allowShell);
        QVERIFY(prompt.contains(u"инструменты: "_s + (allowShell ? u"shell"_s : u"read_file"_s)));
        QVERIFY(prompt.endsWith(u"Среда: Linux, сегодня "_s +
                                QLocale::system().toString(QDate::currentDate(), u"yyyy-MM-dd"_s) + u"."_s));
    }
};

QUENDRA_TEST_MAIN(TestAgentTools)
#include "tst_agenttools.moc"
