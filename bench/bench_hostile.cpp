// Prints time and peak memory of the readers on hostile inputs of 1 MiB and 4 MiB (the input
// is made before the clock starts and is not counted): an HTTP
// error body of combining marks, one long stream line arriving in 64-byte reads, an unclosed
// code literal full of escaped quotes, and a paragraph of "*a" through the inline styler
// and the whole renderer; and recogniser lines side by side through the text layout. A reader
// is linear when its 4 MiB figures stay within 4.5 times its 1 MiB ones. Figures only; nothing
// here passes or fails.
//
// Every measurement runs in a child process of its own (this program with --case), so one
// input's peak memory is not hidden by what an earlier one left allocated.

#include "client/ChatService.h"
#include "markdown/CodeHighlighter.h"
#include "markdown/MarkdownInline.h"
#include "markdown/MarkdownRenderer.h"
#include "recognition/RecognitionService.h"
#include "theme/Theme.h"

#include "ProcStatus.h"

#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <QCoro/QCoroTask>

#include <cstdio>
#include <cstring>
#include <functional>

namespace {

constexpr qsizetype kMiB = 1024 * 1024;
constexpr qsizetype kPiece = 64;
constexpr double kLimitSeconds = 300;

// A reply that hands its body over in pieces of kPiece bytes, one read per piece, as a slow
// or hostile server's would arrive.
class PieceReply final : public QNetworkReply {
public:
    PieceReply(const QNetworkRequest &request, QByteArray body, int status, QObject *parent)
        : QNetworkReply(parent)
        , m_body(std::move(body))
    {
        setRequest(request);
        setUrl(request.url());
        setOperation(QNetworkAccessManager::PostOperation);
        setAttribute(QNetworkRequest::HttpStatusCodeAttribute, status);
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
        m_timer.setInterval(0);
        connect(&m_timer, &QTimer::timeout, this, &PieceReply::step);
        m_timer.start();
    }

    void abort() override
    {
        m_timer.stop();
        if (isFinished())
            return;
        setError(OperationCanceledError, QStringLiteral("aborted"));
        setFinished(true);
        Q_EMIT errorOccurred(OperationCanceledError);
        Q_EMIT finished();
    }

    [[nodiscard]] qint64 bytesAvailable() const override
    {
        return m_available - m_read + QNetworkReply::bytesAvailable();
    }
    [[nodiscard]] bool isSequential() const override { return true; }

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        const qint64 n = std::min(maxSize, qint64(m_available - m_read));
        std::memcpy(data, m_body.constData() + m_read, size_t(n));
        m_read += n;
        return n;
    }

private:
    void step()
    {
        if (m_available >= m_body.size()) {
            m_timer.stop();
            setFinished(true);
            Q_EMIT finished();
            return;
        }
        m_available = std::min(m_body.size(), m_available + kPiece);
        Q_EMIT readyRead();
    }

    QByteArray m_body;
    qsizetype m_available = 0;
    qsizetype m_read = 0;
    QTimer m_timer;
};

class PieceSession final : public QNetworkAccessManager {
public:
    PieceSession(QByteArray body, int status)
        : m_body(std::move(body))
        , m_status(status)
    {
    }

protected:
    QNetworkReply *createRequest(Operation, const QNetworkRequest &request, QIODevice *) override
    {
        return new PieceReply(request, m_body, m_status, this);
    }

private:
    QByteArray m_body;
    int m_status;
};

QCoro::Task<qsizetype> drain(ChatStream *stream)
{
    qsizetype content = 0;
    try {
        while (const auto delta = co_await stream->next())
            content += delta->content ? delta->content->size() : 0;
    } catch (const ChatServiceError &error) {
        content = error.payload().size();
    }
    co_return content;
}

qsizetype streamThroughClient(const QByteArray &body, int status)
{
    PieceSession session(body, status);
    Provider provider;
    provider.id = QUuid::createUuid();
    provider.kind = ProviderKind::openai;
    provider.baseURL = QStringLiteral("http://127.0.0.1:9/v1");
    OutboundMessage question;
    question.role = QStringLiteral("user");
    question.content = QStringLiteral("q");
    ChatStream stream(&session, ChatService::chatRequest(provider, QStringLiteral("m"), {question}, {}, std::nullopt));
    return QCoro::waitFor(drain(&stream));
}

// Text lines of the recogniser side by side at one height, each a run of its own, as many as
// make `bytes` of text: the cells of one endless table row.
QList<OCRWord> linesSideBySide(qsizetype bytes)
{
    const QString cell = QStringLiteral("ячейка");
    const qsizetype count = std::max<qsizetype>(1, bytes / cell.toUtf8().size());
    QList<OCRWord> words;
    words.reserve(count);
    for (qsizetype i = 0; i < count; ++i)
        words.append(OCRWord{cell, QRectF(double(i) / double(count), 0.5, 0.5 / double(count), 0.02), int(i)});
    return words;
}

QByteArray combiningBody(qsizetype bytes)
{
    // "a", then lines of combining acute accents: one character that never ends.
    QByteArray line = QString(31, QChar(0x301)).toUtf8() + '\n';
    QByteArray body = "a";
    while (body.size() < bytes)
        body += line;
    return body;
}

QByteArray longLineBody(qsizetype bytes)
{
    return "data: {\"choices\":[{\"delta\":{\"content\":\"" + QByteArray(bytes, 'x') + "\"}}]}\n\ndata: [DONE]\n\n";
}

