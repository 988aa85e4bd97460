/*
 * Exposes PageLoader as a Qt plugin: each override passes its arguments on unchanged and returns
 * the result as it came, so the object keeps no state between calls. Images and single pages are
 * read by path, while PDF work starts with openPdf() and hands the resulting document back in for
 * its count, sizes and rendering. The class is declared in a .cpp file, so the moc output has to
 * be included after it.
 */
#include "platform/MediaEngines.h"

#include <QObject>

// The pages module: PageLoader's own code, with Poppler, libheif and libpng, behind the
// engine the program calls.
class PagesModule final : public QObject, public PageEngine {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "org.quendra.PageEngine/3")
    Q_INTERFACES(PageEngine)

public:
    std::optional<PageLoader::Image> readImage(const QString &path, qint64 maxPixels,
                                               PageLoader::Orientation orientation,
                                               PageLoader::ReadFailure *failure) override
    {
        return PageLoader::readImage(path, maxPixels, orientation, failure);
    }
    // Takes the value that readImage() or readPage() wrote through `failure`; openPdf() reports
    // through PdfFailure instead.
    QString failureText(PageLoader::ReadFailure failure, const QString &fileName) override
    {
        return PageLoader::failureText(failure, fileName);
    }
    QString failureReason(PageLoader::ReadFailure failure) override { return PageLoader::failureReason(failure); }
    int pageCount(const QString &path) override { return PageLoader::pageCount(path); }
    std::optional<PageLoader::Image> readPage(const QString &path, int index, qint64 maxPixels,
                                              PageLoader::ReadFailure *failure) override
    {
        return PageLoader::readPage(path, index, maxPixels, failure);
    }
    PageLoader::Content contentOf(const QString &path) override { return PageLoader::contentOf(path); }
    bool isTruncatedJpeg(const QString &path) override { return PageLoader::isTruncatedJpeg(path); }
    void silenceDiagnostics() override { PageLoader::silenceDiagnostics(); }

    // Ownership goes to the caller with the unique_ptr. Nothing is held here, so the caller must
    // keep the document alive during the calls below, which only borrow it.
    std::unique_ptr<PageLoader::PdfDocument> openPdf(const QString &path, PageLoader::PdfFailure *failure) override
    {
        return PageLoader::PdfDocument::open(path, failure);
    }
    int pdfPageCount(const PageLoader::PdfDocument &document) override { return document.pageCount(); }
    std::optional<QSizeF> pdfPageSize(const PageLoader::PdfDocument &document, int index) override
    {
        return document.pageSize(index);
    }
    QImage renderPdfPage(const PageLoader::PdfDocument &document, int index, double factor,
                         const QSize &pixels) override
    {
        return document.render(index, factor, pixels);
    }
};

#include "PagesModule.moc"
