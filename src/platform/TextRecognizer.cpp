#include "platform/TextRecognizer.h"
#include "platform/PageSkew.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QPainter>

#include <leptonica/allheaders.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <omp.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace TextRecognizer {

namespace {

// Off unless enabled (QT_LOGGING_RULES="quendra.ocr.debug=true"): how each page was prepared,
// turned and read, and how long each step took.
Q_LOGGING_CATEGORY(lcOcr, "quendra.ocr", QtWarningMsg)

struct Language {
    const char *tesseract;
    const char *identifier;
};

// Traineddata names and the identifiers under which the rest of the system knows them.
constexpr Language kLanguages[] = {
    {"eng", "en-US"},       {"rus", "ru-RU"}, {"ukr", "uk-UA"}, {"bel", "be-BY"}, {"deu", "de-DE"},
    {"fra", "fr-FR"},       {"spa", "es-ES"}, {"ita", "it-IT"}, {"por", "pt-BR"}, {"nld", "nl-NL"},
    {"pol", "pl-PL"},       {"ces", "cs-CZ"}, {"tur", "tr-TR"}, {"kaz", "kk-KZ"}, {"chi_sim", "zh-Hans"},
    {"chi_tra", "zh-Hant"}, {"jpn", "ja-JP"}, {"kor", "ko-KR"}, {"ara", "ar-SA"}, {"heb", "he-IL"},
};

// The resolution of a picture that tells none.
constexpr int kUnknownDpi = 144;

// The fast level recognises pages at no more than this resolution.
constexpr double kFastDpi = 100;

// A gap wider than this many line heights ends a run (a table cell, a column).
constexpr double kRunBreak = 1.0;

QString tessdataDir()
{
    const QByteArray prefix = qgetenv("TESSDATA_PREFIX");
    if (!prefix.isEmpty())
        return QFile::decodeName(prefix);
    return QStringLiteral("/usr/share/tesseract-ocr/5/tessdata");
}

std::string tesseractCodes(const QStringList &identifiers)
{
    std::string codes;
    for (const QString &id : identifiers) {
        for (const Language &l : kLanguages) {
            if (id.compare(QLatin1String(l.identifier), Qt::CaseInsensitive) == 0) {
                if (!codes.empty())
                    codes += '+';
                codes += l.tesseract;
            }
        }
    }
    return codes;
}

// Engines are expensive to start (their models load from disk), so finished ones wait
// here for the next page with the same languages and quality.
class EnginePool final {
public:
    using Engine = std::unique_ptr<tesseract::TessBaseAPI>;

    // Never destroyed: a recognition still running while the process exits may hand its
    // engine back at any moment.
    static EnginePool &instance()
    {
        static EnginePool *pool = new EnginePool;
        return *pool;
    }

    Engine take(const std::string &key)
    {
        const std::lock_guard lock(m_mutex);
        auto &free = m_free[key];
        if (free.empty())
            return nullptr;
        Engine e = std::move(free.back());
        free.pop_back();
        return e;
    }

