#include "ui/widgets/ThinScrollBar.h"

#include <QScrollBar>

namespace ThinScrollBar {

void apply(QScrollBar *bar)
{
    // A style sheet of the bar's own: it reaches no other widget.
    bar->setStyleSheet(QStringLiteral("QScrollBar { background: transparent; width: %1px; margin: 2px 2px 2px 0; }"
                                      "QScrollBar::handle { background: rgba(128, 128, 128, 0.45); border-radius: 4px;"
                                      " min-height: 28px; }"
                                      "QScrollBar::add-line, QScrollBar::sub-line { height: 0; }"
                                      "QScrollBar::add-page, QScrollBar::sub-page { background: none; }")
                           .arg(kWidth));
}

} // namespace ThinScrollBar
