/*
 * Turns a page image into a VisualDetail: counts, colour shares and short Russian phrases that say
 * what is seen and where. analysisInput shrinks the page, turns it upright, takes the colour
 * statistics and only then lays the picture on white. analyzeDetail passes that picture, in colour
 * or as a grey copy, to the ImageAnalyzer detectors and words their boxes through regionName and
 * contourShapeName. A null image gives an empty detail.
 */
#include "platform/SerialImage.h"
#include "recognition/RecognitionPrivate.h"
#include "recognition/RecognitionService.h"

#include <QHash>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace RecognitionService {

namespace {

constexpr int kMaxRectangles = 8;
constexpr double kMinRectangleSize = 0.04;
constexpr int kRectanglesDescribed = 5;
constexpr int kContoursDescribed = 4;
constexpr double kPolygonTolerance = 0.03;
constexpr int kSalientConsidered = 3;
constexpr int kFacesPlaced = 4;
constexpr int kColorsListed = 6;

double area(const QRectF &r)
{
    return r.width() * r.height();
}

// Expects a box normalised to the frame: 0.5 by 0.3 gives 15. Anything under half a percent rounds
// to 0, which the contour loop uses to drop specks.
long percentOfFrame(const QRectF &r)
{
    return std::lround(area(r) * 100);
}

// Premultiplied, so that smooth scaling weights colour by alpha and the hidden colour of
// transparent pixels does not bleed into their neighbours.
QImage toRgba(const QImage &image)
{
    return image.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
}

} // namespace

QImage uprightImage(const PageImage &page)
{
    const QImage &src = page.image;
    // EXIF orientation codes: 2 mirror, 3 rotate 180, 4 flip, 5 flip + rotate 90,
    // 6 rotate 90, 7 mirror + rotate 90, 8 rotate 270 (clockwise, as the reader turns it).
    bool mirror = false;
    bool flip = false;
    int rotate = 0;
    switch (page.orientation) {
    case 2:
        mirror = true;
        break;
    case 3:
        // Mirroring both axes is the same as a half turn and needs no transform.
        mirror = flip = true;
        break;
    case 4:
        flip = true;
        break;
    case 5:
        flip = true;
        rotate = 90;
        break;
    case 6:
        rotate = 90;
        break;
    case 7:
        mirror = true;
        rotate = 90;
        break;
    case 8:
        rotate = 270;
        break;
    default:
        // Code 1 and unknown values leave the pixels as they are, sharing the source's data.
        return src;
    }
    // Mirroring must come before the turn. For code 5 the flip and the clockwise quarter turn take
    // pixel (x, y) to (y, x); in the reverse order the result would be that of code 7.
    QImage out = (mirror || flip) ? src.mirrored(mirror, flip) : src;
    if (rotate != 0)
        out = out.transformed(QTransform().rotate(rotate));
    return out;
}

// Names a colour from channels in 0 to 1 by its value, saturation and hue. The tests run in that
// order because each one makes the next computation valid. The names double as the keys under
// which colorStats counts.
QString classifyColor(double r, double g, double b)
{
    const double mx = std::max({r, g, b});
    const double mn = std::min({r, g, b});
    const double v = mx;
    const double d = mx - mn;
    // Also keeps the division below from meeting a zero maximum.
    if (v < 0.16)
        return QStringLiteral("чёрный");
    const double s = d / mx;
    // Greys leave here, so beyond this point the channels differ and d can divide in the hue
    // formula.
    if (s < 0.14) {
        if (v > 0.82)
            return QStringLiteral("белый");
        return v > 0.45 ? QStringLiteral("серый") : QStringLiteral("тёмно-серый");
    }
    // Hue in sixths of the circle, measured from the strongest channel. For (0.2, 0.4, 0.8) blue
    // leads: (0.2 - 0.4) / 0.6 + 4 is about 3.67, or 220 degrees, which is named blue.
    double h = 0;
    if (mx == r)
        h = (g - b) / d;
    else if (mx == g)
        h = (b - r) / d + 2;
    else
        h = (r - g) / d + 4;
    double hue = std::fmod(60 * h, 360.0);
    // Negative when red leads and blue exceeds green, as fmod keeps the sign: (1, 0, 0.5) gives
    // -30, which becomes 330 and is named pink.
    if (hue < 0)
        hue += 360;

    QString name;
    if (hue < 14)
        name = QStringLiteral("красный");
    else if (hue < 42) {
        // One hue band holds three names. At 30 degrees, (0.5, 0.3, 0.1) is dark and saturated,
        // hence brown; (0.9, 0.75, 0.6) is light and pale, hence beige; the rest is orange.
        if (v < 0.62 && s > 0.45)
            name = QStringLiteral("коричневый");
        else if (v > 0.72 && s < 0.38)
            name = QStringLiteral("бежевый");
        else
            name = QStringLiteral("оранжевый");
    } else if (hue < 70)
        name = QStringLiteral("жёлтый");
    else if (hue < 165)
        name = QStringLiteral("зелёный");
    else if (hue < 200)
        name = QStringLiteral("голубой");
    else if (hue < 255)
        name = QStringLiteral("синий");
    else if (hue < 290)
        name = QStringLiteral("фиолетовый");
    else if (hue < 345)
        name = QStringLiteral("розовый");
    else
        name = QStringLiteral("красный");
    // Brown is already a dark shade and takes no prefix. A prefixed name is a colour of its own in
    // the statistics.
    if (v < 0.42 && name != QLatin1String("коричневый"))
        name = QStringLiteral("тёмно-") + name;
    return name;
}