    void give(const std::string &key, Engine engine)
    {
        const std::lock_guard lock(m_mutex);
        m_free[key].push_back(std::move(engine));
    }

private:
    std::mutex m_mutex;
    std::map<std::string, std::vector<Engine>> m_free;
};

EnginePool::Engine startEngine(const std::string &codes, bool accurate)
{
    auto api = std::make_unique<tesseract::TessBaseAPI>();
    // Diagnostics go nowhere; the caller reports missing data in its own words.
    api->SetVariable("debug_file", "/dev/null");
    std::vector<std::string> names{"debug_file"};
    std::vector<std::string> values{"/dev/null"};
    if (!accurate) {
        // The fast level: no dictionaries and no second pass over inverted text.
        names.insert(names.end(), {"load_system_dawg", "load_freq_dawg", "load_punc_dawg", "load_number_dawg"});
        values.insert(values.end(), {"0", "0", "0", "0"});
    }
    const QByteArray dir = QFile::encodeName(tessdataDir());
    if (api->Init(dir.constData(), codes.c_str(), tesseract::OEM_LSTM_ONLY, nullptr, 0, &names, &values, false) != 0)
        return nullptr;
    api->SetPageSegMode(tesseract::PSM_AUTO);
    if (!accurate)
        api->SetVariable("tessedit_do_invert", "0");
    return api;
}

struct Word {
    QString text;
    int l, t, r, b;
    double confidence = 0; // Tesseract's, 0..100
};

void flushLine(std::vector<Word> &line, int lineHeight, double pitch, int w, int h, int lineIndex, QList<Run> &out)
{
    if (lineHeight <= 0) {
        for (const Word &word : line)
            lineHeight = std::max(lineHeight, word.b - word.t);
    }
    size_t start = 0;
    for (size_t i = 1; i <= line.size(); ++i) {
        const bool end = i == line.size() || line[i].l - line[i - 1].r > kRunBreak * lineHeight;
        if (!end)
            continue;
        Run run;
        int l = line[start].l, t = line[start].t, r = line[start].r, b = line[start].b;
        QStringList texts;
        for (size_t k = start; k < i; ++k) {
            texts.append(line[k].text);
            l = std::min(l, line[k].l);
            t = std::min(t, line[k].t);
            r = std::max(r, line[k].r);
            b = std::max(b, line[k].b);
        }
        run.text = texts.join(u' ');
        run.line = lineIndex;
        run.pitch = pitch / w;
        run.box = QRectF(double(l) / w, 1.0 - double(b) / h, double(r - l) / w, double(b - t) / h);
        out.append(run);
        start = i;
    }
    line.clear();
}

struct Segment {
    std::vector<Word> words; // left to right
    int lineHeight = 0;
    bool upright = false;           // the line stands on the page, far taller than wide
    std::vector<double> steps = {}; // from each character's centre to the next one's, within words
};

// A line is monospaced when nearly all steps between its characters' centres are one
// character cell, within the play of Tesseract's character boxes; a proportional face
// steps wide after m and narrow after i. A few characters step evenly in any face: such a
// line's pitch is given negative, for the layout to take only beside lines that tell.
constexpr size_t kMinPitchSteps = 8;
constexpr size_t kMinEvenSteps = 2;
constexpr double kPitchPlay = 0.15;
constexpr double kEvenShare = 0.9;

double monospacedPitch(std::vector<double> steps)
{
    if (steps.size() < kMinEvenSteps)
        return 0;
    std::nth_element(steps.begin(), steps.begin() + long(steps.size() / 2), steps.end());
    const double median = steps[steps.size() / 2];
    if (!(median > 0))
        return 0;
    const auto even = std::count_if(steps.begin(), steps.end(),
                                    [median](double s) { return std::abs(s - median) <= kPitchPlay * median; });
    if (double(even) < kEvenShare * double(steps.size()))
        return 0;
    return steps.size() >= kMinPitchSteps ? median : -median;
}

// The steps between the centres of the characters of the word `word` points at.
void addSteps(const tesseract::ResultIterator &word, std::vector<double> &steps)
{
    tesseract::PageIterator symbol(word);
    int previous = -1;
    do {
        int l = 0, t = 0, r = 0, b = 0;
        if (!symbol.BoundingBox(tesseract::RIL_SYMBOL, &l, &t, &r, &b))
            continue;
        if (previous >= 0)
            steps.push_back((l + r - previous) / 2.0);
        previous = l + r;
    } while (symbol.Next(tesseract::RIL_SYMBOL) && !symbol.IsAtBeginningOf(tesseract::RIL_WORD));
}

// Tesseract's page layout may cut one printed line into several text lines (at the
// rivers of aligned prose, say). Pieces on the same baseline whose gap is no wider than
// a run break are joined again, so runs are split by the gaps alone.
std::vector<Segment> mergeSegments(std::vector<Segment> segments)
{
    std::erase_if(segments, [](const Segment &s) { return s.words.empty(); });
    for (Segment &s : segments) {
        if (s.lineHeight <= 0) {
            for (const Word &word : s.words)
                s.lineHeight = std::max(s.lineHeight, word.b - word.t);
        }
    }
    std::stable_sort(segments.begin(), segments.end(),
                     [](const Segment &a, const Segment &b) { return a.words.front().l < b.words.front().l; });
    auto top = [](const Segment &s) {
        int v = s.words.front().t;
        for (const Word &w : s.words)
            v = std::min(v, w.t);
        return v;
    };
    auto bottom = [](const Segment &s) {
        int v = s.words.front().b;
        for (const Word &w : s.words)
            v = std::max(v, w.b);
        return v;
    };
    std::vector<Segment> merged;
    for (Segment &s : segments) {
        const int sTop = top(s), sBottom = bottom(s);
        Segment *best = nullptr;
        int bestGap = 0;
        for (Segment &m : merged) {
            const int gap = s.words.front().l - m.words.back().r;
            const int height = std::max(m.lineHeight, s.lineHeight);
            const int mHeight = bottom(m) - top(m);
            const int sHeight = sBottom - sTop;
            const int overlap = std::min(bottom(m), sBottom) - std::max(top(m), sTop);
            // Same baseline and about the same size: a tall block is never a line's piece.
            if (gap < -2 || gap > kRunBreak * height || overlap * 2 < std::min(mHeight, sHeight) ||
                std::max(mHeight, sHeight) > 2 * std::min(mHeight, sHeight))
                continue;
            if (!best || gap < bestGap) {
                best = &m;
                bestGap = gap;
            }
        }
        if (best) {
            best->words.insert(best->words.end(), s.words.begin(), s.words.end());
            best->steps.insert(best->steps.end(), s.steps.begin(), s.steps.end());
            best->lineHeight = std::max(best->lineHeight, s.lineHeight);
        } else {
            merged.push_back(std::move(s));
        }
    }
    return merged;
}

// The page's skew: the median slope of its longer text lines' baselines (pixels, y down),
// by their length. Below a few tenths of a degree a page counts as straight.
constexpr double kStraightRadians = 0.3 * M_PI / 180;

struct Baseline {
    double angle;
    double length;
};

double pageSkew(std::vector<Baseline> baselines)
{
    if (baselines.empty())
        return 0;
    std::sort(baselines.begin(), baselines.end(),
              [](const Baseline &a, const Baseline &b) { return a.angle < b.angle; });
    double total = 0;
    for (const Baseline &b : baselines)
        total += b.length;
    double seen = 0;
    for (const Baseline &b : baselines) {
        seen += b.length;
        if (seen * 2 >= total)
            return std::abs(b.angle) < kStraightRadians ? 0 : b.angle;
    }
    return 0;
}

// Turns a word's box about the page centre by the page's skew, so that the words of one
// line share a height. The tilt made the box taller by about its width times the slope.
void level(Word &word, double skew, int w, int h)
{
    const double cx = (word.l + word.r) / 2.0 - w / 2.0;
    const double cy = (word.t + word.b) / 2.0 - h / 2.0;
    const double c = std::cos(skew);
    const double s = std::sin(skew);
    const double x = w / 2.0 + cx * c + cy * s;
    const double y = h / 2.0 - cx * s + cy * c;
    const double width = word.r - word.l;
    const double height = std::max((word.b - word.t) * 0.5, (word.b - word.t) - width * std::abs(std::tan(skew)));
    word.l = int(std::lround(x - width / 2));
    word.r = int(std::lround(x + width / 2));
    word.t = int(std::lround(y - height / 2));
    word.b = int(std::lround(y + height / 2));
}

// Strokes of text are thinner than this share of a page's longer side (body text and
// headlines up to three times its size, at any resolution), coloured bands and boxes wider.
constexpr int kStrokeShare = 60;
constexpr int kMinStrokeWindow = 7;

// How far each pixel is, in its most different channel, from `background`.
cv::Mat distance(const cv::Mat &page, const cv::Mat &background)
{
    cv::Mat difference;
    cv::absdiff(page, background, difference);
    cv::Mat channels[3];
    cv::split(difference, channels);
    return cv::max(cv::max(channels[0], channels[1]), channels[2]);
}

// The closed page: every channel's thin dark features (strokes of text) filled from around
// them, so that what is left is the ground the text stands on.
cv::Mat closedPage(const cv::Mat &page)
{
    const int window = std::max(kMinStrokeWindow, std::max(page.cols, page.rows) / kStrokeShare) | 1;
    cv::Mat closed;
    cv::morphologyEx(page, closed, cv::MORPH_CLOSE,
                     cv::getStructuringElement(cv::MORPH_RECT, cv::Size(window, window)));
    return closed;
}

// A colour page as ink on white: each pixel as dark as it is far from the colour behind it
// (the closed page). Text on a light coloured band stands out from the band as black text
// from paper, whatever the colours, and a light headline on white does too: Tesseract
// thresholds one grey for the whole page, and a light band's own grey swallows its lines.
QImage inkOnWhite(const cv::Mat &page, const cv::Mat &closed)
{
    const cv::Mat ink = distance(page, closed);
    QImage out(page.cols, page.rows, QImage::Format_Grayscale8);
    cv::Mat target(out.height(), out.width(), CV_8UC1, out.bits(), size_t(out.bytesPerLine()));
    cv::subtract(cv::Scalar::all(255), ink, target);
    return out;
}

// Ground this far from white, in its most different channel, is a band or a tint; more of it
// than this share of the page is what Tesseract's one threshold for the page cannot handle.
// Paper, coloured links and coloured words leave none once their strokes are closed over.
constexpr int kTintedGround = 40;
constexpr double kTintedShare = 0.002;

bool hasTintedGround(const cv::Mat &closed)
{
    const cv::Mat white(closed.size(), closed.type(), cv::Scalar::all(255));
    cv::Mat tinted;
    cv::threshold(distance(closed, white), tinted, kTintedGround, 255, cv::THRESH_BINARY);
    return double(cv::countNonZero(tinted)) > kTintedShare * double(tinted.total());
}

// True when the colour page holds dark ground, a band or box wider than strokes both ways
// once its thin light strokes are filled: light text on it is light on dark in the ink too,
// which Tesseract reads better in the page's own colours.
bool hasDarkGround(const cv::Mat &page)
{
    const int window = std::max(kMinStrokeWindow, std::max(page.cols, page.rows) / kStrokeShare) | 1;
    cv::Mat grey, dark;
    cv::cvtColor(page, grey, cv::COLOR_RGB2GRAY);
    cv::threshold(grey, dark, 100, 255, cv::THRESH_BINARY_INV);
    cv::morphologyEx(dark, dark, cv::MORPH_CLOSE, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(5, 5)));
    cv::morphologyEx(dark, dark, cv::MORPH_OPEN, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(window, window)));
    return cv::countNonZero(dark) > 0;
}

