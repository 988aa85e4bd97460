#pragma once

#include <QImage>
#include <QList>
#include <QRectF>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

// The values that document recognition hands around: what one file, one page and one
// page's image analysis gave.

struct LabeledConfidence {
    QString label;
    double confidence = 0;
    bool operator==(const LabeledConfidence &) const = default;
};

struct ColorShare {
    QString name;
    int pct = 0;
    bool operator==(const ColorShare &) const = default;
};

// The findings of the image analysis of one page, in report order.
struct VisualDetail {
    QList<LabeledConfidence> labels;
    int contourCount = 0;
    int nestedContours = 0;
    QStringList contourTop;
    QStringList rectangles;
    int people = 0;
    int faces = 0;
    QStringList faceRegions;
    int hands = 0;
    QStringList saliency;
    QList<ColorShare> colors;
    std::optional<double> brightness;
    int documents = 0;
    QStringList barcodes;
    bool operator==(const VisualDetail &) const = default;
};

struct RecognizedPage {
    int number = 0;                     // 1-based among the loaded pages
    std::optional<QString> text;        // absent in shapes mode
    std::optional<VisualDetail> detail; // absent in text mode
    bool damaged = false;               // the file ended early: only part of the page was read
    bool failed = false;                // a library failed on the page: it has neither text nor detail
    int quarterTurns = 0;               // clockwise quarter turns that brought the page upright for reading
};

// How far the page limit let a document be read: its first `read` pages of `total`.
struct PageLimit {
    int read = 0;
    int total = 0;
    bool operator==(const PageLimit &) const = default;
};

struct RecognitionResult {
    QUrl url;
    QList<RecognizedPage> pages; // empty when error is present
    std::optional<QString> error;
    std::optional<PageLimit> cut = {}; // set when the document holds more pages than the limit
};

// One recognised text run; the box is normalised to the page, origin at the bottom left.
// `line` names the recogniser's text line the run belongs to (runs of one printed line
// share it), or is -1 when unknown. `pitch` is the width of one character cell, normalised
// as the box, when the line is set in a monospaced face (code, a terminal), else 0; negative
// when the line is too short to tell but its few characters step evenly.
struct OCRWord {
    QString text;
    QRectF box;
    int line = -1;
    double pitch = 0;
    bool operator==(const OCRWord &) const = default;
};

// One page bitmap and the EXIF orientation (1..8, 1 = up) in which it is to be read.
struct PageImage {
    QImage image;
    int orientation = 1;
    double dpi = 0;       // pixels per inch of a rendered PDF page; 0 when unknown
    bool damaged = false; // the file ended before the page did
};

// Why a document's pages could not be loaded.
struct RecognitionError {
    enum class Kind { unreadable, noPages, failed };
    Kind kind = Kind::unreadable;
    QString name;        // the document's file name
    QString reason = {}; // why it could not be opened, when that is known ("PDF защищён паролем")

    [[nodiscard]] QString description() const;
};
