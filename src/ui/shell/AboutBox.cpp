#include "ui/shell/AboutBox.h"

#include "store/Store.h"
#include "ui/shell/ShellResources.h"
#include "ui/widgets/Alerts.h"

#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QPushButton>

#include <algorithm>

namespace AboutBox {

QString licence()
{
    const QString granted = QStringLiteral(QUENDRA_LICENSE);
    // A build that names no licence grants none: the authors keep every right.
    return granted.isEmpty() ? QStringLiteral("не назначена, все права у авторов") : granted;
}

QString details(const QString &version, const QString &dataFolder)
{
    return QStringLiteral("Версия ") + version + QStringLiteral("\nПапка данных: ") +
           QDir::toNativeSeparators(dataFolder) + QStringLiteral("\nЛицензия: ") + licence();
}

QMessageBox *open(QWidget *window)
{
    auto *box = new QMessageBox(window);
    box->setObjectName(QStringLiteral("aboutBox"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowTitle(QString::fromUtf8(kTitle));
    box->setIconPixmap(QApplication::windowIcon().pixmap(64, 64));
    box->setTextFormat(Qt::PlainText);
    box->setText(QStringLiteral("Квендра"));
    box->setInformativeText(details(ShellResources::version(), AppStore::dir()));
    // The folder's path can be selected and copied.
    box->setTextInteractionFlags(Qt::TextSelectableByMouse);
    box->setStandardButtons(QMessageBox::NoButton);
    QPushButton *ok = box->addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
    box->setDefaultButton(ok);
    box->setEscapeButton(ok);
    // Wide enough for its title and the folder's path on one line each.
    int widest = Alerts::kTextWidth;
    for (const QString &line : box->informativeText().split(u'\n'))
        widest = std::max(widest, box->fontMetrics().horizontalAdvance(line) + 8);
    Alerts::widen(box, widest);
    box->setWindowModality(window ? Qt::WindowModal : Qt::NonModal);
    box->open();
    return box;
}

} // namespace AboutBox