// The page as RGB bytes, transparent pixels laid on white. Converted here rather than by Qt,
// whose conversions of large images split their work onto Qt's global thread pool and wait
// for it: a recognition must not depend on what else that pool is doing.
QImage rgbOnWhite(const QImage &image)
{
    QImage out(image.width(), image.height(), QImage::Format_RGB888);
    cv::Mat target(out.height(), out.width(), CV_8UC3, out.bits(), size_t(out.bytesPerLine()));
    switch (image.format()) {
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32_Premultiplied:
    case QImage::Format_ARGB32: {
        const cv::Mat source(image.height(), image.width(), CV_8UC4, const_cast<uchar *>(image.constBits()),
                             size_t(image.bytesPerLine()));
        cv::cvtColor(source, target, cv::COLOR_BGRA2RGB);
        if (image.format() == QImage::Format_RGB32)
            break;
        // On white: a premultiplied colour c of alpha a shows c + (255 - a); a straight one
        // c * a / 255 + 255 - a.
        cv::Mat alpha, inverse, alpha3, inverse3;
        cv::extractChannel(source, alpha, 3);
        cv::subtract(cv::Scalar::all(255), alpha, inverse);
        cv::cvtColor(inverse, inverse3, cv::COLOR_GRAY2RGB);
        if (image.format() == QImage::Format_ARGB32) {
            cv::cvtColor(alpha, alpha3, cv::COLOR_GRAY2RGB);
            cv::multiply(target, alpha3, target, 1.0 / 255);
        }
        cv::add(target, inverse3, target);
        break;
    }
    case QImage::Format_RGB888:
        return image;
    default: {
        // Rare formats (indexed, 16-bit, mono): Qt's conversion, in this thread's own painter.
        QImage flat(image.size(), QImage::Format_RGB32);
        flat.fill(Qt::white);
        {
            QPainter painter(&flat);
            painter.drawImage(0, 0, image);
        }
        return rgbOnWhite(flat);
    }
    }
    return out;
}

// True when every pixel's channels are equal.
bool isGrey(const cv::Mat &rgb)
{
    cv::Mat channels[3], difference;
    cv::split(rgb, channels);
    cv::absdiff(channels[0], channels[1], difference);
    if (cv::countNonZero(difference) > 0)
        return false;
    cv::absdiff(channels[1], channels[2], difference);
    return cv::countNonZero(difference) == 0;
}

// A grey or RGB bitmap scaled by `f`, by area (see rgbOnWhite for why not Qt's).
QImage scaledCopy(const QImage &image, double f)
{
    QImage out(std::max(1, int(image.width() * f)), std::max(1, int(image.height() * f)), image.format());
    const int type = image.depth() == 8 ? CV_8UC1 : CV_8UC3;
    const cv::Mat source(image.height(), image.width(), type, const_cast<uchar *>(image.constBits()),
                         size_t(image.bytesPerLine()));
    cv::Mat target(out.height(), out.width(), type, out.bits(), size_t(out.bytesPerLine()));
    cv::resize(source, target, target.size(), 0, 0, cv::INTER_AREA);
    return out;
}

// What Tesseract reads. A page that needs no correction is read as the tesseract command line
// reads its picture: grey as grey, colour as its RGB bytes (Tesseract picks the channel that
// separates best). A page with tinted ground (coloured bands, shaded boxes) is read as its
// ink on white and, where the ground is dark, also as it is.
struct Input {
    QImage primary;
    QImage colour; // null unless read too
    const char *kind = "grey";
};

Input tesseractInput(const QImage &image)
{
    if (image.format() == QImage::Format_Grayscale8)
        return {image, {}, "grey"};
    QImage rgb = rgbOnWhite(image);
    const cv::Mat page(rgb.height(), rgb.width(), CV_8UC3, rgb.bits(), size_t(rgb.bytesPerLine()));
    if (isGrey(page)) {
        QImage grey(rgb.width(), rgb.height(), QImage::Format_Grayscale8);
        cv::Mat target(grey.height(), grey.width(), CV_8UC1, grey.bits(), size_t(grey.bytesPerLine()));
        cv::extractChannel(page, target, 0);
        return {std::move(grey), {}, "grey"};
    }
    const cv::Mat closed = closedPage(page);
    if (!hasTintedGround(closed))
        return {std::move(rgb), {}, "colour as it is"};
    QImage ink = inkOnWhite(page, closed);
    if (!hasDarkGround(page))
        return {std::move(ink), {}, "ink on white"};
    return {std::move(ink), std::move(rgb), "ink on white and colour"};
}

// Dot leaders, as a table of contents or an index runs them from a title to its page number.
// Tesseract reads a row of dots as letters ("иннни", "eee") and often swallows the number
// after it, so the dots are found here and taken off the page it reads; the recognised
// line gets them back as one word of full stops between title and number.
struct Leader {
    int l, t, r, b;
    int dots;
};

// A full stop is at most this many inches wide and high (a bold 14 pt one), and a leader's
// dots stand no further apart than this many dot sizes; fewer than this many dots are an
// ellipsis or a sentence's end.
constexpr double kMaxDotInches = 0.028;
constexpr double kMaxDotLetters = 0.35;
constexpr double kMaxDotGap = 6;
constexpr int kMinLeaderDots = 5;

// Leader dots stand apart, at least this share of a dot's width between neighbours, and alone
// on their line: above them, as high as this many dots, no more ink than this share of the
// band. The dots that the binarisation breaks a thin letter into stand close together and
// under the rest of their letters.
constexpr double kMinDotGapShare = 0.5;
constexpr double kClearBandDots = 3;
constexpr double kMaxOtherInk = 0.02;

