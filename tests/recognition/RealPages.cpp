/*
 * Supplies page images and their expected text, and scores a recogniser's reading against it, with
 * the work kept in one cache folder on disk. The path from document feeds both rendered and
 * reference. The picture from rendered can go through turned or tilted and then to cliText, and
 * errorRate compares a reading with the text from reference. The functions share no memory, only
 * files: each step that writes one looks for it first and skips the work when it is there.
 * External programs all go through run, and failures come back as empty values, not exceptions.
 */
#include "RealPages.h"

#include "Fixtures.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QPainter>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

#include <cmath>

#ifndef QUENDRA_TEST_CACHE_DIR
#define QUENDRA_TEST_CACHE_DIR "/var/tmp/quendra-tests"
#endif

namespace RealPages {

namespace {

// Blocks without a time limit until the program ends. The returned text depends on the status:
// standard output when it is 0, otherwise the trimmed standard error, so callers must look at
// status before using the text as a result. A program that cannot start or that crashes gives -1,
// and in the first case the text is empty.
QString run(const QString &program, const QStringList &arguments, const QString &dir, int *status,
            const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment())
{
    QProcess process;
    process.setProcessEnvironment(env);
    if (!dir.isEmpty())
        process.setWorkingDirectory(dir);
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.start(program, arguments);
    if (!process.waitForStarted(-1)) {
        *status = -1;
        return {};
    }
    process.waitForFinished(-1);
    *status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    if (*status != 0)
        return QString::fromUtf8(process.readAllStandardError()).trimmed();
    return QString::fromUtf8(process.readAllStandardOutput());
}

// Reads the file through the hash as a stream. An empty string means the file could not be opened;
// an empty file still has a hash.
QString hashOf(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha1);
    hash.addData(&file);
    return QString::fromLatin1(hash.result().toHex());
}

} // namespace

// The paths have no leading slash because document joins them both to the unpack folder and to the
// root of the file system. Entries may share a package or a PDF and differ only in the page. The
// trailing flags are columns, then table, which is why the table page spells out false before
// true.
QList<Source> catalogue()
{
    const QString maintEn = QStringLiteral("usr/share/doc/maint-guide/maint-guide.en.pdf");
    const QString maintRu = QStringLiteral("usr/share/doc/maint-guide-ru/maint-guide.ru.pdf");
    const QString reference = QStringLiteral("usr/share/debian-reference/debian-reference.en.pdf");
    const QString texliveRu = QStringLiteral("usr/share/doc/texlive-doc/texlive/texlive-ru/texlive-ru.pdf");
    const QString lshortRu = QStringLiteral("usr/share/doc/texlive-doc/latex/lshort-russian/lshortru.pdf");
    const QString tugboat = QStringLiteral("usr/share/doc/texlive-doc/bibtex/babelbib/tugboat-babelbib.pdf");
    const QString cyrillic = QStringLiteral("texlive-lang-cyrillic");
    const QString latexDoc = QStringLiteral("texlive-latex-base-doc");
    return {
        {QStringLiteral("maint-guide en p9"), QStringLiteral("maint-guide"), maintEn, 9},
        {QStringLiteral("maint-guide en p17"), QStringLiteral("maint-guide"), maintEn, 17},
        {QStringLiteral("maint-guide ru p9"), QStringLiteral("maint-guide-ru"), maintRu, 9},
        {QStringLiteral("maint-guide ru p26"), QStringLiteral("maint-guide-ru"), maintRu, 26},
        {QStringLiteral("maint-guide ru p5 (contents)"), QStringLiteral("maint-guide-ru"), maintRu, 5},
        {QStringLiteral("debian-reference p15"), QStringLiteral("debian-reference-en"), reference, 15},
        {QStringLiteral("debian-reference p20"), QStringLiteral("debian-reference-en"), reference, 20},
        {QStringLiteral("debian-reference p35 (notes)"), QStringLiteral("debian-reference-en"), reference, 35},
        {QStringLiteral("debian-reference p75"), QStringLiteral("debian-reference-en"), reference, 75},
        {QStringLiteral("debian-reference p150 (table)"), QStringLiteral("debian-reference-en"), reference, 150, false,
         true},
        {QStringLiteral("texlive-ru p35"), cyrillic, texliveRu, 35},
        {QStringLiteral("lshort ru p148 (index, 2 col)"), cyrillic, lshortRu, 148, true},
        {QStringLiteral("tugboat p1 (2 col)"), latexDoc, tugboat, 1, true},
        {QStringLiteral("tugboat p2 (2 col)"), latexDoc, tugboat, 2, true},
    };
}

