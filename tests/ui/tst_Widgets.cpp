/*
 * Exercises the small widgets of the interface: tinted icons and their cache, eliding labels and
 * buttons, a spinner, keyboard focus rings and the file picker. Many checks work on widgets that
 * are never shown, using their state or an off-screen rendering; spinner, focus and picker tests
 * show real windows, because ticking, focus and directory loading depend on them. The icon cache
 * is shared by all tests, so the one that counts entries empties it first. Picker tests set up a
 * QFileDialog, pass it to FilePicker::prepare and only then show it.
 */
#include "support/TestEnv.h"
#include "ui/widgets/ElidingButton.h"
#include "ui/widgets/ElidingLabel.h"
#include "ui/widgets/FilePicker.h"
#include "ui/widgets/IconButton.h"
#include "ui/widgets/Icons.h"
#include "ui/widgets/Spinner.h"

#include <QAccessible>
#include <QApplication>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTreeView>
#include <QWindow>

class TestWidgets final : public QObject {
    Q_OBJECT

private slots:
    // The table holds one row per symbol name, so a missing icon is reported under its own name
    // and the others still run.
    void everySymbolTheWindowNames_data();
    void everySymbolTheWindowNames();
    void iconsAreTinted();
    void iconsAreCachedPerKey();
    void unknownSymbolIsEmpty();
    void iconButtonIsNamedByItsToolTip();
    void elidingLabelKeepsItsText();
    void wrappingLabelShowsWholeLines();
    void elidingButtonKeepsItsTitle();
    void spinnerTicksOnlyWhenShownAndAnimating();
    void focusRingOnlyAfterTheKeyboard();
    void filePickerShowsWholeDetails();
    void filePickerSizes_data();
    void filePickerSizes();
    void filePickerKeepsWhatTheCallerChose();
};

void TestWidgets::everySymbolTheWindowNames_data()
{
    QTest::addColumn<QString>("name");
    for (const char *name : {"sparkles",
                             "exclamationmark.triangle.fill",
                             "exclamationmark.triangle",
                             "doc.on.doc",
                             "checkmark",
                             "checkmark.circle.fill",
                             "exclamationmark.circle.fill",
                             "arrow.turn.down.right",
                             "arrow.clockwise",
                             "pencil",
                             "trash",
                             "globe",
                             "square.and.pencil",
                             "arrow.up.circle.fill",
                             "stop.circle.fill",
                             "paperclip",
                             "doc.richtext",
                             "xmark",
                             "xmark.circle.fill",
                             "bubble.left.and.bubble.right.fill",
                             "chevron.down",
                             "chevron.up",
                             "chevron.left",
                             "chevron.right",
                             "gearshape",
                             "gear",
                             "pin",
                             "pin.fill",
                             "plus",
                             "minus",
                             "paintbrush",
                             "slider.horizontal.3",
                             "server.rack",
                             "text.bubble",
                             "wrench.and.screwdriver",
                             "text.viewfinder",
                             "magnifyingglass",
                             "folder"})
        QTest::newRow(name) << QString::fromLatin1(name);
}

void TestWidgets::everySymbolTheWindowNames()
{
    QFETCH(QString, name);
    QVERIFY(Icons::has(name));
    QVERIFY(Icons::names().contains(name));
    // No pixel ratio is passed, and the size check expects 24 image pixels for 24 logical ones.
    const QImage image = Icons::pixmap(name, Qt::black, QSize(24, 24)).toImage();
    QCOMPARE(image.size(), QSize(24, 24));
    // Something is drawn, and not the whole square.
    int painted = 0;
    // Counting pixels more than half opaque ignores faint antialiased edges. Of the 576 pixels,
    // between 11 and 565 must be painted, which rejects both a blank image and a solid square.
    for (int y = 0; y < 24; ++y) {
        for (int x = 0; x < 24; ++x)
            painted += image.pixelColor(x, y).alpha() > 128 ? 1 : 0;
    }
    QVERIFY2(painted > 10 && painted < 24 * 24 - 10, qPrintable(QString::number(painted)));
}

void TestWidgets::iconsAreTinted()
{
    const QColor tint(200, 30, 60);
    // A size of 32 at ratio 2.0 gives 64 by 64 device pixels. The pixelColor calls below use
    // device coordinates, so (32, 32) is the centre and (10, 32) lies near the left edge of the
    // disc.
    const QImage image = Icons::pixmap(QStringLiteral("stop.circle.fill"), tint, QSize(32, 32), 2.0).toImage();
    QCOMPARE(image.size(), QSize(64, 64));
    QCOMPARE(image.devicePixelRatio(), 2.0);
    // Inside the disc the tint, in the square hole nothing.
    const QColor disc = image.pixelColor(10, 32);
    // Full opacity is needed before the colours are compared: a partly covered edge pixel would
    // not carry the exact tint.
    QCOMPARE(disc.alpha(), 255);
    QCOMPARE(disc.rgb(), tint.rgb());
    QCOMPARE(image.pixelColor(32, 32).alpha(), 0);
    QCOMPARE(image.pixelColor(1, 1).alpha(), 0);
}

