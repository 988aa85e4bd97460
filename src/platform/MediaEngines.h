#pragma once

#include "platform/ImageAnalyzer.h"
#include "platform/PageLoader.h"
#include "platform/PageSkew.h"
#include "platform/TextRecognizer.h"

#include <QtPlugin>

#include <memory>
#include <optional>

// What the two media modules hold: one virtual per function of PageLoader, TextRecognizer,
// ImageAnalyzer and PageSkew. The program's own definitions of those functions call through
// these, so Poppler, libheif, Tesseract, OpenCV and ZXing are mapped only once a module is
// loaded. The interface ids change with the interfaces: a module of another build is refused.

// PDF pages (Poppler) and pictures (Qt's readers, libpng, libheif): PageLoader.
class PageEngine {
public:
    virtual ~PageEngine() = default;

    [[nodiscard]] virtual std::optional<PageLoader::Image> readImage(const QString &path, qint64 maxPixels,
                                                                     PageLoader::Orientation orientation,
                                                                     PageLoader::ReadFailure *failure) = 0;
    [[nodiscard]] virtual QString failureText(PageLoader::ReadFailure failure, const QString &fileName) = 0;
    [[nodiscard]] virtual QString failureReason(PageLoader::ReadFailure failure) = 0;
    [[nodiscard]] virtual int pageCount(const QString &path) = 0;
    [[nodiscard]] virtual std::optional<PageLoader::Image> readPage(const QString &path, int index, qint64 maxPixels,
                                                                    PageLoader::ReadFailure *failure) = 0;
    [[nodiscard]] virtual PageLoader::Content contentOf(const QString &path) = 0;
    [[nodiscard]] virtual bool isTruncatedJpeg(const QString &path) = 0;
    virtual void silenceDiagnostics() = 0;

    // A document made here is used and destroyed by the program; its pages are read here.
    [[nodiscard]] virtual std::unique_ptr<PageLoader::PdfDocument> openPdf(const QString &path,
                                                                           PageLoader::PdfFailure *failure) = 0;
    [[nodiscard]] virtual int pdfPageCount(const PageLoader::PdfDocument &document) = 0;
    [[nodiscard]] virtual std::optional<QSizeF> pdfPageSize(const PageLoader::PdfDocument &document, int index) = 0;
    [[nodiscard]] virtual QImage renderPdfPage(const PageLoader::PdfDocument &document, int index, double factor,
                                               const QSize &pixels) = 0;
};

// Text recognition (Tesseract), image analysis (OpenCV, ZXing) and the skew of scanned pages.
class VisionEngine {
public:
    virtual ~VisionEngine() = default;

    [[nodiscard]] virtual QStringList supportedLanguages() = 0;
    [[nodiscard]] virtual std::optional<TextRecognizer::Page> recognize(QImage image, const QStringList &languages,
                                                                        bool accurate, double dpi) = 0;
    [[nodiscard]] virtual int threadsPerRecognition() = 0;
    virtual void silenceRecognizer() = 0;

    [[nodiscard]] virtual ImageAnalyzer::Contours contours(const QImage &image) = 0;
    [[nodiscard]] virtual std::optional<int> polygonPointCount(const ImageAnalyzer::Contour &contour,
                                                               double epsilon) = 0;
    [[nodiscard]] virtual ImageAnalyzer::Rectangles rectangles(const QImage &image, int maxCount, double minSize) = 0;
    [[nodiscard]] virtual QList<QRectF> salientObjects(const QImage &image) = 0;
    [[nodiscard]] virtual int people(const QImage &image) = 0;
    [[nodiscard]] virtual QList<QRectF> faces(const QImage &image) = 0;
    [[nodiscard]] virtual QList<ImageAnalyzer::Barcode> barcodes(const QImage &image) = 0;
    virtual void setModelFolder(const QString &folder) = 0;
    [[nodiscard]] virtual std::optional<QString> modelProblem() = 0;
    [[nodiscard]] virtual std::optional<int> hands(const QImage &image) = 0;
    [[nodiscard]] virtual std::optional<QList<ImageAnalyzer::Label>> objectLabels(const QImage &image) = 0;
    virtual void silenceAnalyzer() = 0;

    [[nodiscard]] virtual double skew(const QImage &image) = 0;
    [[nodiscard]] virtual PageSkew::Levelled level(const QImage &image, double degrees) = 0;
};

#define QUENDRA_PAGE_ENGINE_IID "org.quendra.PageEngine/3"
#define QUENDRA_VISION_ENGINE_IID "org.quendra.VisionEngine/5"
Q_DECLARE_INTERFACE(PageEngine, QUENDRA_PAGE_ENGINE_IID)
Q_DECLARE_INTERFACE(VisionEngine, QUENDRA_VISION_ENGINE_IID)
