#include "ui/widgets/FilePicker.h"
#include <QDateTime>
#include <QFileDialog>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLocale>
#include <QScreen>
#include <QTreeView>
#include <algorithm>

namespace FilePicker {

namespace {
constexpr int kWidth = 860;
constexpr int kHeight = 540;
constexpr int kMargin = 40;
} // namespace

void fitToWindow(QFileDialog *dialog, const QWidget *window)
{
    QSize room = window ? window->size() - QSize(kMargin, kMargin) : QSize(kWidth, kHeight);
    if (const QScreen *screen = window ? window->screen() : QGuiApplication::primaryScreen())
        room = room.boundedTo(screen->availableSize() - QSize(kMargin, kMargin));
    const QSize size = QSize(kWidth, kHeight).boundedTo(room).expandedTo(dialog->minimumSizeHint());
    dialog->resize(size);

    // The detail columns keep Qt's narrow start widths however wide the picker is: give them
    // the width of their longest usual texts and the name the rest. Measured once from sample
    // texts, not from the rows, so a folder of thousands of files opens as fast as a small one.
    auto *tree = dialog->findChild<QTreeView *>(QStringLiteral("treeView"));
    if (!tree || tree->header()->count() < 4)
        return;
    QHeaderView *header = tree->header();
    const QFontMetrics metrics = tree->fontMetrics();
    const int padding = metrics.averageCharWidth() * 4;
    const QLocale locale;
    const QString sampleDate = locale.toString(QDateTime(QDate(2026, 12, 24), QTime(20, 29)), QLocale::ShortFormat);
    const int widths[] = {metrics.horizontalAdvance(locale.formattedDataSize(1023 * 1024 * 1024 - 1)),
                          metrics.horizontalAdvance(QStringLiteral("Изображение JPEG")),
                          metrics.horizontalAdvance(sampleDate)};
    header->setStretchLastSection(false);
    header->setSectionResizeMode(0, QHeaderView::Stretch);
    for (int column = 1; column <= 3; ++column)
        header->resizeSection(column, std::max(header->sectionSize(column), widths[column - 1] + padding));
}

} // namespace FilePicker
