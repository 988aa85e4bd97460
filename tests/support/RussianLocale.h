#pragma once

#include <QDir>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <clocale>
#include <cstdlib>
#include <memory>

// Switches the C library of the test process to ru_RU.UTF-8, as a Russian desktop session
// does (LC_NUMERIC gives a decimal comma). A machine without the compiled locale gets one
// made from the locale sources (Debian's "locales") into a folder of the test's own.
// Returns an empty text on success, else why it could not be done.
namespace RussianLocale {

inline QString activate()
{
    if (std::setlocale(LC_ALL, "ru_RU.UTF-8"))
        return {};
    static std::unique_ptr<QTemporaryDir> folder;
    if (!folder) {
        folder = std::make_unique<QTemporaryDir>();
        QProcess make;
        make.start(QStringLiteral("localedef"),
                   {QStringLiteral("-i"), QStringLiteral("ru_RU"), QStringLiteral("-f"), QStringLiteral("UTF-8"),
                    folder->path() + QStringLiteral("/ru_RU.UTF-8")});
        if (!make.waitForFinished(60000) || make.exitCode() != 0)
            return QStringLiteral("localedef could not make ru_RU.UTF-8: ") +
                   QString::fromLocal8Bit(make.readAllStandardError());
        // glibc reads the folder of compiled locales at every setlocale call.
        qputenv("LOCPATH", QFile::encodeName(folder->path()));
    }
    if (!std::setlocale(LC_ALL, "ru_RU.UTF-8"))
        return QStringLiteral("setlocale refused ru_RU.UTF-8");
    return {};
}

// Back to the locale the test started with.
inline void deactivate()
{
    std::setlocale(LC_ALL, "C");
}

} // namespace RussianLocale