// Names the cell of a three by three grid that holds the box's centre. Row 0 is the bottom one,
// for boxes with their origin at the bottom left; topLeftOrigin reverses the rows. A centre at
// (0.8, 0.8) is top right, or bottom right with topLeftOrigin.
QString regionName(const QRectF &rect, bool topLeftOrigin)
{
    const double cx = rect.x() + rect.width() / 2;
    const double cy = rect.y() + rect.height() / 2;
    // The clamp puts a centre on the far edge, where 1.0 * 3 gives 3, or outside the frame into
    // the nearest cell.
    const int col = std::clamp(int(std::floor(cx * 3)), 0, 2);
    int row = std::clamp(int(std::floor(cy * 3)), 0, 2);
    if (topLeftOrigin)
        row = 2 - row;
    if (row == 1 && col == 1)
        return QStringLiteral("в центре");
    static const char *const rows[] = {"снизу", "в середине", "сверху"};
    static const char *const cols[] = {"слева", "по центру", "справа"};
    return QString::fromUtf8(rows[row]) + u' ' + QString::fromUtf8(cols[col]);
}

std::optional<QRectF> contourBox(const ImageAnalyzer::Contour &contour)
{
    if (contour.points.isEmpty())
        return std::nullopt;
    // Inverted infinite bounds let the first point set all four sides. A lone point or a level
    // line gives a box of zero area.
    double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
    for (const QPointF &p : contour.points) {
        x0 = std::min(x0, p.x());
        y0 = std::min(y0, p.y());
        x1 = std::max(x1, p.x());
        y1 = std::max(y1, p.y());
    }
    return QRectF(x0, y0, x1 - x0, y1 - y0);
}

std::optional<QString> contourShapeName(const ImageAnalyzer::Contour &contour)
{
    // The corners left after simplifying the outline within the tolerance decide the name. Fewer
    // than three give none, and the caller then leaves the shape out of its phrase; seven or more
    // count as rounded or complex.
    const std::optional<int> n = ImageAnalyzer::polygonPointCount(contour, kPolygonTolerance);
    if (!n)
        return std::nullopt;
    switch (*n) {
    case 0:
    case 1:
    case 2:
        return std::nullopt;
    case 3:
        return QStringLiteral("треугольник");
    case 4:
        return QStringLiteral("четырёхугольник");
    case 5:
        return QStringLiteral("пятиугольник");
    case 6:
        return QStringLiteral("шестиугольник");
    default:
        return QStringLiteral("округлая/сложная");
    }
}

