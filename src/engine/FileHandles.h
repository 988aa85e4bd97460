#pragma once

#include <QByteArray>
#include <QString>

#include <sys/types.h>

// Opens what the agent's file tools work on by descriptor, so that a name swapped between
// the tool's check and its use changes nothing: a folder is reached one component at a time
// from the root, never through a symbolic link, and every folder and file on the way is
// recognised again by its device and inode, so a secret store moved or hard-linked into
// place is known whatever it is called now.
namespace FileHandles {

// A descriptor that closes itself.
class Fd final {
public:
    Fd() = default;
    explicit Fd(int fd)
        : m_fd(fd)
    {
    }
    ~Fd() { reset(); }
    Fd(Fd &&other) noexcept
        : m_fd(other.release())
    {
    }
    Fd &operator=(Fd &&other) noexcept
    {
        if (this != &other) {
            reset();
            m_fd = other.release();
        }
        return *this;
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;

    [[nodiscard]] int get() const { return m_fd; }
    [[nodiscard]] bool valid() const { return m_fd >= 0; }
    int release()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }
    void reset();

private:
    int m_fd = -1;
};

enum class Outcome {
    opened,
    missing,   // a component does not exist
    notFolder, // a component on the way is not a folder
    changed,   // a component is a symbolic link now: the path leads elsewhere than it did when checked
    secret,    // a component or the file is a secret store, by device and inode
    guarded,   // a component or the file is a start-up or credential place, by device and inode
    failed,    // another error; see `error`
};

struct Opened {
    Fd fd;
    Outcome outcome = Outcome::failed;
    int error = 0; // the errno of a failed step
};

// What the checks compare against.
enum class Guard {
    none,                // nothing: a place the user agreed to by name
    secrets,             // the secret stores
    secretsAndProtected, // also the start-up and credential places
};

// The folder `path` (absolute, its links already resolved) opened one component at a time
// without following a link. With `create`, missing folders are made on the way. The result
// is a real descriptor (O_RDONLY) when the folder can be read, else an O_PATH one.
[[nodiscard]] Opened openFolder(const QString &path, bool create, Guard guard);

// `name` (one component) in the folder `dir`, opened with `flags` and never through a link.
[[nodiscard]] Opened openIn(int dir, const QByteArray &name, int flags, Guard guard);

// `path` (absolute, links resolved) as a file: its folder by openFolder(), then the file.
[[nodiscard]] Opened openFile(const QString &path, int flags, Guard guard);

// Whether the node with these ids belongs to the guarded places.
[[nodiscard]] Outcome check(dev_t device, ino_t inode, bool isRegularFile, nlink_t links, Guard guard);

} // namespace FileHandles
