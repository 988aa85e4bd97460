#pragma once

#include <QRectF>
#include <QString>

#include <vector>

// What a photo shows, as the names of the COCO objects a CenterNet detector finds in it: the
// detector gives one heat map per class over a 128 x 128 grid of a 512-pixel copy, and the size
// of the box around each cell. A class is named by its best peak. The scores are heat-map
// peaks, not calibrated probabilities.
namespace ObjectLabels {

inline constexpr int kInput = 512;
inline constexpr int kGrid = 128;
inline constexpr int kStride = kInput / kGrid;
inline constexpr int kClasses = 80;
inline constexpr float kMinScore = 0.3f;
inline constexpr int kMaxLabels = 15;
// Two peaks of different classes whose boxes overlap this much are one object: the better
// peak names it.
inline constexpr double kSameObjectIou = 0.7;

// The COCO name of a class index ("person", "sports ball"), empty outside 0..79.
[[nodiscard]] QString className(int index);

struct Peak {
    int cls = 0;
    float score = 0;
    QRectF box; // in input pixels
};
// Every cell of at least `minScore` that no cell of its 3 x 3 neighbourhood in its own class
// exceeds. `heat` is classes x grid x grid, `sizes` 4 x grid x grid (the distances from the
// cell's centre to the box's left, top, right and bottom side, in input pixels).
[[nodiscard]] std::vector<Peak> peaks(const float *heat, const float *sizes, int grid, int classes, float minScore);

struct Label {
    int cls = 0;
    float score = 0;
};
// The classes by their best peak, best first, at most `limit`, after a peak on the same box as
// a better peak of another class has been dropped.
[[nodiscard]] std::vector<Label> labels(std::vector<Peak> peaks, double sameObjectIou, int limit);

} // namespace ObjectLabels
