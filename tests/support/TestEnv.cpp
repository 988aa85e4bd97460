/*
 * Points the home and XDG variables of the current process into one temporary folder.
 */
#include "support/TestEnv.h"

#include <QDir>

namespace TestEnv {

QString isolate()
{
    // Static, so repeated calls share one root, which is removed at normal process exit.
    static QTemporaryDir root(QDir::tempPath() + QStringLiteral("/quendra-test-XXXXXX"));
    const QString home = root.path() + QStringLiteral("/home");
    const QString data = home + QStringLiteral("/.local/share");
    QDir().mkpath(data);
    qputenv("HOME", home.toUtf8());
    qputenv("XDG_DATA_HOME", data.toUtf8());
    qputenv("XDG_CONFIG_HOME", (home + QStringLiteral("/.config")).toUtf8());
    qputenv("XDG_CACHE_HOME", (home + QStringLiteral("/.cache")).toUtf8());
    return root.path();
}

} // namespace TestEnv
