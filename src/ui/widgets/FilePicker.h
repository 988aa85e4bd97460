#pragma once

#include <QString>

class QDateTime;
class QFileDialog;
class QWidget;

namespace FilePicker {

// Readies one of Qt's own pickers for the window: its size within the window, and its size
// and date columns in the program's language.
void prepare(QFileDialog *dialog, const QWidget *window);

// Qt's picker opens at its small default size, where the size and date columns cut
// their texts to "85…ты" and "24.12.2…6": it opens as large as reads, within the window.
void fitToWindow(QFileDialog *dialog, const QWidget *window);

// The size and date texts of the picker's columns.
[[nodiscard]] QString sizeText(qint64 bytes);
[[nodiscard]] QString dateText(const QDateTime &moment);

} // namespace FilePicker
