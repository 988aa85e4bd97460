#pragma once

#include <QString>

class QMessageBox;
class QWidget;

// "О Квендра": the application's icon, name, version, data folder and licence, as a
// window-modal box.
namespace AboutBox {

inline constexpr const char *kTitle = "О Квендра";

// The lines under the name: "Версия …", "Папка данных: …", "Лицензия: …".
[[nodiscard]] QString details(const QString &version, const QString &dataFolder);
// The licence the build names, or that none was granted.
[[nodiscard]] QString licence();

// Opens the box on `window` (free-standing when null) and returns it; it deletes itself
// when closed.
QMessageBox *open(QWidget *window);

} // namespace AboutBox