void TestWidgets::iconsAreCachedPerKey()
{
    // Earlier tests have already drawn icons, so the counts below mean something only from an
    // empty cache.
    Icons::clearCache();
    const QPixmap a = Icons::pixmap(QStringLiteral("trash"), Qt::red, QSize(16, 16));
    const QPixmap b = Icons::pixmap(QStringLiteral("trash"), Qt::red, QSize(16, 16));
    // Equal cache keys mean both pixmaps share the same data, so the second call reused the first
    // result instead of drawing an identical copy.
    QCOMPARE(a.cacheKey(), b.cacheKey());
    QCOMPARE(Icons::cacheSize(), 1);
    (void)Icons::pixmap(QStringLiteral("trash"), Qt::blue, QSize(16, 16));
    (void)Icons::pixmap(QStringLiteral("trash"), Qt::red, QSize(18, 18));
    (void)Icons::pixmap(QStringLiteral("trash"), Qt::red, QSize(16, 16), 2.0);
    // Colour, size and pixel ratio each belong to the key: the three calls above change one of
    // them at a time, taking the count from 1 to 4.
    QCOMPARE(Icons::cacheSize(), 4);
    const QIcon icon = Icons::icon(QStringLiteral("trash"), Qt::red);
    QVERIFY(!icon.isNull());
    QCOMPARE(icon.pixmap(QSize(16, 16)).size(), QSize(16, 16));
}

