#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <cerrno>
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

// A small tmpfs of its own on a temporary folder, for a disk that is really full or really
// read-only (root ignores permission bits, so only a mount refuses writes). Mounting needs
// root; where it is refused, mounted() is false and the test skips.
class Tmpfs final {
public:
    explicit Tmpfs(qint64 bytes = 2 * 1024 * 1024)
    {
        if (!m_dir.isValid())
            return;
        m_options = QByteArray("size=") + QByteArray::number(bytes) + ",mode=0755";
        m_mounted = ::mount("tmpfs", QFile::encodeName(m_dir.path()).constData(), "tmpfs", MS_NOSUID | MS_NODEV,
                            m_options.constData()) == 0;
    }
    ~Tmpfs()
    {
        if (m_mounted)
            ::umount2(QFile::encodeName(m_dir.path()).constData(), MNT_DETACH);
    }
    Tmpfs(const Tmpfs &) = delete;
    Tmpfs &operator=(const Tmpfs &) = delete;

    [[nodiscard]] bool mounted() const { return m_mounted; }
    [[nodiscard]] QString path() const { return m_dir.path(); }

    // Takes every free byte with one file; false when that did not end in ENOSPC.
    bool fill()
    {
        const QByteArray name = QFile::encodeName(fillerPath());
        const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (fd < 0)
            return false;
        const QByteArray chunk(64 * 1024, 'x');
        int error = 0;
        for (;;) {
            const ssize_t n = ::write(fd, chunk.constData(), size_t(chunk.size()));
            if (n > 0)
                continue;
            error = errno;
            if (chunk.size() > 1 && error == ENOSPC) {
                // The last pages: one byte at a time until nothing is left.
                while (::write(fd, "x", 1) == 1) {
                }
                error = errno;
            }
            break;
        }
        ::close(fd);
        return error == ENOSPC;
    }
    void unfill() { QFile::remove(fillerPath()); }

    bool setReadOnly(bool readOnly)
    {
        return ::mount("tmpfs", QFile::encodeName(m_dir.path()).constData(), "tmpfs",
                       MS_REMOUNT | MS_NOSUID | MS_NODEV | (readOnly ? MS_RDONLY : 0), m_options.constData()) == 0;
    }

private:
    [[nodiscard]] QString fillerPath() const { return m_dir.path() + QStringLiteral("/.filler"); }

    QTemporaryDir m_dir;
    QByteArray m_options;
    bool m_mounted = false;
};

// In a test slot: a tmpfs or a skip.
#define QUENDRA_REQUIRE_TMPFS(fs)                                                                                      \
    do {                                                                                                               \
        if (!(fs).mounted())                                                                                           \
            QSKIP("mounting a tmpfs needs root; this test needs a disk that is really full or read-only");             \
    } while (false)