// Limits the longer side to maxDim and never enlarges: 4000 by 1000 with a limit of 2000 becomes
// 2000 by 500. The pixels are not turned here, so the orientation code must travel on with them.
PageImage downscale(const PageImage &page, int maxDim)
{
    const int w = page.image.width();
    const int h = page.image.height();
    const int longest = std::max(w, h);
    if (longest <= maxDim || longest <= 0)
        return page;
    const double f = double(maxDim) / longest;
    // A very narrow strip would otherwise truncate to zero pixels.
    const int nw = std::max(1, int(w * f));
    const int nh = std::max(1, int(h * f));
    const QImage scaled = toRgba(page.image).scaled(nw, nh, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // When the scaled copy could not be made, the page goes on at full size.
    if (scaled.isNull())
        return page;
    return PageImage{scaled, page.orientation};
}

// Scales the longer side to kThumbnailSide, enlarging smaller images too. The size must not be
// empty, since the longer side is the divisor; colorStats checks that first.
QSize thumbnailSize(const QSize &image)
{
    const double s = double(kThumbnailSide) / std::max(image.width(), image.height());
    return QSize(std::max(1, int(image.width() * s)), std::max(1, int(image.height() * s)));
}

// Classifies each pixel of a thumbnail and returns the commonest colours with their percentages,
// plus the mean brightness from 0 to 1. Brightness is absent when there is no image or no
// thumbnail, which keeps that apart from a black picture.
std::pair<QList<ColorShare>, std::optional<double>> colorStats(const QImage &image)
{
    if (image.isNull() || image.width() <= 0 || image.height() <= 0)
        return {{}, std::nullopt};
    const QSize size = thumbnailSize(image.size());
    const int tw = size.width();
    const int th = size.height();
    // Premultiplied RGBA bytes, as counted: a transparent pixel has zero colour and
    // counts as black.
    QImage thumb(tw, th, QImage::Format_RGBA8888_Premultiplied);
    if (thumb.isNull())
        return {{}, std::nullopt};
    // A new QImage holds uninitialised memory, and the painter blends onto what is there.
    thumb.fill(Qt::transparent);
    {
        // The block ends the painter before the pixels are read.
        QPainter painter(&thumb);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(QRectF(0, 0, tw, th), image);
    }
    QHash<QString, qint64> counts;
    QStringList order; // first-seen order keeps ties stable
    double sum = 0;
    const qint64 pixels = qint64(tw) * th;
    for (int y = 0; y < th; ++y) {
        const uchar *row = thumb.constScanLine(y);
        for (int x = 0; x < tw; ++x) {
            const double r = row[4 * x] / 255.0;
            const double g = row[4 * x + 1] / 255.0;
            const double b = row[4 * x + 2] / 255.0;
            const QString name = classifyColor(r, g, b);
            auto it = counts.find(name);
            if (it == counts.end()) {
                counts.insert(name, 1);
                order.append(name);
            } else {
                ++*it;
            }
            sum += 0.7152 * g + 0.2126 * r + 0.0722 * b;
        }
    }
    std::stable_sort(order.begin(), order.end(),
                     [&counts](const QString &a, const QString &b) { return counts.value(a) > counts.value(b); });
    // Shares are truncated but never below 1: 3 pixels of 1000 still show as 1. The listed numbers
    // therefore need not add up to 100.
    QList<ColorShare> colors;
    for (qsizetype i = 0; i < order.size() && i < kColorsListed; ++i)
        colors.append(ColorShare{order.at(i), int(std::max<qint64>(1, counts.value(order.at(i)) * 100 / pixels))});
    return {colors, sum / double(pixels)};
}

AnalysisInput analysisInput(const PageImage &page)
{
    AnalysisInput input;
    // Shrinking first leaves fewer pixels to turn, and the limit still holds, as a quarter turn
    // only swaps the sides.
    const QImage image = uprightImage(downscale(page, kAnalysisMaxSide));
    if (image.isNull())
        return input;
    // Taken before the page is laid on white, so transparent areas count as black here while the
    // detectors see them as paper.
    std::tie(input.colors, input.brightness) = colorStats(image);
    // The findings read the page with transparent areas as white paper: the nets in colour,
    // the others in grey, each copy made once for all of them.
    input.picture = SerialImage::rgbOnWhite(image);
    return input;
}

VisualDetail analyzeDetail(const PageImage &page)
{
    return analyzeDetail(analysisInput(page));
}

VisualDetail analyzeDetail(const AnalysisInput &input)
{
    VisualDetail d;
    // The picture alone decides: without it the colours and brightness are not passed on either.
    if (input.picture.isNull())
        return d;
    const QImage grey = SerialImage::converted(input.picture, QImage::Format_Grayscale8);

    // What the picture shows, as the object detector's COCO names with their heat-map peaks.
    const std::optional<QList<ImageAnalyzer::Label>> labels = ImageAnalyzer::objectLabels(input.picture);
    // An absent list gives no labels, just as an empty one does; the difference is reported
    // further down, together with the hands.
    for (const ImageAnalyzer::Label &label : labels.value_or(QList<ImageAnalyzer::Label>()))
        d.labels.append(LabeledConfidence{label.name, label.confidence});

    // Contours: the largest top-level outlines, described with their place and shape.
    const ImageAnalyzer::Contours found = ImageAnalyzer::contours(grey);
    d.contourCount = found.count;
    // The total includes the nested outlines: 12 found with 5 at the top level leaves 7 nested.
    d.nestedContours = std::max(0, found.count - found.topLevelCount);
    // A page of text has thousands of outlines: each box is measured once.
    QList<std::pair<double, qsizetype>> bySize;
    // Pairing area with index lets the sort move small pairs instead of whole contours. Outlines
    // of equal area keep the detector's order.
    bySize.reserve(found.topLevel.size());
    for (qsizetype i = 0; i < found.topLevel.size(); ++i)
        bySize.append({area(contourBox(found.topLevel.at(i)).value_or(QRectF())), i});
    std::stable_sort(bySize.begin(), bySize.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
    QList<ImageAnalyzer::Contour> top;
    for (qsizetype i = 0; i < bySize.size() && i < kContoursDescribed; ++i)
        top.append(found.topLevel.at(bySize.at(i).second));
    for (qsizetype i = 0; i < top.size(); ++i) {
        const std::optional<QRectF> box = contourBox(top.at(i));
        if (!box)
            continue;
        const long pct = percentOfFrame(*box);
        // The outlines run from large to small, so once one rounds to nothing those after it do
        // too.
        if (pct <= 0)
            continue;
        QString text =
            QStringLiteral("фигура ~") + QString::number(pct) + QStringLiteral("% кадра, ") + regionName(*box, false);
        if (const auto shape = contourShapeName(top.at(i)))
            text += QStringLiteral(", ") + *shape;
        if (top.at(i).childCount > 0)
            text += QStringLiteral(", вложенных: ") + QString::number(top.at(i).childCount);
        d.contourTop.append(text);
    }

    // One detector call yields both the rectangles described here and the documents stored further
    // down.
    const ImageAnalyzer::Rectangles shapes = ImageAnalyzer::rectangles(grey, kMaxRectangles, kMinRectangleSize);
    const QList<QRectF> &rects = shapes.objects;
    for (qsizetype i = 0; i < rects.size() && i < kRectanglesDescribed; ++i) {
        const QRectF &box = rects.at(i);
        // Above 1.3 is called wide, below 0.8 tall, and the range between square: 0.3 by 0.25
        // gives 1.2, a square. A box without height skips the division and counts as square.
        const double aspect = box.height() > 0 ? box.width() / box.height() : 1.0;
        const QString shape = box.height() <= 0 ? QStringLiteral("квадратный")
                              : aspect > 1.3    ? QStringLiteral("широкоформатный")
                              : aspect < 0.8    ? QStringLiteral("вертикальный")
                                                : QStringLiteral("квадратный");
        d.rectangles.append(QStringLiteral("прямоугольник ~") + QString::number(percentOfFrame(box)) +
                            QStringLiteral("% кадра, ") + regionName(box, false) + QStringLiteral(" (") + shape + u')');
    }

    const QList<QRectF> salient = ImageAnalyzer::salientObjects(grey);
    // The limit applies to the boxes looked at, not to the names kept: three objects in one cell
    // give a single name, and a fourth is not considered.
    for (qsizetype i = 0; i < salient.size() && i < kSalientConsidered; ++i) {
        const QString name = regionName(salient.at(i), false);
        if (!d.saliency.contains(name))
            d.saliency.append(name);
    }

    d.people = ImageAnalyzer::people(grey);
    const QList<QRectF> faces = ImageAnalyzer::faces(grey);
    d.faces = int(faces.size());
    // The count above covers all faces, but only the first few are placed. Repeated regions stay,
    // one entry per face.
    for (qsizetype i = 0; i < faces.size() && i < kFacesPlaced; ++i)
        d.faceRegions.append(regionName(faces.at(i), false));
    const std::optional<int> hands = ImageAnalyzer::hands(input.picture);
    // A missing hand count is stored as 0, the same as no hands; the notice below is what tells
    // the two apart.
    d.hands = hands.value_or(0);
    if (!labels || !hands) {
        const QString why = ImageAnalyzer::modelProblem().value_or(QStringLiteral("модели не загружаются"));
        noticeOnce(QStringLiteral("analysis-models"),
                   QStringLiteral("анализ изображений без категорий и подсчёта рук: ") + why);
    }

    d.documents = shapes.documents;
    // Codes without a payload are dropped, and a code found twice is listed once. The symbology is
    // part of the comparison, so equal payloads in two symbologies both stay.
    for (const ImageAnalyzer::Barcode &code : ImageAnalyzer::barcodes(grey)) {
        if (code.payload.isEmpty())
            continue;
        const QString entry = code.symbology + QStringLiteral(": ") + code.payload;
        if (!d.barcodes.contains(entry))
            d.barcodes.append(entry);
    }

    // Carried over from the input, because the picture on white no longer shows which areas were
    // transparent.
    d.colors = input.colors;
    d.brightness = input.brightness;
    return d;
}

} // namespace RecognitionService
