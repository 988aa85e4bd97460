// Categories and hands on real photos from Debian packages (photos.txt), through the page
// analysis the program runs. Photos whose package is neither installed nor downloadable, and
// a build without the models, skip with the reason.
#include "platform/ImageAnalyzer.h"
#include "recognition/RecognitionPrivate.h"
#include "recognition/RecognitionService.h"
#include "support/TestEnv.h"

#include <QFile>
#include <QFileInfo>
#include <QPainter>
#include <QThreadPool>
#include <QtConcurrent>
#include <QtTest>

using namespace RecognitionService;

namespace {

struct Photo {
    QString kind;
    QString package;
    QString path; // where the package puts it, or in the test cache under that path
};

// Reads the list afresh on each call and keeps the entries of one kind, in the list's order. A
// list that cannot be opened gives an empty result and no error here; listIsComplete is what turns
// that into a failure. The fields are split at spaces, so a line with more or fewer than three
// parts, such as one whose path holds a space, is passed over silently.
QList<Photo> photos(const QString &kind)
{
    QList<Photo> out;
    QFile list(QStringLiteral(QUENDRA_PHOTO_LIST));
    if (!list.open(QIODevice::ReadOnly | QIODevice::Text))
        return out;
    while (!list.atEnd()) {
        const QString line = QString::fromUtf8(list.readLine()).trimmed();
        if (line.isEmpty() || line.startsWith(u'#'))
            continue;
        const QStringList parts = line.split(u' ', Qt::SkipEmptyParts);
        if (parts.size() == 3 && parts.at(0) == kind)
            out.append(Photo{parts.at(0), parts.at(1), parts.at(2)});
    }
    return out;
}

// The installed file wins over the cached one. The cache folder and the path are joined with no
// separator, so the path brings its own leading slash: /cache and /usr/share/a.jpg give
// /cache/usr/share/a.jpg. With QUENDRA_TEST_PHOTOS unset the second check repeats the first and
// fails too. An empty result means the photo is nowhere, and ANALYSED skips on it.
QString located(const Photo &photo)
{
    if (QFileInfo(photo.path).isFile())
        return photo.path;
    const QString cached = qEnvironmentVariable("QUENDRA_TEST_PHOTOS") + photo.path;
    return QFileInfo(cached).isFile() ? cached : QString();
}

// Besides failure messages, this text is the measure of equality in transparentAreasAreWhitePaper.
// Two decimals hide tiny differences there: 0.871 and 0.874 both read 0.87.
QString labelsOf(const VisualDetail &d)
{
    QStringList out;
    for (const LabeledConfidence &l : d.labels)
        out.append(l.label + QStringLiteral(" ") + QString::number(l.confidence, 'f', 2));
    return out.join(QStringLiteral(", "));
}

} // namespace

class ImagePhotosTest : public QObject {
    Q_OBJECT

    // Every listed photo analysed once, as the program reads and analyses a page, several at a
    // time: the rows below only look the findings up.
    QHash<QString, std::optional<VisualDetail>> m_found;

    // Asks for one page only. A file that fails to load or has no page gives nullopt, which
    // m_found keeps, so the failure shows up in the row of that photo and not in initTestCase. It
    // touches no member, which lets the pool's threads run it side by side.
    static std::optional<VisualDetail> analysed(const QString &file)
    {
        const auto pages = loadPages(QUrl::fromLocalFile(file), 1, 2.0);
        if (!std::holds_alternative<QList<PageImage>>(pages) || std::get<QList<PageImage>>(pages).isEmpty())
            return std::nullopt;
        return analyzeDetail(std::get<QList<PageImage>>(pages).first());
    }

    // An unavailable photo still gets its row, with an empty file, so that it appears in the
    // results as a skip naming its package.
    static void addRows(const QString &kind)
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("package");
        for (const Photo &p : photos(kind))
            QTest::newRow(qPrintable(QFileInfo(p.path).fileName())) << located(p) << p.package;
    }

// A macro and not a function, because QSKIP and QVERIFY2 return from the function they stand in.
// It expects locals named file and package and declares d in the caller's scope. The model check
// comes first: without models initTestCase leaves m_found empty, and the lookup would report a
// failure where a skip is due.
#define ANALYSED(d)                                                                                                    \
    if (const std::optional<QString> problem = ImageAnalyzer::modelProblem())                                          \
        QSKIP(qPrintable(QStringLiteral("the build has no image analysis models: ") + *problem));                      \
    if (file.isEmpty())                                                                                                \
        QSKIP(qPrintable(QStringLiteral("the photo's package ") + package +                                            \
                         QStringLiteral(" is not installed and could not be downloaded")));                            \
    const std::optional<VisualDetail> d = m_found.value(file);                                                         \
    QVERIFY2(d, qPrintable(file))

