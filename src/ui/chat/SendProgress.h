#pragma once

#include "ui/ThemeWidgets.h"

#include <QPointer>

class QLabel;
class Spinner;

// The dark pill that names the file being recognised before a send, with a spinner; it lies
// centred near the top of the pane, where the toasts appear.
class SendProgressPill final : public LayerView {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SendProgressPill)

public:
    // Placed over `host` (the pane), which it follows when resized.
    explicit SendProgressPill(QWidget *host);

    void setText(const QString &text);
    [[nodiscard]] QString text() const;

    static constexpr int kTop = 44;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void place();

    QPointer<QWidget> m_host;
    QLabel *m_label = nullptr;
    Spinner *m_spinner = nullptr;
};