std::vector<Leader> findLeaders(const QImage &image, int resolution)
{
    std::vector<Leader> out;
    if (image.isNull() || (image.format() != QImage::Format_Grayscale8 && image.format() != QImage::Format_RGB888))
        return out;
    const cv::Mat source(image.height(), image.width(), image.depth() == 8 ? CV_8UC1 : CV_8UC3,
                         const_cast<uchar *>(image.constBits()), size_t(image.bytesPerLine()));
    cv::Mat grey, ink, labels, stats, centroids;
    if (source.channels() == 3)
        cv::cvtColor(source, grey, cv::COLOR_RGB2GRAY);
    else
        grey = source;
    cv::threshold(grey, ink, 0, 255, cv::THRESH_BINARY_INV | cv::THRESH_OTSU);
    const int count = cv::connectedComponentsWithStats(ink, labels, stats, centroids, 8, CV_32S);
    // The largest full stop: by the resolution, or by the size of the page's letters where a
    // picture's resolution is unknown or wrong (a photo, a screenshot scaled).
    std::vector<int> heights;
    for (int i = 1; i < count; ++i) {
        const int h = stats.at<int>(i, cv::CC_STAT_HEIGHT);
        if (h >= 3 && h <= grey.rows / 20)
            heights.push_back(h);
    }
    double letter = 0;
    if (!heights.empty()) {
        std::nth_element(heights.begin(), heights.begin() + long(heights.size() / 2), heights.end());
        letter = heights[heights.size() / 2];
    }
    const double maxDot = std::max({3.0, kMaxDotInches * resolution, kMaxDotLetters * letter});
    struct Dot {
        int l, t, r, b;
        int area;
    };
    std::vector<Dot> dots;
    for (int i = 1; i < count; ++i) {
        const int w = stats.at<int>(i, cv::CC_STAT_WIDTH);
        const int h = stats.at<int>(i, cv::CC_STAT_HEIGHT);
        const int area = stats.at<int>(i, cv::CC_STAT_AREA);
        if (w > maxDot || h > maxDot || std::max(w, h) > 2 * std::min(w, h) + 1 || area * 5 < w * h * 2)
            continue;
        const int l = stats.at<int>(i, cv::CC_STAT_LEFT);
        const int t = stats.at<int>(i, cv::CC_STAT_TOP);
        dots.push_back({l, t, l + w, t + h, area});
    }
    std::sort(dots.begin(), dots.end(), [](const Dot &a, const Dot &b) { return a.l < b.l; });
    // Chains of dots on one baseline, each next dot a short step to the right.
    const int baselinePlay = std::max(1, int(maxDot / 2));
    const int reach = int(kMaxDotGap * maxDot);
    std::vector<std::vector<Dot>> chains;
    // Only chains that end within reach of the next dot can take it: a speckled scan has
    // tens of thousands of dots, each near a few chains only.
    std::vector<size_t> open;
    for (const Dot &dot : dots) {
        std::erase_if(open, [&](size_t c) { return chains[c].back().r < dot.l - reach; });
        std::optional<size_t> best;
        for (const size_t c : open) {
            const Dot &last = chains[c].back();
            const int gap = dot.l - last.r;
            if (gap < 0 || std::abs(dot.b - last.b) > baselinePlay)
                continue;
            if (!best || gap < dot.l - chains[*best].back().r)
                best = c;
        }
        if (best) {
            chains[*best].push_back(dot);
        } else {
            chains.push_back({dot});
            open.push_back(chains.size() - 1);
        }
    }
    for (const std::vector<Dot> &chain : chains) {
        if (int(chain.size()) < kMinLeaderDots)
            continue;
        // Evenly set: the widest step at most twice the narrowest, give or take a pixel; and
        // apart: no two dots nearly touch.
        int narrow = INT_MAX, wide = 0, narrowGap = INT_MAX, widest = 0, inkOfDots = 0;
        for (size_t i = 0; i < chain.size(); ++i) {
            widest = std::max(widest, chain[i].r - chain[i].l);
            inkOfDots += chain[i].area;
            if (i == 0)
                continue;
            const int step = chain[i].l - chain[i - 1].l;
            narrow = std::min(narrow, step);
            wide = std::max(wide, step);
            narrowGap = std::min(narrowGap, chain[i].l - chain[i - 1].r);
        }
        if (wide > 2 * narrow + 2 || narrowGap < std::max(1.0, kMinDotGapShare * widest))
            continue;
        Leader leader{chain.front().l, chain.front().t, chain.back().r, chain.front().b, int(chain.size())};
        for (const Dot &dot : chain) {
            leader.t = std::min(leader.t, dot.t);
            leader.b = std::max(leader.b, dot.b);
        }
        // Alone on the line: the band from the dots up to a few dot heights above them holds
        // hardly any ink but theirs.
        const int top = std::max(0, leader.t - int(std::lround(kClearBandDots * maxDot)));
        const cv::Rect band(leader.l, top, leader.r - leader.l, leader.b - top);
        const int other = cv::countNonZero(ink(band)) - inkOfDots;
        if (other > kMaxOtherInk * band.area())
            continue;
        out.push_back(leader);
    }
    return out;
}

// The page without its leaders' dots (painted over in white).
QImage withoutLeaders(const QImage &image, const std::vector<Leader> &leaders)
{
    QImage out = image;
    const int channels = out.depth() / 8;
    for (const Leader &leader : leaders) {
        const int t = std::max(0, leader.t - 1), b = std::min(out.height(), leader.b + 1);
        const int l = std::max(0, leader.l - 1), r = std::min(out.width(), leader.r + 1);
        for (int y = t; y < b; ++y)
            std::fill_n(out.scanLine(y) + size_t(l) * size_t(channels), size_t(r - l) * size_t(channels), uchar(255));
    }
    return out;
}

// The leaders as words of full stops, in the frame of the page as it came.
std::vector<Word> leaderWords(const std::vector<Leader> &leaders, const QPoint &offset)
{
    std::vector<Word> out;
    for (const Leader &leader : leaders)
        out.push_back(Word{QString(leader.dots, u'.'), leader.l - offset.x(), leader.t - offset.y(),
                           leader.r - offset.x(), leader.b - offset.y()});
    return out;
}

