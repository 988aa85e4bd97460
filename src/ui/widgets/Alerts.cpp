#include "ui/widgets/Alerts.h"

#include <QGridLayout>
#include <QLabel>
#include <QMessageBox>

namespace Alerts {

void widen(QMessageBox *box, int textWidth)
{
    // Qt's alert takes the width its layout needs at least; a row that needs the width
    // under the texts makes them that wide. The icon's column keeps its own.
    auto *grid = qobject_cast<QGridLayout *>(box->layout());
    const auto *label = box->findChild<QLabel *>(QStringLiteral("qt_msgbox_label"));
    if (!grid || !label)
        return;
    int row = 0;
    int column = 0;
    int rowSpan = 0;
    int columnSpan = 0;
    grid->getItemPosition(grid->indexOf(label), &row, &column, &rowSpan, &columnSpan);
    grid->addItem(new QSpacerItem(textWidth, 0, QSizePolicy::Minimum, QSizePolicy::Fixed), grid->rowCount(), column, 1,
                  columnSpan);
}

} // namespace Alerts
