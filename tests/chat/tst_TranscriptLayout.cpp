/*
 * Tests the arithmetic that places chat rows in a column, with no widget involved. Rows are known
 * by id and have a height that is either measured or estimated; tops, the content height, lookup
 * by y and scroll anchors follow from those heights. The expected numbers rest on 16 above the
 * first row, 14 after each row and 20 at the end. Most tests start from layoutOf(), then change
 * heights or sync a new list of ids and compare positions.
 */
#include "support/TestEnv.h"
#include "ui/chat/TranscriptLayout.h"

#include <QtTest>

namespace {

QList<QUuid> ids(int count)
{
    QList<QUuid> out;
    for (int i = 0; i < count; ++i)
        out.append(QUuid::createUuid());
    return out;
}

// A layout of rows with the given heights, all measured.
TranscriptLayout layoutOf(const QList<double> &heights, QList<QUuid> *made = nullptr)
{
    const QList<QUuid> rows = ids(int(heights.size()));
    TranscriptLayout layout;
    // Rows start with an estimate of 0 and then get their real height one at a time, the way a
    // view would measure them. A test that must name rows later passes a list to receive the ids.
    layout.reset(rows, [](qsizetype) { return 0.0; });
    for (qsizetype i = 0; i < heights.size(); ++i)
        layout.setHeight(i, heights.at(i), true);
    if (made)
        *made = rows;
    return layout;
}

} // namespace

class TestTranscriptLayout final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void tops_data();
    void tops();
    void indexAt_data();
    void indexAt();
    void anchorStaysWhenRowsAboveChange_data();
    void anchorStaysWhenRowsAboveChange();
    void syncKeepsMeasuredRows();
    void newWidthScalesEveryRow();
    void manyRows();
    void rowsAppendedOneByOne();
};

void TestTranscriptLayout::tops_data()
{
    QTest::addColumn<QList<double>>("heights");
    QTest::addColumn<QList<double>>("tops");
    QTest::addColumn<double>("content");
    // With no rows the margins remain: 16 + 20 = 36.
    QTest::newRow("empty chat") << QList<double>{} << QList<double>{} << 36.0;
    QTest::newRow("one row") << QList<double>{100} << QList<double>{16} << 16.0 + 100 + 14 + 20;
    // The tops are 16, then 16 + 100 + 14 = 130, then 130 + 50 + 14 = 194. The last row has its
    // gap too, so the content is 194 + 30 + 14 + 20 = 258.
    QTest::newRow("three rows") << QList<double>{100, 50, 30} << QList<double>{16, 130, 194} << 258.0;
    // A system message lays out nothing but keeps its gap.
    QTest::newRow("zero height") << QList<double>{40, 0, 40} << QList<double>{16, 70, 84} << 158.0;
}

void TestTranscriptLayout::tops()
{
    QFETCH(QList<double>, heights);
    QFETCH(QList<double>, tops);
    QFETCH(double, content);
    const TranscriptLayout layout = layoutOf(heights);
    QList<double> got;
    for (qsizetype i = 0; i < layout.size(); ++i)
        got.append(layout.top(i));
    QCOMPARE(got, tops);
    QCOMPARE(layout.contentHeight(), content);
}

void TestTranscriptLayout::indexAt_data()
{
    QTest::addColumn<double>("y");
    QTest::addColumn<int>("index");
    // Rows 100, 50, 30 at 16, 130, 194.
    QTest::newRow("above the first") << 0.0 << 0;
    QTest::newRow("first top") << 16.0 << 0;
    QTest::newRow("inside the first") << 80.0 << 0;
    // The first row ends at 116 and the second starts at 130, so 120 is in the gap, which belongs
    // to the row above it. Points beyond either end go to the nearest row.
    QTest::newRow("gap after the first") << 120.0 << 0;
    QTest::newRow("second top") << 130.0 << 1;
    QTest::newRow("last") << 200.0 << 2;
    QTest::newRow("below the end") << 10000.0 << 2;
}

void TestTranscriptLayout::indexAt()
{
    QFETCH(double, y);
    QFETCH(int, index);
    const TranscriptLayout layout = layoutOf({100, 50, 30});
    QCOMPARE(layout.indexAt(y), qsizetype(index));
    // An empty layout has no nearest row, so the answer is -1 for whatever y.
    QCOMPARE(TranscriptLayout().indexAt(y), qsizetype(-1));
}

void TestTranscriptLayout::anchorStaysWhenRowsAboveChange_data()
{
    QTest::addColumn<int>("changed");
    QTest::addColumn<double>("height");
    QTest::addColumn<double>("moved");
    // The view's top is 30 into row 2 (top 194 + 30 = 224).
    QTest::newRow("row above grows") << 0 << 300.0 << 200.0;
    // From 50 to 10 pulls everything below up by 40. A change in the anchor's own row moves
    // nothing, as its offset is counted from that row's top.
    QTest::newRow("row above shrinks") << 1 << 10.0 << -40.0;
    QTest::newRow("the anchor's own row") << 2 << 500.0 << 0.0;
    QTest::newRow("row below") << 3 << 900.0 << 0.0;
}

void TestTranscriptLayout::anchorStaysWhenRowsAboveChange()
{
    QFETCH(int, changed);
    QFETCH(double, height);
    QFETCH(double, moved);
    TranscriptLayout layout = layoutOf({100, 50, 30, 60});
    // Row 2 is 30 high and starts at 194, so 224 is just where its gap begins; the anchor still
    // holds to row 2 with offset 30.
    const TranscriptLayout::Anchor anchor = layout.anchorAt(224);
    QCOMPARE(anchor.id, layout.row(2).id);
    QCOMPARE(anchor.offset, 30.0);
    layout.setHeight(changed, height, true);
    QCOMPARE(layout.yOf(anchor), std::optional<double>(224 + moved));
    // An anchor whose row went away is nowhere.
    QVERIFY(!layout.yOf(TranscriptLayout::Anchor{QUuid::createUuid(), 0}));
}