// Puts each leader into the recognised line it belongs to: the title left of it and the
// number right of it, which Tesseract may read as lines of their own, become one line with
// the leader between them. A leader beside no line is dropped.
void addLeaders(std::vector<Segment> &segments, const std::vector<Word> &leaders)
{
    const auto beside = [](const Segment &segment, const Word &leader) {
        int top = segment.words.front().t, bottom = segment.words.front().b;
        for (const Word &w : segment.words) {
            top = std::min(top, w.t);
            bottom = std::max(bottom, w.b);
        }
        // The dots sit on the line's baseline.
        return !segment.upright && leader.b >= top && leader.b <= bottom + 2;
    };
    for (Word leader : leaders) {
        std::optional<size_t> left, right, around;
        int leftGap = 0, rightGap = 0;
        for (size_t i = 0; i < segments.size(); ++i) {
            const Segment &segment = segments[i];
            if (segment.words.empty() || !beside(segment, leader))
                continue;
            if (segment.words.front().l < leader.l && segment.words.back().r > leader.r) {
                around = i;
                break;
            }
            const int reach = int(kRunBreak * std::max(segment.lineHeight, 1));
            const int before = leader.l - segment.words.back().r;
            const int after = segment.words.front().l - leader.r;
            if (before >= -2 && before <= reach && (!left || before < leftGap)) {
                left = i;
                leftGap = before;
            } else if (after >= -2 && after <= reach && (!right || after < rightGap)) {
                right = i;
                rightGap = after;
            }
        }
        if (around)
            left = around;
        if (!left && !right)
            continue;
        Segment &into = segments[left ? *left : *right];
        double confidence = 0;
        for (const Word &w : into.words)
            confidence += w.confidence;
        leader.confidence = confidence / double(into.words.size());
        if (around) {
            into.words.insert(
                std::find_if(into.words.begin(), into.words.end(), [&leader](const Word &w) { return w.l > leader.l; }),
                leader);
            continue;
        }
        if (!left) {
            into.words.insert(into.words.begin(), leader);
            continue;
        }
        into.words.push_back(leader);
        if (!right)
            continue;
        Segment &next = segments[*right];
        into.words.insert(into.words.end(), next.words.begin(), next.words.end());
        into.steps.insert(into.steps.end(), next.steps.begin(), next.steps.end());
        into.lineHeight = std::max(into.lineHeight, next.lineHeight);
        segments.erase(segments.begin() + long(*right));
    }
}

// The rules of a table between its columns, and the sides of its frame. Tesseract reads a
// rule beside a cell's text as a bar or a bracket ("|", "]", "[") or joins it to the letter
// it touches; the table's cells are told by the words' places, not by its rules, so the
// rules are taken off the page it reads. A rule is a straight run of ink down the page at
// least this many inches long, and on average no thicker than this (a thick one is a band,
// or a letter's stem). Rules across are left: Tesseract's page layout parts the page by a
// rule under a running head or over a footnote, and reads a contents page worse without it.
constexpr double kMinRuleInches = 0.5;
constexpr double kMaxRuleInches = 0.025;

QImage withoutRules(const QImage &image, int resolution)
{
    if (image.isNull() || (image.format() != QImage::Format_Grayscale8 && image.format() != QImage::Format_RGB888))
        return image;
    const cv::Mat source(image.height(), image.width(), image.depth() == 8 ? CV_8UC1 : CV_8UC3,
                         const_cast<uchar *>(image.constBits()), size_t(image.bytesPerLine()));
    cv::Mat grey, ink;
    if (source.channels() == 3)
        cv::cvtColor(source, grey, cv::COLOR_RGB2GRAY);
    else
        grey = source;
    cv::threshold(grey, ink, 0, 255, cv::THRESH_BINARY_INV | cv::THRESH_OTSU);
    const int length = std::max(8, int(std::lround(kMinRuleInches * resolution)));
    const double thickest = std::max(2.0, kMaxRuleInches * resolution);
    // The ink that stands in a run at least `length` long down its column, found row by row
    // (the rows are what lies in memory together).
    cv::Mat runs = cv::Mat::zeros(ink.size(), CV_8UC1);
    std::vector<int> start(size_t(ink.cols), -1);
    for (int y = 0; y <= ink.rows; ++y) {
        const uchar *row = y < ink.rows ? ink.ptr<uchar>(y) : nullptr;
        for (int x = 0; x < ink.cols; ++x) {
            const bool on = row && row[x] != 0;
            int &from = start[size_t(x)];
            if (on && from < 0)
                from = y;
            if (on || from < 0)
                continue;
            if (y - from >= length) {
                for (int k = from; k < y; ++k)
                    runs.at<uchar>(k, x) = 255;
            }
            from = -1;
        }
    }
    cv::Mat labels, stats, centroids;
    const int count = cv::connectedComponentsWithStats(runs, labels, stats, centroids, 8, CV_32S);
    if (count < 2)
        return image;
    std::vector<uchar> thin(size_t(count), 0);
    bool any = false;
    for (int i = 1; i < count; ++i) {
        const double thickness =
            double(stats.at<int>(i, cv::CC_STAT_AREA)) / double(stats.at<int>(i, cv::CC_STAT_HEIGHT));
        thin[size_t(i)] = thickness <= thickest ? 255 : 0;
        any = any || thin[size_t(i)] != 0;
    }
    if (!any)
        return image;
    cv::Mat rules(ink.size(), CV_8UC1);
    for (int y = 0; y < labels.rows; ++y) {
        const int *row = labels.ptr<int>(y);
        uchar *out = rules.ptr<uchar>(y);
        for (int x = 0; x < labels.cols; ++x)
            out[x] = thin[size_t(row[x])];
    }
    // A rule's soft edge, a pixel beside it either way, goes with it.
    cv::dilate(rules, rules, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(3, 1)));
    QImage out = image.copy();
    cv::Mat target(out.height(), out.width(), source.type(), out.bits(), size_t(out.bytesPerLine()));
    target.setTo(cv::Scalar::all(255), rules);
    return out;
}

struct Reading {
    QList<Run> runs;              // normalised to the image read
    QList<double> lineConfidence; // per line of the runs, the mean of its words
    double confidence = 0;        // the sum over its words, each 0..100
    int words = 0;
    [[nodiscard]] double meanConfidence() const { return words > 0 ? confidence / words : 0; }
};

