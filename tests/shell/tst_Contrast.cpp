/*
 * Renders a message card, the selected row of the chat list and the welcome screen in both
 * appearances, and measures on the pixels how well their small texts stand out. Each piece becomes
 * an image, renderedContrast() works on the text's rectangle in it, and the ratio is recorded;
 * ratios that are too low fail the test only at the end, when all figures are known. The palette
 * and the fixed appearance belong to the whole process, so both are set before anything is drawn,
 * and the fixed appearance is cleared after the last test.
 */
#include "Fixtures.h"
#include "support/StoreFixture.h"
#include "support/TestEnv.h"
#include "theme/Theme.h"
#include "ui/cards/MessageRow.h"
#include "ui/chat/WelcomeView.h"
#include "ui/shell/ChatCell.h"
#include "ui/shell/SidebarViewController.h"
#include "ui/shell/ThemeApplier.h"
#include "ui/widgets/ControlStyle.h"

#include <QApplication>
#include <QHash>
#include <QLabel>
#include <QListView>
#include <QPainter>

using namespace Qt::StringLiterals;

namespace {

// The contrast of a text's rendered pixels in `area` of `image`: the background is the
// colour most pixels there have, the text the pixel that stands out most from it (a glyph's
// core). What a reader sees, anti-aliasing and all.
double renderedContrast(const QImage &image, const QRect &area)
{
    // Counts pixels by colour with the alpha forced to opaque, so that equal colours are not
    // counted apart because of it.
    QHash<QRgb, int> counts;
    // Clipped, because a text's rectangle may reach past the image. If nothing is left, no colour
    // is counted and the result is 1, which fails the limit.
    const QRect inside = area.intersected(image.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x)
            ++counts[image.pixel(x, y) | 0xff000000u];
    QRgb background = 0;
    int most = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (it.value() > most) {
            most = it.value();
            background = it.key();
        }
    }
    double best = 1;
    // Goes over the distinct colours and not the pixels, so the contrast is computed once per
    // colour.
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        best = std::max(best, ControlStyle::contrast(QColor(it.key()), QColor(background)));
    return best;
}

} // namespace

// Small secondary texts, errors and notices stand at least 4.5:1 from what is behind them (WCAG 2.1 AA for
// normal text), measured on the pixels they are drawn with, in both appearances.
class TestContrast final : public QObject {
    Q_OBJECT

private:
    static constexpr double kLeast = 4.5;

    static void useAppearance(Appearance appearance)
    {
        QApplication::setPalette(ThemeApplier::palette(appearance));
        Theme::setFixedAppearance(appearance);
    }

private Q_SLOTS:
    // The application takes ownership of the style, so nothing here deletes it.
    void initTestCase() { QApplication::setStyle(new ControlStyle); }
    void cleanupTestCase() { Theme::setFixedAppearance(std::nullopt); }

    void texts_data()
    {
        QTest::addColumn<int>("appearance");
        QTest::newRow("light") << int(Appearance::light);
        QTest::newRow("dark") << int(Appearance::dark);
    }

