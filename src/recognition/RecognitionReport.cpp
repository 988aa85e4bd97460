/*
 * Turns a finished recognition result into Russian text for the reader and can store that text
 * beside the source document. The markdown builder walks the pages in order and hands each page's
 * picture findings to the detail formatter; small helpers word the notes on cut, turned, damaged
 * or failed pages. Saving renders the same report, writes it in full to a temporary file in the
 * target folder and only then gives it its final name, so a half-written report never appears
 * under that name. An existing file under the first name is kept, and a second name is used
 * instead.
 */
#include "recognition/RecognitionService.h"

#include "model/Plural.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

// Builds the message from the kind and the file name. The reason is added only for an unreadable
// file, after a colon, and only when it is not empty; the other kinds ignore it.
QString RecognitionError::description() const
{
    switch (kind) {
    case Kind::unreadable:
        return QStringLiteral("не удалось открыть файл «") + name + QStringLiteral("»") +
               (reason.isEmpty() ? QString() : QStringLiteral(": ") + reason);
    case Kind::noPages:
        return QStringLiteral("в файле «") + name + QStringLiteral("» нет читаемых страниц");
    case Kind::failed:
        return QStringLiteral("не удалось распознать файл «") + name +
               QStringLiteral("»: сбой библиотеки распознавания");
    }
    // Reached only if the kind holds a value outside the cases above; the caller then gets an
    // empty string.
    return {};
}

namespace RecognitionService {

namespace {

const QString kDamagedPage =
    QStringLiteral("⚠️ Файл повреждён: изображение обрывается, "
                   "распознана только прочитанная часть.");

const QString kFailedPage = QStringLiteral("⚠️ Страницу не удалось распознать: "
                                           "сбой библиотеки распознавания.");

// A page read after turning it upright: the reader of the report learns how it lay. The
// recogniser's quarter turns brought it upright, so the page itself lay turned the other way.
QString turnedLine(int quarterTurns)
{
    // Brings any count, negative ones included, into 0 to 3, since % keeps the sign in C++: -1
    // gives -1 + 4 = 3, and 5 gives 1. Zero and full circles fall to the default, whose empty
    // string tells the caller to print no line.
    switch (((quarterTurns % 4) + 4) % 4) {
    case 1:
        return QStringLiteral(
            "↻ Страница была повёрнута на 90° против часовой стрелки; текст прочитан после поворота.");
    case 2:
        return QStringLiteral("↻ Страница была перевёрнута вверх ногами; текст прочитан после поворота.");
    case 3:
        return QStringLiteral("↻ Страница была повёрнута на 90° по часовой стрелке; текст прочитан после поворота.");
    default:
        return {};
    }
}

QString twoDecimals(double value)
{
    return QString::asprintf("%.2f", value);
}

QString cutLine(const PageLimit &cut)
{
    const QString total = QString::number(cut.total);
    // One page is worded without a number. The test is on the value and not on the plural form,
    // because 21 also takes the singular form but must still show its number.
    if (cut.read == 1)
        return QStringLiteral("⚠️ Распознана первая страница из ") + total +
               QStringLiteral(" (предел в настройках)");
    // "первая 21 страница", "первые 22 страницы", "первые 25 страниц".
    const bool one = Plural::formOf(cut.read) == Plural::Form::one;
    return (one ? QStringLiteral("⚠️ Распознана первая ") : QStringLiteral("⚠️ Распознаны первые ")) +
           Plural::counted(cut.read, Plural::kPages) + QStringLiteral(" из ") + total +
           QStringLiteral(" (предел в настройках)");
}

QString joined(const QStringList &items, const char *separator)
{
    return items.join(QLatin1String(separator));
}

// True when anything, a dangling symlink included, sits at the path.
bool itemExists(const QByteArray &path)
{
    // lstat looks at the link itself, where stat would follow it and report a dangling symlink as
    // absent. Any other lstat failure also reads as "nothing there", so this answer is only a hint
    // and the no-replace rename decides.
    struct stat st {};
    return ::lstat(path.constData(), &st) == 0;
}

// Writes the bytes to a fresh temporary file beside `target`; its path, or nothing.
std::optional<QByteArray> writeTemporary(const QString &target, const QByteArray &bytes)
{
    static std::atomic<unsigned> counter{0};
    const QFileInfo info(target);
    // The file goes into the target's own folder because rename and link work only within one file
    // system. The process id separates processes and the counter separates calls within one, as in
    // ".scan.md.tmp-4211-0".
    const QByteArray tmp = QFile::encodeName(info.absoluteDir().filePath(
        QStringLiteral(".%1.tmp-%2-%3").arg(info.fileName()).arg(::getpid()).arg(counter.fetch_add(1))));
    // O_EXCL refuses a name that already exists, so no other file is overwritten; the process
    // umask narrows the 0666 permissions.
    const int fd = ::open(tmp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0)
        return std::nullopt;
    const char *data = bytes.constData();
    qsizetype left = bytes.size();
    bool ok = true;
    // write() may take fewer bytes than asked: of 10000 bytes it may accept 4096, and the next
    // round sends the remaining 5904. A call interrupted by a signal is simply repeated.
    while (left > 0) {
        const ssize_t n = ::write(fd, data, size_t(left));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            ok = false;
            break;
        }
        data += n;
        left -= n;
    }
    // The call stands before "&& ok" here and in the next line so that it runs even after a failed
    // write; swapped, a failure would skip close() and leak the descriptor. Syncing before the
    // rename means the final name is not given to data that failed to reach the disk.
    ok = ::fsync(fd) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    if (!ok) {
        ::unlink(tmp.constData());
        return std::nullopt;
    }
    return tmp;
}

} // namespace