// One reading of an upright bitmap: levelled first when it lies askew, its runs normalised
// to `input`'s frame.
Reading readPage(tesseract::TessBaseAPI &api, const QImage &image, int resolution)
{
    Reading out;
    QImage input = image;
    // Boxes are normalised to this frame, the page as it came.
    const int w = input.width();
    const int h = input.height();
    if (w <= 0 || h <= 0)
        return out;
    // Tesseract's page layout loses the lines of a dense page that lies two or three
    // degrees askew, or finds none at all: it reads the page turned level, on a canvas
    // grown by `offset` on every side. Its boxes are moved back into the page's frame.
    QPoint offset;
    if (const double tilt = PageSkew::estimate(input); std::abs(tilt) * M_PI / 180 >= kStraightRadians) {
        PageSkew::Levelled levelled = PageSkew::level(input, tilt);
        input = std::move(levelled.image);
        offset = levelled.offset;
    }
    const std::vector<Leader> leaders = findLeaders(input, resolution);
    if (!leaders.empty())
        input = withoutLeaders(input, leaders);
    input = withoutRules(input, resolution);
    api.SetImage(input.constBits(), input.width(), input.height(), input.depth() / 8, int(input.bytesPerLine()));
    api.SetSourceResolution(resolution);
    if (api.Recognize(nullptr) == 0) {
        std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
        std::vector<Segment> segments;
        std::vector<Baseline> baselines;
        if (it) {
            it->Begin();
            do {
                if (it->Empty(tesseract::RIL_WORD))
                    continue;
                if (it->IsAtBeginningOf(tesseract::RIL_TEXTLINE) || segments.empty()) {
                    int l = 0, t = 0, r = 0, b = 0;
                    const int height = it->BoundingBox(tesseract::RIL_TEXTLINE, &l, &t, &r, &b) ? b - t : 0;
                    segments.push_back(Segment{{}, height, height > 2 * (r - l)});
                    int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
                    // Only lines several heights long tell the slope.
                    if (it->Baseline(tesseract::RIL_TEXTLINE, &x1, &y1, &x2, &y2) && height > 0 && x2 - x1 > 4 * height)
                        baselines.push_back({std::atan2(double(y2 - y1), double(x2 - x1)), double(x2 - x1)});
                }
                const std::unique_ptr<char[]> text(it->GetUTF8Text(tesseract::RIL_WORD));
                const QString word = text ? QString::fromUtf8(text.get()).trimmed() : QString();
                Word wd{word, 0, 0, 0, 0};
                if (word.isEmpty() || !it->BoundingBox(tesseract::RIL_WORD, &wd.l, &wd.t, &wd.r, &wd.b))
                    continue;
                wd.confidence = std::clamp(double(it->Confidence(tesseract::RIL_WORD)), 0.0, 100.0);
                out.confidence += wd.confidence;
                ++out.words;
                addSteps(*it, segments.back().steps);
                wd.l -= offset.x();
                wd.r -= offset.x();
                wd.t -= offset.y();
                wd.b -= offset.y();
                segments.back().words.push_back(wd);
            } while (it->Next(tesseract::RIL_WORD));
        }
        std::vector<Word> leaderRuns = leaderWords(leaders, offset);
        if (const double skew = pageSkew(std::move(baselines)); skew != 0) {
            for (Word &word : leaderRuns)
                level(word, skew, w, h);
            for (Segment &segment : segments) {
                for (Word &word : segment.words)
                    level(word, skew, w, h);
                // The tilted line's box was taller than its letters: measure the level words.
                segment.lineHeight = 0;
            }
        }
        std::vector<Segment> lines = mergeSegments(std::move(segments));
        addLeaders(lines, leaderRuns);
        int line = 0;
        for (Segment &segment : lines) {
            double sum = 0;
            for (const Word &word : segment.words)
                sum += word.confidence;
            out.lineConfidence.append(sum / double(segment.words.size()));
            flushLine(segment.words, segment.lineHeight, monospacedPitch(std::move(segment.steps)), w, h, line++,
                      out.runs);
        }
    }
    api.Clear();
    return out;
}

// Each line's box: the union of its runs' boxes.
QList<QRectF> lineBoxes(const Reading &reading)
{
    QList<QRectF> boxes(reading.lineConfidence.size());
    for (const Run &run : reading.runs) {
        if (run.line >= 0 && run.line < boxes.size())
            boxes[run.line] = boxes[run.line].isNull() ? run.box : boxes[run.line].united(run.box);
    }
    return boxes;
}

bool sameLine(const QRectF &a, const QRectF &b)
{
    const QRectF common = a.intersected(b);
    const double smaller = std::min(a.width() * a.height(), b.width() * b.height());
    return !common.isEmpty() && common.width() * common.height() > 0.3 * smaller;
}

// A line of the second reading takes the place of the first's lines it covers when its
// words are surer by this much (of 100).
constexpr double kSurerLine = 5;

// The first reading with the second's lines where the first has none or reads them worse:
// the ink on white and the page's own colours each lose lines the other keeps.
Reading merged(Reading first, const Reading &second)
{
    const QList<QRectF> firstBoxes = lineBoxes(first);
    const QList<QRectF> secondBoxes = lineBoxes(second);
    QList<bool> dropped(firstBoxes.size(), false);
    QList<bool> taken(secondBoxes.size(), false);
    for (qsizetype b = 0; b < secondBoxes.size(); ++b) {
        QList<qsizetype> covered;
        double best = 0;
        for (qsizetype a = 0; a < firstBoxes.size(); ++a) {
            if (sameLine(firstBoxes.at(a), secondBoxes.at(b))) {
                covered.append(a);
                best = std::max(best, first.lineConfidence.at(a));
            }
        }
        if (covered.isEmpty() || second.lineConfidence.at(b) > best + kSurerLine) {
            taken[b] = true;
            for (const qsizetype a : covered)
                dropped[a] = true;
        }
    }
    Reading out;
    out.confidence = first.confidence;
    out.words = first.words;
    QList<int> renumbered(first.lineConfidence.size() + second.lineConfidence.size(), -1);
    const auto keep = [&](const Run &run, int line, double confidence) {
        if (renumbered[line] < 0) {
            renumbered[line] = int(out.lineConfidence.size());
            out.lineConfidence.append(confidence);
        }
        Run kept = run;
        kept.line = renumbered[line];
        out.runs.append(kept);
    };
    for (const Run &run : first.runs) {
        if (run.line >= 0 && run.line < dropped.size() && !dropped[run.line])
            keep(run, run.line, first.lineConfidence.at(run.line));
    }
    for (const Run &run : second.runs) {
        if (run.line >= 0 && run.line < taken.size() && taken[run.line])
            keep(run, int(first.lineConfidence.size()) + run.line, second.lineConfidence.at(run.line));
    }
    return out;
}

// Which way a page's lines of text run, told from its characters: each one's nearest
// neighbour is the next character of its word, beside it when the lines run across the page,
// above or below it when the page lies on its side. Photos, drawings and pages of a few words
// tell nothing.
enum class Lines { across, down, unknown };

constexpr int kDirectionSide = 1200;
constexpr int kMinCharacters = 40;
constexpr double kDirectionMajority = 3;

// Lines across the page, read upright, carry more ink above their core (capitals, digits and
// the ascenders of b, d, f, h, k, l, t, б) than below it (the descenders of g, p, y, д, р, у):
// the ratio of the two, over the page's lines; below 1 the page may stand on its head.
double riseOverFall(const cv::Mat &ink)
{
    std::vector<double> profile(size_t(ink.rows));
    double peak = 0;
    for (int y = 0; y < ink.rows; ++y) {
        profile[size_t(y)] = double(cv::countNonZero(ink.row(y)));
        peak = std::max(peak, profile[size_t(y)]);
    }
    const double blank = std::max(1.0, 0.01 * peak);
    double rise = 0, fall = 0;
    for (int y = 0; y < ink.rows;) {
        if (profile[size_t(y)] <= blank) {
            ++y;
            continue;
        }
        int end = y;
        double top = 0;
        while (end < ink.rows && profile[size_t(end)] > blank) {
            top = std::max(top, profile[size_t(end)]);
            ++end;
        }
        if (end - y >= 4) {
            int coreTop = y, coreBottom = end - 1;
            while (profile[size_t(coreTop)] < 0.4 * top)
                ++coreTop;
            while (profile[size_t(coreBottom)] < 0.4 * top)
                --coreBottom;
            for (int r = y; r < coreTop; ++r)
                rise += profile[size_t(r)];
            for (int r = coreBottom + 1; r < end; ++r)
                fall += profile[size_t(r)];
        }
        y = end;
    }
    return fall > 0 ? rise / fall : (rise > 0 ? 10.0 : 1.0);
}