void TestTranscriptLayout::syncKeepsMeasuredRows()
{
    QList<QUuid> rows;
    TranscriptLayout layout = layoutOf({100, 50, 30}, &rows);
    // 77 differs from the measured heights, so a row that lost its measure in a sync would show
    // it.
    const auto estimate = [](qsizetype) { return 77.0; };
    // Unchanged: nothing to do.
    QVERIFY(!layout.sync(rows, estimate));
    // A message appended: the others keep their measures, the new one is estimated.
    const QUuid added = QUuid::createUuid();
    // sync() returns true when the ids or their order changed, and false for the same list, as
    // above.
    QVERIFY(layout.sync(rows + QList<QUuid>{added}, estimate));
    QCOMPARE(layout.size(), 4);
    QCOMPARE(layout.row(3).height, 77.0);
    QVERIFY(!layout.row(3).measured);
    QVERIFY(layout.row(3).dirty);
    QCOMPARE(layout.estimatedCount(), 1);
    QCOMPARE(layout.top(3), 194.0 + 30 + 14);
    // The first removed: the rest move up and keep their heights.
    QVERIFY(layout.sync({rows.at(1), rows.at(2), added}, estimate));
    QCOMPARE(layout.indexOf(rows.at(0)), qsizetype(-1));
    QCOMPARE(layout.indexOf(added), qsizetype(2));
    // The former second row is now first and still 50 high: measures follow the id, not the
    // position.
    QCOMPARE(layout.row(0).height, 50.0);
    QVERIFY(layout.row(0).measured);
    QCOMPARE(layout.top(1), 16.0 + 50 + 14);
    // Reordered.
    QVERIFY(layout.sync({added, rows.at(2), rows.at(1)}, estimate));
    QCOMPARE(layout.row(0).id, added);
    QCOMPARE(layout.indexOf(rows.at(1)), qsizetype(2));
}

void TestTranscriptLayout::newWidthScalesEveryRow()
{
    TranscriptLayout layout = layoutOf({100, 50});
    // The factor multiplies the heights, 100 to 200 and 50 to 100, but the results count as
    // estimates until the rows are measured again.
    layout.markAllDirty(2);
    QCOMPARE(layout.row(0).height, 200.0);
    QVERIFY(layout.row(1).dirty && !layout.row(1).measured);
    QCOMPARE(layout.contentHeight(), 16.0 + 200 + 14 + 100 + 14 + 20);
    layout.setHeight(0, 120, true);
    QVERIFY(!layout.row(0).dirty);
    // Both rows were estimates after the scaling; measuring one leaves one.
    QCOMPARE(layout.estimatedCount(), 1);
}

void TestTranscriptLayout::manyRows()
{
    // Twenty thousand rows: positions by running sums, found again by binary search.
    const QList<QUuid> rows = ids(20000);
    TranscriptLayout layout;
    layout.reset(rows, [](qsizetype) { return 86.0; });
    // A row of 86 with its gap of 14 takes 100, so row n starts at 16 + n * 100 and the expected
    // values can be read off directly.
    QCOMPARE(layout.contentHeight(), 16 + 20000 * 100.0 + 20);
    QCOMPARE(layout.indexAt(16 + 12345 * 100.0 + 50), qsizetype(12345));
    const TranscriptLayout::Anchor anchor = layout.anchorAt(16 + 15000 * 100.0 + 3);
    layout.setHeight(100, 186, true);
    // Row 100 grew from 86 to 186, so the anchor far below it moves down by 100 and keeps its
    // offset of 3.
    QCOMPARE(*layout.yOf(anchor), 16 + 15000 * 100.0 + 3 + 100);
    // Every row is found by its id, and an id of none by none.
    for (qsizetype i = 0; i < rows.size(); ++i)
        QCOMPARE(layout.indexOf(rows.at(i)), i);
    QCOMPARE(layout.indexOf(QUuid::createUuid()), qsizetype(-1));
    // A null id must find nothing, just like an unknown one.
    QCOMPARE(layout.indexOf(QUuid()), qsizetype(-1));
}

void TestTranscriptLayout::rowsAppendedOneByOne()
{
    // A chat growing a message at a time: each new row is found, the old ones stay found.
    TranscriptLayout layout;
    QList<QUuid> rows;
    for (int i = 0; i < 300; ++i) {
        rows.append(QUuid::createUuid());
        // The same list grows by one id each time, so each sync has a change to report. Checking
        // the first and last ids at each step catches an index that goes stale along the way.
        QVERIFY(layout.sync(rows, [](qsizetype) { return 40.0; }));
        QCOMPARE(layout.indexOf(rows.last()), qsizetype(i));
        QCOMPARE(layout.indexOf(rows.first()), qsizetype(0));
    }
    for (qsizetype i = 0; i < rows.size(); ++i)
        QCOMPARE(layout.indexOf(rows.at(i)), i);
    // The last half removed: those are gone, the rest found where they were.
    rows.resize(150);
    QVERIFY(layout.sync(rows, [](qsizetype) { return 40.0; }));
    QCOMPARE(layout.size(), 150);
    for (qsizetype i = 0; i < rows.size(); ++i)
        QCOMPARE(layout.indexOf(rows.at(i)), i);
}

QUENDRA_TEST_MAIN(TestTranscriptLayout)
#include "tst_TranscriptLayout.moc"
