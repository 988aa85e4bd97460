#include "platform/ImageAnalyzer.h"

#include <QPainter>

#include <opencv2/barcode.hpp>
#include <opencv2/core/utils/logger.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>
#include <opencv2/saliency.hpp>

#include <ZXing/ReadBarcode.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <optional>

namespace ImageAnalyzer {

namespace {

// Pages are analysed and levelled on workers of their own, as many as there are cores.
// OpenCV's pool on top of them only adds threads that contend for the same cores, each
// with an allocator arena of its own that keeps its high-water mark.
[[maybe_unused]] const bool serialOpenCv = [] {
    cv::setNumThreads(1);
    return true;
}();

// Grey pixels of the image flattened onto white (transparent areas read as paper). A grey
// image is read in place: the page's analysis makes its grey copy once for every finding.
cv::Mat greyOf(const QImage &image)
{
    if (image.format() == QImage::Format_Grayscale8)
        return cv::Mat(image.height(), image.width(), CV_8UC1, const_cast<uchar *>(image.constBits()),
                       size_t(image.bytesPerLine()));
    QImage flat(image.size(), QImage::Format_RGB32);
    flat.fill(Qt::white);
    {
        QPainter painter(&flat);
        painter.drawImage(0, 0, image);
    }
    const QImage grey = flat.convertToFormat(QImage::Format_Grayscale8);
    return cv::Mat(grey.height(), grey.width(), CV_8UC1, const_cast<uchar *>(grey.constBits()),
                   size_t(grey.bytesPerLine()))
        .clone();
}

// The grey image made smaller, so that its longer side is at most `maxSide`; the image itself
// when it already fits.
cv::Mat shrunk(const cv::Mat &grey, int maxSide)
{
    const int longest = std::max(grey.cols, grey.rows);
    if (longest <= maxSide)
        return grey;
    const double f = double(maxSide) / longest;
    cv::Mat small;
    cv::resize(grey, small, cv::Size(std::max(1, int(grey.cols * f)), std::max(1, int(grey.rows * f))), 0, 0,
               cv::INTER_AREA);
    return small;
}

QRectF normalised(const cv::Rect &r, int w, int h)
{
    // Image rows grow downwards; the findings' origin is the bottom left.
    return QRectF(double(r.x) / w, 1.0 - double(r.y + r.height) / h, double(r.width) / w, double(r.height) / h);
}

bool isUniform(const cv::Mat &grey)
{
    double lo = 0, hi = 0;
    cv::minMaxLoc(grey, &lo, &hi);
    return hi - lo < 16;
}

// The dark shapes of the page as white foreground.
cv::Mat foreground(const cv::Mat &grey)
{
    cv::Mat blurred, fg;
    cv::GaussianBlur(grey, blurred, cv::Size(3, 3), 0);
    cv::threshold(blurred, fg, 0, 255, cv::THRESH_BINARY_INV | cv::THRESH_OTSU);
    return fg;
}

double cornerCosine(const cv::Point &a, const cv::Point &b, const cv::Point &c)
{
    const double dx1 = a.x - b.x, dy1 = a.y - b.y, dx2 = c.x - b.x, dy2 = c.y - b.y;
    return (dx1 * dx2 + dy1 * dy2) / std::sqrt((dx1 * dx1 + dy1 * dy1) * (dx2 * dx2 + dy2 * dy2) + 1e-10);
}

struct Quad {
    cv::Rect box;
    double area = 0;
    double shortSide = 0;
    double longSide = 0;
};

// Convex quadrilaterals with corners between 60 and 120 degrees, from the edges.
std::vector<Quad> quadrilaterals(const cv::Mat &grey)
{
    std::vector<Quad> quads;
    if (isUniform(grey))
        return quads;
    cv::Mat blurred, edges;
    cv::GaussianBlur(grey, blurred, cv::Size(5, 5), 0);
    cv::Canny(blurred, edges, 50, 150);
    cv::dilate(edges, edges, cv::Mat());
    std::vector<std::vector<cv::Point>> found;
    cv::findContours(edges, found, cv::RETR_LIST, cv::CHAIN_APPROX_SIMPLE);
    for (const auto &c : found) {
        std::vector<cv::Point> poly;
        cv::approxPolyDP(c, poly, 0.02 * cv::arcLength(c, true), true);
        if (poly.size() != 4 || !cv::isContourConvex(poly))
            continue;
        double worst = 0;
        for (int i = 0; i < 4; ++i)
            worst = std::max(
                worst, std::abs(cornerCosine(poly[size_t((i + 3) % 4)], poly[size_t(i)], poly[size_t((i + 1) % 4)])));
        if (worst > 0.5)
            continue;
        double sides[4];
        for (int i = 0; i < 4; ++i)
            sides[i] = cv::norm(poly[size_t(i)] - poly[size_t((i + 1) % 4)]);
        Quad q;
        q.box = cv::boundingRect(poly);
        q.area = std::abs(cv::contourArea(poly));
        q.shortSide = std::min(std::min(sides[0], sides[2]), std::min(sides[1], sides[3]));
        q.longSide = std::max(std::max(sides[0], sides[2]), std::max(sides[1], sides[3]));
        quads.push_back(q);
    }
    std::stable_sort(quads.begin(), quads.end(), [](const Quad &a, const Quad &b) { return a.area > b.area; });
    return quads;
}

double overlap(const cv::Rect &a, const cv::Rect &b)
{
    const double inter = (a & b).area();
    const double uni = a.area() + b.area() - inter;
    return uni > 0 ? inter / uni : 0;
}

// OpenCV's LBP cascade rather than its Haar one: on a page of text it costs a fifth as much
// (70 ms instead of 355 ms at 1400 pixels), and of 72 faces drawn in code it finds 61 where
// the Haar one finds 33, neither seeing a face on 24 dense pages of text.
const char *const kFaceCascade = QUENDRA_OPENCV_DATA_DIR "/lbpcascades/lbpcascade_frontalface.xml";

// The face model is read from its file once; each detection builds a classifier of its own
// from it (a few milliseconds). A classifier cannot serve two threads at once, and keeps
// working buffers as large as the largest image it has seen, some 20 MB for a page: one
// kept by every page worker was most of what the full mode's analysis cost in memory.
bool faceClassifier(cv::CascadeClassifier &cascade)
{
    static std::mutex mutex;
    static cv::FileStorage model;
    static bool opened = false;
    static bool tried = false;
    const std::lock_guard lock(mutex);
    if (!tried) {
        tried = true;
        opened = model.open(kFaceCascade, cv::FileStorage::READ);
    }
    return opened && cascade.read(model.getFirstTopLevelNode()) && !cascade.empty();
}

} // namespace

namespace {
Contours contoursImpl(const QImage &image)
{
    Contours out;
    if (image.isNull())
        return out;
    const cv::Mat grey = greyOf(image);
    if (isUniform(grey))
        return out;
    std::vector<std::vector<cv::Point>> found;
    std::vector<cv::Vec4i> hierarchy;
    cv::findContours(foreground(grey), found, hierarchy, cv::RETR_TREE, cv::CHAIN_APPROX_SIMPLE);
    out.count = int(found.size());
    const int w = grey.cols;
    const int h = grey.rows;
    for (size_t i = 0; i < found.size(); ++i) {
        if (hierarchy[i][3] >= 0)
            continue;
        ++out.topLevelCount;
        Contour c;
        c.imageWidth = w;
        c.imageHeight = h;
        c.points.reserve(qsizetype(found[i].size()));
        for (const cv::Point &p : found[i])
            c.points.append(QPointF(double(p.x) / w, 1.0 - double(p.y) / h));
        for (int child = hierarchy[i][2]; child >= 0; child = hierarchy[size_t(child)][0])
            ++c.childCount;
        out.topLevel.append(c);
    }
    return out;
}
} // namespace

namespace {
std::optional<int> polygonPointCountImpl(const Contour &contour, double epsilon)
{
    if (contour.points.size() < 1)
        return std::nullopt;
    std::vector<cv::Point2f> pts;
    pts.reserve(size_t(contour.points.size()));
    for (const QPointF &p : contour.points)
        pts.emplace_back(float(p.x()), float(p.y()));
    std::vector<cv::Point2f> poly;
    cv::approxPolyDP(pts, poly, epsilon, true);
    return int(poly.size());
}
} // namespace

namespace {
Rectangles rectanglesImpl(const QImage &image, int maxCount, double minSize)
{
    Rectangles out;
    if (image.isNull())
        return out;
    const cv::Mat grey = greyOf(image);
    const double minSide = minSize * std::min(grey.cols, grey.rows);
    const double frame = double(grey.cols) * grey.rows;
    std::vector<cv::Rect> kept;
    for (const Quad &q : quadrilaterals(grey)) {
        if (q.area >= 0.25 * frame)
            out.documents = 1;
        if (int(kept.size()) >= maxCount)
            continue;
        // The standard detector's default aspect range: the short side at least half the long.
        if (q.shortSide < minSide || q.shortSide < 0.5 * q.longSide)
            continue;
        // The inner and outer edge of one outline are one object.
        if (std::any_of(kept.begin(), kept.end(), [&q](const cv::Rect &k) { return overlap(k, q.box) > 0.8; }))
            continue;
        kept.push_back(q.box);
        out.objects.append(normalised(q.box, grey.cols, grey.rows));
    }
    return out;
}
} // namespace

namespace {
QList<QRectF> salientObjectsImpl(const QImage &image)
{
    QList<QRectF> out;
    if (image.isNull())
        return out;
    const cv::Mat full = greyOf(image);
    if (isUniform(full))
        return out;
    // The spectral residual is taken at 64 pixels a side whatever the image; its map, and the
    // blobs cut from it, need no more than a few hundred pixels.
    constexpr int kMapSide = 320;
    const cv::Mat grey = shrunk(full, kMapSide);
    const double f = double(std::max(grey.cols, grey.rows)) / std::max(full.cols, full.rows);
    cv::Ptr<cv::saliency::StaticSaliencySpectralResidual> sr = cv::saliency::StaticSaliencySpectralResidual::create();
    cv::Mat map;
    if (!sr->computeSaliency(grey, map) || map.empty())
        return out;
    map.convertTo(map, CV_32F);
    cv::patchNaNs(map, 0);
    double lo = 0, hi = 0;
    cv::minMaxLoc(map, &lo, &hi);
    if (!(hi > 1e-6))
        return out;
    cv::Mat map8, binary;
    map.convertTo(map8, CV_8U, 255.0 / hi);
    cv::threshold(map8, binary, 0, 255, cv::THRESH_BINARY | cv::THRESH_OTSU);
    // Gaps of 15 pixels of the full image close.
    const int close = std::max(3, int(std::lround(15 * f)) | 1);
    cv::morphologyEx(binary, binary, cv::MORPH_CLOSE,
                     cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(close, close)));
    std::vector<std::vector<cv::Point>> blobs;
    cv::findContours(binary, blobs, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
    std::vector<cv::Rect> boxes;
    const double frame = double(grey.cols) * grey.rows;
    for (const auto &b : blobs) {
        const cv::Rect r = cv::boundingRect(b);
        if (r.area() >= 0.01 * frame)
            boxes.push_back(r);
    }
    std::stable_sort(boxes.begin(), boxes.end(),
                     [](const cv::Rect &a, const cv::Rect &b) { return a.area() > b.area(); });
    for (const cv::Rect &r : boxes)
        out.append(normalised(r, grey.cols, grey.rows));
    return out;
}
} // namespace

namespace {
int peopleImpl(const QImage &image)
{
    if (image.isNull())
        return 0;
    // People in a photo are large; the detector's 64x128 window needs no more than this.
    constexpr int kMaxSide = 640;
    const cv::Mat grey = shrunk(greyOf(image), kMaxSide);
    if (grey.cols < 64 || grey.rows < 128 || isUniform(grey))
        return 0;
    thread_local std::unique_ptr<cv::HOGDescriptor> hog;
    if (!hog) {
        hog = std::make_unique<cv::HOGDescriptor>();
        hog->setSVMDetector(cv::HOGDescriptor::getDefaultPeopleDetector());
    }
    std::vector<cv::Rect> found;
    std::vector<double> weights;
    hog->detectMultiScale(grey, found, weights, 0, cv::Size(8, 8), cv::Size(0, 0), 1.05, 2.0, false);
    int count = 0;
    for (size_t i = 0; i < found.size(); ++i) {
        if (i < weights.size() && weights[i] >= 1.0)
            ++count;
    }
    return count;
}
} // namespace

namespace {
QList<QRectF> facesImpl(const QImage &image)
{
    QList<QRectF> out;
    if (image.isNull())
        return out;
    cv::CascadeClassifier cascade;
    if (!faceClassifier(cascade))
        return out;
    const cv::Mat image8 = greyOf(image);
    if (isUniform(image8))
        return out;
    cv::Mat grey;
    cv::equalizeHist(image8, grey);
    // Strict enough that letters and plain shapes never pass as faces.
    const int minFace = std::max(32, int(0.06 * std::min(grey.cols, grey.rows)));
    std::vector<cv::Rect> found;
    cascade.detectMultiScale(grey, found, 1.1, 8, 0, cv::Size(minFace, minFace));
    for (const cv::Rect &r : found)
        out.append(normalised(r, grey.cols, grey.rows));
    return out;
}
} // namespace

namespace {

Barcode barcodeOf(const ZXing::Result &r)
{
    const std::string text = r.text();
    return Barcode{QString::fromLatin1(ZXing::ToString(r.format())),
                   QString::fromUtf8(text.data(), qsizetype(text.size()))};
}

// Where OpenCV's detector sees barcodes, top to bottom and left to right. Its boxes hold
// the bars but not always all of them, nor the quiet zones the decoder needs around them.
std::vector<cv::Rect> barcodeRegions(const cv::Mat &grey)
{
    std::vector<cv::Rect> out;
    std::vector<cv::Point2f> corners;
    cv::barcode::BarcodeDetector detector;
    if (!detector.detect(grey, corners))
        return out;
    for (size_t i = 0; i + 3 < corners.size(); i += 4)
        out.push_back(
            cv::boundingRect(std::vector<cv::Point2f>(corners.begin() + long(i), corners.begin() + long(i) + 4)));
    std::sort(out.begin(), out.end(), [](const cv::Rect &a, const cv::Rect &b) {
        return a.y + a.height / 2 != b.y + b.height / 2 ? a.y + a.height / 2 < b.y + b.height / 2 : a.x < b.x;
    });
    return out;
}

// The scales a region is read again at when it gave no code.
constexpr double kRereadScales[] = {2.0, 1.5, 0.75, 0.5};

// The region grown on every side by `share` of its longer side (at least 16 pixels).
cv::Rect grown(const cv::Rect &box, double share, const cv::Mat &grey)
{
    const int pad = std::max(16, int(share * std::max(box.width, box.height)));
    return cv::Rect(box.x - pad, box.y - pad, box.width + 2 * pad, box.height + 2 * pad) &
           cv::Rect(0, 0, grey.cols, grey.rows);
}

QList<Barcode> barcodesImpl(const QImage &image)
{
    QList<Barcode> out;
    if (image.isNull())
        return out;
    const cv::Mat grey = greyOf(image);
    const ZXing::ImageView view(grey.data, grey.cols, grey.rows, ZXing::ImageFormat::Lum, int(grey.step));
    ZXing::DecodeHints matrix;
    matrix.setFormats(ZXing::BarcodeFormat::MatrixCodes);
    matrix.setTryHarder(true);
    matrix.setTryRotate(true);
    for (const ZXing::Result &r : ZXing::ReadBarcodes(view, matrix)) {
        if (r.isValid())
            out.append(barcodeOf(r));
    }
    // Debian's ZXing 1.4 aborts on an assertion when one read that may return several
    // symbols meets the same linear symbol twice (a sheet of labels, two copies of a book).
    // So linear codes are read one symbol per read: in every region OpenCV's detector finds,
    // then over the whole image for a code the detector missed.
    ZXing::DecodeHints linear;
    linear.setFormats(ZXing::BarcodeFormat::LinearCodes);
    linear.setTryHarder(true);
    linear.setTryRotate(true);
    linear.setMaxNumberOfSymbols(1);
    QList<Barcode> found;
    const auto readOne = [&](const ZXing::ImageView &part) {
        const ZXing::Results results = ZXing::ReadBarcodes(part, linear);
        if (!results.empty() && results.front().isValid())
            return std::optional<Barcode>(barcodeOf(results.front()));
        return std::optional<Barcode>();
    };
    const std::vector<cv::Rect> regions = barcodeRegions(grey);
    std::vector<bool> read(regions.size(), false);
    for (size_t i = 0; i < regions.size(); ++i) {
        // A snug region first; when the detector saw only part of the bars, a wider one.
        for (const double share : {0.25, 1.0}) {
            const cv::Rect region = grown(regions[i], share, grey);
            if (region.area() <= 0)
                break;
            const ZXing::ImageView part(grey.ptr(region.y, region.x), region.width, region.height,
                                        ZXing::ImageFormat::Lum, int(grey.step));
            if (const auto code = readOne(part)) {
                found.append(*code);
                read[i] = true;
                break;
            }
        }
    }
    // Fewer codes than candidates: the bars of a small, blurred or glaring code are read again
    // on its region alone at other scales, where the decoder's sampling meets them better.
    for (size_t i = 0; i < regions.size(); ++i) {
        if (read[i])
            continue;
        for (const double share : {0.25, 1.0}) {
            const cv::Rect region = grown(regions[i], share, grey);
            if (region.area() <= 0)
                break;
            bool done = false;
            for (const double scale : kRereadScales) {
                cv::Mat scaled;
                cv::resize(grey(region), scaled,
                           cv::Size(std::max(1, int(region.width * scale)), std::max(1, int(region.height * scale))), 0,
                           0, scale > 1 ? cv::INTER_CUBIC : cv::INTER_AREA);
                const ZXing::ImageView part(scaled.data, scaled.cols, scaled.rows, ZXing::ImageFormat::Lum,
                                            int(scaled.step));
                if (const auto code = readOne(part)) {
                    if (!found.contains(*code))
                        found.append(*code);
                    done = true;
                    break;
                }
            }
            if (done)
                break;
        }
    }
    if (const auto code = readOne(view); code && !found.contains(*code))
        found.append(*code);
    out.append(found);
    return out;
}
} // namespace

Contours contours(const QImage &image)
{
    // A library failure (an exception from OpenCV or ZXing) means no findings.
    try {
        return contoursImpl(image);
    } catch (...) {
        return {};
    }
}

std::optional<int> polygonPointCount(const Contour &contour, double epsilon)
{
    // A library failure (an exception from OpenCV or ZXing) means no findings.
    try {
        return polygonPointCountImpl(contour, epsilon);
    } catch (...) {
        return {};
    }
}

Rectangles rectangles(const QImage &image, int maxCount, double minSize)
{
    // A library failure (an exception from OpenCV or ZXing) means no findings.
    try {
        return rectanglesImpl(image, maxCount, minSize);
    } catch (...) {
        return {};
    }
}

QList<QRectF> salientObjects(const QImage &image)
{
    // A library failure (an exception from OpenCV or ZXing) means no findings.
    try {
        return salientObjectsImpl(image);
    } catch (...) {
        return {};
    }
}

int people(const QImage &image)
{
    // A library failure (an exception from OpenCV or ZXing) means no findings.
    try {
        return peopleImpl(image);
    } catch (...) {
        return {};
    }
}

QList<QRectF> faces(const QImage &image)
{
    // A library failure (an exception from OpenCV or ZXing) means no findings.
    try {
        return facesImpl(image);
    } catch (...) {
        return {};
    }
}

QList<Barcode> barcodes(const QImage &image)
{
    // A library failure (an exception from OpenCV or ZXing) means no findings.
    try {
        return barcodesImpl(image);
    } catch (...) {
        return {};
    }
}

void silenceDiagnostics()
{
    cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
}

} // namespace ImageAnalyzer