// Adds one bullet per kind of finding that is present and joins them without a trailing newline.
// With no findings the result is empty, which the markdown builder checks for to print its own
// note.
QString detailText(const VisualDetail &d)
{
    QStringList lines;
    if (!d.labels.isEmpty()) {
        QStringList parts;
        for (const LabeledConfidence &l : d.labels)
            parts.append(l.label + QStringLiteral(" (") + twoDecimals(l.confidence) + u')');
        lines.append(QStringLiteral("• Категории: ") + joined(parts, ", "));
    }
    if (d.contourCount > 0) {
        QString line = QStringLiteral("• Фигуры: контуров ") + QString::number(d.contourCount);
        if (d.nestedContours > 0)
            line += QStringLiteral(", вложенных ") + QString::number(d.nestedContours);
        if (!d.contourTop.isEmpty())
            line += QStringLiteral(". Крупнейшие: ") + joined(d.contourTop, "; ");
        lines.append(line);
    }
    if (!d.rectangles.isEmpty())
        lines.append(QStringLiteral("• Прямоугольные объекты (экраны/двери/документы): ") + joined(d.rectangles, "; "));
    // Any one of the three counts brings up the line, and poses and faces are then printed even
    // when zero: two hands alone give "поз 0, лиц 0, рук 2".
    if (d.people > 0 || d.faces > 0 || d.hands > 0) {
        QString line = QStringLiteral("• Люди: поз ") + QString::number(d.people) + QStringLiteral(", лиц ") +
                       QString::number(d.faces);
        if (!d.faceRegions.isEmpty())
            line += QStringLiteral(" (расположение: ") + joined(d.faceRegions, ", ") + u')';
        if (d.hands > 0)
            line += QStringLiteral(", рук ") + QString::number(d.hands);
        lines.append(line);
    }
    if (!d.saliency.isEmpty())
        lines.append(QStringLiteral("• Фокус внимания: ") + joined(d.saliency, ", "));
    if (!d.colors.isEmpty()) {
        QStringList parts;
        for (const ColorShare &c : d.colors)
            parts.append(c.name + u' ' + QString::number(c.pct) + u'%');
        lines.append(QStringLiteral("• Цвета кадра: ") + joined(parts, ", "));
    }
    if (d.brightness) {
        const double b = *d.brightness;
        // Both limits belong to the middle word: 0.35 and 0.65 are "средне", 0.34 is "тускло",
        // 0.66 is "ярко".
        const QString word = b < 0.35   ? QStringLiteral("тускло")
                             : b > 0.65 ? QStringLiteral("ярко")
                                        : QStringLiteral("средне");
        lines.append(QStringLiteral("• Освещённость: ") + twoDecimals(b) + QStringLiteral(" (") + word + u')');
    }
    if (d.documents > 0)
        lines.append(QStringLiteral("• Областей, похожих на документы: ") + QString::number(d.documents));
    if (!d.barcodes.isEmpty())
        lines.append(QStringLiteral("• Штрихкоды: ") + joined(d.barcodes, "; "));
    return lines.join(u'\n');
}

