#include "ui/settings/SettingsControls.h"

#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSignalBlocker>

#include <algorithm>
#include <cmath>

namespace Settings {

ScaledSlider::ScaledSlider(double lowest, double highest, double scale, QWidget *parent)
    : QSlider(Qt::Horizontal, parent)
    , m_scale(scale)
{
    setRange(int(std::lround(lowest * scale)), int(std::lround(highest * scale)));
    // Keys move by a hundredth of the range, Page Up/Down by a tenth.
    setSingleStep(std::max(1, (maximum() - minimum()) / 100));
    setPageStep(std::max(1, (maximum() - minimum()) / 10));
}

double ScaledSlider::doubleValue() const
{
    return double(value()) / m_scale;
}

void ScaledSlider::setDoubleValue(double value)
{
    const QSignalBlocker block(this);
    const double position = std::isfinite(value) ? value * m_scale : double(minimum());
    setValue(int(std::lround(std::clamp(position, double(minimum()), double(maximum())))));
}

StepSlider::StepSlider(int lowest, int highest, int step, QWidget *parent)
    : QSlider(Qt::Horizontal, parent)
    , m_minimum(lowest)
    , m_step(std::max(1, step))
{
    setRange(0, (highest - lowest) / m_step);
    setSingleStep(1);
    setPageStep(1);
    setTickPosition(QSlider::TicksBelow);
    setTickInterval(1);
}

int StepSlider::stepValue() const
{
    return m_minimum + value() * m_step;
}

void StepSlider::setStepValue(qint64 value)
{
    const QSignalBlocker block(this);
    const qint64 offset = std::max<qint64>(0, value - m_minimum);
    // The nearest stop; of two equally near the lower one.
    const qint64 rest = offset % m_step;
    const qint64 position = offset / m_step + (2 * rest > m_step ? 1 : 0);
    setValue(int(std::clamp<qint64>(position, minimum(), maximum())));
}

double roundedToHundredths(double value)
{
    // std::round rounds halves away from zero. 0.125 * 100 is exactly 12.5; a product that
    // lands a hair below a half because of binary fractions is nudged by a relative epsilon.
    const double scaled = value * 100.0;
    const double nudged = scaled + std::copysign(std::abs(scaled) * 1e-12, scaled);
    return std::round(nudged) / 100.0;
}

QString trimmedText(const QString &text)
{
    return text.trimmed();
}

double usableFontSize(double stored)
{
    if (!std::isfinite(stored))
        return 14;
    return std::clamp(stored, kMinFontSize, kMaxFontSize);
}

const DynamicColor &systemRed()
{
    static const DynamicColor color{QColor::fromRgbF(1.0f, 0.23f, 0.19f), QColor::fromRgbF(1.0f, 0.27f, 0.23f)};
    return color;
}

const DynamicColor &tertiaryLabelColor()
{
    static const DynamicColor color{QColor::fromRgbF(0, 0, 0, 0.26f), QColor::fromRgbF(1, 1, 1, 0.25f)};
    return color;
}

namespace {

// Keeps a widget's text colour resolved for the appearance: Qt has no dynamic colours, so
// the colour is set again when the palette changes (only when it differs, which ends the
// round of change events that setting it causes).
class TextColorKeeper final : public QObject {
public:
    TextColorKeeper(QWidget *widget, const DynamicColor &color)
        : QObject(widget)
        , m_widget(widget)
        , m_color(color)
    {
        widget->installEventFilter(this);
        apply();
    }

    void setColor(const DynamicColor &color)
    {
        m_color = color;
        apply();
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_widget &&
            (event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange))
            apply();
        return false;
    }

private:
    void apply()
    {
        const QColor color = m_color.resolved(Theme::currentAppearance());
        QPalette palette = m_widget->palette();
        if (palette.color(QPalette::WindowText) == color && palette.color(QPalette::ButtonText) == color &&
            palette.color(QPalette::Text) == color)
            return;
        for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
            palette.setColor(group, QPalette::WindowText, color);
            palette.setColor(group, QPalette::ButtonText, color);
            palette.setColor(group, QPalette::Text, color);
        }
        m_widget->setPalette(palette);
    }

    QWidget *m_widget;
    DynamicColor m_color;
};

} // namespace

void bindTextColor(QWidget *widget, const DynamicColor &color)
{
    if (auto *keeper = widget->findChild<TextColorKeeper *>(QString(), Qt::FindDirectChildrenOnly)) {
        keeper->setColor(color);
        return;
    }
    new TextColorKeeper(widget, color);
}

QLabel *plainLabel(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(Theme::systemFont(13));
    return label;
}

QLabel *valueLabel(QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(Theme::systemFont(12, QFont::Medium));
    return label;
}

namespace {

// A wrapping text that a grid lays out at its real width. A grid asks for the height at the
// width of its cell and places the label at its own width, at most its maximum: the height
// was then that of fewer, longer lines, and the last line was cut off.
class HelpLabel final : public QLabel {
public:
    HelpLabel(const QString &text, QWidget *parent)
        : QLabel(text, parent)
    {
    }

    [[nodiscard]] QSize sizeHint() const override
    {
        const int width = maximumWidth();
        return QSize(width, QLabel::heightForWidth(width));
    }
    [[nodiscard]] int heightForWidth(int width) const override
    {
        return QLabel::heightForWidth(std::min(width, maximumWidth()));
    }
};

} // namespace

QLabel *helpLabel(const QString &text, QWidget *parent)
{
    auto *label = new HelpLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(Theme::systemFont(11));
    label->setWordWrap(true);
    label->setMaximumWidth(380);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    bindTextColor(label, Theme::secondaryLabelColor());
    return label;
}

QWidget *spacer(int width, QWidget *parent)
{
    auto *cell = new QWidget(parent);
    if (width > 0)
        cell->setFixedWidth(width);
    cell->setFixedHeight(1);
    return cell;
}

QWidget *sliderRow(QSlider *slider, QLabel *value, QWidget *parent)
{
    auto *row = new QWidget(parent);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    slider->setMinimumWidth(260);
    layout->addWidget(slider, 1);
    layout->addWidget(value);
    return row;
}

QGridLayout *tabGrid(QWidget *tab)
{
    auto *grid = new QGridLayout;
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setVerticalSpacing(16);
    grid->setHorizontalSpacing(12);
    grid->setColumnStretch(1, 1);
    auto *outer = new QVBoxLayout(tab);
    outer->setContentsMargins(16, 24, 24, 0);
    outer->setSpacing(0);
    outer->addLayout(grid);
    outer->addStretch(1);
    return grid;
}

void addRow(QGridLayout *grid, QWidget *label, QWidget *control, bool fill)
{
    const int row = grid->count() == 0 ? 0 : grid->rowCount();
    grid->addWidget(label ? label : spacer(0), row, 0, Qt::AlignRight | Qt::AlignVCenter);
    grid->addWidget(control, row, 1, fill ? Qt::AlignVCenter : Qt::AlignLeft | Qt::AlignVCenter);
}

void onTextCommitted(QLineEdit *field, QObject *context, std::function<void()> commit)
{
    // Return commits whatever the field holds; the end of editing only a changed text.
    // isModified() is set by the user's edits alone and cleared once committed, so the
    // editingFinished that follows Return writes nothing twice.
    QObject::connect(field, &QLineEdit::returnPressed, context, [field, commit] {
        field->setModified(false);
        commit();
    });
    QObject::connect(field, &QLineEdit::editingFinished, context, [field, commit] {
        if (!field->isModified())
            return;
        field->setModified(false);
        commit();
    });
}

} // namespace Settings
