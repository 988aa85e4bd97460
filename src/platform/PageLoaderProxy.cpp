#include "platform/PageLoader.h"

#include "platform/MediaEngines.h"
#include "platform/MediaModules.h"

// PageLoader for the program: every call goes to the pages module, loaded by the first one.
// Without the module nothing can be read, which each function says as its header allows.
namespace PageLoader {

namespace {

// A document exists only once the module made it.
PageEngine &documentEngine()
{
    PageEngine *engine = MediaModules::pages();
    Q_ASSERT(engine);
    return *engine;
}

} // namespace

std::optional<Image> readImage(const QString &path, qint64 maxPixels, Orientation orientation, ReadFailure *failure)
{
    if (PageEngine *engine = MediaModules::pages())
        return engine->readImage(path, maxPixels, orientation, failure);
    if (failure)
        *failure = ReadFailure::unreadable;
    return std::nullopt;
}

QString failureText(ReadFailure failure, const QString &fileName)
{
    if (PageEngine *engine = MediaModules::pages())
        return engine->failureText(failure, fileName);
    return QStringLiteral("«") + fileName + QStringLiteral("» не прочитано: ") +
           MediaModules::problem().value_or(QString());
}

int pageCount(const QString &path)
{
    PageEngine *engine = MediaModules::pages();
    return engine ? engine->pageCount(path) : 1;
}

std::optional<Image> readPage(const QString &path, int index, qint64 maxPixels, ReadFailure *failure)
{
    if (PageEngine *engine = MediaModules::pages())
        return engine->readPage(path, index, maxPixels, failure);
    if (failure)
        *failure = ReadFailure::unreadable;
    return std::nullopt;
}

Content contentOf(const QString &path)
{
    PageEngine *engine = MediaModules::pages();
    return engine ? engine->contentOf(path) : Content::unknown;
}

bool isPdf(const QString &path)
{
    return contentOf(path) == Content::pdf;
}

QString failureReason(ReadFailure failure)
{
    if (PageEngine *engine = MediaModules::pages())
        return engine->failureReason(failure);
    return MediaModules::problem().value_or(QString());
}

bool isTruncatedJpeg(const QString &path)
{
    PageEngine *engine = MediaModules::pages();
    return engine && engine->isTruncatedJpeg(path);
}

void silenceDiagnostics()
{
    if (PageEngine *engine = MediaModules::pages())
        engine->silenceDiagnostics();
}

// The Poppler document is shared with the module's own deleter, so destroying it here
// needs no Poppler.
PdfDocument::~PdfDocument() = default;

std::unique_ptr<PdfDocument> PdfDocument::open(const QString &path, PdfFailure *failure)
{
    if (PageEngine *engine = MediaModules::pages())
        return engine->openPdf(path, failure);
    if (failure)
        *failure = PdfFailure::unreadable;
    return nullptr;
}

int PdfDocument::pageCount() const
{
    return documentEngine().pdfPageCount(*this);
}

std::optional<QSizeF> PdfDocument::pageSize(int index) const
{
    return documentEngine().pdfPageSize(*this, index);
}

QImage PdfDocument::render(int index, double factor, const QSize &pixels) const
{
    return documentEngine().renderPdfPage(*this, index, factor, pixels);
}

} // namespace PageLoader
