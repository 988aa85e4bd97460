/*
 * Checks theme colours against literal light and dark values, the choice between the two
 * appearances, the colouring of layer views and the pixel sizes of fonts. Slots ending in _data
 * fill a table, and QtTest runs the test of the matching name once per row. An appearance normally
 * follows from a palette, but a fixed one can be set for the whole process. That setting outlives
 * a single test, so a test that sets it clears it again with std::nullopt; otherwise later
 * palette-based checks would see the forced value.
 */
#include "support/TestEnv.h"
#include "theme/Theme.h"
#include "ui/ThemeWidgets.h"

#include <QApplication>
#include <QPalette>

class TestTheme final : public QObject {
    Q_OBJECT

private slots:
    void colours_data();
    void colours();
    void paletteAppearance_data();
    void paletteAppearance();
    void fixedAppearanceWins();
    void layerColoursBorderOnly();
    void layerColoursNeedALayerView();
    void fontSizesInLogicalPixels();
};

void TestTheme::colours_data()
{
    QTest::addColumn<DynamicColor>("color");
    QTest::addColumn<QColor>("light");
    QTest::addColumn<QColor>("dark");
    // Alpha defaults to opaque, so only a translucent colour has to spell it out.
    const auto rgb = [](double r, double g, double b, double a = 1) {
        return QColor::fromRgbF(float(r), float(g), float(b), float(a));
    };
    const auto white = [&](double w) { return rgb(w, w, w); };
    QTest::newRow("vmInlineCodeBG") << Theme::vmInlineCodeBG() << rgb(0.92, 0.92, 0.94) << rgb(0.22, 0.23, 0.26);
    QTest::newRow("vmInlineCodeText") << Theme::vmInlineCodeText() << rgb(0.75, 0.22, 0.17) << rgb(0.98, 0.65, 0.60);
    QTest::newRow("vmCodeBlockBG") << Theme::vmCodeBlockBG() << rgb(0.96, 0.96, 0.98) << rgb(0.13, 0.14, 0.17);
    QTest::newRow("vmCodeHeaderText") << Theme::vmCodeHeaderText() << white(0.45) << white(0.60);
    QTest::newRow("vmCodeText") << Theme::vmCodeText() << white(0.12) << white(0.88);
    QTest::newRow("vmCodeKeyword") << Theme::vmCodeKeyword() << rgb(0.45, 0.20, 0.75) << rgb(0.72, 0.55, 1.0);
    QTest::newRow("vmCodeString") << Theme::vmCodeString() << rgb(0.10, 0.50, 0.20) << rgb(0.55, 0.85, 0.55);
    QTest::newRow("vmCodeComment") << Theme::vmCodeComment() << white(0.45) << white(0.50);
    QTest::newRow("vmCodeNumber") << Theme::vmCodeNumber() << rgb(0.70, 0.35, 0.0) << white(0.60);
    QTest::newRow("vmCardBG") << Theme::vmCardBG() << white(1.0) << rgb(0.16, 0.17, 0.20);
    QTest::newRow("vmCardBorder") << Theme::vmCardBorder() << white(0.85) << white(0.28);
    // The one translucent row: QColor equality includes alpha, so 0.12 in light and 0.18 in dark
    // are checked along with the channels.
    QTest::newRow("vmUserBubble") << Theme::vmUserBubble() << rgb(0.0, 0.44, 0.85, 0.12) << rgb(0.36, 0.60, 1.0, 0.18);
}

void TestTheme::colours()
{
    QFETCH(DynamicColor, color);
    QFETCH(QColor, light);
    QFETCH(QColor, dark);
    QCOMPARE(color.resolved(Appearance::light), light);
    QCOMPARE(color.resolved(Appearance::dark), dark);
}

void TestTheme::paletteAppearance_data()
{
    QTest::addColumn<QColor>("window");
    QTest::addColumn<QColor>("text");
    QTest::addColumn<Appearance>("expected");
    QTest::newRow("light") << QColor(Qt::white) << QColor(Qt::black) << Appearance::light;
    QTest::newRow("dark") << QColor(30, 30, 30) << QColor(230, 230, 230) << Appearance::dark;
    // A palette that is neither light nor dark resolves every colour to its light value.
    QTest::newRow("neither") << QColor(128, 128, 128) << QColor(128, 128, 128) << Appearance::light;
}

void TestTheme::paletteAppearance()
{
    QFETCH(QColor, window);
    QFETCH(QColor, text);
    QFETCH(Appearance, expected);
    QPalette palette;
    palette.setColor(QPalette::Window, window);
    palette.setColor(QPalette::WindowText, text);
    QCOMPARE(Theme::appearanceOf(palette), expected);
    // The widget carries its own palette, so resolving through it shows that the view's colours
    // decide. In the dark row, window 30 against text 230 must yield the dark value of the colour.
    // This holds only while no fixed appearance is set.
    QWidget view;
    view.setPalette(palette);
    QCOMPARE(Theme::resolvedColor(&view, Theme::vmCodeText()), Theme::vmCodeText().resolved(expected));
}

void TestTheme::fixedAppearanceWins()
{
    QWidget view;
    Theme::setFixedAppearance(Appearance::dark);
    QCOMPARE(Theme::effectiveAppearance(&view), Appearance::dark);
    QCOMPARE(Theme::currentAppearance(), Appearance::dark);
    Theme::setFixedAppearance(std::nullopt);
    // Once cleared, the answer comes from the view's own palette again.
    QCOMPARE(Theme::effectiveAppearance(&view), Theme::appearanceOf(view.palette()));
}

void TestTheme::layerColoursBorderOnly()
{
    LayerView view;
    Theme::applyLayerColors(&view, Theme::vmCardBG(), Theme::vmCardBorder());
    const auto background = view.layerBackground();
    QVERIFY(background.has_value());
    // Switching to dark between the two calls makes them tell apart: a background resolved afresh
    // would take its dark value, while one left alone keeps the colour recorded above.
    Theme::setFixedAppearance(Appearance::dark);
    Theme::applyLayerColors(&view, std::nullopt, Theme::vmCardBorder());
    // Cleared before the comparisons, because a failing QCOMPARE returns at once and would skip a
    // later reset.
    Theme::setFixedAppearance(std::nullopt);
    QCOMPARE(view.layerBackground(), background);
    QCOMPARE(view.layerBorder(), std::optional<QColor>(Theme::vmCardBorder().dark));
}

void TestTheme::layerColoursNeedALayerView()
{
    QWidget plain;
    // A plain QWidget has no layer to colour, so the call must leave it untouched, palette
    // included.
    const QPalette before = plain.palette();
    Theme::applyLayerColors(&plain, Theme::vmCardBG(), Theme::vmCardBorder());
    QCOMPARE(plain.palette(), before);
}

void TestTheme::fontSizesInLogicalPixels()
{
    // QFont::setPixelSize takes whole pixels, so 18.9 set that way would become 19 and miss by
    // 0.1, far beyond the 0.001 allowed.
    QVERIFY(qAbs(Theme::pixelSize(Theme::systemFont(18.9, QFont::DemiBold)) - 18.9) < 0.001);
    QVERIFY(qAbs(Theme::pixelSize(Theme::monospacedFont(12.5)) - 12.5) < 0.001);
    // QFontInfo describes the font actually matched on this machine, not the one requested, so a
    // proportional substitute fails here.
    QVERIFY(QFontInfo(Theme::monospacedFont(12.5)).fixedPitch());
}

QUENDRA_TEST_GUI_MAIN(TestTheme)
#include "tst_Theme.moc"
