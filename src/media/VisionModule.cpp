/*
 * Gathers three separate classes behind one Qt plugin object: text recognition, image analysis and
 * page levelling each go straight to static functions, with arguments and results passed through
 * unchanged. The object has no fields, so any setting that lasts between calls lives in those
 * classes. As the class is declared in a .cpp file, its moc output is included at the end.
 */
#include "platform/MediaEngines.h"

#include <QObject>

// The vision module: TextRecognizer, ImageAnalyzer and PageSkew with Tesseract, OpenCV and
// ZXing, behind the engine the program calls.
class VisionModule final : public QObject, public VisionEngine {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "org.quendra.VisionEngine/5")
    Q_INTERFACES(VisionEngine)

public:
    QStringList supportedLanguages() override { return TextRecognizer::supportedLanguages(); }
    std::optional<TextRecognizer::Page> recognize(QImage image, const QStringList &languages, bool accurate,
                                                        double dpi) override
    {
        // The image is moved on, so no extra reference to its shared pixels stays here during
        // recognition.
        return TextRecognizer::recognize(std::move(image), languages, accurate, dpi);
    }
    int threadsPerRecognition() override { return TextRecognizer::threadsPerRecognition(); }
    // Reaches TextRecognizer only; ImageAnalyzer has its own call, silenceAnalyzer().
    void silenceRecognizer() override { TextRecognizer::silenceDiagnostics(); }

    ImageAnalyzer::Contours contours(const QImage &image) override { return ImageAnalyzer::contours(image); }
    // Works on a contour already found, so a caller can try several `epsilon` values without
    // tracing the image again.
    std::optional<int> polygonPointCount(const ImageAnalyzer::Contour &contour, double epsilon) override
    {
        return ImageAnalyzer::polygonPointCount(contour, epsilon);
    }
    ImageAnalyzer::Rectangles rectangles(const QImage &image, int maxCount, double minSize) override
    {
        return ImageAnalyzer::rectangles(image, maxCount, minSize);
    }
    QList<QRectF> salientObjects(const QImage &image) override { return ImageAnalyzer::salientObjects(image); }
    int people(const QImage &image) override { return ImageAnalyzer::people(image); }
    QList<QRectF> faces(const QImage &image) override { return ImageAnalyzer::faces(image); }
    QList<ImageAnalyzer::Barcode> barcodes(const QImage &image) override { return ImageAnalyzer::barcodes(image); }
    void setModelFolder(const QString &folder) override { ImageAnalyzer::setModelFolder(folder); }
    std::optional<QString> modelProblem() override { return ImageAnalyzer::modelProblem(); }
    // An empty optional stays distinct from a count of 0, a difference that the plain int of
    // people() cannot carry.
    std::optional<int> hands(const QImage &image) override { return ImageAnalyzer::hands(image); }
    std::optional<QList<ImageAnalyzer::Label>> objectLabels(const QImage &image) override
    {
        return ImageAnalyzer::objectLabels(image);
    }
    void silenceAnalyzer() override { ImageAnalyzer::silenceDiagnostics(); }

    double skew(const QImage &image) override { return PageSkew::estimate(image); }
    // The angle comes from the caller: skew() is not called here, so an estimate has to be passed
    // in.
    PageSkew::Levelled level(const QImage &image, double degrees) override { return PageSkew::level(image, degrees); }
};

#include "VisionModule.moc"