struct PageLines {
    Lines lines = Lines::unknown;
    double riseOverFall = 1;
};

PageLines lineDirection(const QImage &input)
{
    const cv::Mat source(input.height(), input.width(), input.depth() == 8 ? CV_8UC1 : CV_8UC3,
                         const_cast<uchar *>(input.constBits()), size_t(input.bytesPerLine()));
    cv::Mat grey, ink, labels, stats, centroids;
    if (source.channels() == 3)
        cv::cvtColor(source, grey, cv::COLOR_RGB2GRAY);
    else
        grey = source;
    const double f = std::min(1.0, double(kDirectionSide) / std::max(input.width(), input.height()));
    if (f < 1)
        cv::resize(grey, grey, cv::Size(std::max(1, int(grey.cols * f)), std::max(1, int(grey.rows * f))), 0, 0,
                   cv::INTER_AREA);
    cv::threshold(grey, ink, 0, 255, cv::THRESH_BINARY_INV | cv::THRESH_OTSU);
    const int count = cv::connectedComponentsWithStats(ink, labels, stats, centroids, 8, CV_32S);
    const int largest = std::max(grey.cols, grey.rows) / 25;
    struct Glyph {
        double x, y;
    };
    std::vector<Glyph> glyphs;
    std::vector<int> sizes;
    for (int i = 1; i < count; ++i) {
        const int w = stats.at<int>(i, cv::CC_STAT_WIDTH);
        const int h = stats.at<int>(i, cv::CC_STAT_HEIGHT);
        if (w < 2 || h < 2 || w > largest || h > largest || stats.at<int>(i, cv::CC_STAT_AREA) < 4)
            continue;
        glyphs.push_back({centroids.at<double>(i, 0), centroids.at<double>(i, 1)});
        sizes.push_back(std::max(w, h));
    }
    if (int(glyphs.size()) < kMinCharacters)
        return {};
    std::nth_element(sizes.begin(), sizes.begin() + long(sizes.size() / 2), sizes.end());
    const double cell = std::max(4.0, 2.0 * sizes[sizes.size() / 2]);
    // A grid of cells as wide as two characters: each glyph's neighbours lie in the 3 x 3
    // cells around its own.
    const int columns = int(grey.cols / cell) + 1;
    const int rows = int(grey.rows / cell) + 1;
    std::vector<std::vector<int>> grid(size_t(columns) * size_t(rows));
    const auto cellOf = [&](const Glyph &g) { return std::pair{int(g.x / cell), int(g.y / cell)}; };
    for (size_t i = 0; i < glyphs.size(); ++i) {
        const auto [cx, cy] = cellOf(glyphs[i]);
        grid[size_t(cy) * size_t(columns) + size_t(cx)].push_back(int(i));
    }
    int across = 0, down = 0;
    for (size_t i = 0; i < glyphs.size(); ++i) {
        const auto [cx, cy] = cellOf(glyphs[i]);
        double best = INFINITY, dx = 0, dy = 0;
        for (int y = std::max(0, cy - 1); y <= std::min(rows - 1, cy + 1); ++y) {
            for (int x = std::max(0, cx - 1); x <= std::min(columns - 1, cx + 1); ++x) {
                for (const int j : grid[size_t(y) * size_t(columns) + size_t(x)]) {
                    if (size_t(j) == i)
                        continue;
                    const double ex = glyphs[size_t(j)].x - glyphs[i].x, ey = glyphs[size_t(j)].y - glyphs[i].y;
                    if (const double d = ex * ex + ey * ey; d < best) {
                        best = d;
                        dx = ex;
                        dy = ey;
                    }
                }
            }
        }
        if (!std::isfinite(best))
            continue;
        if (std::abs(dx) >= 2 * std::abs(dy))
            ++across;
        else if (std::abs(dy) >= 2 * std::abs(dx))
            ++down;
    }
    if (across >= kDirectionMajority * down && across >= kMinCharacters / 2)
        return {Lines::across, riseOverFall(ink)};
    if (down >= kDirectionMajority * across && down >= kMinCharacters / 2)
        return {Lines::down, 1};
    return {};
}

// Tesseract's orientation detection, on an engine of its own data (Debian's tesseract-ocr-osd):
// the clockwise quarter turns that bring the page upright, and how sure it is (Tesseract calls
// 15 reasonably confident); nothing without the data or an answer.
struct Orientation {
    int quarters = 0;
    float confidence = 0;
};

// The orientation is told from the shapes of characters, which need no more resolution than
// this many pixels per inch of the page: a copy of the page that size is read, faster.
constexpr double kOrientationDpi = 150;

std::optional<Orientation> detectOrientation(const QImage &input, int resolution)
{
    static const bool haveData = QFileInfo(QDir(tessdataDir()).filePath(QStringLiteral("osd.traineddata"))).isFile();
    if (!haveData)
        return std::nullopt;
    const std::string key = "osd";
    EnginePool::Engine api = EnginePool::instance().take(key);
    if (!api) {
        api = std::make_unique<tesseract::TessBaseAPI>();
        api->SetVariable("debug_file", "/dev/null");
        const QByteArray dir = QFile::encodeName(tessdataDir());
        if (api->Init(dir.constData(), "osd", tesseract::OEM_TESSERACT_ONLY) != 0)
            return std::nullopt;
    }
    QImage small = input;
    int smallResolution = resolution;
    if (resolution > kOrientationDpi) {
        const double f = kOrientationDpi / resolution;
        small = scaledCopy(input, f);
        smallResolution = int(kOrientationDpi);
    }
    api->SetPageSegMode(tesseract::PSM_OSD_ONLY);
    api->SetImage(small.constBits(), small.width(), small.height(), small.depth() / 8, int(small.bytesPerLine()));
    if (smallResolution > 0)
        api->SetSourceResolution(smallResolution);
    int degrees = 0;
    float confidence = 0;
    const char *script = nullptr;
    float scriptConfidence = 0;
    const bool found = api->DetectOrientationScript(&degrees, &confidence, &script, &scriptConfidence);
    api->Clear();
    EnginePool::instance().give(key, std::move(api));
    if (!found)
        return std::nullopt;
    // Tesseract names the clockwise turn the page has taken; turning back undoes it.
    return Orientation{((360 - degrees) / 90) % 4, confidence};
}

