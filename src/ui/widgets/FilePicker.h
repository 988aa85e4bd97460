#pragma once

class QFileDialog;
class QWidget;

namespace FilePicker {

// Qt's own picker opens at its small default size, where the size and date columns cut
// their texts to "85…ты" and "24.12.2…6": it opens as large as reads, within the window.
void fitToWindow(QFileDialog *dialog, const QWidget *window);

} // namespace FilePicker
