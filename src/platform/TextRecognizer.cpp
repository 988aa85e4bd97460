#include "platform/TextRecognizer.h"
#include "platform/PageSkew.h"

#include <QDir>
#include <QFileInfo>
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

// A colour page as ink on white: each pixel as dark as it is far from the colour behind it,
// the page with its dark strokes closed over (every channel's thin dark features filled from
// around them). Text on a light coloured band stands out from the band as black text from
// paper, whatever the colours, and a light headline on white does too: Tesseract thresholds
// one grey for the whole page, and a light band's own grey swallows its lines.
QImage inkOnWhite(const QImage &rgb)
{
    const cv::Mat page(rgb.height(), rgb.width(), CV_8UC3, const_cast<uchar *>(rgb.constBits()),
                       size_t(rgb.bytesPerLine()));
    const int window = std::max(kMinStrokeWindow, std::max(rgb.width(), rgb.height()) / kStrokeShare) | 1;
    cv::Mat closed;
    cv::morphologyEx(page, closed, cv::MORPH_CLOSE,
                     cv::getStructuringElement(cv::MORPH_RECT, cv::Size(window, window)));
    const cv::Mat ink = distance(page, closed);
    QImage out(rgb.width(), rgb.height(), QImage::Format_Grayscale8);
    cv::Mat target(out.height(), out.width(), CV_8UC1, out.bits(), size_t(out.bytesPerLine()));
    cv::subtract(cv::Scalar::all(255), ink, target);
    return out;
}

// True when the colour page holds dark ground, a band or box wider than strokes both ways
// once its thin light strokes are filled: light text on it is light on dark in the ink too,
// which Tesseract reads better in the page's own colours.
bool hasDarkGround(const QImage &rgb)
{
    const cv::Mat page(rgb.height(), rgb.width(), CV_8UC3, const_cast<uchar *>(rgb.constBits()),
                       size_t(rgb.bytesPerLine()));
    const int window = std::max(kMinStrokeWindow, std::max(rgb.width(), rgb.height()) / kStrokeShare) | 1;
    cv::Mat grey, dark;
    cv::cvtColor(page, grey, cv::COLOR_RGB2GRAY);
    cv::threshold(grey, dark, 100, 255, cv::THRESH_BINARY_INV);
    cv::morphologyEx(dark, dark, cv::MORPH_CLOSE, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(5, 5)));
    cv::morphologyEx(dark, dark, cv::MORPH_OPEN, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(window, window)));
    return cv::countNonZero(dark) > 0;
}

// What Tesseract reads: grey as grey, colour as its ink on white and, where the page holds
// dark ground, also as it is (RGB bytes, Tesseract picks the channel that separates best);
// transparent pixels laid on white first.
struct Input {
    QImage primary;
    QImage colour; // null unless read too
};