void TestWidgets::unknownSymbolIsEmpty()
{
    QVERIFY(!Icons::has(QStringLiteral("no.such.symbol")));
    QVERIFY(Icons::pixmap(QStringLiteral("no.such.symbol"), Qt::red, QSize(16, 16)).isNull());
    QVERIFY(Icons::icon(QStringLiteral("no.such.symbol"), Qt::red).isNull());
    // A name shaped like a relative path is no symbol either.
    QVERIFY(!Icons::has(QStringLiteral("../../etc/passwd")));
    IconButton button(QStringLiteral("no.such.symbol"));
    button.resize(20, 20);
    QImage image(20, 20, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    // There is nothing to compare afterwards; the step requires that a button whose icon is empty
    // can still be painted.
    button.render(&image);
}

void TestWidgets::iconButtonIsNamedByItsToolTip()
{
    IconButton button(QStringLiteral("trash"), QStringLiteral("Удалить сообщение"));
    QCOMPARE(button.toolTip(), QStringLiteral("Удалить сообщение"));
    QCOMPARE(button.accessibleName(), QStringLiteral("Удалить сообщение"));
    // Asks for the interface an assistive tool would use, since an icon without text can be
    // announced only by this name. Qt owns the returned object, so it is not deleted here.
    QAccessibleInterface *face = QAccessible::queryAccessibleInterface(&button);
    QVERIFY(face);
    QCOMPARE(face->role(), QAccessible::Button);
    QCOMPARE(face->text(QAccessible::Name), QStringLiteral("Удалить сообщение"));
}

void TestWidgets::elidingLabelKeepsItsText()
{
    const QString text = QStringLiteral("Очень длинный заголовок источника, который не помещается");
    ElidingLabel label(text);
    // Qt holds back the resize event of a hidden widget, so isElided has to give the right answer
    // from the current width without waiting for that event.
    label.resize(80, 16);
    // text() returns the full string even while the label is too narrow for it; only the display
    // is shortened.
    QCOMPARE(label.text(), text);
    QVERIFY(label.isElided());
    label.resize(2000, 16);
    QVERIFY(!label.isElided());
    // Outside data is never read as markup.
    ElidingLabel html(QStringLiteral("<b>HTTP 500</b> &amp;"));
    QCOMPARE(html.textFormat(), Qt::PlainText);
}

void TestWidgets::wrappingLabelShowsWholeLines()
{
    // Forty repeats make 240 characters, far more than three lines of 120 pixels can hold, so the
    // label must report itself elided whatever the font.
    ElidingLabel label(QStringLiteral("слово ").repeated(40));
    label.setMaximumLineCount(3);
    label.resize(120, 34);
    QVERIFY(label.isElided());
    QImage image(label.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    // Runs the painting of several lines with the last one cut; no pixels are compared.
    label.render(&image);
}

void TestWidgets::elidingButtonKeepsItsTitle()
{
    // The 120 repeated letters overflow 150 pixels, while the distinct first and last symbols make
    // it visible which end gets lost.
    const QString title = QStringLiteral("▸ 💻 shell · ") + QString(120, u'x') + QStringLiteral("  ✅");
    ElidingButton button(title);
    button.setElideMode(Qt::ElideMiddle);
    button.resize(150, 20);
    QCOMPARE(button.text(), title);
    // Eliding in the middle must sacrifice the letters and keep both ends, so the leading arrow
    // and the trailing mark stay readable. text() still returns the untouched title.
    QVERIFY(button.shownText().contains(QStringLiteral("…")));
    QVERIFY(button.shownText().startsWith(QStringLiteral("▸")));
    QVERIFY(button.shownText().endsWith(QStringLiteral("✅")));
}

void TestWidgets::spinnerTicksOnlyWhenShownAndAnimating()
{
    QWidget window;
    auto *spinner = new Spinner(&window);
    // isAnimating reports what was asked for, isTicking whether the spinner is running right now.
    // Started inside a window not yet shown, it is animating but does not tick.
    spinner->startAnimation();
    QVERIFY(spinner->isAnimating());
    QVERIFY(!spinner->isTicking());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(spinner->isTicking());
    // Hiding suspends the ticking without cancelling the request, so the show() below resumes it
    // with no second startAnimation.
    spinner->hide();
    QVERIFY(!spinner->isTicking());
    spinner->show();
    QVERIFY(spinner->isTicking());
    spinner->stopAnimation();
    QVERIFY(!spinner->isTicking());
}

// A focus ring shows where the keyboard is. A click that moves the focus onto an icon, as a
// click does whose button rebuilds what held the focus, shows none.
void TestWidgets::focusRingOnlyAfterTheKeyboard()
{
    QWidget window;
    auto *row = new QHBoxLayout(&window);
    auto *field = new QLineEdit(&window);
    auto *copy = new IconButton(QStringLiteral("doc.on.doc"), QStringLiteral("Копировать"), &window);
    auto *twin = new IconButton(QStringLiteral("doc.on.doc"), QStringLiteral("Копировать"), &window);
    // Both buttons share icon, tool tip and fixed size, so a picture of one can stand as the
    // reference for the other.
    for (IconButton *b : {copy, twin})
        b->setFixedSize(24, 24);
    row->addWidget(field);
    row->addWidget(copy);
    row->addWidget(twin);
    // The click's own work takes away what held the focus; Qt hands it to the next control.
    connect(copy, &QAbstractButton::clicked, field, &QWidget::hide);
    window.show();
    window.activateWindow();
    // Keyboard focus is given only within an active window, so every hasFocus check below depends
    // on this wait.
    QVERIFY(QTest::qWaitForWindowActive(&window));
    const auto drawn = [](IconButton *b) { return b->grab().toImage(); };
    // Taken before either button has had the focus, this is the look without a ring.
    const QImage plain = drawn(twin);

    QTest::mouseClick(field, Qt::LeftButton);
    QVERIFY(field->hasFocus());
    // The click hides the field that holds the focus, and the focus lands on the clicked button.
    // It must still look like the unfocused twin.
    QTest::mouseClick(copy, Qt::LeftButton);
    QVERIFY(!field->isVisible());
    QVERIFY(copy->hasFocus());
    QCOMPARE(drawn(copy), plain);

    // Tab walks on to the next icon, which now shows the ring.
    QTest::keyClick(window.windowHandle(), Qt::Key_Tab);
    QVERIFY(twin->hasFocus());
    QVERIFY(drawn(twin) != plain);
}

void TestWidgets::filePickerShowsWholeDetails()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    for (const char *name : {"scan.png", "report.pdf", "notes.txt"}) {
        // The file object ends with each pass of the loop, which flushes and closes it, so the
        // dialog later finds the full size on disk.
        QFile file(folder.filePath(QString::fromLatin1(name)));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(123456, 'x'));
    }
    QWidget window;
    window.resize(1100, 780);
    QFileDialog dialog(&window);
    // The test reaches into the dialog's child widgets and its model, which exist only in Qt's own
    // dialog, not in the platform's.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setViewMode(QFileDialog::Detail);
    auto *model = dialog.findChild<QFileSystemModel *>();
    QVERIFY(model);
    // The spy has to exist before setDirectory starts loading, or the signal could pass unseen.
    QSignalSpy loaded(model, &QFileSystemModel::directoryLoaded);
    dialog.setDirectory(folder.path());
    FilePicker::prepare(&dialog, &window);
    dialog.show();
    // Loading runs in the background and may already be over, in which case waiting for another
    // signal would time out after five seconds. Hence the count is looked at first.
    QVERIFY(loaded.count() > 0 || loaded.wait(5000));
    QCoreApplication::processEvents();

    QVERIFY(dialog.width() <= window.width() && dialog.height() <= window.height());
    // "treeView" is the object name Qt's dialog gives its detail list.
    auto *tree = dialog.findChild<QTreeView *>(QStringLiteral("treeView"));
    QVERIFY(tree);
    const QModelIndex root = tree->rootIndex();
    // Rows can still arrive after the directory is reported loaded, so the count is retried until
    // all three files are there.
    QTRY_COMPARE(tree->model()->rowCount(root), 3);
    for (int row = 0; row < 3; ++row) {
        // Column 0 holds the name and is left out; size, type and date must each fit in their
        // section with room to spare.
        for (int column = 1; column <= 3; ++column) {
            // Reading through the view's own model gives the text as displayed, including whatever
            // prepare put in between.
            const QString text = tree->model()->index(row, column, root).data().toString();
            QVERIFY2(tree->fontMetrics().horizontalAdvance(text) < tree->header()->sectionSize(column),
                     qPrintable(QStringLiteral("column %1 cuts \"%2\"").arg(column).arg(text)));
        }
        // Sizes and dates in the program's language, whatever the system's is.
        const QModelIndex name = tree->model()->index(row, 0, root);
        // 123456 bytes divided by 1024 is 120.5625, shown with two decimals and a comma.
        QCOMPARE(tree->model()->index(row, 1, root).data().toString(), QStringLiteral("120,56 кБ"));
        // The expected date is read from the file named in this row, so neither the sort order nor
        // the time of the run matters.
        const QDateTime modified = QFileInfo(folder.filePath(name.data().toString())).lastModified();
        QCOMPARE(tree->model()->index(row, 3, root).data().toString(), modified.toString(QStringLiteral("dd.MM.yyyy HH:mm")));
    }
}

