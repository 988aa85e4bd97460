#include "platform/HandDetector.h"
#include "platform/ImageAnalyzer.h"
#include "platform/ObjectLabels.h"
#include "platform/SerialImage.h"

#include <QFileInfo>

#include <opencv2/dnn.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace ImageAnalyzer {

namespace {

// A page's analysis runs on a recognition worker; a net is lent to one worker at a time, and
// the others wait for it. Each instance holds its weights and, once it has run, working
// buffers as large as its layers (the object detector's some 75 MB at 512 pixels): one of each,
// some 130 MB in all, whatever the number of cores. A second set cost 120-135 MB more on 8 and
// 15 cores for 24 photo pages and saved 0.6 s of 7.6 in the full mode, whose text recognition
// runs beside the nets (bench_image_models memory).
constexpr int kMaxInstances = 1;

std::mutex &folderMutex()
{
    static std::mutex mutex;
    return mutex;
}

QString &modelFolder()
{
    static QString folder;
    return folder;
}

QString modelPath(const char *file)
{
    const std::lock_guard lock(folderMutex());
    return modelFolder().isEmpty() ? QString() : modelFolder() + u'/' + QString::fromLatin1(file);
}

// Never destroyed: a net destroyed at exit would free what OpenCV's own static state has
// already freed, and a worker may still be analysing while the process ends.
class NetPool {
public:
    explicit NetPool(const char *file)
        : m_file(file)
    {
    }

    // Lends a net until the lease ends: an idle one, a new one while fewer than the limit
    // exist, or the next one given back. Empty when the model cannot be read.
    class Lease {
    public:
        Lease(NetPool &pool, std::unique_ptr<cv::dnn::Net> net)
            : m_pool(pool)
            , m_net(std::move(net))
        {
        }
        Lease(const Lease &) = delete;
        Lease &operator=(const Lease &) = delete;
        ~Lease()
        {
            if (m_net)
                m_pool.giveBack(std::move(m_net));
        }
        [[nodiscard]] cv::dnn::Net *net() const { return m_net.get(); }

    private:
        NetPool &m_pool;
        std::unique_ptr<cv::dnn::Net> m_net;
    };

    Lease take()
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            if (m_broken)
                return Lease(*this, nullptr);
            if (!m_idle.empty()) {
                std::unique_ptr<cv::dnn::Net> net = std::move(m_idle.back());
                m_idle.pop_back();
                return Lease(*this, std::move(net));
            }
            if (m_made < kMaxInstances)
                break;
            m_returned.wait(lock);
        }
        ++m_made;
        lock.unlock();
        std::unique_ptr<cv::dnn::Net> net = load();
        lock.lock();
        if (!net) {
            --m_made;
            m_broken = true;
            m_returned.notify_all();
        }
        return Lease(*this, std::move(net));
    }

private:
    std::unique_ptr<cv::dnn::Net> load() const
    {
        const QString path = modelPath(m_file);
        if (path.isEmpty() || !QFileInfo(path).isFile())
            return nullptr;
        try {
            auto net = std::make_unique<cv::dnn::Net>(cv::dnn::readNetFromTensorflow(path.toStdString()));
            if (net->empty())
                return nullptr;
            return net;
        } catch (...) {
            return nullptr;
        }
    }

    void giveBack(std::unique_ptr<cv::dnn::Net> net)
    {
        {
            const std::lock_guard lock(m_mutex);
            m_idle.push_back(std::move(net));
        }
        m_returned.notify_one();
    }

    const char *m_file;
    std::mutex m_mutex;
    std::condition_variable m_returned;
    std::vector<std::unique_ptr<cv::dnn::Net>> m_idle;
    int m_made = 0;
    bool m_broken = false;
};

NetPool &palmNets()
{
    static NetPool *pool = new NetPool(kPalmModel);
    return *pool;
}

NetPool &landmarkNets()
{
    static NetPool *pool = new NetPool(kLandmarkModel);
    return *pool;
}

NetPool &objectNets()
{
    static NetPool *pool = new NetPool(kObjectModel);
    return *pool;
}

// The picture as 8-bit RGB, transparent areas on white paper as the other findings read them.
cv::Mat rgbOf(const QImage &image)
{
    const QImage rgb = SerialImage::rgbOnWhite(image);
    return cv::Mat(rgb.height(), rgb.width(), CV_8UC3, const_cast<uchar *>(rgb.constBits()), size_t(rgb.bytesPerLine()))
        .clone();
}

