// A libFuzzer target for the readers of pictures and PDF pages: each input is written to a
// file and read as recognition reads a document, its content deciding (a PDF's pages, else
// a picture's), at most two pages, rendered small. The first byte picks the file's name, so
// that the HEIC reader, which goes by the name, is reached too. Built with QUENDRA_FUZZ=ON
// and clang; run e.g. `fuzz_page_loader -max_total_time=300 corpus/`.
#include "platform/PageLoader.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>

#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace {

constexpr qint64 kMaxPixels = 4'000'000;
constexpr int kMaxPages = 2;
constexpr double kFactor = 0.5;
constexpr int kMaxSide = 2000;

QString fileFor(uint8_t first)
{
    static const char *const suffixes[] = {"png", "jpg", "pdf", "tiff", "heic", "gif"};
    return QDir::tempPath() +
           QStringLiteral("/quendra-fuzz-%1.%2").arg(::getpid()).arg(QLatin1String(suffixes[first % 6]));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QGuiApplication app(*argc, *argv);
    PageLoader::silenceDiagnostics();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const QString path = fileFor(data[0]);
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        file.write(reinterpret_cast<const char *>(data), qint64(size));
    }
    if (PageLoader::isPdf(path)) {
        if (const auto doc = PageLoader::PdfDocument::open(path)) {
            for (int i = 0; i < std::min(kMaxPages, doc->pageCount()); ++i) {
                const auto points = doc->pageSize(i);
                if (!points || !(points->width() > 1) || !(points->height() > 1))
                    continue;
                const QSize pixels(std::clamp(int(points->width() * kFactor), 1, kMaxSide),
                                   std::clamp(int(points->height() * kFactor), 1, kMaxSide));
                (void)doc->render(i, kFactor, pixels);
            }
        }
    } else {
        (void)PageLoader::isTruncatedJpeg(path);
        const int pages = std::min(kMaxPages, PageLoader::pageCount(path));
        for (int i = 0; i < pages; ++i)
            (void)PageLoader::readPage(path, i, kMaxPixels);
    }
    QFile::remove(path);
    return 0;
}
