#pragma once

class QMessageBox;
class QWidget;

// "О Квендра": the application's icon, name and version, as a window-modal box.
namespace AboutBox {

// Opens the box on `window` (free-standing when null) and returns it; it deletes itself
// when closed.
QMessageBox *open(QWidget *window);

} // namespace AboutBox