bool isFlat(const cv::Mat &rgb)
{
    cv::Mat grey;
    cv::cvtColor(rgb, grey, cv::COLOR_RGB2GRAY);
    double lo = 0, hi = 0;
    cv::minMaxLoc(grey, &lo, &hi);
    return hi - lo < 16;
}

// The picture scaled to fit `fill` of a square of `side` pixels, centred on black.
cv::Mat boxed(const cv::Mat &rgb, int side, double fill, HandDetector::Letterbox *where)
{
    const int inner = std::max(1, int(std::lround(side * fill)));
    const HandDetector::Letterbox box = HandDetector::letterbox(rgb.cols, rgb.rows, inner);
    const int w = std::clamp(int(std::lround(rgb.cols * box.scale)), 1, side);
    const int h = std::clamp(int(std::lround(rgb.rows * box.scale)), 1, side);
    const int left = std::clamp(int(std::lround((side - w) / 2.0)), 0, side - w);
    const int top = std::clamp(int(std::lround((side - h) / 2.0)), 0, side - h);
    cv::Mat out(side, side, CV_8UC3, cv::Scalar(0, 0, 0));
    cv::resize(rgb, out(cv::Rect(left, top, w, h)), cv::Size(w, h), 0, 0,
               box.scale < 1 ? cv::INTER_AREA : cv::INTER_LINEAR);
    if (where)
        *where = HandDetector::Letterbox{double(w) / rgb.cols, double(left), double(top)};
    return out;
}

struct Candidate {
    HandDetector::HandRegion region;
    float score = 0;
};

std::optional<std::vector<Candidate>> palmCandidates(const cv::Mat &rgb)
{
    using namespace HandDetector;
    NetPool::Lease lease = palmNets().take();
    if (!lease.net())
        return std::nullopt;
    static const std::vector<Anchor> anchors = palmAnchors();
    std::vector<Palm> palms; // in the picture's pixels
    std::vector<QRectF> boxes;
    std::vector<float> scores;
    for (const double fill : kPalmPasses) {
        Letterbox where;
        const cv::Mat input = boxed(rgb, kPalmInput, fill, &where);
        // The detector reads RGB scaled to -1..1.
        lease.net()->setInput(cv::dnn::blobFromImage(input, 1.0 / 127.5, cv::Size(), cv::Scalar(127.5, 127.5, 127.5)));
        const cv::Mat out = lease.net()->forward();
        if (out.total() != anchors.size() * 19)
            return std::nullopt;
        // From the detector's square input back to the picture's pixels.
        const auto toImage = [&where](const QPointF &p) {
            return QPointF((p.x() * kPalmInput - where.left) / where.scale,
                           (p.y() * kPalmInput - where.top) / where.scale);
        };
        const float *rows = out.ptr<float>();
        for (size_t i = 0; i < anchors.size(); ++i) {
            if (rows[i * 19] < -1.0f) // sigmoid below 0.27: cheaper than decoding every anchor
                continue;
            Palm palm = decodePalm(rows + i * 19, anchors[i]);
            if (palm.score < kPalmMinScore)
                continue;
            palm.box = QRectF(toImage(palm.box.topLeft()), toImage(palm.box.bottomRight()));
            palm.wrist = toImage(palm.wrist);
            palm.middle = toImage(palm.middle);
            palms.push_back(palm);
            boxes.push_back(palm.box);
            scores.push_back(palm.score);
        }
    }
    std::vector<Candidate> out;
    for (const int i : suppress(boxes, scores, kPalmMaxIou, kMaxCandidates)) {
        const Palm &palm = palms[size_t(i)];
        out.push_back(Candidate{handRegion(palm.box, palm.wrist, palm.middle), palm.score});
    }
    return out;
}

// The hand region cut out upright at the landmark model's size.
cv::Mat handCrop(const cv::Mat &rgb, const HandDetector::HandRegion &region)
{
    // From the crop's pixels to the picture's: turned by the region's rotation about its centre.
    const QPointF origin = HandDetector::fromCrop(region, QPointF(0, 0));
    const QPointF alongU = HandDetector::fromCrop(region, QPointF(1, 0)) - origin;
    const QPointF alongV = HandDetector::fromCrop(region, QPointF(0, 1)) - origin;
    const cv::Matx23d toImage(alongU.x(), alongV.x(), origin.x(), alongU.y(), alongV.y(), origin.y());
    cv::Mat crop;
    cv::warpAffine(rgb, crop, toImage, cv::Size(HandDetector::kLandmarkInput, HandDetector::kLandmarkInput),
                   cv::INTER_LINEAR | cv::WARP_INVERSE_MAP, cv::BORDER_CONSTANT, cv::Scalar(0, 0, 0));
    return crop;
}