    void texts()
    {
        QFETCH(int, appearance);
        const auto look = Appearance(appearance);
        useAppearance(look);
        QStringList figures;
        bool allPass = true;
        // Collects the ratio and does not fail at once, so one weak text does not hide the figures
        // of the others.
        const auto record = [&](const char *what, double ratio) {
            figures.append(QStringLiteral("%1 %2:1").arg(QString::fromLatin1(what)).arg(ratio, 0, 'f', 2));
            allPass = allPass && ratio >= kLeast;
        };

        // The card: the model's name and the statistics line.
        ChatMessage answer(Role::assistant, u"Ответ на вопрос."_s);
        // Model, statistics, error and truncation are all set on one answer, so a single card
        // shows the four parts measured below.
        answer.modelID = u"llama3:8b-instruct"_s;
        answer.tokPerSec = 42.0;
        answer.duration = 3.2;
        answer.error = u"HTTP 401: Incorrect API key provided."_s;
        answer.truncated = true;
        MessageRow row(answer, RowContext());
        // Has to come first: the image takes its size from the row's width and height, and the
        // parts their rectangles.
        row.layout(600);
        QImage card(QSize(int(row.width()), int(row.height())), QImage::Format_ARGB32_Premultiplied);
        // A new QImage holds undefined pixels, and the text is blended onto what is there, so the
        // background must be laid down before painting.
        card.fill(Theme::color(ColorRole::textBackground, look));
        {
            // The inner scope ends the painter before the image is read.
            QPainter painter(&card);
            row.paint(painter, QRectF(card.rect()), look, MessageRow::PaintState{});
        }
        // The parts have fractional rectangles; toAlignedRect() rounds outwards, so no edge of a
        // glyph is cut off.
        record("model", renderedContrast(card, row.part(u"model"_s)->rect.toAlignedRect()));
        record("statistics", renderedContrast(card, row.part(u"statistics"_s)->rect.toAlignedRect()));
        record("error", renderedContrast(card, row.part(u"errorLine"_s)->rect.toAlignedRect()));
        record("truncation notice", renderedContrast(card, row.part(u"truncationNotice"_s)->rect.toAlignedRect()));

        // The chat list: the preview on the selected row, with and without the keyboard.
        StoreFixture fixture;
        // Written before the store is opened, which loads the chat from this file.
        fixture.put(u"conversations.json"_s, ModelsJson::encodeConversations({ShellFixtures::chat(
                                                 u"Выбранный"_s, 10, false,
                                                 {ShellFixtures::message(Role::user, u"превью выбранного чата"_s)})}));
        std::unique_ptr<AppStore> store = fixture.open();
        SidebarViewController sidebar(*store);
        sidebar.resize(280, 400);
        sidebar.show();
        QVERIFY(QTest::qWaitForWindowExposed(&sidebar));
        QListView *list = sidebar.tableView();
        // Nothing here selects a row, so the sidebar must have done it. With no selection value(0)
        // gives an invalid index, which the next check catches.
        const QModelIndex selected = list->selectionModel()->selectedRows().value(0);
        QVERIFY(selected.isValid());
        const QRect rowRect = list->visualRect(selected);
        // Works out where the preview lies from the row's rectangle and the heights of the two
        // fonts. visualRect() is in viewport coordinates, and so is the image grabbed from the
        // viewport below.
        const ChatCell::Geometry g =
            ChatCell::layout(ChatCell::cellRect(rowRect), QFontMetrics(Theme::systemFont(13)).height(),
                             QFontMetrics(Theme::systemFont(11)).height());
        // Without the focus first: the loop gives it to the list and never takes it away.
        for (const bool focused : {false, true}) {
            if (focused) {
                sidebar.activateWindow();
                list->setFocus();
                QVERIFY(QTest::qWaitForWindowActive(&sidebar));
            }
            const QImage shot = list->viewport()->grab().toImage();
            record(focused ? "preview, list focused" : "preview, list not focused",
                   renderedContrast(shot, g.preview.adjusted(0, 0, 0, 0)));
        }
        settle(*store);

        // The welcome screen's description.
        StoreFixture empty;
        std::unique_ptr<AppStore> none = empty.open();
        WelcomeView welcome(*none);
        welcome.resize(700, 500);
        welcome.show();
        QVERIFY(QTest::qWaitForWindowExposed(&welcome));
        const QImage page = welcome.grab().toImage();
        for (const QLabel *label : welcome.findChildren<QLabel *>()) {
            if (label->text().startsWith(u"Локальный чат"_s))
                record("welcome description", renderedContrast(page, label->geometry()));
        }
        settle(*none);

        // Logged on success too, so that a ratio drifting towards the limit can be seen before it
        // fails.
        qInfo("%s: %s", look == Appearance::light ? "light" : "dark", qPrintable(figures.join(u", "_s)));
        QVERIFY2(allPass, qPrintable(figures.join(u", "_s)));
    }
};

QUENDRA_TEST_GUI_MAIN(TestContrast)
#include "tst_Contrast.moc"