// A variable that is set but empty counts as unset, so the cache never lands at the root of the
// file system.
QString cacheDir()
{
    const QString env = qEnvironmentVariable("QUENDRA_TEST_CACHE");
    return env.isEmpty() ? QStringLiteral(QUENDRA_TEST_CACHE_DIR) : env;
}

// Stops at the first tool not found on the PATH, so the message names one tool even if several are
// missing. A null why is allowed.
bool haveTools(QString *why)
{
    for (const char *tool : {"apt-get", "dpkg-deb", "pdftoppm", "pdftotext", "tesseract"}) {
        if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty()) {
            if (why)
                *why =
                    QStringLiteral("%1 is not installed (scripts/install-deps installs it)").arg(QLatin1String(tool));
            return false;
        }
    }
    return true;
}

// Looks in the cache, then among the installed files, and only then fetches. The tools are checked
// after both look-ups, so a document already on disk is returned even on a machine that lacks one
// of them.
std::optional<QString> document(const Source &source, QString *why)
{
    const QString root = cacheDir() + QStringLiteral("/packages/") + source.package;
    const QString target = root + u'/' + source.pdf;
    if (QFileInfo(target).isFile())
        return target;
    // Installed on this machine: read where it lies.
    const QString installed = u'/' + source.pdf;
    if (QFileInfo(installed).isFile())
        return installed;
    if (!haveTools(why))
        return std::nullopt;
    const QString debs = cacheDir() + QStringLiteral("/debs");
    // Both folders must exist before the next steps: the lock file lies in their common parent,
    // apt-get runs inside the first and tar unpacks into the second.
    QDir().mkpath(debs);
    QDir().mkpath(root);
    // Two suites at once fetch one package once.
    QLockFile lock(cacheDir() + QStringLiteral("/fetch.lock"));
    // Zero turns off expiry by age. With the default of 30 seconds, a slow download could have its
    // lock taken over by another process while it still runs. The lock is released by the
    // destructor on every return below.
    lock.setStaleLockTime(0);
    lock.lock();
    // Look again under the lock: another process may have unpacked the document while this one
    // waited.
    if (QFileInfo(target).isFile())
        return target;
    // The underscore ends the package name, so "maint-guide" does not match a file of
    // "maint-guide-ru". A package fetched for one document is found here for the next one, as with
    // the two PDFs of texlive-lang-cyrillic.
    QStringList found = QDir(debs).entryList({source.package + QStringLiteral("_*.deb")}, QDir::Files);
    if (found.isEmpty()) {
        int status = 0;
        const QString out = run(QStringLiteral("apt-get"), {QStringLiteral("download"), source.package}, debs, &status);
        found = QDir(debs).entryList({source.package + QStringLiteral("_*.deb")}, QDir::Files);
        if (status != 0 || found.isEmpty()) {
            if (why)
                *why = QStringLiteral("apt-get download %1 failed: %2").arg(source.package, out.left(300));
            return std::nullopt;
        }
    }
    // Only the document is taken out of the package.
    int status = 0;
    const QString deb = debs + u'/' + found.first();
    // The shell receives the package, the folder and the path as $0, $1 and $2, so blanks in them
    // need no escaping. The "./" is there because member names in a Debian package's archive begin
    // with it. A pipe reports the status of its last command, tar, so the file itself is looked
    // for as well.
    const QString out =
        run(QStringLiteral("sh"),
            {QStringLiteral("-c"), QStringLiteral("dpkg-deb --fsys-tarfile \"$0\" | tar -x -C \"$1\" \"./$2\""), deb,
             root, source.pdf},
            {}, &status);
    if (status != 0 || !QFileInfo(target).isFile()) {
        if (why)
            *why = QStringLiteral("%1 holds no %2: %3").arg(found.first(), source.pdf, out.left(300));
        return std::nullopt;
    }
    return target;
}

