/*
 * Carries hand geometry from raw detector rows to boxes in the picture. A row is decoded with the
 * anchor of the same index, and suppress() thins the resulting palms. handRegion() turns a palm
 * into a rotated square, which fromCrop() and landmarkBounds() use to bring landmarks back from
 * the crop; distinctHands() then merges boxes of one hand. The functions share no state, and both
 * filters return indices into the caller's vectors.
 */
#include "platform/HandDetector.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace HandDetector {

std::vector<Anchor> palmAnchors()
{
    std::vector<Anchor> out;
    for (const AnchorLayer &layer : kPalmLayers) {
        // With an input of 256, stride 8 gives 32 cells a side and 32 * 32 * 2 = 2048 anchors; the
        // later layers add 512 and 384, 2944 in all. Anchors of one cell share the same centre.
        const int cells = kPalmInput / layer.stride;
        for (int y = 0; y < cells; ++y) {
            for (int x = 0; x < cells; ++x) {
                for (int a = 0; a < layer.anchorsPerCell; ++a)
                    out.push_back(Anchor{(float(x) + 0.5f) / float(cells), (float(y) + 0.5f) / float(cells)});
            }
        }
    }
    return out;
}

Palm decodePalm(const float *row, const Anchor &anchor)
{
    constexpr float side = float(kPalmInput);
    // The logit is clipped as the detector's own pipeline does, so that exp() stays finite.
    const float logit = std::clamp(row[0], -100.0f, 100.0f);
    Palm palm;
    palm.score = 1.0f / (1.0f + std::exp(-logit));
    const double cx = row[1] / side + anchor.x;
    const double cy = row[2] / side + anchor.y;
    const double w = row[3] / side;
    const double h = row[4] / side;
    palm.box = QRectF(cx - w / 2, cy - h / 2, w, h);
    // Keypoint k starts at row[5 + 2 * k], hence 5 for the wrist and 9 for the middle finger.
    palm.wrist = QPointF(row[5] / side + anchor.x, row[6] / side + anchor.y);
    palm.middle = QPointF(row[9] / side + anchor.x, row[10] / side + anchor.y);
    return palm;
}

double iou(const QRectF &a, const QRectF &b)
{
    const QRectF both = a.intersected(b);
    const double inter = both.isValid() ? both.width() * both.height() : 0.0;
    // The overlap is counted in both areas, so it is taken off once. Two empty boxes give a union
    // of 0, and the result is 0 instead of a division by zero.
    const double uni = a.width() * a.height() + b.width() * b.height() - inter;
    return uni > 0 ? inter / uni : 0.0;
}

std::vector<int> suppress(const std::vector<QRectF> &boxes, const std::vector<float> &scores, double maxIou, int limit)
{
    std::vector<int> order(boxes.size());
    std::iota(order.begin(), order.end(), 0);
    // Stable, so that boxes of equal score keep their input order. Each box needs a score at the
    // same index.
    std::stable_sort(order.begin(), order.end(),
                     [&scores](int a, int b) { return scores[size_t(a)] > scores[size_t(b)]; });
    std::vector<int> kept;
    for (const int i : order) {
        if (int(kept.size()) >= limit)
            break;
        // Only kept boxes are compared: one that overlaps nothing but a dropped box still
        // survives.
        const bool covered = std::any_of(kept.begin(), kept.end(),
                                         [&](int k) { return iou(boxes[size_t(i)], boxes[size_t(k)]) > maxIou; });
        if (!covered)
            kept.push_back(i);
    }
    return kept;
}

std::vector<int> distinctHands(const std::vector<QRectF> &boxes, const std::vector<float> &scores)
{
    std::vector<int> order(boxes.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [&scores](int a, int b) { return scores[size_t(a)] > scores[size_t(b)]; });
    const auto same = [](const QRectF &a, const QRectF &b) {
        const QRectF both = a.intersected(b);
        const double inter = both.isValid() ? both.width() * both.height() : 0.0;
        const double smaller = std::min(a.width() * a.height(), b.width() * b.height());
        // A 2 x 2 box inside a 10 x 10 one has an IoU of only 0.04, but its overlap of 4 is at
        // least half its own area, so the two count as one hand.
        return iou(a, b) > kHandMaxIou || (smaller > 0 && inter >= 0.5 * smaller);
    };
    std::vector<int> kept;
    for (const int i : order) {
        if (std::none_of(kept.begin(), kept.end(), [&](int k) { return same(boxes[size_t(i)], boxes[size_t(k)]); }))
            kept.push_back(i);
    }
    return kept;
}

QRectF HandRegion::bounds() const
{
    // The square before it is turned: with a rotation, the region's corners can reach outside it.
    return QRectF(centre.x() - side / 2, centre.y() - side / 2, side, side);
}

HandRegion handRegion(const QRectF &palmBox, const QPointF &wrist, const QPointF &middle)
{
    constexpr double kShiftY = -0.5;
    constexpr double kScale = 2.6;
    const double pi = std::acos(-1.0);
    // Image rows grow downwards: the angle is measured with y pointing up.
    double rotation = pi / 2 - std::atan2(-(middle.y() - wrist.y()), middle.x() - wrist.x());
    // Wraps the angle into -pi up to, but not including, pi: 3 * pi / 2 becomes -pi / 2.
    rotation -= 2 * pi * std::floor((rotation + pi) / (2 * pi));
    const double w = palmBox.width();
    const double h = palmBox.height();
    HandRegion region;
    region.rotation = rotation;
    // At rotation 0 the centre moves by (0, -h / 2), up the image; at pi / 2 it moves by (h / 2,
    // 0), to the right.
    region.centre = palmBox.center() + QPointF(-h * kShiftY * std::sin(rotation), h * kShiftY * std::cos(rotation));
    region.side = std::max(w, h) * kScale;
    return region;
}

QPointF fromCrop(const HandRegion &region, const QPointF &crop)
{
    const double f = region.side / kLandmarkInput;
    const double c = std::cos(region.rotation) * f;
    const double s = std::sin(region.rotation) * f;
    const double u = crop.x() - kLandmarkInput / 2.0;
    const double v = crop.y() - kLandmarkInput / 2.0;
    // The crop's middle, (112, 112), lands on the region's centre; other points are scaled, then
    // turned about it.
    return region.centre + QPointF(c * u - s * v, s * u + c * v);
}

QRectF landmarkBounds(const HandRegion &region, const float *landmarks)
{
    // Inverted infinities, so that the first landmark sets all four edges.
    double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
    for (int i = 0; i < kLandmarks; ++i) {
        const QPointF p = fromCrop(region, QPointF(landmarks[3 * i], landmarks[3 * i + 1]));
        x0 = std::min(x0, p.x());
        y0 = std::min(y0, p.y());
        x1 = std::max(x1, p.x());
        y1 = std::max(y1, p.y());
    }
    return QRectF(QPointF(x0, y0), QPointF(x1, y1));
}

Letterbox letterbox(int width, int height, int side)
{
    Letterbox out;
    // An empty picture keeps the default scale and offsets, which avoids dividing by zero below.
    if (width <= 0 || height <= 0)
        return out;
    // The longer side decides: 512 x 256 into 256 gives scale 0.5, left 0 and top (256 - 128) / 2
    // = 64.
    out.scale = double(side) / std::max(width, height);
    out.left = (side - width * out.scale) / 2;
    out.top = (side - height * out.scale) / 2;
    return out;
}

} // namespace HandDetector
