/*
 * Renders a chat as Markdown, asks for a path and writes the file. exportChat prepares the text
 * and a completion callback, then hands the callback to the installed chooser or, without one, to
 * the file dialog. The dialog does not block, so writing and any failure alert happen later,
 * inside that callback.
 */
#include "ui/shell/ChatExport.h"

#include "store/Store.h"
#include "ui/widgets/Alerts.h"
#include "ui/widgets/FilePicker.h"

#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QPointer>
#include <QStandardPaths>

namespace ChatExport {

namespace {

// Created on first use and kept for the whole run; returned by reference so that setPathChooser
// can assign to it.
PathChooser &installedChooser()
{
    static PathChooser chooser;
    return chooser;
}

void chooseWithDialog(QWidget *window, const QString &proposedName, std::function<void(std::optional<QString>)> done)
{
    auto *dialog = new QFileDialog(window, QString::fromUtf8(kDialogTitle));
    // open() below returns at once, so the dialog must outlive this function and delete itself
    // when closed.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setNameFilter(QStringLiteral("Markdown (*.md *.markdown *.txt)"));
    dialog->setDefaultSuffix(QStringLiteral("md"));
    QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    // The Documents folder may be unknown or not exist on disk; the home folder then takes its
    // place.
    if (folder.isEmpty() || !QDir(folder).exists())
        folder = QDir::homePath();
    dialog->setDirectory(folder);
    dialog->selectFile(proposedName);
    // A sheet on the window, or a free-standing dialog that blocks nothing.
    dialog->setWindowModality(window ? Qt::WindowModal : Qt::NonModal);
    // One answer per dialog, whichever way it ends.
    auto answered = std::make_shared<bool>(false);
    // The flag is shared by both handlers, which each hold a copy of `done`. An empty path counts
    // as a cancel.
    QObject::connect(dialog, &QFileDialog::fileSelected, dialog, [done, answered](const QString &path) {
        if (*answered)
            return;
        *answered = true;
        done(path.isEmpty() ? std::nullopt : std::optional<QString>(path));
    });
    // finished comes for a saved dialog as well as a cancelled one; the flag keeps it from
    // reporting a cancel after a path was given.
    QObject::connect(dialog, &QDialog::finished, dialog, [done, answered](int) {
        if (*answered)
            return;
        *answered = true;
        done(std::nullopt);
    });
    FilePicker::prepare(dialog, window);
    dialog->open();
}

void reportFailure(QWidget *window, const QString &path)
{
    auto *box = new QMessageBox(window);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setIcon(QMessageBox::Warning);
    box->setWindowTitle(QStringLiteral("Квендра"));
    // Plain text shows a path with markup characters in it exactly as it is.
    box->setTextFormat(Qt::PlainText);
    box->setText(QString::fromUtf8(kFailureTitle));
    box->setInformativeText(QStringLiteral("Файл не записан: ") + QDir::toNativeSeparators(path) +
                            QStringLiteral("\nПроверьте, что папка доступна для записи и на диске есть место."));
    box->setStandardButtons(QMessageBox::NoButton);
    box->addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
    box->setWindowModality(window ? Qt::WindowModal : Qt::ApplicationModal);
    Alerts::widen(box);
    box->open();
}

} // namespace

void setPathChooser(PathChooser chooser)
{
    installedChooser() = std::move(chooser);
}

void exportChat(AppStore &store, const QUuid &chatID, QWidget *window)
{
    const std::optional<QString> text = store.exportMarkdown(chatID);
    // Without text to export there is no dialog and no message.
    if (!text)
        return;
    const Conversation *chat = store.chat(chatID);
    const QString proposed = AppStore::proposedExportFileName(chat ? chat->title : QString());
    QPointer<QWidget> owner(window);
    const bool hadWindow = window != nullptr;
    // Holds its own copy of the text, so edits made while the dialog is open do not reach the
    // file. The QPointer turns null if the window is destroyed meanwhile.
    auto done = [owner, hadWindow, content = *text](std::optional<QString> path) {
        if (!path)
            return;
        if (AppStore::writeExport(*path, content))
            return;
        // The window may have gone while the dialog was open; then the alert stands alone.
        reportFailure(hadWindow ? owner.data() : nullptr, *path);
    };
    const PathChooser &chooser = installedChooser();
    if (chooser)
        chooser(window, proposed, std::move(done));
    else
        chooseWithDialog(window, proposed, std::move(done));
}

} // namespace ChatExport