QString rendered(const QString &pdf, int page, int dpi)
{
    const QString dir = cacheDir() + QStringLiteral("/pages");
    QDir().mkpath(dir);
    // completeBaseName drops only the last suffix, which keeps languages apart: page 9 of
    // maint-guide.en.pdf at 144 dpi becomes maint-guide.en-p9-144dpi.
    const QString base =
        dir + u'/' + QFileInfo(pdf).completeBaseName() + QStringLiteral("-p%1-%2dpi").arg(page).arg(dpi);
    const QString png = base + QStringLiteral(".png");
    if (QFileInfo(png).isFile())
        return png;
    // pdftoppm adds ".png" to the base name itself, and -singlefile stops it from adding a page
    // number too. Without that option the file would not have the name looked for here.
    int status = 0;
    (void)run(QStringLiteral("pdftoppm"),
              {QStringLiteral("-r"), QString::number(dpi), QStringLiteral("-png"), QStringLiteral("-singlefile"),
               QStringLiteral("-f"), QString::number(page), QStringLiteral("-l"), QString::number(page), pdf, base},
              {}, &status);
    return status == 0 && QFileInfo(png).isFile() ? png : QString();
}

QString reference(const Source &source, const QString &pdf)
{
    int status = 0;
    QStringList arguments{QStringLiteral("-enc"),       QStringLiteral("UTF-8"), QStringLiteral("-f"),
                          QString::number(source.page), QStringLiteral("-l"),    QString::number(source.page)};
    // The text layer's own order is the columns' order; pdftotext's reading order mixes the
    // columns of some pages.
    if (source.columns)
        arguments.append(QStringLiteral("-raw"));
    if (source.table)
        arguments.append(QStringLiteral("-layout"));
    // The dash sends the text to standard output, where run collects it.
    arguments.append({pdf, QStringLiteral("-")});
    const QString text = run(QStringLiteral("pdftotext"), arguments, {}, &status);
    return status == 0 ? text : QString();
}

// Only the reading goes through plain, since the text layer holds no Markdown. Leaders are
// replaced on both sides: "Intro . . . . 12" and "Intro.....12" both come to "Intro … 12" once
// white space is collapsed.
double errorRate(const QString &truth, const QString &reading)
{
    // A leader is scored as one mark whoever wrote it: the text layer sets it as spaced dots,
    // we write it as full stops, the tool as letters or not at all.
    static const QRegularExpression leader(QStringLiteral("(?:[.\\x{2026}][ \\t]?){3,}"));
    QString a = truth;
    QString b = plain(reading);
    const QString mark = QStringLiteral(" ") + QChar(0x2026) + QStringLiteral(" ");
    a.replace(leader, mark);
    b.replace(leader, mark);
    return Fixtures::characterErrorRate(a, b);
}

QString turned(const QString &png, int quarters)
{
    // chopped(4) takes off ".png", so png must end in it; one quarter turn gives "-turn90.png".
    const QString out = png.chopped(4) + QStringLiteral("-turn%1.png").arg(90 * quarters);
    if (QFileInfo(out).isFile())
        return out;
    const QImage image(png);
    if (image.isNull() || !image.transformed(QTransform().rotate(90.0 * quarters)).save(out))
        return {};
    return out;
}

QString tilted(const QString &png, double degrees)
{
    const QString out = png.chopped(4) + QStringLiteral("-tilt%1.png").arg(degrees);
    if (QFileInfo(out).isFile())
        return out;
    const QImage image = QImage(png).convertToFormat(QImage::Format_RGB32);
    if (image.isNull())
        return {};
    const double r = degrees * M_PI / 180;
    // The size of the box around the turned page. A 1224 x 1584 page at 5 degrees needs 1219.3 +
    // 138.1 across and 106.7 + 1578.0 down, rounded up to 1358 x 1685. The absolute values make a
    // tilt to the left come out the same size.
    const int w = int(std::ceil(image.width() * std::abs(std::cos(r)) + image.height() * std::abs(std::sin(r))));
    const int h = int(std::ceil(image.width() * std::abs(std::sin(r)) + image.height() * std::abs(std::cos(r))));
    QImage canvas(w, h, QImage::Format_RGB32);
    canvas.fill(Qt::white);
    // The photo of a page keeps the page's resolution.
    canvas.setDotsPerMeterX(image.dotsPerMeterX());
    canvas.setDotsPerMeterY(image.dotsPerMeterY());
    {
        // The inner block ends the painter before the canvas is saved. The transforms apply to the
        // picture in reverse order: it is drawn centred on the origin, turned about that point,
        // then moved to the middle of the canvas.
        QPainter p(&canvas);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.translate(w / 2.0, h / 2.0);
        p.rotate(degrees);
        p.drawImage(QPointF(-image.width() / 2.0, -image.height() / 2.0), image);
    }
    return canvas.save(out) ? out : QString();
}

