#pragma once

// The recognition unit's own helpers, visible to its tests but not to the rest of the system.

#include "platform/ImageAnalyzer.h"
#include "recognition/RecognitionTypes.h"

#include <QSize>

#include <functional>
#include <optional>
#include <utility>
#include <variant>

namespace RecognitionService {

inline constexpr double kMinRenderScale = 0.5;
inline constexpr double kPagePixelBudget = 24'000'000.0;
inline constexpr int kAnalysisMaxSide = 1400;
inline constexpr int kThumbnailSide = 96;

// The memory the image analysis's neural networks hold once loaded (the palm detector, the
// hand-landmark model and the object detector of the shapes and full modes, about 130 MB
// measured): one instance of each per process, lent to one page worker at a time, so the
// recognition's memory budget (RecognitionPages.cpp) counts them once, in the modes that
// analyse pictures, whatever the number of workers.
inline constexpr qint64 kAnalysisNetsMB = 130;

// The scale that counts for rendering: at least 0.5; an undefined or infinite one is 0.5.
[[nodiscard]] double effectiveScale(double scale);
// The bitmap size of a page box (points) at a scale, within the pixel budget; nothing for
// a box of one point or less.
[[nodiscard]] double pageRenderFactor(const QSizeF &points, double scale);
[[nodiscard]] std::optional<QSize> pagePixelSize(const QSizeF &points, double scale);

// Calls `page` with each loaded page in order, one at a time; false from `page` stops.
// Returns the error when the file cannot be opened. A file is read by its content: a PDF
// named .png is a PDF, a picture named .pdf a picture. `cut` learns when the page limit
// leaves pages unread.
[[nodiscard]] std::optional<RecognitionError> forEachPage(const QUrl &url, qint64 maxPages, double scale,
                                                          const std::function<bool(PageImage)> &page,
                                                          std::optional<PageLimit> *cut = nullptr);
// All pages at once (small documents and tests); throws nothing, the error comes back.
[[nodiscard]] std::variant<QList<PageImage>, RecognitionError> loadPages(const QUrl &url, qint64 maxPages,
                                                                         double scale);

// Runs one page's work. Whatever OpenCV, Tesseract or Poppler throws stays here: the page
// comes back marked failed, and the document's other pages go on.
[[nodiscard]] RecognizedPage guardedPage(int number, const std::function<RecognizedPage()> &work) noexcept;

// The bitmap turned upright by its orientation code.
[[nodiscard]] QImage uprightImage(const PageImage &page);

[[nodiscard]] QList<OCRWord> ocrWords(const PageImage &page, const QStringList &languages, bool accurate);
// The same for an upright bitmap handed over whole, so that it is let go of early;
// `quarterTurns` learns how the recogniser turned the page to read it.
[[nodiscard]] QList<OCRWord> ocrWords(QImage upright, double dpi, const QStringList &languages, bool accurate,
                                      int *quarterTurns = nullptr);

[[nodiscard]] VisualDetail analyzeDetail(const PageImage &page);

// What the image analysis needs of a page, a fraction of its bitmap: its colour copy at the
// analysis size (three bytes a pixel, transparent areas on white paper) and the colour
// findings already counted. The full mode takes it before the page goes to the text
// recogniser, and analyses it after.
struct AnalysisInput {
    QImage picture;
    QList<ColorShare> colors;
    std::optional<double> brightness;
};
[[nodiscard]] AnalysisInput analysisInput(const PageImage &page);
[[nodiscard]] VisualDetail analyzeDetail(const AnalysisInput &input);
[[nodiscard]] PageImage downscale(const PageImage &page, int maxDim);
// The colour count's thumbnail: the longer side 96 pixels, smaller images enlarged.
[[nodiscard]] QSize thumbnailSize(const QSize &image);
[[nodiscard]] std::pair<QList<ColorShare>, std::optional<double>> colorStats(const QImage &image);
[[nodiscard]] std::optional<QRectF> contourBox(const ImageAnalyzer::Contour &contour);
[[nodiscard]] std::optional<QString> contourShapeName(const ImageAnalyzer::Contour &contour);

// How many pages are recognised at once on this machine.
[[nodiscard]] int pageWorkers();

// Sends a notice through the installed handler at most once per key and process.
void noticeOnce(const QString &key, const QString &message);

} // namespace RecognitionService
