#pragma once

#include "ui/chat/Attachments.h"

#include <QHash>
#include <QImage>
#include <QObject>
#include <QSet>
#include <QThreadPool>

// The small pictures of attached images on their chips. A 24-megapixel photo takes a
// noticeable time to decode, so pictures are read scaled on worker threads and handed
// back as small images; each is cached by path, size and modification time, so a chip
// rebuilt for the same file shows it at once.
class AttachmentThumbnails final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AttachmentThumbnails)

public:
    AttachmentThumbnails();
    ~AttachmentThumbnails() override;

    static AttachmentThumbnails &shared();

    // The thumbnail (at most `side` pixels on its longer edge) when it is ready: a null
    // image while it loads (settled() follows) or when the file cannot be read (`failed`).
    [[nodiscard]] QImage thumbnail(const QString &path, int side, bool *failed = nullptr);

    // Decodes a picture scaled to at most `side` pixels, upright; runs on any thread.
    [[nodiscard]] static QImage load(const QString &path, int side);

    // Waits for the loads in flight (benchmarks and tests that end with loads running).
    void waitForLoads();

Q_SIGNALS:
    // The load of the path's thumbnail has ended, with a picture or without one.
    void settled(const QString &path);

private:
    struct Key {
        QString path;
        FileStamp stamp;
        int side = 0;
        bool operator==(const Key &) const = default;
    };
    struct Entry {
        Key key;
        QImage image;
        bool failed = false;
        bool loading = false;
    };

    void store(const Key &key, const QImage &image);

    QHash<QString, Entry> m_entries;
    QThreadPool m_pool;
};
