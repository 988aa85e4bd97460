/*
 * Keeps a transcript's rows in one list and derives two things from it: a hash table from message
 * id to row number, and running sums of row tops. Changes to the list update the table at once,
 * while the tops are only marked stale and summed again when a position is asked for. Position
 * queries search those sums, and anchors join both: a pixel position becomes a row and an offset,
 * and later turns back into pixels through the id.
 */
#include "ui/chat/TranscriptLayout.h"

#include <algorithm>
#include <cmath>
#include <cstring>

void TranscriptLayout::clear()
{
    m_rows.clear();
    m_slots.clear();
    m_tops.clear();
    m_valid = 0;
}

void TranscriptLayout::reset(const QList<QUuid> &ids, const std::function<double(qsizetype)> &estimate)
{
    clear();
    m_rows.reserve(ids.size());
    for (qsizetype i = 0; i < ids.size(); ++i)
        m_rows.append(Row{ids.at(i), estimate(i), false, true, 0});
    reindex();
}

std::size_t TranscriptLayout::slotOf(const QUuid &id) const
{
    // Message ids are random: their bits, folded and mixed, spread well.
    quint64 halves[2];
    static_assert(sizeof(halves) == sizeof(QUuid));
    std::memcpy(halves, &id, sizeof(halves));
    const quint64 mixed = (halves[0] ^ (halves[1] * 0x9E3779B97F4A7C15ULL)) * 0xBF58476D1CE4E5B9ULL;
    // The mask works as a remainder only because reindex() keeps the table's size a power of two.
    return std::size_t(mixed >> 32) & (m_slots.size() - 1);
}

void TranscriptLayout::place(qsizetype index)
{
    std::size_t slot = slotOf(m_rows.at(index).id);
    while (m_slots[slot] >= 0)
        slot = (slot + 1) & (m_slots.size() - 1);
    m_slots[slot] = qint32(index);
}

void TranscriptLayout::reindex()
{
    std::size_t size = 16;
    // Nine rows need 18 slots, so 16 doubles to 32. At least half the slots stay free, which is
    // what ends the probing in place() and indexOf().
    while (size < std::size_t(m_rows.size()) * 2)
        size *= 2;
    m_slots.assign(size, -1);
    for (qsizetype i = 0; i < m_rows.size(); ++i)
        place(i);
}

qsizetype TranscriptLayout::indexOf(const QUuid &id) const
{
    if (m_slots.empty())
        return -1;
    for (std::size_t slot = slotOf(id);; slot = (slot + 1) & (m_slots.size() - 1)) {
        const qint32 index = m_slots[slot];
        // Slots are never emptied one by one, so a free slot proves the id is not further along
        // the probe.
        if (index < 0)
            return -1;
        if (m_rows.at(index).id == id)
            return index;
    }
}

bool TranscriptLayout::sync(const QList<QUuid> &ids, const std::function<double(qsizetype)> &estimate)
{
    // The usual changes (a message appended, the last ones removed) keep the rows before them.
    qsizetype same = 0;
    const qsizetype shortest = std::min(ids.size(), m_rows.size());
    while (same < shortest && m_rows.at(same).id == ids.at(same))
        ++same;
    if (same == ids.size() && same == m_rows.size())
        return false;
    QList<Row> rows = m_rows.mid(0, same);
    rows.reserve(ids.size());
    for (qsizetype i = same; i < ids.size(); ++i) {
        const QUuid &id = ids.at(i);
        // Looks into the old rows through the old table, so m_rows must not be replaced before
        // this loop ends.
        const qsizetype old = indexOf(id);
        if (old >= 0)
            rows.append(m_rows.at(old));
        else
            rows.append(Row{id, estimate(i), false, true, 0});
    }
    const bool appended = same == m_rows.size();
    m_rows = std::move(rows);
    // Rows appended go into the index; any other change builds it again.
    if (appended && std::size_t(m_rows.size()) * 2 <= m_slots.size()) {
        for (qsizetype i = same; i < m_rows.size(); ++i)
            place(i);
    } else {
        reindex();
    }
    // Tops before the first difference depend only on rows that were kept, so they remain valid.
    invalidateFrom(same);
    return true;
}

void TranscriptLayout::invalidateFrom(qsizetype index)
{
    m_valid = std::min(m_valid, index);
}

void TranscriptLayout::ensureTops(qsizetype upTo) const
{
    upTo = std::min(upTo, m_rows.size());
    if (m_valid > upTo)
        return;
    m_tops.resize(m_rows.size() + 1);
    // Resumes from the last valid top. Heights 100 and 50 give tops 16 and 130, and 194 as the end
    // of the last gap.
    double y = m_valid == 0 ? kFirstTop : m_tops.at(m_valid - 1) + m_rows.at(m_valid - 1).height + kGap;
    for (qsizetype i = m_valid; i <= upTo; ++i) {
        m_tops[i] = y;
        if (i < m_rows.size())
            y += m_rows.at(i).height + kGap;
    }
    m_valid = upTo + 1;
}

double TranscriptLayout::top(qsizetype index) const
{
    ensureTops(index);
    return m_tops.at(index);
}

double TranscriptLayout::contentHeight() const
{
    ensureTops(m_rows.size());
    return m_tops.at(m_rows.size()) + kBottom;
}

qsizetype TranscriptLayout::indexAt(double y) const
{
    if (m_rows.isEmpty())
        return -1;
    ensureTops(m_rows.size());
    // The last row whose top is at or above y.
    const auto it = std::upper_bound(m_tops.begin(), m_tops.begin() + m_rows.size(), y);
    // With tops 16 and 130, y = 125 lies in the gap after row 0 and gives 0; y = 5 would give -1
    // and is clamped to 0.
    return std::clamp<qsizetype>(qsizetype(it - m_tops.begin()) - 1, 0, m_rows.size() - 1);
}

void TranscriptLayout::setHeight(qsizetype index, double height, bool measured)
{
    Row &row = m_rows[index];
    if (measured)
        row.dirty = false;
    row.measured = measured;
    if (row.height == height)
        return;
    row.height = height;
    // A row's own top does not depend on its height, so only the tops after it go stale.
    invalidateFrom(index + 1);
}

void TranscriptLayout::markDirty(qsizetype index)
{
    m_rows[index].dirty = true;
}

void TranscriptLayout::markAllDirty(double scale)
{
    for (Row &row : m_rows) {
        row.dirty = true;
        row.measured = false;
        // Whole pixels: rows painted at a fraction of a pixel take Qt's slow paths.
        row.height = std::round(row.height * scale);
    }
    invalidateFrom(0);
}

qsizetype TranscriptLayout::estimatedCount() const
{
    return std::count_if(m_rows.begin(), m_rows.end(), [](const Row &r) { return !r.measured; });
}

TranscriptLayout::Anchor TranscriptLayout::anchorAt(double y) const
{
    const qsizetype index = indexAt(y);
    if (index < 0)
        return {};
    // With tops 16 and 130, y = 140 is held as row 1 plus 10. If row 0 then grows by 60, yOf()
    // returns 200, the same spot in row 1.
    return Anchor{m_rows.at(index).id, y - top(index)};
}

std::optional<double> TranscriptLayout::yOf(const Anchor &anchor) const
{
    const qsizetype index = indexOf(anchor.id);
    if (index < 0)
        return std::nullopt;
    return top(index) + anchor.offset;
}
