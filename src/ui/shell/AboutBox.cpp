#include "ui/shell/AboutBox.h"

#include <QApplication>
#include <QMessageBox>

namespace AboutBox {

QMessageBox *open(QWidget *window)
{
    auto *box = new QMessageBox(window);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowTitle(QStringLiteral("О Квендра"));
    box->setIconPixmap(QApplication::windowIcon().pixmap(64, 64));
    box->setTextFormat(Qt::PlainText);
    box->setText(QStringLiteral("Квендра"));
    box->setInformativeText(QStringLiteral("Версия ") + QApplication::applicationVersion());
    box->setStandardButtons(QMessageBox::NoButton);
    box->addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
    box->setWindowModality(window ? Qt::WindowModal : Qt::NonModal);
    box->open();
    return box;
}

} // namespace AboutBox
