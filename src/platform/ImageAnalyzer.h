#pragma once

#include <QImage>
#include <QList>
#include <QPointF>
#include <QRectF>
#include <QString>

#include <optional>

// The image analyses behind recognition's findings, on OpenCV and ZXing. Every rectangle
// and point is normalised to the image (0..1) with the origin at the bottom left. Each
// function never fails: a problem gives no findings. Safe to call from several threads.
// The program calls these through the vision module (src/media): a function added here is
// forwarded by MediaEngines.h, VisionModule and ImageAnalyzerProxy.cpp as well.
namespace ImageAnalyzer {

struct Contour {
    QList<QPointF> points; // normalised, origin at the bottom left
    int childCount = 0;    // direct children in the contour hierarchy
    int imageWidth = 0;    // the pixel grid the points came from
    int imageHeight = 0;
};

struct Contours {
    int count = 0;
    int topLevelCount = 0;
    QList<Contour> topLevel;
};

struct Barcode {
    QString symbology;
    QString payload;
    bool operator==(const Barcode &) const = default;
};

// Dark-on-light outlines with their hierarchy.
[[nodiscard]] Contours contours(const QImage &image);
// The number of points of the contour's polygon approximation at a tolerance given in
// normalised units; nothing when it cannot be made.
[[nodiscard]] std::optional<int> polygonPointCount(const Contour &contour, double epsilon);
struct Rectangles {
    QList<QRectF> objects; // largest first
    int documents = 0;     // regions that look like a document: a large convex quadrilateral
};

// Rectangular objects: at most `maxCount`, each side at least `minSize` of the shorter image
// side; and whether one of the quadrilaterals found is a document.
[[nodiscard]] Rectangles rectangles(const QImage &image, int maxCount, double minSize);
// The salient objects of a spectral-residual saliency map, largest first.
[[nodiscard]] QList<QRectF> salientObjects(const QImage &image);
// People found by the HOG people detector (a count of people, not of poses).
[[nodiscard]] int people(const QImage &image);
// Frontal faces found by the LBP cascade, in detection order.
[[nodiscard]] QList<QRectF> faces(const QImage &image);
// Every barcode ZXing reads, with ZXing's name of its format.
[[nodiscard]] QList<Barcode> barcodes(const QImage &image);

// The analysis nets (a palm detector, a hand-landmark model and an object detector), read from
// the GraphDef files the build converts. The program names their folder once, before the first
// analysis; each net is loaded the first time a page needs it and kept for the life of the
// process, lent to one thread at a time.
inline constexpr const char *kPalmModel = "handdetect.pb";
inline constexpr const char *kLandmarkModel = "handlandmark-full.pb";
inline constexpr const char *kObjectModel = "centernet.pb";
void setModelFolder(const QString &folder);
// Nothing when the nets can run, else why not (no folder, a file missing or unreadable).
[[nodiscard]] std::optional<QString> modelProblem();

// Hands confirmed by the landmark model in an upright colour picture; nothing when the nets
// cannot run.
[[nodiscard]] std::optional<int> hands(const QImage &image);

struct Label {
    QString name; // the COCO class name
    double confidence = 0;
    bool operator==(const Label &) const = default;
};
// The COCO objects the detector finds, best first; nothing when the net cannot run.
[[nodiscard]] std::optional<QList<Label>> objectLabels(const QImage &image);

// Keeps OpenCV's own log messages off standard error.
void silenceDiagnostics();

} // namespace ImageAnalyzer
