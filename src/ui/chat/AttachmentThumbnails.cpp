#include "ui/chat/AttachmentThumbnails.h"

#include "client/ImagePayload.h"

#include <QFileInfo>
#include <QImageReader>
#include <QPointer>
#include <QtConcurrent>

namespace {

// Entries kept before the cache starts over; a full composer holds 50.
constexpr int kMaxEntries = 400;
// Decoding is memory-bound; more workers than this only compete with the rest of the
// program (recognition, image payloads) for the cores.
constexpr int kWorkers = 4;

} // namespace

AttachmentThumbnails::AttachmentThumbnails()
{
    m_pool.setMaxThreadCount(kWorkers);
}

AttachmentThumbnails::~AttachmentThumbnails()
{
    m_pool.waitForDone();
}

AttachmentThumbnails &AttachmentThumbnails::shared()
{
    static AttachmentThumbnails instance;
    return instance;
}

QImage AttachmentThumbnails::thumbnail(const QString &path, int side, bool *failed)
{
    if (failed)
        *failed = false;
    const Key key{path, FileStamp::of(path), side};
    const auto found = m_entries.constFind(path);
    if (found != m_entries.cend() && found->key == key) {
        if (failed)
            *failed = found->failed;
        return found->image;
    }
    if (key.stamp.size < 0) {
        if (failed)
            *failed = true;
        return {};
    }
    if (m_entries.size() >= kMaxEntries)
        m_entries.clear();
    m_entries.insert(path, Entry{key, {}, false, true});
    QPointer<AttachmentThumbnails> self(this);
    (void)QtConcurrent::run(&m_pool, [self, key] {
        QImage image = load(key.path, key.side);
        // The cache lives on the GUI thread; hand the image over there.
        QCoreApplication *app = QCoreApplication::instance();
        if (!app)
            return;
        QMetaObject::invokeMethod(
            app,
            [self, key, image = std::move(image)] {
                if (self)
                    self->store(key, image);
            },
            Qt::QueuedConnection);
    });
    return {};
}

void AttachmentThumbnails::store(const Key &key, const QImage &image)
{
    auto found = m_entries.find(key.path);
    if (found == m_entries.end() || !(found->key == key))
        return;
    found->image = image;
    found->failed = image.isNull();
    found->loading = false;
    Q_EMIT settled(key.path);
}

void AttachmentThumbnails::waitForLoads()
{
    m_pool.waitForDone();
}

QImage AttachmentThumbnails::load(const QString &path, int side)
{
    const QString extension = QFileInfo(path).suffix().toLower();
    QImage image;
    if (extension != QLatin1String("heic") && extension != QLatin1String("heif")) {
        // The JPEG decoder scales while it decodes, at a fraction of a full decode's cost.
        QImageReader reader(path);
        reader.setAutoTransform(true);
        const QSize size = reader.size();
        if (size.isValid())
            reader.setScaledSize(ImagePayload::scaledSize(size.width(), size.height(), side));
        image = reader.read();
    }
    // HEIC, and whatever Qt's readers gave up on, through the payload's own loader.
    if (image.isNull())
        image = ImagePayload::loadPicture(path, side);
    if (image.isNull())
        return {};
    const QSize target = ImagePayload::scaledSize(image.width(), image.height(), side);
    if (target != image.size())
        image = image.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}