std::optional<int> handsImpl(const QImage &image)
{
    if (image.isNull() || modelPath(kPalmModel).isEmpty())
        return std::nullopt;
    const cv::Mat rgb = rgbOf(image);
    if (isFlat(rgb))
        return 0;
    const std::optional<std::vector<Candidate>> candidates = palmCandidates(rgb);
    if (!candidates)
        return std::nullopt;
    if (candidates->empty())
        return 0;
    NetPool::Lease lease = landmarkNets().take();
    if (!lease.net())
        return std::nullopt;
    std::vector<QRectF> regions;
    std::vector<float> flags;
    // The hand flag, and the landmarks by the name OpenCV gives the layer that makes them.
    static const std::vector<cv::String> names{"Identity_1", "Identity_dense/BiasAdd/MatMul"};
    for (const Candidate &candidate : *candidates) {
        lease.net()->setInput(cv::dnn::blobFromImage(handCrop(rgb, candidate.region), 1.0 / 255));
        std::vector<cv::Mat> out;
        lease.net()->forward(out, names);
        if (out.size() != 2 || out[0].total() < 1 || out[1].total() < size_t(3 * HandDetector::kLandmarks))
            return std::nullopt;
        const float value = out[0].ptr<float>()[0];
        if (value >= HandDetector::kMinHandFlag) {
            regions.push_back(HandDetector::landmarkBounds(candidate.region, out[1].ptr<float>()));
            flags.push_back(value);
        }
    }
    return int(HandDetector::distinctHands(regions, flags).size());
}

std::optional<QList<Label>> objectLabelsImpl(const QImage &image)
{
    using namespace ObjectLabels;
    if (image.isNull() || modelPath(kObjectModel).isEmpty())
        return std::nullopt;
    const cv::Mat rgb = rgbOf(image);
    if (isFlat(rgb))
        return QList<Label>();
    NetPool::Lease lease = objectNets().take();
    if (!lease.net())
        return std::nullopt;
    // The detector reads RGB as it is, 0..255.
    lease.net()->setInput(cv::dnn::blobFromImage(boxed(rgb, kInput, 1.0, nullptr)));
    std::vector<cv::Mat> out;
    static const std::vector<cv::String> names{"tower_0/Sigmoid", "tower_0/mul"};
    lease.net()->forward(out, names);
    if (out.size() != 2 || out[0].total() != size_t(kClasses) * kGrid * kGrid ||
        out[1].total() != size_t(4) * kGrid * kGrid)
        return std::nullopt;
    QList<Label> result;
    for (const ObjectLabels::Label &l : labels(
             peaks(out[0].ptr<float>(), out[1].ptr<float>(), kGrid, kClasses, kMinScore), kSameObjectIou, kMaxLabels))
        result.append(Label{className(l.cls), double(l.score)});
    return result;
}

} // namespace

void setModelFolder(const QString &folder)
{
    const std::lock_guard lock(folderMutex());
    modelFolder() = folder;
}

std::optional<QString> modelProblem()
{
    const std::lock_guard lock(folderMutex());
    if (modelFolder().isEmpty())
        return QStringLiteral("модели не найдены (программа собрана без них)");
    for (const char *file : {kPalmModel, kLandmarkModel, kObjectModel}) {
        if (!QFileInfo(modelFolder() + u'/' + QString::fromLatin1(file)).isFile())
            return QStringLiteral("нет файла ") + QString::fromLatin1(file) + QStringLiteral(" в ") + modelFolder();
    }
    return std::nullopt;
}

std::optional<int> hands(const QImage &image)
{
    // A library failure (an exception from OpenCV) means no findings.
    try {
        return handsImpl(image);
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<QList<Label>> objectLabels(const QImage &image)
{
    // A library failure (an exception from OpenCV) means no findings.
    try {
        return objectLabelsImpl(image);
    } catch (...) {
        return std::nullopt;
    }
}

} // namespace ImageAnalyzer
