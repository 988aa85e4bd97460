#pragma once

#include <QPointF>
#include <QRectF>

#include <optional>
#include <vector>

// Hands in a photo, in two stages: a palm detector (an SSD over a 256-pixel copy) proposes
// candidates, and a hand-landmark model, given each candidate's hand region cut out upright at
// 224 pixels, confirms it with its hand flag. The palm detector alone sees "palms" in aerial
// photos, fur and foliage; the second stage is what keeps those out. The geometry is plain
// functions here so that it can be checked without the nets.
namespace HandDetector {

// The palm detector's input side and its SSD layers: a layer's stride over the input and the
// anchors each of its cells holds (layers of one stride already merged).
inline constexpr int kPalmInput = 256;
inline constexpr int kLandmarkInput = 224;
struct AnchorLayer {
    int stride;
    int anchorsPerCell;
};
inline constexpr AnchorLayer kPalmLayers[] = {{8, 2}, {16, 2}, {32, 6}};

// An anchor's centre, normalised to the input; the detector's anchors all have size 1.
struct Anchor {
    float x;
    float y;
};
// In the order of the detector's outputs: layer by layer, row by row, cell by cell.
[[nodiscard]] std::vector<Anchor> palmAnchors();

// One palm as the detector decodes it, normalised to its input (0..1, origin top left).
struct Palm {
    float score = 0;
    QRectF box;
    QPointF wrist;  // keypoint 0
    QPointF middle; // keypoint 2, the middle finger's base
};
// The detector's raw row (a score logit, then the box's centre offset and size, then seven
// keypoints, all in input pixels relative to the anchor) as a palm.
[[nodiscard]] Palm decodePalm(const float *row, const Anchor &anchor);

[[nodiscard]] double iou(const QRectF &a, const QRectF &b);
// Greedy non-maximum suppression: indices of the boxes kept, best score first, at most `limit`.
[[nodiscard]] std::vector<int> suppress(const std::vector<QRectF> &boxes, const std::vector<float> &scores,
                                        double maxIou, int limit);
// The confirmed hands, one per hand, best first, from the boxes round their landmarks: two boxes
// are one hand when they overlap by more than kHandMaxIou, or when half the smaller one lies in
// the other (a palm candidate on the fingers alone sees part of the hand the other sees whole).
[[nodiscard]] std::vector<int> distinctHands(const std::vector<QRectF> &boxes, const std::vector<float> &scores);

// The square region of the whole hand that the landmark model expects, in image pixels: the
// palm box turned by the wrist-to-middle-finger direction, moved half its height towards the
// fingers and grown 2.6 times on its longer side.
struct HandRegion {
    QPointF centre;
    double side = 0;
    double rotation = 0; // radians; 0 when the fingers point up
    [[nodiscard]] QRectF bounds() const;
};
[[nodiscard]] HandRegion handRegion(const QRectF &palmBox, const QPointF &wrist, const QPointF &middle);

// A point of the region's upright crop (kLandmarkInput pixels a side) in the picture's pixels.
[[nodiscard]] QPointF fromCrop(const HandRegion &region, const QPointF &crop);
// The box round the hand's 21 landmarks (x, y, z each, in crop pixels) in the picture's pixels:
// the same hand found from two palm candidates gets nearly the same box.
inline constexpr int kLandmarks = 21;
[[nodiscard]] QRectF landmarkBounds(const HandRegion &region, const float *landmarks);

// Where a picture of `width` x `height` sits in the square input when scaled to fit and
// centred: the scale, and the offsets of its top left corner.
struct Letterbox {
    double scale = 1;
    double left = 0;
    double top = 0;
};
[[nodiscard]] Letterbox letterbox(int width, int height, int side);

// The palm detector sees the picture twice: fitted to its input, and fitted to this share of it
// with a black margin round it. A hand that fills the frame is cut off at the edges, which the
// detector was not trained on: in the smaller copy it has its whole outline.
inline constexpr double kPalmPasses[] = {1.0, 0.6};

// Thresholds of the two stages: the detectors' own working points.
inline constexpr float kPalmMinScore = 0.3f;
inline constexpr double kPalmMaxIou = 0.3;
inline constexpr int kMaxCandidates = 10;
inline constexpr float kMinHandFlag = 0.5f;
inline constexpr double kHandMaxIou = 0.3;

} // namespace HandDetector