private slots:
    void initTestCase()
    {
        if (ImageAnalyzer::modelProblem())
            return;
        QStringList files;
        // A kind used by a test below has to be named here too, or its photos are not in m_found
        // and their rows fail.
        for (const char *kind : {"hands", "nohands", "person", "text"}) {
            for (const Photo &p : photos(QString::fromLatin1(kind))) {
                const QString file = located(p);
                if (!file.isEmpty() && !files.contains(file))
                    files.append(file);
            }
        }
        QThreadPool pool;
        pool.setMaxThreadCount(4);
        // The results come back in the order of files, whichever thread ends first, so index i
        // pairs a path with its finding. The call returns only when all are done, and the hash is
        // filled by this thread alone.
        const QList<std::optional<VisualDetail>> found =
            QtConcurrent::blockingMapped(&pool, files, [](const QString &file) { return analysed(file); });
        for (qsizetype i = 0; i < files.size(); ++i)
            m_found.insert(files.at(i), found.at(i));
    }

    void listIsComplete()
    {
        // The assertions below need enough photos of each kind to mean something.
        QVERIFY(photos(QStringLiteral("hands")).size() >= 5);
        QVERIFY(photos(QStringLiteral("nohands")).size() >= 20);
        QVERIFY(photos(QStringLiteral("person")).size() >= 5);
        QVERIFY(!photos(QStringLiteral("text")).isEmpty());
    }

    void visibleHandsAreCounted_data()
    {
        addRows(QStringLiteral("hands"));
    }
    void visibleHandsAreCounted()
    {
        QFETCH(QString, file);
        QFETCH(QString, package);
        ANALYSED(d);
        QVERIFY2(d->hands >= 1, qPrintable(QStringLiteral("hands %1, labels %2").arg(d->hands).arg(labelsOf(*d))));
    }

    void photosWithoutHandsHaveNone_data()
    {
        addRows(QStringLiteral("nohands"));
    }
    void photosWithoutHandsHaveNone()
    {
        QFETCH(QString, file);
        QFETCH(QString, package);
        ANALYSED(d);
        QCOMPARE(d->hands, 0);
    }

    void peopleAreNamed_data()
    {
        addRows(QStringLiteral("person"));
    }
    void peopleAreNamed()
    {
        QFETCH(QString, file);
        QFETCH(QString, package);
        ANALYSED(d);
        const bool person = std::any_of(d->labels.begin(), d->labels.end(),
                                        [](const LabeledConfidence &l) { return l.label == QLatin1String("person"); });
        QVERIFY2(person, qPrintable(labelsOf(*d)));
        // Best first, at most 15, each at least 0.3, and the findings text writes them.
        QVERIFY(d->labels.size() <= 15);
        // Each confidence is held against the one before it, so equal neighbours pass: 0.91, 0.62,
        // 0.62 is in order, 0.62, 0.91 is not.
        for (qsizetype i = 0; i < d->labels.size(); ++i) {
            QVERIFY(d->labels.at(i).confidence >= 0.3 && d->labels.at(i).confidence <= 1.0);
            if (i > 0)
                QVERIFY(d->labels.at(i - 1).confidence >= d->labels.at(i).confidence);
        }
        QVERIFY2(detailText(*d).startsWith(QStringLiteral("• Категории: ")), qPrintable(detailText(*d)));
    }

    void textPagesShowNoObjects_data()
    {
        addRows(QStringLiteral("text"));
    }
    void textPagesShowNoObjects()
    {
        QFETCH(QString, file);
        QFETCH(QString, package);
        ANALYSED(d);
        QVERIFY2(d->labels.isEmpty(), qPrintable(labelsOf(*d)));
        QCOMPARE(d->hands, 0);
    }

    // A page of text made here, as a document scanned at 150 dpi is: no objects, no hands.
    void renderedTextPage()
    {
        if (const std::optional<QString> problem = ImageAnalyzer::modelProblem())
            QSKIP(qPrintable(QStringLiteral("the build has no image analysis models: ") + *problem));
        QImage page(1240, 1754, QImage::Format_RGB32);
        page.fill(Qt::white);
        {
            QPainter p(&page);
            QFont font(QStringLiteral("DejaVu Serif"));
            font.setPixelSize(24);
            p.setFont(font);
            for (int line = 0; line < 50; ++line)
                p.drawText(
                    QPointF(120, 160 + line * 30),
                    QStringLiteral("Строка %1: the quick brown fox jumps over the lazy dog, съешь ещё этих мягких")
                        .arg(line));
        }
        const VisualDetail d = analyzeDetail(PageImage{page, 1});
        QVERIFY2(d.labels.isEmpty(), qPrintable(labelsOf(d)));
        QCOMPARE(d.hands, 0);
    }

    // A picture with an alpha channel is read on white paper, as by the other findings.
    void transparentAreasAreWhitePaper()
    {
        const QList<Photo> people = photos(QStringLiteral("person"));
        QVERIFY(!people.isEmpty());
        const QString file = located(people.first());
        const QString package = people.first().package;
        ANALYSED(d);
        const QImage image(file);
        QVERIFY(!image.isNull());
        // The photo gets a fully transparent border of 100 pixels on each side, so the analysis
        // has alpha to deal with even when the photo has none.
        QImage transparent(image.width() + 200, image.height() + 200, QImage::Format_ARGB32);
        transparent.fill(Qt::transparent);
        QPainter(&transparent).drawImage(100, 100, image);
        // The same picture with its alpha already laid on white. Equal findings for both tell that
        // analyzeDetail treats transparency the same way; transparent pixels read as black would
        // frame the photo and could change the labels.
        QImage paper(transparent.size(), QImage::Format_RGB32);
        paper.fill(Qt::white);
        QPainter(&paper).drawImage(0, 0, transparent);
        const VisualDetail onPaper = analyzeDetail(PageImage{paper, 1});
        const VisualDetail framed = analyzeDetail(PageImage{transparent, 1});
        QCOMPARE(labelsOf(framed), labelsOf(onPaper));
        QCOMPARE(framed.hands, onPaper.hands);
    }
};

QUENDRA_TEST_GUI_MAIN(ImagePhotosTest)
#include "tst_image_photos.moc"