std::optional<CliReading> cliText(const QString &png)
{
    // Keyed by content, not by name, so a picture that is rendered anew with other pixels gets a
    // new reading.
    const QString hash = hashOf(png);
    if (hash.isEmpty())
        return std::nullopt;
    const QString dir = cacheDir() + QStringLiteral("/cli");
    QDir().mkpath(dir);
    QFile text(dir + u'/' + hash + QStringLiteral(".txt"));
    QFile seconds(dir + u'/' + hash + QStringLiteral(".seconds"));
    // Both files are needed for a hit, as a text without its time is no full result. A failed run
    // writes neither, so the next call tries again.
    if (text.exists() && seconds.exists() && text.open(QIODevice::ReadOnly) && seconds.open(QIODevice::ReadOnly))
        return CliReading{QString::fromUtf8(text.readAll()), seconds.readAll().trimmed().toDouble()};
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("OMP_THREAD_LIMIT"), QStringLiteral("1"));
    QElapsedTimer timer;
    timer.start();
    int status = 0;
    const QString out =
        run(QStringLiteral("tesseract"), {png, QStringLiteral("-"), QStringLiteral("-l"), QStringLiteral("rus+eng")},
            {}, &status, env);
    if (status != 0)
        return std::nullopt;
    // Wall-clock time of the whole process, its start and the loading of its language data
    // included.
    const CliReading reading{out, double(timer.nsecsElapsed()) / 1e9};
    if (text.open(QIODevice::WriteOnly))
        text.write(out.toUtf8());
    if (seconds.open(QIODevice::WriteOnly))
        seconds.write(QByteArray::number(reading.seconds, 'f', 3));
    return reading;
}

// An ellipsis becomes three dots first, so two in a row count as one run of six, while a single
// one stays below the limit of five. Two blanks between dots end a run.
int dotRuns(const QString &text)
{
    static const QRegularExpression run(QStringLiteral("(?:\\.[ \\t]?){5,}"));
    QString dots = text;
    dots.replace(QChar(0x2026), QStringLiteral("..."));
    int count = 0;
    for (auto it = run.globalMatch(dots); it.hasNext(); it.next())
        ++count;
    return count;
}

QString plain(const QString &text)
{
    // Only the rows of a Markdown table carry markup: a bar anywhere else is a glyph of the
    // reading (the tool reads a table's rules as "|"), and scored as such, whoever wrote it.
    static const QRegularExpression separator(QStringLiteral("^\\|(\\s*:?-{3,}:?\\s*\\|)+$"));
    QStringList lines = text.split(u'\n');
    for (QString &line : lines) {
        // Trimmed for the tests only, so indented rows count too. The size test leaves a lone bar
        // alone, which would otherwise both start and end the row.
        const QString row = line.trimmed();
        if (row.size() < 2 || !row.startsWith(u'|') || !row.endsWith(u'|'))
            continue;
        if (separator.match(row).hasMatch()) {
            // The separator row is emptied, not removed, so the number of lines stays the same.
            line.clear();
            continue;
        }
        // An escaped bar is text of a cell, so it is parked as a control character while the cell
        // borders become blanks. "| a \| b | 3 |" ends as "a | b   3" with blanks around it.
        line.replace(QStringLiteral("\\|"), QStringLiteral("\x01"));
        line.replace(u'|', u' ');
        line.replace(u'\x01', u'|');
    }
    return lines.join(u'\n');
}

} // namespace RealPages
