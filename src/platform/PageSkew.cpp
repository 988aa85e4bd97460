#include "platform/PageSkew.h"

#include <QtMath>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <vector>

namespace PageSkew {

namespace {

// The skew is measured on a copy whose longer side is at most this long: body text of a
// letter or A4 page is then about fourteen pixels high, whatever the scan's resolution.
constexpr int kMeasureSide = 1000;
// The coarse sweep's step, well inside the width of a dense page's peak (about a degree
// at this size), and the fine one around the coarse best.
constexpr double kCoarseStep = 0.25;
constexpr double kFineStep = 0.025;
// The coarse sweep looks a little past the range: a best angle out there is a page turned
// further than the range, which is left alone rather than levelled by the range's edge.
constexpr double kSweepDegrees = kRangeDegrees + 2;
// The width of the strips a shear moves as one, in pixels of the measuring copy: at the
// widest angle a strip's ends lie under two pixels off its middle.
constexpr int kStripWidth = 10;
// Ink is the page's minority: a larger dark share is a photo or a dark background.
constexpr double kMaxInkShare = 0.4;
// The two tones Otsu's threshold separates must differ by this much, else the page is
// blank paper, shaded or not.
constexpr int kMinContrast = 64;
// Lines of text make the best angle's score stand out from the typical angle's: six times
// and more for two short lines or a small table, ten and more for a page of prose. Specks, noise
// and a page turned further than the range score under twice the typical at every angle.
constexpr double kMinPeakRatio = 4.0;

cv::Mat matOf(const QImage &image)
{
    return cv::Mat(image.height(), image.width(), image.depth() == 8 ? CV_8UC1 : CV_8UC3,
                   const_cast<uchar *>(image.constBits()), size_t(image.bytesPerLine()));
}

// The page's dark pixels, counted per row in narrow vertical strips: a shear moves whole
// strips, so an angle's profile costs the same on a dense page and on a photo.
struct Strips {
    std::vector<std::vector<int>> rows; // per strip, its ink count per row
    std::vector<double> centres;        // each strip's middle, from the page's middle
    int height = 0;
    int width = 0;
};

Strips strips(const cv::Mat &ink)
{
    Strips out;
    out.width = ink.cols;
    out.height = ink.rows;
    const int count = std::max(1, (ink.cols + kStripWidth - 1) / kStripWidth);
    out.rows.assign(size_t(count), std::vector<int>(size_t(ink.rows), 0));
    for (int s = 0; s < count; ++s)
        out.centres.push_back((s + 0.5) * kStripWidth - ink.cols / 2.0);
    for (int y = 0; y < ink.rows; ++y) {
        const uchar *row = ink.ptr<uchar>(y);
        for (int x = 0; x < ink.cols; ++x) {
            if (row[x] != 0)
                ++out.rows[size_t(x / kStripWidth)][size_t(y)];
        }
    }
    return out;
}

// How sharply the rows of the page sheared by `degrees` change from dark to light: the
// sum of squared differences of neighbouring rows' ink counts. Lines of text lying along
// the shear make tall, narrow peaks; across it they smear into a flat profile.
double score(const Strips &page, double degrees, std::vector<int> &rows)
{
    const double slope = std::tan(qDegreesToRadians(degrees));
    // The rows are grown by what the strips move either way, from their own shifts: the last
    // strip's middle may lie past the page's right edge, so half the width is not enough.
    int lowest = 0, highest = 0;
    for (const double centre : page.centres) {
        const int shift = -int(std::lround(centre * slope));
        lowest = std::min(lowest, shift);
        highest = std::max(highest, shift);
    }
    rows.assign(size_t(page.height + highest - lowest), 0);
    for (size_t s = 0; s < page.rows.size(); ++s) {
        const size_t shift = size_t(-int(std::lround(page.centres[s] * slope)) - lowest);
        const std::vector<int> &strip = page.rows[s];
        for (size_t y = 0; y < strip.size(); ++y)
            rows[y + shift] += strip[y];
    }
    // Rows past both ends are empty, so the margin's size does not change the sum.
    double sum = double(rows.front()) * rows.front() + double(rows.back()) * rows.back();
    for (size_t r = 1; r < rows.size(); ++r) {
        const double d = rows[r] - rows[r - 1];
        sum += d * d;
    }
    return sum;
}

// A grey copy whose longer side is at most kMeasureSide.
cv::Mat smallGrey(const QImage &image)
{
    const QImage source = image.format() == QImage::Format_Grayscale8 || image.format() == QImage::Format_RGB888
                              ? image
                              : image.convertToFormat(QImage::Format_RGB888);
    const double f = double(kMeasureSide) / std::max(source.width(), source.height());
    cv::Mat small;
    // The size is given whole: OpenCV refuses a factor that takes a thin strip's short side
    // to nothing.
    if (f < 1)
        cv::resize(matOf(source), small,
                   cv::Size(std::max(1, int(source.width() * f)), std::max(1, int(source.height() * f))), 0, 0,
                   cv::INTER_AREA);
    else
        small = matOf(source).clone();
    if (small.channels() == 3)
        cv::cvtColor(small, small, cv::COLOR_RGB2GRAY);
    return small;
}

// The angle with the best score among `count` angles from `first` by `step`, the middle
// of a run of equal best scores (strips shift by whole pixels, so near angles may tie).
struct Best {
    double angle = 0;
    double score = -1;
};

Best sweep(const Strips &page, double first, double step, int count, std::vector<double> *scores)
{
    std::vector<int> rows;
    Best best;
    int from = 0, to = 0;
    for (int i = 0; i < count; ++i) {
        const double s = score(page, first + i * step, rows);
        if (scores)
            scores->push_back(s);
        if (s > best.score) {
            best.score = s;
            from = to = i;
        } else if (s == best.score && to == i - 1) {
            to = i;
        }
    }
    best.angle = first + (from + to) / 2.0 * step;
    return best;
}

} // namespace

double estimate(const QImage &image)
{
    if (image.isNull())
        return 0;
    const cv::Mat grey = smallGrey(image);
    // Otsu's threshold parts ink from paper; the two tones' means tell paper from a page.
    cv::Mat ink;
    cv::threshold(grey, ink, 0, 255, cv::THRESH_BINARY_INV | cv::THRESH_OTSU);
    const int inked = cv::countNonZero(ink);
    if (inked == 0 || double(inked) > kMaxInkShare * double(grey.total()))
        return 0;
    if (cv::mean(grey, ~ink)[0] - cv::mean(grey, ink)[0] < kMinContrast)
        return 0;
    const Strips page = strips(ink);

    const int steps = int(std::lround(kSweepDegrees / kCoarseStep));
    std::vector<double> scores;
    const Best coarse = sweep(page, -steps * kCoarseStep, kCoarseStep, 2 * steps + 1, &scores);
    std::nth_element(scores.begin(), scores.begin() + scores.size() / 2, scores.end());
    if (coarse.score < kMinPeakRatio * scores[scores.size() / 2] ||
        std::abs(coarse.angle) > kRangeDegrees + kCoarseStep)
        return 0;
    const int fine = int(std::lround(kCoarseStep / kFineStep));
    // The shear moves a line's right end down by the slope, as turning the page clockwise does.
    const double angle = sweep(page, coarse.angle - fine * kFineStep, kFineStep, 2 * fine + 1, nullptr).angle;
    return std::clamp(angle, -kRangeDegrees, kRangeDegrees);
}

Levelled level(const QImage &image, double degrees)
{
    const QImage source =
        image.format() == QImage::Format_Grayscale8 ? image : image.convertToFormat(QImage::Format_RGB888);
    const double c = std::abs(std::cos(qDegreesToRadians(degrees)));
    const double s = std::abs(std::sin(qDegreesToRadians(degrees)));
    const int w = source.width();
    const int h = source.height();
    Levelled out;
    // Grown by the same whole number of pixels on either side, so the centre stays put.
    out.offset = QPoint(std::max(0, int(std::ceil((w * c + h * s - w) / 2))),
                        std::max(0, int(std::ceil((w * s + h * c - h) / 2))));
    out.image = QImage(w + 2 * out.offset.x(), h + 2 * out.offset.y(), source.format());
    // OpenCV's angle is anticlockwise on the screen, as the page is turned back.
    cv::Mat turn = cv::getRotationMatrix2D(cv::Point2f(float((w - 1) / 2.0), float((h - 1) / 2.0)), degrees, 1.0);
    turn.at<double>(0, 2) += out.offset.x();
    turn.at<double>(1, 2) += out.offset.y();
    cv::Mat target = matOf(out.image);
    cv::warpAffine(matOf(source), target, turn, target.size(), cv::INTER_CUBIC, cv::BORDER_CONSTANT,
                   cv::Scalar::all(255));
    return out;
}

} // namespace PageSkew
