/*
 * Turns a detector's raw heat maps into a short ranked list of classes. The data goes through
 * peaks(), which picks local maxima and gives each its box, then labels(), which settles rival
 * classes on one object and keeps one entry per class; className() turns an index into text. The
 * functions share no mutable state, and labels() sorts for itself, so its input may come in any
 * order.
 */
#include "platform/ObjectLabels.h"

#include "platform/HandDetector.h"

#include <algorithm>

namespace ObjectLabels {

namespace {

// The 80 classes of COCO's detection task, in the order of the detector's heat maps.
const char *const kNames[kClasses] = {
    "person",         "bicycle",    "car",           "motorcycle",    "airplane",     "bus",           "train",
    "truck",          "boat",       "traffic light", "fire hydrant",  "stop sign",    "parking meter", "bench",
    "bird",           "cat",        "dog",           "horse",         "sheep",        "cow",           "elephant",
    "bear",           "zebra",      "giraffe",       "backpack",      "umbrella",     "handbag",       "tie",
    "suitcase",       "frisbee",    "skis",          "snowboard",     "sports ball",  "kite",          "baseball bat",
    "baseball glove", "skateboard", "surfboard",     "tennis racket", "bottle",       "wine glass",    "cup",
    "fork",           "knife",      "spoon",         "bowl",          "banana",       "apple",         "sandwich",
    "orange",         "broccoli",   "carrot",        "hot dog",       "pizza",        "donut",         "cake",
    "chair",          "couch",      "potted plant",  "bed",           "dining table", "toilet",        "tv",
    "laptop",         "mouse",      "remote",        "keyboard",      "cell phone",   "microwave",     "oven",
    "toaster",        "sink",       "refrigerator",  "book",          "clock",        "vase",          "scissors",
    "teddy bear",     "hair drier", "toothbrush",
};

} // namespace

QString className(int index)
{
    if (index < 0 || index >= kClasses)
        return {};
    return QString::fromLatin1(kNames[index]);
}

std::vector<Peak> peaks(const float *heat, const float *sizes, int grid, int classes, float minScore)
{
    std::vector<Peak> out;
    const size_t plane = size_t(grid) * size_t(grid);
    for (int c = 0; c < classes; ++c) {
        const float *map = heat + size_t(c) * plane;
        for (int y = 0; y < grid; ++y) {
            for (int x = 0; x < grid; ++x) {
                const float v = map[size_t(y) * size_t(grid) + size_t(x)];
                // Written as a negated >= so that a NaN score is skipped too; a plain v < minScore
                // would let it through to the sort in labels().
                if (!(v >= minScore))
                    continue;
                bool top = true;
                for (int dy = -1; dy <= 1 && top; ++dy) {
                    for (int dx = -1; dx <= 1; ++dx) {
                        const int ny = y + dy;
                        const int nx = x + dx;
                        // Neighbours beyond the grid are left out, so a cell on the border can
                        // still be a peak.
                        if (ny < 0 || nx < 0 || ny >= grid || nx >= grid)
                            continue;
                        // Strictly greater: equal neighbours do not cancel each other, so a flat
                        // top yields several peaks of one class, which labels() later merges.
                        if (map[size_t(ny) * size_t(grid) + size_t(nx)] > v) {
                            top = false;
                            break;
                        }
                    }
                }
                if (!top)
                    continue;
                const size_t cell = size_t(y) * size_t(grid) + size_t(x);
                // With a stride of 4, column 10 lies at x = 40; distances of 12 to the left and 20
                // to the right give a box from 28 to 60.
                const double cx = double(x) * kStride;
                const double cy = double(y) * kStride;
                const double left = cx - sizes[cell];
                const double upper = cy - sizes[plane + cell];
                const double right = cx + sizes[2 * plane + cell];
                const double lower = cy + sizes[3 * plane + cell];
                out.push_back(Peak{c, v, QRectF(QPointF(left, upper), QPointF(right, lower)).normalized()});
            }
        }
    }
    return out;
}

std::vector<Label> labels(std::vector<Peak> found, double sameObjectIou, int limit)
{
    // Best first, so every peak already kept scores at least as much as the one being tested.
    // Equal scores stay in input order.
    std::stable_sort(found.begin(), found.end(), [](const Peak &a, const Peak &b) { return a.score > b.score; });
    std::vector<Peak> kept;
    for (const Peak &p : found) {
        // Only kept peaks can suppress: one that was itself dropped removes nothing. Overlaps
        // within a class pass here.
        const bool other = std::any_of(kept.begin(), kept.end(), [&](const Peak &k) {
            return k.cls != p.cls && HandDetector::iou(k.box, p.box) >= sameObjectIou;
        });
        if (!other)
            kept.push_back(p);
    }
    std::vector<Label> out;
    for (const Peak &p : kept) {
        if (int(out.size()) >= limit)
            break;
        // The peaks are still in descending order, so the first of a class carries its best
        // remaining score.
        if (std::none_of(out.begin(), out.end(), [&p](const Label &l) { return l.cls == p.cls; }))
            out.push_back(Label{p.cls, p.score});
    }
    return out;
}

} // namespace ObjectLabels
