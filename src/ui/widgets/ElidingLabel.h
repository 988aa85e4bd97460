#pragma once

#include <QLabel>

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
    struct Line {
        QString text;
        double y = 0;
    };
    [[nodiscard]] QList<Line> visibleLines(bool *elided) const;

    Qt::TextElideMode m_mode = Qt::ElideRight;
    int m_maxLines = 1;
};
