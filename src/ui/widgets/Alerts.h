#pragma once

class QMessageBox;

namespace Alerts {

// The width an alert's texts get at least: Qt sizes an alert to its first line, and the
// explanation below it then broke into a column of three or four short lines.
inline constexpr int kTextWidth = 420;

// Gives the alert its text width; call it once its texts are set.
void widen(QMessageBox *box, int textWidth = kTextWidth);

} // namespace Alerts
