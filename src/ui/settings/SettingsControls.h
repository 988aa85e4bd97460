#pragma once

#include "theme/Theme.h"

#include <QIcon>
#include <QSlider>
#include <QString>

#include <functional>
#include <optional>

class QGridLayout;
class QLabel;
class QLineEdit;
class QObject;
class QWidget;

// The small pieces every settings tab is made of: sliders that hold the values the settings
// allow (Qt's sliders hold integers), the labels of the grid, and the rules shared by the tabs.
namespace Settings {

// A slider over a real range: positions are the value times `scale`, so a fraction such as
// 0.125 or 0.3333 can be reached. Setting the value from code never emits a signal.
class ScaledSlider final : public QSlider {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ScaledSlider)

public:
    ScaledSlider(double lowest, double highest, double scale, QWidget *parent = nullptr);

    [[nodiscard]] double doubleValue() const;
    // Clamped to the range; emits nothing.
    void setDoubleValue(double value);

private:
    double m_scale;
};

// A slider that stops only at `lowest`, `lowest + step`, ... `highest` (the tick marks),
// so a drag never lands between them. Setting the value from code never emits a signal.
class StepSlider final : public QSlider {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(StepSlider)

public:
    StepSlider(int lowest, int highest, int step, QWidget *parent = nullptr);

    [[nodiscard]] int stepValue() const;
    // Shows the nearest stop (the lower one of two equally near); emits nothing.
    void setStepValue(qint64 value);

private:
    int m_minimum;
    int m_step;
};

// The value rounded to two decimals, halves away from zero: 0.125 gives 0.13.
[[nodiscard]] double roundedToHundredths(double value);

// The text trimmed of white space and line breaks at both ends.
[[nodiscard]] QString trimmedText(const QString &text);

// Text sizes of message cards, and the range the appearance tab offers.
inline constexpr double kMinFontSize = 11;
inline constexpr double kMaxFontSize = 22;
// A size from a hand-edited file (0, 10^6) brought into that range where it is used.
[[nodiscard]] double usableFontSize(double stored);

// Colours of the platform that the theme has no name for.
[[nodiscard]] const DynamicColor &systemRed();
[[nodiscard]] const DynamicColor &tertiaryLabelColor();

// Makes the widget's text (and a button's title) show `color`, resolved for the current
// appearance now and again whenever the palette changes. A later call replaces the colour.
void bindTextColor(QWidget *widget, const DynamicColor &color);

// A plain label in the system font of 13 points.
[[nodiscard]] QLabel *plainLabel(const QString &text, QWidget *parent = nullptr);
// The value beside a slider: 12 points, medium weight.
[[nodiscard]] QLabel *valueLabel(QWidget *parent = nullptr);
// A wrapping help text: 11 points, secondary label colour, at most 380 points wide.
[[nodiscard]] QLabel *helpLabel(const QString &text, QWidget *parent = nullptr);
// An empty cell of a grid's first column, `width` points wide (0: no width of its own).
[[nodiscard]] QWidget *spacer(int width, QWidget *parent = nullptr);
// A slider and its value label side by side (spacing 10), the slider at least 260 wide.
[[nodiscard]] QWidget *sliderRow(QSlider *slider, QLabel *value, QWidget *parent = nullptr);

// The grid shared by the generation, search, agent and recognition tabs: labels right-aligned
// in the first column, rows 16 apart, columns 12 apart, 24 below the tab's top, 16 from its
// leading and 24 from its trailing edge.
[[nodiscard]] QGridLayout *tabGrid(QWidget *tab);
// Adds a row: the label (an empty cell when null) and the control, which fills the column
// when `fill` is set and keeps its own width otherwise.
void addRow(QGridLayout *grid, QWidget *label, QWidget *control, bool fill = false);

// Calls `commit` when the user commits the field's text: Return, or the end of editing
// (focus leaving, the window closing) after the text was changed. Focus passing through an
// unchanged field writes nothing.
void onTextCommitted(QLineEdit *field, QObject *context, std::function<void()> commit);

} // namespace Settings