// A case prepares its input of a given size and hands back the work to measure.
struct Case {
    const char *name;
    std::function<std::function<void()>(qsizetype)> prepare;
};

const QList<Case> &cases()
{
    static const QList<Case> list{
        {"error body of combining marks",
         [](qsizetype n) -> std::function<void()> {
             return [body = combiningBody(n)] { (void)streamThroughClient(body, 500); };
         }},
        {"stream line in 64-byte reads",
         [](qsizetype n) -> std::function<void()> {
             return [body = longLineBody(n)] { (void)streamThroughClient(body, 200); };
         }},
        {"unclosed code literal of \\\"",
         [](qsizetype n) -> std::function<void()> {
             return [code = u'"' + QStringLiteral("\\\"").repeated(n / 2)] {
                 (void)CodeHighlighter::highlight(code, QStringLiteral("python"), Appearance::light);
             };
         }},
        {"closed code literal",
         [](qsizetype n) -> std::function<void()> {
             return [code = u'"' + QString(n, u'a') + u'"'] {
                 (void)CodeHighlighter::highlight(code, std::nullopt, Appearance::light);
             };
         }},
        {"paragraph of *a, inline styler",
         [](qsizetype n) -> std::function<void()> {
             return [text = QStringLiteral("*a").repeated(n / 2)] {
                 (void)MarkdownInline::attributed(text, Theme::systemFont(14), Appearance::light);
             };
         }},
        {"paragraph of *a, renderer",
         [](qsizetype n) -> std::function<void()> {
             return [text = QStringLiteral("*a").repeated(n / 2)] {
                 (void)MarkdownRenderer::render(text, 14, Appearance::light);
             };
         }},
        {"recogniser lines side by side",
         [](qsizetype n) -> std::function<void()> {
             return [words = linesSideBySide(n)] { (void)RecognitionService::layoutText(words); };
         }},
    };
    return list;
}

// In the child: runs one case, prints "seconds peakKiB".
int runCase(int index, qsizetype bytes)
{
    const Case &c = cases().at(index);
    // Let the fonts and the theme settle first, so that they do not count as the reader's.
    c.prepare(1024)();
    const std::function<void()> run = c.prepare(bytes);
    QFile reset(QStringLiteral("/proc/self/clear_refs"));
    const bool peakReset = reset.open(QIODevice::WriteOnly) && reset.write("5") == 1;
    reset.close();
    const qint64 before = statusKiB("VmRSS");
    QElapsedTimer timer;
    timer.start();
    run();
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    const qint64 peak = peakReset ? statusKiB("VmHWM") - before : -1;
    std::printf("%.6f %lld\n", seconds, static_cast<long long>(peak));
    return 0;
}

struct Figure {
    double seconds = -1;
    double peakMiB = -1;
};

Figure measure(const QString &self, int index, qsizetype bytes)
{
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(self, {QStringLiteral("--case"), QString::number(index), QString::number(bytes)});
    // A reader that does not end within the limit is reported as taking the whole limit.
    if (!child.waitForFinished(int(kLimitSeconds * 1000))) {
        child.kill();
        child.waitForFinished(-1);
        return {kLimitSeconds, -1};
    }
    if (child.exitCode() != 0)
        return {};
    const QList<QByteArray> parts = child.readAllStandardOutput().trimmed().split(' ');
    Figure f;
    f.seconds = parts.value(0).toDouble();
    const qint64 kib = parts.value(1).toLongLong();
    f.peakMiB = kib >= 0 ? double(kib) / 1024.0 : -1;
    return f;
}

} // namespace

int main(int argc, char **argv)
{
    // Fonts and the offscreen platform want a runtime folder; a bench run may have none.
    QTemporaryDir runtime;
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR"))
        qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 4 && args.at(1) == u"--case")
        return runCase(args.at(2).toInt(), args.at(3).toLongLong());

    std::printf("%-34s %10s %10s %10s %10s %8s %8s  %s\n", "input", "1 MiB s", "4 MiB s", "1 MiB MB", "4 MiB MB",
                "time x", "mem x", "verdict");
    for (int i = 0; i < cases().size(); ++i) {
        const Figure one = measure(args.first(), i, kMiB);
        const Figure four = measure(args.first(), i, 4 * kMiB);
        const double timeRatio = one.seconds > 0 ? four.seconds / one.seconds : 0;
        // Below a megabyte the peak is noise of the allocator; compare only what is above it.
        const double memRatio = one.peakMiB > 1 ? four.peakMiB / one.peakMiB : four.peakMiB <= 4 ? 1 : 99;
        const double worstPerMiB = std::max(one.seconds, four.seconds / 4);
        const bool linear = (timeRatio <= 4.5 || four.seconds < 0.05) && memRatio <= 4.5;
        const bool ended = one.seconds < kLimitSeconds && four.seconds < kLimitSeconds;
        std::printf("%-34s %10.3f %10.3f %10.1f %10.1f %8.2f %8.2f  %s, %s\n", cases().at(i).name, one.seconds,
                    four.seconds, one.peakMiB, four.peakMiB, timeRatio, memRatio,
                    !ended   ? "DID NOT END within the limit"
                    : linear ? "linear"
                             : "NOT LINEAR",
                    worstPerMiB <= 1.0 ? "within 1 s/MiB" : "OVER 1 s/MiB");
        std::fflush(stdout);
    }
    return 0;
}
