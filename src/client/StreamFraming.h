#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <functional>
#include <optional>

// The framing of a streamed reply's body, apart from the transport, so that what comes out
// never depends on where the reads cut it.

// The lines of an event stream or an NDJSON body. A line ends at LF, and a CR before the LF
// goes with it; the body's last line needs no terminator. A line longer than the bound is
// no event of any protocol: it is dropped whole, never buffered much beyond the bound, and
// counted, so that whoever reads the body can say that part of it was refused.
class LineSplitter final {
public:
    static constexpr qsizetype kMaxLineBytes = 64 * 1024 * 1024;

    explicit LineSplitter(qsizetype maxLineBytes = kMaxLineBytes)
        : m_maxLineBytes(maxLineBytes)
    {
    }

    // Hands every complete line of what has arrived to `take`, in order, and at the end also
    // the last line without a terminator; stops when `take` returns false. What is left
    // unfinished waits for the next read.
    void feed(QByteArrayView bytes, bool atEnd, const std::function<bool(QByteArray)> &take);

    // The bytes held for a line not yet complete: at most the bound and one read.
    [[nodiscard]] qsizetype buffered() const { return m_buffer.size(); }
    // Lines dropped for being over the bound so far (one still arriving counts once it is).
    [[nodiscard]] int droppedLines() const { return m_droppedLines; }
    [[nodiscard]] qsizetype bound() const { return m_maxLineBytes; }

private:
    qsizetype m_maxLineBytes;
    QByteArray m_buffer;
    // The first bytes of m_buffer that are known to hold no line end.
    qsizetype m_scanned = 0;
    // The line that arrives is over the bound: everything up to its end is dropped.
    bool m_dropping = false;
    int m_droppedLines = 0;
};

// The body of an HTTP error as the error keeps it: its line ends dropped, and decoded once
// when enough has arrived or it ended (a decoder fed read by read, as Qt 6.4's is, drops the
// byte after an invalid sequence that a read cut, so the text would depend on the reads).
class ErrorBody final {
public:
    // The characters the error keeps of it at most (its message is read from up to 2000).
    static constexpr qsizetype kKept = 500;

    // The text once the body ended or holds more than the error reads (the reply may end
    // then); nothing while more is wanted.
    [[nodiscard]] std::optional<QString> take(QByteArray bytes, bool atEnd);

private:
    // The bytes, their line ends dropped.
    QByteArray m_bytes;
    bool m_pendingCR = false;
    // The length at which the characters are counted next.
    qsizetype m_countAt = 0;
};
