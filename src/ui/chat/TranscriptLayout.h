#pragma once

#include <QList>
#include <QUuid>

#include <functional>
#include <optional>
#include <vector>

// Where the rows of a chat's transcript stand, without any widget: one row per message, by
// id, with its height at the current width (measured, or estimated until the row comes near
// the view) and whether that height is out of date; the rows' tops as running sums, found
// again by position with a binary search; and a scroll position held as "this row, this far
// into it", so that rows above the view can change height without moving what the user reads.
class TranscriptLayout final {
public:
    // The column of rows: the first starts 16 down, rows are 14 apart, and the list ends 20
    // below the gap after the last row.
    static constexpr double kFirstTop = 16;
    static constexpr double kGap = 14;
    static constexpr double kBottom = 20;

    struct Row {
        QUuid id;
        double height = 0;
        // The height was laid out at the current width (not estimated).
        bool measured = false;
        // The row's content changed since it was measured: lay it out again when it shows.
        bool dirty = false;
        // What its owner knows the message by (to notice a change of a row it did not build).
        quint64 stamp = 0;
    };

    // A place in the transcript: a row and how far below its top (into its gap, past its
    // height, when the place lies in the gap after it).
    struct Anchor {
        QUuid id;
        double offset = 0;
        bool operator==(const Anchor &) const = default;
    };

    void clear();
    // Every row anew (another chat): ids with estimated heights (`estimate` is given the place
    // in `ids`, so a caller holding the messages in the same order looks nothing up).
    void reset(const QList<QUuid> &ids, const std::function<double(qsizetype)> &estimate);
    // The rows in a new order of ids: rows kept keep their heights and flags, new ones come
    // estimated. Returns whether the list changed.
    bool sync(const QList<QUuid> &ids, const std::function<double(qsizetype)> &estimate);

    [[nodiscard]] qsizetype size() const { return m_rows.size(); }
    [[nodiscard]] bool isEmpty() const { return m_rows.isEmpty(); }
    [[nodiscard]] const Row &row(qsizetype index) const { return m_rows.at(index); }
    [[nodiscard]] const QList<Row> &rows() const { return m_rows; }
    [[nodiscard]] qsizetype indexOf(const QUuid &id) const;

    [[nodiscard]] double top(qsizetype index) const;
    [[nodiscard]] double bottom(qsizetype index) const { return top(index) + m_rows.at(index).height; }
    // The whole list's height (36 with no rows).
    [[nodiscard]] double contentHeight() const;
    // The row whose place (its height and the gap after it) holds y: the first row above the
    // first top, the last below the end; -1 without rows.
    [[nodiscard]] qsizetype indexAt(double y) const;

    // A row's height; `measured` says it was laid out (and clears its dirty flag).
    void setHeight(qsizetype index, double height, bool measured);
    void markDirty(qsizetype index);
    void setStamp(qsizetype index, quint64 stamp) { m_rows[index].stamp = stamp; }
    // Every row out of date (a new width or font size): estimates and measures alike scale by
    // `scale` until they are laid out again.
    void markAllDirty(double scale);
    [[nodiscard]] qsizetype estimatedCount() const;

    [[nodiscard]] Anchor anchorAt(double y) const;
    // Where an anchor is now; nothing when its row is gone.
    [[nodiscard]] std::optional<double> yOf(const Anchor &anchor) const;

private:
    void invalidateFrom(qsizetype index);
    void ensureTops(qsizetype upTo) const;
    // The index by id: an open-addressed table of row numbers (4 bytes a slot, at least two
    // slots a row), found by the id's bits and probed linearly.
    [[nodiscard]] std::size_t slotOf(const QUuid &id) const;
    void place(qsizetype index);
    void reindex();

    QList<Row> m_rows;
    std::vector<qint32> m_slots;
    // m_tops[i] is the top of row i for i < m_valid; m_tops[size] is the end of the last gap.
    mutable QList<double> m_tops;
    mutable qsizetype m_valid = 0;
};