// A page is turned only when its text says so: lines running down the page and the
// orientation detection naming a quarter turn, or lines across and the detection sure the
// page stands on its head. A few words, a photo or noise never turn a page. The reading of a
// page that stays as it is, and is unsure, is checked once more with a surer detection.
constexpr float kSideways = 2;
constexpr float kUpsideDown = 6;
constexpr float kMinOrientationConfidence = 10;
constexpr int kMinWordsToTurn = 8;
constexpr double kUnsureConfidence = 60;
constexpr double kUprightRise = 1.5;

int quarterTurns(Lines lines, const std::optional<Orientation> &detected)
{
    if (!detected)
        return 0;
    switch (lines) {
    case Lines::down:
        return detected->quarters % 2 == 1 && detected->confidence >= kSideways ? detected->quarters : 0;
    case Lines::across:
        return detected->quarters == 2 && detected->confidence >= kUpsideDown ? 2 : 0;
    case Lines::unknown:
        return detected->confidence >= kMinOrientationConfidence ? detected->quarters : 0;
    }
    return 0;
}

// The bitmap turned by quarter turns clockwise, without Qt's painter (see rgbOnWhite).
QImage turnedBy(const QImage &image, int quarters)
{
    quarters = ((quarters % 4) + 4) % 4;
    if (quarters == 0 || image.isNull())
        return image;
    const bool swap = quarters % 2 == 1;
    QImage out(swap ? image.height() : image.width(), swap ? image.width() : image.height(), image.format());
    const int type = image.depth() == 8 ? CV_8UC1 : CV_8UC3;
    const cv::Mat source(image.height(), image.width(), type, const_cast<uchar *>(image.constBits()),
                         size_t(image.bytesPerLine()));
    cv::Mat target(out.height(), out.width(), type, out.bits(), size_t(out.bytesPerLine()));
    cv::rotate(source, target,
               quarters == 1   ? cv::ROTATE_90_CLOCKWISE
               : quarters == 2 ? cv::ROTATE_180
                               : cv::ROTATE_90_COUNTERCLOCKWISE);
    return out;
}

} // namespace

QStringList supportedLanguages()
{
    const QDir dir(tessdataDir());
    QStringList out;
    for (const Language &l : kLanguages) {
        if (QFileInfo(dir.filePath(QLatin1String(l.tesseract) + QStringLiteral(".traineddata"))).isFile())
            out.append(QLatin1String(l.identifier));
    }
    return out;
}

std::optional<Page> recognize(QImage image, const QStringList &languages, bool accurate, double dpi)
{
    const std::string codes = tesseractCodes(languages);
    if (codes.empty())
        return std::nullopt;
    const std::string key = codes + (accurate ? "|accurate" : "|fast");
    // Pages run in parallel on their own workers; Tesseract's own OpenMP threads on top
    // would only oversubscribe the cores.
    omp_set_num_threads(1);
    EnginePool::Engine api = EnginePool::instance().take(key);
    if (!api)
        api = startEngine(codes, accurate);
    if (!api)
        return std::nullopt;

    QElapsedTimer clock;
    clock.start();
    Input inputs = tesseractInput(image);
    image = QImage();
    if (!accurate && dpi > kFastDpi) {
        // The fast level reads a copy at a lower resolution: the page analysis costs
        // drop with the pixel count, small print suffers first. Boxes are normalised,
        // so they do not change.
        const double f = kFastDpi / dpi;
        for (QImage *input : {&inputs.primary, &inputs.colour}) {
            if (!input->isNull())
                *input = scaledCopy(*input, f);
        }
        dpi = kFastDpi;
    }
    // A picture that tells no resolution is taken for a scan's usual one: Tesseract's own
    // estimate from the text's size loses the lines of light text on dark bands.
    const int resolution = dpi > 0 ? int(dpi) : kUnknownDpi;
    const qint64 prepared = clock.elapsed();

    // Turned upright first, so that the page is read once: the direction of its lines and
    // Tesseract's orientation detection decide. A page whose lines run across with the ink of
    // upright text is read as it lies, as the command line reads it, without the detection.
    const PageLines pageLines = lineDirection(inputs.primary);
    const Lines lines = pageLines.lines;
    std::optional<Orientation> detected;
    bool asked = false;
    const auto detect = [&]() -> const std::optional<Orientation> & {
        if (!asked)
            detected = detectOrientation(inputs.primary, resolution);
        asked = true;
        return detected;
    };
    int quarter = 0;
    const bool plainlyUpright = lines == Lines::across && pageLines.riseOverFall >= kUprightRise;
    if (!plainlyUpright && lines != Lines::unknown)
        quarter = quarterTurns(lines, detect());
    const qint64 oriented = clock.elapsed();
    Reading reading = readPage(*api, turnedBy(inputs.primary, quarter), resolution);
    // An unsure reading of a page left as it lay: a surer detection may still turn it.
    if (quarter == 0 && reading.words >= kMinWordsToTurn && reading.meanConfidence() < kUnsureConfidence) {
        if (const std::optional<Orientation> &d = detect();
            d && d->quarters != 0 && d->confidence >= kMinOrientationConfidence) {
            Reading turned = readPage(*api, turnedBy(inputs.primary, d->quarters), resolution);
            // Read as well or better, the upright page's lines lie as the layout expects.
            if (turned.meanConfidence() >= reading.meanConfidence()) {
                reading = std::move(turned);
                quarter = d->quarters;
            }
        }
    }
    if (!inputs.colour.isNull())
        reading = merged(std::move(reading), readPage(*api, turnedBy(inputs.colour, quarter), resolution));
    EnginePool::instance().give(key, std::move(api));
    qCDebug(lcOcr).nospace() << "page " << inputs.primary.width() << "x" << inputs.primary.height() << " at "
                             << resolution << " dpi read as " << inputs.kind << " in " << prepared << " ms; lines "
                             << (lines == Lines::across ? "across"
                                 : lines == Lines::down ? "down"
                                                        : "unknown")
                             << " (rise/fall " << pageLines.riseOverFall << "), detected "
                             << (detected ? detected->quarters : -1) << " (" << (detected ? detected->confidence : 0)
                             << "), turned " << quarter << " in " << oriented - prepared << " ms; read in "
                             << clock.elapsed() - oriented << " ms, " << reading.words << " words of confidence "
                             << reading.meanConfidence();
    return Page{std::move(reading.runs), quarter};
}

int threadsPerRecognition()
{
    // Tesseract's recogniser asks for at most four threads per line.
    return std::clamp(omp_get_thread_limit(), 1, 4);
}

void silenceDiagnostics()
{
    setMsgSeverity(L_SEVERITY_NONE);
}

} // namespace TextRecognizer
