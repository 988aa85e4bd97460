#include "support/TestEnv.h"
#include "ui/shell/ShellResources.h"

#include <QAbstractFileIconProvider>
#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QtTest>

#include <memory>

using namespace Qt::StringLiterals;

// Qt's own dialogs, menus and buttons speak the program's language once its translation is
// loaded, as the desktop program loads it at start.
class TestTranslations final : public QObject {
    Q_OBJECT

private:
    static QStringList texts(const QList<QAction *> &actions)
    {
        QStringList out;
        for (const QAction *a : actions)
            if (!a->isSeparator())
                out.append(a->text().section(u'\t', 0, 0).remove(u'&'));
        return out;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QCOMPARE(ShellResources::programLocale().language(), QLocale::Russian);
        QVERIFY2(ShellResources::installQtTranslations(*QCoreApplication::instance()),
                 "Qt's Russian translation (Debian qt6-translations-l10n) is not installed");
    }

    // The file picker as the window shows it (Qt's own dialog: there is no native one here).
    void filePicker()
    {
        QFileDialog picker;
        picker.setOption(QFileDialog::DontUseNativeDialog);
        picker.setFileMode(QFileDialog::ExistingFiles);
        QCOMPARE(picker.findChild<QLabel *>(u"lookInLabel"_s)->text(), u"Перейти к:"_s);
        QCOMPARE(picker.findChild<QLabel *>(u"fileNameLabel"_s)->text().remove(u'&'), u"Имя файла:"_s);
        QCOMPARE(picker.findChild<QLabel *>(u"fileTypeLabel"_s)->text(), u"Типы файлов:"_s);
        QStringList buttons;
        for (const QPushButton *b : picker.findChildren<QPushButton *>())
            buttons.append(b->text().remove(u'&'));
        QVERIFY2(buttons.contains(u"Открыть"_s) && buttons.contains(u"Отмена"_s), qPrintable(buttons.join(u", ")));
    }

    // The picker's type column, whose texts Qt's Russian translation lacks.
    void filePickerTypes()
    {
        const QAbstractFileIconProvider provider;
        QCOMPARE(provider.type(QFileInfo(QDir::tempPath())), u"Папка"_s);
        QCOMPARE(provider.type(QFileInfo(u"/"_s)), u"Диск"_s);
    }

    // The menu that a right click in every text field opens.
    void textFieldMenus()
    {
        QLineEdit field;
        const std::unique_ptr<QMenu> line(field.createStandardContextMenu());
        QCOMPARE(texts(line->actions()).mid(0, 2), (QStringList{u"Отменить действие"_s, u"Повторить действие"_s}));
        QVERIFY(texts(line->actions()).contains(u"Вставить"_s));
        QPlainTextEdit editor;
        const std::unique_ptr<QMenu> text(editor.createStandardContextMenu());
        QVERIFY2(texts(text->actions()).contains(u"Выделить всё"_s), qPrintable(texts(text->actions()).join(u", ")));
    }

    void standardButtons()
    {
        QDialogButtonBox box(QDialogButtonBox::Save | QDialogButtonBox::Cancel);
        QCOMPARE(box.button(QDialogButtonBox::Save)->text(), u"Сохранить"_s);
        QCOMPARE(box.button(QDialogButtonBox::Cancel)->text(), u"Отмена"_s);
    }
};

QUENDRA_TEST_GUI_MAIN(TestTranslations)
#include "tst_Translations.moc"