// Gives an error result a single warning line and nothing else. Otherwise a header comes first,
// then the page-limit note, then the pages in their stored order.
QString markdown(const RecognitionResult &result, RecognitionMode mode)
{
    const QString name = result.url.fileName();
    if (result.error)
        return QStringLiteral("⚠️ Распознавание «") + name + QStringLiteral("»: ") + *result.error;

    const bool pdf = QFileInfo(name).suffix().toLower() == QLatin1String("pdf");
    QString out = QStringLiteral("🔍 Распознано «") + name + QStringLiteral("» (") +
                  (pdf ? QStringLiteral("PDF") : QStringLiteral("изображение")) + QStringLiteral(", страниц: ") +
                  QString::number(result.pages.size()) + QStringLiteral("; режим: ") + title(mode) +
                  QStringLiteral("):");
    if (result.cut)
        out += QStringLiteral("\n\n") + cutLine(*result.cut);
    for (const RecognizedPage &page : result.pages) {
        // Page headings appear only when the page count is not one; they use the page's own
        // number, not its place in the list.
        if (result.pages.size() != 1)
            out += QStringLiteral("\n\n— Страница ") + QString::number(page.number) + QStringLiteral(" —");
        if (page.damaged)
            out += QStringLiteral("\n\n") + kDamagedPage;
        if (page.failed) {
            out += QStringLiteral("\n\n") + kFailedPage;
            // A failed page shows only its notes, so its missing text is not reported as "текст не
            // найден". The damage note is added before this point and can stand beside the failure
            // note.
            continue;
        }
        if (const QString turned = turnedLine(page.quarterTurns); !turned.isEmpty())
            out += QStringLiteral("\n\n") + turned;
        // Absent and empty text are treated alike. The shapes mode stays silent about missing
        // text, while the other modes say so.
        if (page.text && !page.text->isEmpty())
            out += QStringLiteral("\n\n") + *page.text;
        else if (mode != RecognitionMode::shapes)
            out += QStringLiteral("\n\n(текст не найден)");
        if (mode != RecognitionMode::text && page.detail) {
            out += QStringLiteral("\n\nДетальный анализ изображения (локальный Vision):");
            const QString lines = detailText(*page.detail);
            out += lines.isEmpty() ? QStringLiteral("\n(значимого не обнаружено)") : u'\n' + lines;
        }
    }
    return out;
}

// Returns the address of the file actually written, or nothing on an error result or a failed
// write. The caller must use the returned address, since either of two names may have been taken.
std::optional<QUrl> saveSidecarMarkdown(const RecognitionResult &result, RecognitionMode mode)
{
    if (result.error)
        return std::nullopt;
    const QString document = result.url.toLocalFile();
    const QFileInfo info(document);
    const QString dir = info.absolutePath();
    const QString name = info.fileName();
    // Only the last extension is dropped, so "scan.v2.pdf" gives "scan.v2.md". A dot at position 0
    // starts a hidden name and is kept: ".scan" gives ".scan.md", not a bare ".md".
    const qsizetype dot = name.lastIndexOf(u'.');
    const QString base = dir + u'/' + (dot > 0 ? name.left(dot) : name);
    const QString first = base + QStringLiteral(".md");
    const QString second = base + QStringLiteral(".распознано.md");
    const QByteArray bytes = markdown(result, mode).toUtf8();

    const auto tmp = writeTemporary(first, bytes);
    if (!tmp)
        return std::nullopt;
    // The first name is taken only while nothing is there: the no-replace rename (or, on
    // file systems without it, link()) refuses an existing item, a planted symlink
    // included, in the same step that creates the name.
    const QByteArray firstPath = QFile::encodeName(first);
    // Skips the attempt when the name is visibly taken. An item that appears after this check is
    // still caught by the rename below, which fails with EEXIST.
    if (!itemExists(firstPath)) {
        int rc = ::renameat2(AT_FDCWD, tmp->constData(), AT_FDCWD, firstPath.constData(), RENAME_NOREPLACE);
        // These two codes mean the no-replace rename is not supported here. link() adds a second
        // name to the same file, so the temporary name has to be removed afterwards.
        if (rc != 0 && (errno == EINVAL || errno == ENOSYS)) {
            rc = ::link(tmp->constData(), firstPath.constData());
            if (rc == 0)
                ::unlink(tmp->constData());
        }
        if (rc == 0)
            return QUrl::fromLocalFile(first);
        // EEXIST keeps the temporary file and goes on to the second name; any other failure
        // removes it and gives up.
        if (errno != EEXIST) {
            ::unlink(tmp->constData());
            return std::nullopt;
        }
    }
    // The second name is replaced whole: rename() swaps a symlink there for the file
    // instead of writing through it.
    if (::rename(tmp->constData(), QFile::encodeName(second).constData()) == 0)
        return QUrl::fromLocalFile(second);
    ::unlink(tmp->constData());
    return std::nullopt;
}

} // namespace RecognitionService
