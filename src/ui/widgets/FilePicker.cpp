#include "ui/widgets/FilePicker.h"

#include "model/Plural.h"
#include "ui/shell/ShellResources.h"

#include <QDateTime>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QGuiApplication>
#include <QHeaderView>
#include <QIdentityProxyModel>
#include <QScreen>
#include <QTreeView>

#include <algorithm>

namespace FilePicker {

namespace {
constexpr int kWidth = 860;
constexpr int kHeight = 540;
constexpr int kMargin = 40;

constexpr int kSizeColumn = 1;
constexpr int kDateColumn = 3;

// Qt writes the picker's sizes and dates in the system's format, which may be English under
// a Russian window ("24 Dec 2026", "84.96 KiB"), and its Russian data has no Russian names for
// the binary units. Only those two columns are rewritten; everything else is Qt's.
class ProgramLanguageDetails final : public QIdentityProxyModel {
public:
    using QIdentityProxyModel::QIdentityProxyModel;

    QVariant data(const QModelIndex &index, int role) const override
    {
        const auto *files = qobject_cast<const QFileSystemModel *>(sourceModel());
        if (role != Qt::DisplayRole || !files || (index.column() != kSizeColumn && index.column() != kDateColumn))
            return QIdentityProxyModel::data(index, role);
        const QModelIndex source = mapToSource(index);
        const QFileInfo info = files->fileInfo(source);
        if (index.column() == kSizeColumn)
            return info.isFile() ? sizeText(info.size()) : QIdentityProxyModel::data(index, role);
        return info.lastModified().isValid() ? dateText(info.lastModified()) : QIdentityProxyModel::data(index, role);
    }
};

} // namespace

QString sizeText(qint64 bytes)
{
    if (bytes < 0)
        return {};
    if (bytes >= 1024)
        return ShellResources::programLocale().formattedDataSize(bytes, 2, QLocale::DataSizeTraditionalFormat);
    return Plural::counted(bytes, Plural::kBytes);
}

QString dateText(const QDateTime &moment)
{
    return ShellResources::programLocale().toString(moment, QLocale::ShortFormat);
}

void prepare(QFileDialog *dialog, const QWidget *window)
{
    // A desktop's own picker ignores the proxy and formats its columns itself.
    dialog->setProxyModel(new ProgramLanguageDetails(dialog));
    fitToWindow(dialog, window);
}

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
    const int widths[] = {metrics.horizontalAdvance(sizeText(1023 * 1024 * 1024 - 1)),
                          metrics.horizontalAdvance(QStringLiteral("Изображение JPEG")),
                          metrics.horizontalAdvance(dateText(QDateTime(QDate(2026, 12, 24), QTime(20, 29))))};
    header->setStretchLastSection(false);
    header->setSectionResizeMode(0, QHeaderView::Stretch);
    for (int column = 1; column <= 3; ++column)
        header->resizeSection(column, std::max(header->sectionSize(column), widths[column - 1] + padding));
}

} // namespace FilePicker
