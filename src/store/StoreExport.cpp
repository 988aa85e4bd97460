#include "store/Store.h"

#include "platform/AtomicFile.h"

#include <QTextBoundaryFinder>

std::optional<QString> AppStore::exportMarkdown(const QUuid &chatID) const
{
    const Conversation *c = chat(chatID);
    if (!c)
        return std::nullopt;
    QString text = QStringLiteral("# ") + c->title + QStringLiteral("\n\n");
    for (const ChatMessage &m : c->messages) {
        if (m.error)
            continue;
        if (m.role == Role::user) {
            text += QStringLiteral("## 👤 Пользователь\n\n") + m.content + QStringLiteral("\n\n");
        } else if (m.role == Role::assistant) {
            text += QStringLiteral("## 🤖 Ассистент");
            if (m.modelID)
                text += QStringLiteral(" (`") + *m.modelID + QStringLiteral("`)");
            text += QStringLiteral("\n\n") + m.content + QStringLiteral("\n\n");
        }
    }
    return text;
}

QString AppStore::proposedExportFileName(const QString &title)
{
    // The title may hold "/" (a path), control characters, or be empty or begin with a dot
    // (a hidden file): propose one visible plain name instead.
    QString name;
    name.reserve(title.size());
    for (const QChar c : title) {
        if (c == u'/' || c == u'\\' || c.unicode() < 0x20 || c.unicode() == 0x7f)
            name += u'-';
        else
            name += c;
    }
    // Blanks and dots in any mix: ". .x" must not become ".x".
    name = name.trimmed();
    while (name.startsWith(u'.')) {
        name.remove(0, 1);
        name = name.trimmed();
    }
    // Names are at most 255 bytes; stay well below, and never split a character.
    constexpr int kMaxBytes = 200;
    if (name.toUtf8().size() > kMaxBytes) {
        QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, name);
        qsizetype cut = 0;
        for (qsizetype next = finder.toNextBoundary(); next > 0; next = finder.toNextBoundary()) {
            if (QStringView(name).left(next).toUtf8().size() > kMaxBytes)
                break;
            cut = next;
        }
        name.truncate(cut);
        name = name.trimmed();
    }
    if (name.isEmpty())
        name = QStringLiteral("Чат");
    return name + QStringLiteral(".md");
}

bool AppStore::writeExport(const QString &path, const QString &text)
{
    // An export is the user's own document: ordinary permissions under their umask.
    return AtomicFile::write(path, text.toUtf8(), nullptr, 0666);
}