void TestWidgets::filePickerSizes_data()
{
    // The rows cover the Russian plural forms and the unit steps. The last digit picks the form,
    // so 22 and 1023 take "байта", but 12 and 112 take "байт" because endings from 11 to 14 are an
    // exception. At 1024 the unit changes.
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<QString>("text");
    QTest::newRow("none") << qint64(0) << QStringLiteral("0 байт");
    QTest::newRow("one") << qint64(1) << QStringLiteral("1 байт");
    QTest::newRow("two") << qint64(2) << QStringLiteral("2 байта");
    QTest::newRow("five") << qint64(5) << QStringLiteral("5 байт");
    QTest::newRow("twelve") << qint64(12) << QStringLiteral("12 байт");
    QTest::newRow("twenty-two") << qint64(22) << QStringLiteral("22 байта");
    QTest::newRow("one hundred twelve") << qint64(112) << QStringLiteral("112 байт");
    QTest::newRow("1023") << qint64(1023) << QStringLiteral("1023 байта");
    QTest::newRow("a kilobyte") << qint64(1024) << QStringLiteral("1,00 кБ");
    // 5300000 / 1048576 is about 5.054, hence 5,05; the next row divides by 1073741824 and gets
    // about 6.519, rounded to 6,52. That row's byte count does not fit in 32 bits, so the column
    // is qint64.
    QTest::newRow("megabytes") << qint64(5300000) << QStringLiteral("5,05 МБ");
    QTest::newRow("gigabytes") << qint64(7000000000) << QStringLiteral("6,52 ГБ");
}

void TestWidgets::filePickerSizes()
{
    QFETCH(qint64, bytes);
    QFETCH(QString, text);
    QCOMPARE(FilePicker::sizeText(bytes), text);
}

// Readying the picker swaps its model: the folder and the proposed name stay.
void TestWidgets::filePickerKeepsWhatTheCallerChose()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    QFileDialog dialog;
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    // In save mode the name may belong to a file that does not exist yet, as it does here in an
    // empty folder.
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDirectory(folder.path());
    dialog.selectFile(QStringLiteral("Беседа.md"));
    // Folder and name are set before this call, so they have to survive it. A null window is
    // accepted too, leaving no owner whose size could limit the dialog.
    FilePicker::prepare(&dialog, nullptr);
    dialog.show();
    QCOMPARE(dialog.directory().absolutePath(), QDir(folder.path()).absolutePath());
    QCOMPARE(dialog.findChild<QLineEdit *>(QStringLiteral("fileNameEdit"))->text(), QStringLiteral("Беседа.md"));
    // Checks the path a caller would receive, which joins folder and typed name, so it fails if
    // either was lost even when the field still looks right.
    QCOMPARE(dialog.selectedFiles(), QStringList{QDir(folder.path()).absoluteFilePath(QStringLiteral("Беседа.md"))});
}

QUENDRA_TEST_GUI_MAIN(TestWidgets)
#include "tst_Widgets.moc"
