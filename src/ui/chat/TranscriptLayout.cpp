#include "ui/chat/TranscriptLayout.h"

#include <algorithm>
#include <cmath>

void TranscriptLayout::clear()
{
    m_rows.clear();
    m_index.clear();
    m_tops.clear();
    m_valid = 0;
}

void TranscriptLayout::reset(const QList<QUuid> &ids, const std::function<double(const QUuid &)> &estimate)
{
    clear();
    m_rows.reserve(ids.size());
    m_index.reserve(ids.size());
    for (const QUuid &id : ids) {
        m_index.insert(id, m_rows.size());
        m_rows.append(Row{id, estimate(id), false, true, 0});
    }
}

bool TranscriptLayout::sync(const QList<QUuid> &ids, const std::function<double(const QUuid &)> &estimate)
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
        const qsizetype old = m_index.value(id, -1);
        if (old >= 0)
            rows.append(m_rows.at(old));
        else
            rows.append(Row{id, estimate(id), false, true, 0});
    }
    m_rows = std::move(rows);
    for (qsizetype i = same; i < m_rows.size(); ++i)
        m_index.insert(m_rows.at(i).id, i);
    if (m_index.size() != m_rows.size()) {
        m_index.clear();
        for (qsizetype i = 0; i < m_rows.size(); ++i)
            m_index.insert(m_rows.at(i).id, i);
    }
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
    return Anchor{m_rows.at(index).id, y - top(index)};
}

std::optional<double> TranscriptLayout::yOf(const Anchor &anchor) const
{
    const qsizetype index = indexOf(anchor.id);
    if (index < 0)
        return std::nullopt;
    return top(index) + anchor.offset;
}
