#pragma once

#include <QLabel>

// A label that never takes the mouse: presses go to the view below it (the composer's
// placeholder over its text view). Selection walks over cards skip it.
class PassthroughLabel final : public QLabel {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PassthroughLabel)

public:
    explicit PassthroughLabel(const QString &text = QString(), QWidget *parent = nullptr);
};
