#include "client/StreamFraming.h"

#include "model/Text.h"

#include <algorithm>

namespace {
// The error body is read until it holds more than this many characters.
constexpr qsizetype kErrorBodyRead = 2000;
// What the error body may hold at most (UTF-16 units): far more than 2000 characters of any
// script take, and a bound for a body whose characters never end.
constexpr qsizetype kErrorBodyMaxUnits = 32 * 1024;
// The bytes that hold at least that many UTF-16 units, whatever they encode.
constexpr qsizetype kErrorBodyMaxBytes = 4 * kErrorBodyMaxUnits;
} // namespace

void LineSplitter::feed(QByteArrayView bytes, bool atEnd, const std::function<bool(QByteArray)> &take)
{
    m_buffer.append(bytes);
    qsizetype start = 0;
    bool open = true;
    while (open) {
        // Bytes scanned on an earlier read hold no line end: a long line that arrives in
        // small pieces is scanned once, not once per piece.
        qsizetype newline = m_buffer.indexOf('\n', std::max(start, m_scanned));
        const bool last = newline < 0;
        if (last) {
            if (!atEnd)
                break;
            newline = m_buffer.size();
        }
        // A line whose start was dropped as it arrived has been counted then.
        const bool dropped = m_dropping || newline - start > m_maxLineBytes;
        if (dropped && !m_dropping)
            ++m_droppedLines;
        m_dropping = false;
        qsizetype end = newline;
        if (end > start && m_buffer.at(end - 1) == '\r')
            --end;
        if (!dropped && (!last || end > start))
            open = take(m_buffer.mid(start, end - start));
        start = newline + 1;
        if (last)
            break;
    }
    if (atEnd) {
        m_buffer.clear();
        m_dropping = false;
    } else {
        m_buffer.remove(0, std::min(start, m_buffer.size()));
        // The line that is still open is already over the bound: its bytes go now, the rest
        // of it as it arrives.
        if (m_buffer.size() > m_maxLineBytes) {
            m_buffer.clear();
            if (!m_dropping)
                ++m_droppedLines;
            m_dropping = true;
        }
    }
    m_scanned = open ? m_buffer.size() : 0;
}

std::optional<QString> ErrorBody::take(QByteArray bytes, bool atEnd)
{
    // The lines of the body run together: drop every LF and the CR before it. A CR at the
    // end of a read waits for the next read to tell whether an LF follows.
    if (m_pendingCR)
        bytes.prepend('\r');
    m_pendingCR = !bytes.isEmpty() && bytes.back() == '\r';
    if (m_pendingCR)
        bytes.chop(1);
    if (m_pendingCR && atEnd)
        m_pendingCR = false; // the last line's CR goes with it, as with any line
    bytes.replace("\r\n", "");
    bytes.replace('\n', QByteArray());
    m_bytes += bytes;
    // Enough is read once the body holds more than kErrorBodyRead characters, or, whatever
    // its characters (combining marks never raise the count), kErrorBodyMaxBytes. Counting
    // again only after the body doubled keeps the reading linear.
    bool enough = m_bytes.size() > kErrorBodyMaxBytes;
    if (!enough && m_bytes.size() > kErrorBodyRead && m_bytes.size() >= m_countAt) {
        enough = Text::graphemeCount(QString::fromUtf8(m_bytes)) > kErrorBodyRead;
        m_countAt = 2 * m_bytes.size();
    }
    if (!enough && !atEnd)
        return std::nullopt;
    const QString text = QString::fromUtf8(QByteArrayView(m_bytes).first(std::min(m_bytes.size(), kErrorBodyMaxBytes)))
                             .left(kErrorBodyMaxUnits);
    // The error keeps kKept of them; its message is read from all that were read.
    return Text::graphemePrefix(text, kErrorBodyRead);
}
