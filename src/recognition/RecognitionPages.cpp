#include "model/Text.h"
#include "platform/DebugLog.h"
#include "platform/MediaModules.h"
#include "platform/PageLoader.h"
#include "platform/TextRecognizer.h"
#include "recognition/RecognitionPrivate.h"
#include "recognition/RecognitionService.h"

#include <QCoroFuture>
#include <QFileInfo>
#include <QMutex>
#include <QSemaphore>
#include <QSet>
#include <QTextBoundaryFinder>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <malloc.h>
#include <mutex>

namespace RecognitionService {

namespace {

// The memory recognition may take at once, on any number of cores: the page workers' own
// engines and models, and the pages in flight with their working images. The number of
// workers follows from it, so that a machine with many cores reads no more pages at once than
// the budget holds (each worker's engines alone are tens of megabytes).
constexpr qint64 kMemoryBudgetMB = 480;
// What one page worker holds whatever its page: its text recogniser with the languages
// loaded (Tesseract's models and dictionaries, about twenty megabytes for Russian and
// English) and its orientation detector.
constexpr qint64 kRecognizerPerWorkerMB = 30;
// A page in flight holds its bitmap until the recogniser has its own copy, the recogniser's
// working images and the analysis's copies: about this many bytes a pixel in all (24 dense
// pages at the default scale, measured on 4, 8 and 15 cores: some 42 MB a worker).
constexpr qint64 kBytesPerPixelInFlight = 12;
// The page the number of workers is reckoned for: US Letter at the default render scale.
constexpr qint64 kTypicalPagePixels = 1224 * 1584;

// A worker's share of the budget that no page returns: its engines.
constexpr qint64 workerFixedMB()
{
    return kRecognizerPerWorkerMB;
}

int workersFor(int cores)
{
    const qint64 perWorker = workerFixedMB() + ((kTypicalPagePixels * kBytesPerPixelInFlight) >> 20) + 1;
    return int(std::clamp<qint64>(kMemoryBudgetMB / perWorker, 1, std::max(1, cores)));
}

constexpr int kMappedBuffer = 1 << 20;

std::mutex &noticeMutex()
{
    static std::mutex m;
    return m;
}

std::function<void(const QString &)> &noticeHandler()
{
    static std::function<void(const QString &)> handler = [](const QString &message) {
        DebugLog::write(QStringLiteral("recognition: ") + message);
    };
    return handler;
}

QString lowerSuffix(const QUrl &url)
{
    const QString name = url.fileName();
    const qsizetype dot = name.lastIndexOf(u'.');
    return dot < 0 ? QString() : name.mid(dot + 1).toLower();
}

std::atomic<bool> &abandoned()
{
    static std::atomic<bool> flag{false};
    return flag;
}

QThreadPool &pagePool()
{
    static QThreadPool *pool = [] {
        auto *p = new QThreadPool;
        // Each page may run a few recogniser threads of its own (unless the process set
        // a limit of one); the workers share all the cores with them, as many as the memory
        // budget holds.
        p->setMaxThreadCount(workersFor(QThread::idealThreadCount() / TextRecognizer::threadsPerRecognition()));
        // Buffers of a megabyte and more (page bitmaps, the recogniser's page images) are
        // mapped and unmapped whole. The allocator would otherwise raise that limit after the
        // first freed page and keep every later page's images in its worker's own arena: with
        // fifteen workers a third of the peak memory of a long PDF.
        ::mallopt(M_MMAP_THRESHOLD, kMappedBuffer);
        return p;
    }();
    return *pool;
}

// The threads that read documents: each one renders a document's pages and waits for the page
// workers. Never Qt's global pool: Qt's image conversions and the raster painter split large
// jobs onto that pool and wait for it, so a recognition waiting there for its pages would stop
// both, the window's painting included, on a machine with one or two cores. They only wait:
// a few of them serve the documents that the window, the agent and a batch read at once.
constexpr int kDocumentThreads = 4;

QThreadPool &documentPool()
{
    static QThreadPool *pool = [] {
        auto *p = new QThreadPool;
        p->setMaxThreadCount(kDocumentThreads);
        return p;
    }();
    return *pool;
}

// The full mode's image analysis of a page waits for the workers that no text recognition
// needs: the analysis is small beside it, and a document's last pages leave workers idle.
constexpr int kTextPriority = 1;
constexpr int kAnalysisPriority = 0;

// One page's text, and in the full mode its analysis still to come.
struct PageWork {
    RecognizedPage page;
    QFuture<std::optional<VisualDetail>> detail;
};

// Reads one page and lets go of its bitmap as soon as the recogniser has its own copy: a
// rendered page is four bytes a pixel, and as many are in flight as there are workers. The
// image analysis keeps only its small grey copy, and `analyse` runs it once the recogniser's
// working images are gone.
RecognizedPage recognizePage(PageImage &page, int number, RecognitionMode mode, const QStringList &languages,
                             bool accurate, const std::function<void(AnalysisInput)> &analyse)
{
    RecognizedPage out;
    out.number = number;
    out.damaged = page.damaged;
    if (mode == RecognitionMode::shapes) {
        out.detail = analyzeDetail(page);
        page = PageImage{};
        return out;
    }
    std::optional<AnalysisInput> analysis;
    if (mode == RecognitionMode::full)
        analysis = analysisInput(page);
    QImage upright = uprightImage(page);
    const double dpi = page.dpi;
    page = PageImage{};
    out.text = layoutText(ocrWords(std::move(upright), dpi, languages, accurate, &out.quarterTurns));
    if (analysis)
        analyse(std::move(*analysis));
    return out;
}

} // namespace

RecognizedPage guardedPage(int number, const std::function<RecognizedPage()> &work) noexcept
{
    try {
        return work();
    } catch (...) {
        RecognizedPage failed;
        failed.number = number;
        failed.failed = true;
        return failed;
    }
}

void setNoticeHandler(std::function<void(const QString &)> handler)
{
    const std::lock_guard lock(noticeMutex());
    noticeHandler() = std::move(handler);
}

void noticeOnce(const QString &key, const QString &message)
{
    static QSet<QString> sent;
    std::function<void(const QString &)> handler;
    {
        const std::lock_guard lock(noticeMutex());
        if (sent.contains(key))
            return;
        sent.insert(key);
        handler = noticeHandler();
    }
    if (handler)
        handler(message);
}

QStringList parseLanguages(const QString &setting)
{
    const QString lower = setting.toLower();
    QStringList out;
    QString piece;
    auto flush = [&] {
        const QString trimmed = Text::trimHorizontal(piece).toString();
        if (!trimmed.isEmpty())
            out.append(trimmed);
        piece.clear();
    };
    // Split by user-perceived characters: CR LF is one character and no separator.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, lower);
    qsizetype start = 0;
    for (qsizetype end = finder.toNextBoundary(); end >= 0; end = finder.toNextBoundary()) {
        const QString grapheme = lower.mid(start, end - start);
        start = end;
        if (grapheme == QLatin1String(",") || grapheme == QLatin1String(";") || grapheme == QLatin1String(" ") ||
            grapheme == QLatin1String("\n") || grapheme == QLatin1String("\t"))
            flush();
        else
            piece += grapheme;
    }
    flush();
    return out;
}

QStringList mapLanguages(const QStringList &wanted, const QStringList &supported)
{
    QStringList result;
    for (const QString &code : wanted) {
        const QString w = code.toLower();
        const QString prefix = w + u'-';
        const bool covered = std::any_of(result.begin(), result.end(), [&](const QString &id) {
            const QString l = id.toLower();
            return l == w || l.startsWith(prefix);
        });
        if (covered)
            continue;
        auto it =
            std::find_if(supported.begin(), supported.end(), [&](const QString &id) { return id.toLower() == w; });
        if (it == supported.end())
            it = std::find_if(supported.begin(), supported.end(),
                              [&](const QString &id) { return id.toLower().startsWith(prefix); });
        if (it != supported.end())
            result.append(*it);
    }
    if (!result.isEmpty())
        return result;
    if (supported.isEmpty())
        return {QStringLiteral("en-US")};
    for (const QString &id : supported) {
        if (id.toLower().startsWith(QLatin1String("en")))
            return {id};
    }
    return {supported.first()};
}

double effectiveScale(double scale)
{
    // NaN and infinities count as undefined.
    if (!std::isfinite(scale))
        return kMinRenderScale;
    return std::max(scale, kMinRenderScale);
}

double pageRenderFactor(const QSizeF &points, double scale)
{
    const double s = effectiveScale(scale);
    const double pixels = points.width() * points.height() * s * s;
    const double f = pixels > kPagePixelBudget ? s * std::sqrt(kPagePixelBudget / pixels) : s;
    // A strip of a page (a receipt roll, a banner) also keeps its longer side within what the
    // image libraries take.
    return std::min(f, double(PageLoader::kMaxSide) / std::max({points.width(), points.height(), 1.0}));
}

std::optional<QSize> pagePixelSize(const QSizeF &points, double scale)
{
    const double w = points.width();
    const double h = points.height();
    if (!(w > 1) || !(h > 1) || !std::isfinite(w) || !std::isfinite(h))
        return std::nullopt;
    const double f = pageRenderFactor(points, scale);
    return QSize(std::max(1, int(w * f)), std::max(1, int(h * f)));
}

std::optional<RecognitionError> forEachPage(const QUrl &url, qint64 maxPages, double scale,
                                            const std::function<bool(PageImage)> &page, std::optional<PageLimit> *cut)
{
    const QString path = url.toLocalFile();
    const QString name = url.fileName();
    const auto unreadable = [&name](const QString &reason) {
        return RecognitionError{RecognitionError::Kind::unreadable, name, reason};
    };
    const auto limitTo = [&](int total) {
        const int count = int(std::min<qint64>(std::max<qint64>(1, maxPages), total));
        if (cut && count < total)
            *cut = PageLimit{count, total};
        return count;
    };
    // A missing file keeps the plain text: there is no content to give a reason from.
    if (!QFileInfo(path).isFile())
        return unreadable(QString());
    // The content decides: a picture's signature makes a picture, whatever its text chunks or
    // metadata carry; anything else is a PDF when Poppler opens it.
    const PageLoader::Content content = PageLoader::contentOf(path);
    std::unique_ptr<PageLoader::PdfDocument> doc;
    PageLoader::PdfFailure failure = PageLoader::PdfFailure::unreadable;
    if (content != PageLoader::Content::picture) {
        doc = PageLoader::PdfDocument::open(path, &failure);
        // Without the PDF header, only a document with pages counts: Poppler makes do with
        // little.
        if (doc && content != PageLoader::Content::pdf && doc->pageCount() < 1)
            doc.reset();
        if (!doc && content == PageLoader::Content::pdf)
            return unreadable(failure == PageLoader::PdfFailure::locked ? QStringLiteral("PDF защищён паролем")
                                                                        : QStringLiteral("PDF повреждён"));
        if (!doc && failure == PageLoader::PdfFailure::locked)
            return unreadable(QStringLiteral("PDF защищён паролем"));
    }
    if (!doc) {
        // A multi-page TIFF is read page by page as a PDF is, within the same page limit;
        // a page after the first that cannot be decoded is left out as a PDF page is.
        const int count = limitTo(PageLoader::pageCount(path));
        const bool damaged = PageLoader::isTruncatedJpeg(path);
        for (int i = 0; i < count; ++i) {
            PageLoader::ReadFailure why = PageLoader::ReadFailure::unreadable;
            const auto image = PageLoader::readPage(path, i, qint64(kPagePixelBudget), &why);
            if (!image) {
                if (i > 0)
                    continue;
                if (const qint64 limit = PageLoader::limitMegapixels(why); limit > 0)
                    return unreadable(QStringLiteral("изображение больше %1 мегапикселей").arg(limit));
                if (why == PageLoader::ReadFailure::empty)
                    return unreadable(PageLoader::failureReason(why));
                // A file named .pdf that is neither a PDF nor a picture says what it is not.
                if (content == PageLoader::Content::unknown && lowerSuffix(url) == QLatin1String("pdf"))
                    return unreadable(QStringLiteral("файл не является PDF"));
                return unreadable(QStringLiteral("не удалось прочитать картинку: ") + PageLoader::failureReason(why));
            }
            const int orientation = image->orientation >= 1 && image->orientation <= 8 ? image->orientation : 1;
            if (!page(PageImage{image->image, orientation, image->dpi, damaged}))
                break;
        }
        return std::nullopt;
    }
    const int count = limitTo(doc->pageCount());
    const double s = effectiveScale(scale);
    for (int i = 0; i < count; ++i) {
        const auto points = doc->pageSize(i);
        if (!points)
            continue;
        const auto pixels = pagePixelSize(*points, s);
        if (!pixels)
            continue;
        const double factor = pageRenderFactor(*points, s);
        QImage image = doc->render(i, factor, *pixels);
        if (image.isNull())
            continue;
        if (!page(PageImage{std::move(image), 1, 72.0 * factor}))
            break;
    }
    return std::nullopt;
}

std::variant<QList<PageImage>, RecognitionError> loadPages(const QUrl &url, qint64 maxPages, double scale)
{
    QList<PageImage> pages;
    const auto error = forEachPage(url, maxPages, scale, [&pages](PageImage p) {
        pages.append(std::move(p));
        return true;
    });
    if (error)
        return *error;
    return pages;
}

QList<OCRWord> ocrWords(QImage upright, double dpi, const QStringList &languages, bool accurate, int *quarterTurns)
{
    const auto read = TextRecognizer::recognize(std::move(upright), languages, accurate, dpi);
    if (!read) {
        noticeOnce(QStringLiteral("tessdata:") + languages.join(u'+'),
                   QStringLiteral("нет языковых данных Tesseract для ") + languages.join(QStringLiteral(", ")) +
                       QStringLiteral(": текст не распознаётся (нужны пакеты tesseract-ocr-eng, tesseract-ocr-rus)"));
        return {};
    }
    if (quarterTurns)
        *quarterTurns = read->quarterTurns;
    QList<OCRWord> words;
    words.reserve(read->runs.size());
    for (const TextRecognizer::Run &run : read->runs)
        words.append(OCRWord{run.text, run.box, run.line, run.pitch});
    return words;
}

QList<OCRWord> ocrWords(const PageImage &page, const QStringList &languages, bool accurate)
{
    return ocrWords(uprightImage(page), page.dpi, languages, accurate);
}

RecognitionResult recognizeNow(const QUrl &url, RecognitionMode mode, const AppSettings &settings)
{
    RecognitionResult result;
    result.url = url;
    const QStringList languages =
        mapLanguages(parseLanguages(settings.ocrLanguages), TextRecognizer::supportedLanguages());
    const bool accurate = settings.ocrQuality == OCRQuality::accurate;

    // Pages are rendered here one at a time and recognised on the page workers; the
    // budget bounds how many bitmaps are alive at once, whatever the page count.
    // What the workers' engines leave of the budget is for the pages in flight.
    // The analysis nets, shared by the workers, come out of it once when the mode analyses.
    const qint64 netsMB = mode == RecognitionMode::text ? 0 : kAnalysisNetsMB;
    const qint64 inFlightMB =
        std::max<qint64>(1, kMemoryBudgetMB - pagePool().maxThreadCount() * workerFixedMB() - netsMB);
    QSemaphore budget{int(inFlightMB)};
    // No page is rendered further ahead than the one the next free worker takes.
    QSemaphore ahead{pagePool().maxThreadCount() + 1};
    // Analyses wait behind the text recognition; no more of them than there are workers, so
    // that their grey copies never pile up over a long document.
    QSemaphore analyses{pagePool().maxThreadCount()};
    QList<QFuture<PageWork>> pending;
    int loaded = 0;
    std::optional<RecognitionError> error;
    try {
        error = forEachPage(
            url, settings.pdfMaxPages, settings.pdfRenderScale,
            [&](PageImage page) {
                if (abandoned().load())
                    return false;
                const qint64 bytes = qint64(page.image.width()) * page.image.height() * kBytesPerPixelInFlight;
                const int units = int(std::clamp<qint64>((bytes >> 20) + 1, 1, inFlightMB));
                if (mode == RecognitionMode::full)
                    analyses.acquire();
                ahead.acquire();
                budget.acquire(units);
                const int number = ++loaded;
                pending.append(QtConcurrent::task([&budget, &ahead, &analyses, units, number, mode, languages, accurate,
                                                   page = std::move(page)]() mutable {
                                   PageWork work;
                                   const auto analyse = [&](AnalysisInput input) {
                                       work.detail = QtConcurrent::task([&analyses, input = std::move(input)] {
                                                         std::optional<VisualDetail> detail;
                                                         try {
                                                             detail = analyzeDetail(input);
                                                         } catch (...) {
                                                         }
                                                         ::malloc_trim(0);
                                                         analyses.release();
                                                         return detail;
                                                     })
                                                         .onThreadPool(pagePool())
                                                         .withPriority(kAnalysisPriority)
                                                         .spawn();
                                   };
                                   work.page = guardedPage(number, [&] {
                                       return abandoned().load()
                                                  ? RecognizedPage{number, std::nullopt, std::nullopt}
                                                  : recognizePage(page, number, mode, languages, accurate, analyse);
                                   });
                                   page = PageImage{};
                                   if (mode == RecognitionMode::full && !work.detail.isValid())
                                       analyses.release();
                                   // What the page's recognition freed goes back to the system before the next page
                                   // takes its share: each worker's allocator would keep its own high-water mark.
                                   ::malloc_trim(0);
                                   budget.release(units);
                                   ahead.release();
                                   return work;
                               })
                                   .onThreadPool(pagePool())
                                   .withPriority(kTextPriority)
                                   .spawn());
                return true;
            },
            &result.cut);
    } catch (...) {
        // A decoder that throws mid-document ends the reading there; the pages read so far
        // are kept, as after a page that cannot be rendered.
        if (pending.isEmpty())
            error = RecognitionError{RecognitionError::Kind::unreadable, url.fileName()};
    }
    // The workers hold the semaphores above: none may outlive this frame.
    for (QFuture<PageWork> &f : pending) {
        f.waitForFinished();
        if (QFuture<std::optional<VisualDetail>> detail = f.result().detail; detail.isValid())
            detail.waitForFinished();
    }
    if (error) {
        result.error = error->description();
        result.cut.reset();
        return result;
    }
    if (pending.isEmpty()) {
        result.cut.reset();
        result.error = RecognitionError{RecognitionError::Kind::noPages, url.fileName()}.description();
        return result;
    }
    for (QFuture<PageWork> &f : pending) {
        PageWork work = f.result();
        if (work.detail.isValid()) {
            if (std::optional<VisualDetail> detail = work.detail.result())
                work.page.detail = std::move(*detail);
            else
                work.page = RecognizedPage{work.page.number, std::nullopt, std::nullopt, work.page.damaged, true};
        }
        result.pages.append(std::move(work.page));
    }
    if (std::all_of(result.pages.begin(), result.pages.end(), [](const RecognizedPage &p) { return p.failed; })) {
        result.pages.clear();
        result.cut.reset();
        result.error = RecognitionError{RecognitionError::Kind::failed, url.fileName()}.description();
    }
    return result;
}

int pageWorkers()
{
    return pagePool().maxThreadCount();
}

void abandonAll()
{
    abandoned().store(true);
}

QCoro::Task<RecognitionResult> recognize(QUrl url, RecognitionMode mode, AppSettings settings)
{
    QFuture<RecognitionResult> future =
        QtConcurrent::run(&documentPool(), [url = std::move(url), mode, settings = std::move(settings)] {
            // The first recognition loads the recognition libraries, here and not on the caller's thread.
            if (std::optional<QString> problem = MediaModules::problem()) {
                RecognitionResult failed;
                failed.url = url;
                failed.error = std::move(problem);
                return failed;
            }
            return recognizeNow(url, mode, settings);
        });
    RecognitionResult result = co_await future;
    co_return result;
}

} // namespace RecognitionService
