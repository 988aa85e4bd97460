#pragma once

#include <QLabel>

// The lines `text` shows in `area` in `font`: one line turns line breaks into spaces and is cut
// by `mode`; more wrap at word boundaries, no more than the height holds, and only the last
// allowed line is cut (on the right). `y` is each line's top from the area's.
struct ElidedLine {
    QString text;
    double y = 0;
};
[[nodiscard]] QList<ElidedLine> elidedLines(const QString &text, const QFont &font, const QSizeF &area, int maxLines,
                                            Qt::TextElideMode mode, bool *elided = nullptr);

// A one-style plain-text label that cuts its text with an ellipsis when it does not fit,
// while text() (what selection, copying and screen readers read) stays the full text. With
// a line limit above one it wraps at word boundaries and cuts only its last line.
class ElidingLabel final : public QLabel {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ElidingLabel)

public:
    explicit ElidingLabel(const QString &text = QString(), QWidget *parent = nullptr);

    void setElideMode(Qt::TextElideMode mode);
    [[nodiscard]] Qt::TextElideMode elideMode() const { return m_mode; }
    void setMaximumLineCount(int lines);
    [[nodiscard]] int maximumLineCount() const { return m_maxLines; }
    // The text's colour (a QPalette::WindowText override).
    void setTextColor(const QColor &color);
    // Whether the text as drawn at the current size is cut.
    [[nodiscard]] bool isElided() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    [[nodiscard]] QList<ElidedLine> visibleLines(bool *elided) const;

    Qt::TextElideMode m_mode = Qt::ElideRight;
    int m_maxLines = 1;
};