Input tesseractInput(const QImage &image)
{
    QImage flat = image;
    if (image.hasAlphaChannel()) {
        flat = QImage(image.size(), QImage::Format_RGB32);
        flat.fill(Qt::white);
        QPainter painter(&flat);
        painter.drawImage(0, 0, image);
    }
    if (flat.isGrayscale())
        return {flat.convertToFormat(QImage::Format_Grayscale8), {}};
    QImage rgb = flat.convertToFormat(QImage::Format_RGB888);
    QImage ink = inkOnWhite(rgb);
    return {std::move(ink), hasDarkGround(rgb) ? std::move(rgb) : QImage()};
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
constexpr double kMaxDotGap = 6;
constexpr int kMinLeaderDots = 5;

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
    const double maxDot = std::max(3.0, kMaxDotInches * resolution);
    struct Dot {
        int l, t, r, b;
    };
    std::vector<Dot> dots;
    for (int i = 1; i < count; ++i) {
        const int w = stats.at<int>(i, cv::CC_STAT_WIDTH);
        const int h = stats.at<int>(i, cv::CC_STAT_HEIGHT);
        if (w > maxDot || h > maxDot || std::max(w, h) > 2 * std::min(w, h) + 1 ||
            stats.at<int>(i, cv::CC_STAT_AREA) * 5 < w * h * 2)
            continue;
        const int l = stats.at<int>(i, cv::CC_STAT_LEFT);
        const int t = stats.at<int>(i, cv::CC_STAT_TOP);
        dots.push_back({l, t, l + w, t + h});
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
        // Evenly set: the widest step at most twice the narrowest, give or take a pixel.
        int narrow = INT_MAX, wide = 0;
        for (size_t i = 1; i < chain.size(); ++i) {
            const int step = chain[i].l - chain[i - 1].l;
            narrow = std::min(narrow, step);
            wide = std::max(wide, step);
        }
        if (wide > 2 * narrow + 2)
            continue;
        Leader leader{chain.front().l, chain.front().t, chain.back().r, chain.front().b, int(chain.size())};
        for (const Dot &dot : chain) {
            leader.t = std::min(leader.t, dot.t);
            leader.b = std::max(leader.b, dot.b);
        }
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

struct Reading;
void countDirection(const std::vector<Segment> &segments, Reading &out);

struct Reading {
    QList<Run> runs;              // normalised to the image read
    QList<double> lineConfidence; // per line of the runs, the mean of its words
    double confidence = 0;        // the sum over its words, each 0..100
    int words = 0;
    // Words in text lines standing upright on the page, as on a page lying on its side, and
    // of those lines with several words, the words of lines read downwards and upwards.
    int sideways = 0;
    int readDown = 0;
    int readUp = 0;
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
                    countDirection(segments, out);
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
            countDirection(segments, out);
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

// Counts the words of the last text line read when it stands upright on the page.
void countDirection(const std::vector<Segment> &segments, Reading &out)
{
    if (segments.empty() || !segments.back().upright)
        return;
    const std::vector<Word> &words = segments.back().words;
    out.sideways += int(words.size());
    if (words.size() < 2)
        return;
    const int first = words.front().t + words.front().b;
    const int last = words.back().t + words.back().b;
    (last > first ? out.readDown : out.readUp) += int(words.size());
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

// A page needs turning when most of its words stand in lines upright on the page (it lies on
// its side), or, read as it lies, when its words are unsure and Tesseract's orientation
// detection is sure the page is turned. A few words, a photo or noise never turn a page.
constexpr int kMinWordsToTurn = 8;
constexpr double kTurnedShare = 0.6;
constexpr double kUnsureConfidence = 60;
// Tesseract calls 15 reasonably confident.
constexpr float kMinOrientationConfidence = 10;

// Tesseract's orientation detection, on an engine of its own data (Debian's tesseract-ocr-osd);
// quarter turns clockwise that bring the page upright, 0 when it is not sure or has no data.
int detectedQuarterTurns(const QImage &input)
{
    static const bool haveData = QFileInfo(QDir(tessdataDir()).filePath(QStringLiteral("osd.traineddata"))).isFile();
    if (!haveData)
        return 0;
    const std::string key = "osd";
    EnginePool::Engine api = EnginePool::instance().take(key);
    if (!api) {
        api = std::make_unique<tesseract::TessBaseAPI>();
        api->SetVariable("debug_file", "/dev/null");
        const QByteArray dir = QFile::encodeName(tessdataDir());
        if (api->Init(dir.constData(), "osd", tesseract::OEM_TESSERACT_ONLY) != 0)
            return 0;
    }
    api->SetPageSegMode(tesseract::PSM_OSD_ONLY);
    api->SetImage(input.constBits(), input.width(), input.height(), input.depth() / 8, int(input.bytesPerLine()));
    int degrees = 0;
    float confidence = 0;
    const char *script = nullptr;
    float scriptConfidence = 0;
    const bool found = api->DetectOrientationScript(&degrees, &confidence, &script, &scriptConfidence);
    api->Clear();
    EnginePool::instance().give(key, std::move(api));
    if (!found || confidence < kMinOrientationConfidence)
        return 0;
    // Tesseract names the clockwise turn the page has taken; turning back undoes it.
    return ((360 - degrees) / 90) % 4;
}

int quarterTurnsToUpright(const Reading &reading, const QImage &input)
{
    if (reading.words < kMinWordsToTurn)
        return 0;
    const bool sure = reading.meanConfidence() >= kUnsureConfidence;
    if (reading.sideways >= kTurnedShare * reading.words && sure) {
        // Tesseract turns such lines itself, and when it reads them well, the way it read
        // them tells the page's turn: lines read downwards are those of a page turned
        // clockwise.
        if (reading.readDown > 2 * reading.readUp)
            return 3;
        if (reading.readUp > 2 * reading.readDown)
            return 1;
    }
    return sure ? 0 : detectedQuarterTurns(input);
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

std::optional<QList<Run>> recognize(QImage image, const QStringList &languages, bool accurate, double dpi)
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

    Input inputs = tesseractInput(image);
    image = QImage();
    if (!accurate && dpi > kFastDpi) {
        // The fast level reads a copy at a lower resolution: the page analysis costs
        // drop with the pixel count, small print suffers first. Boxes are normalised,
        // so they do not change.
        const double f = kFastDpi / dpi;
        for (QImage *input : {&inputs.primary, &inputs.colour}) {
            if (!input->isNull())
                *input = input->scaled(std::max(1, int(input->width() * f)), std::max(1, int(input->height() * f)),
                                       Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        }
        dpi = kFastDpi;
    }
    const int resolution = dpi > 0 ? int(dpi) : 144;
    Reading reading = readPage(*api, inputs.primary, resolution);
    // A page lying sideways or upside down: Tesseract reads the lines of a sideways page
    // in blocks turned to their side, and those of an upside-down one as words it is not
    // sure of. The page turned upright is read again, and the better reading is kept.
    int quarter = quarterTurnsToUpright(reading, inputs.primary);
    if (quarter != 0) {
        const QImage upright = inputs.primary.transformed(QTransform().rotate(90.0 * quarter));
        Reading turned = readPage(*api, upright, resolution);
        // Read as well or better, the upright page's lines lie as the layout expects.
        if (turned.meanConfidence() >= reading.meanConfidence())
            reading = std::move(turned);
        else
            quarter = 0;
    }
    if (!inputs.colour.isNull()) {
        const QImage colour =
            quarter != 0 ? inputs.colour.transformed(QTransform().rotate(90.0 * quarter)) : inputs.colour;
        reading = merged(std::move(reading), readPage(*api, colour, resolution));
    }
    EnginePool::instance().give(key, std::move(api));
    return std::move(reading.runs);
}

int threadsPerRecognition()
{
    // Tesseract's recogniser asks for at most four threads per line.
    return std::clamp(omp_get_thread_limit(), 1, 4);
}

void restartWithThreadLimit(char **argv)
{
    if (qEnvironmentVariableIsSet("OMP_THREAD_LIMIT"))
        return;
    qputenv("OMP_THREAD_LIMIT", "1");
    ::execv("/proc/self/exe", argv);
}

void silenceDiagnostics()
{
    setMsgSeverity(L_SEVERITY_NONE);
}

} // namespace TextRecognizer
