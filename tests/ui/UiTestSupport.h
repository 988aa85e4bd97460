#pragma once

#include "model/Models.h"
#include "theme/Theme.h"

#include <QColor>
#include <QDir>
#include <QObject>
#include <QPixmap>
#include <QUrl>

#include <cstdio>
#include <optional>

// Small pieces the window's tests and gallery tools share.

// Records the addresses QDesktopServices would have opened (install it as the handler of
// the schemes a test clicks).
class UrlRecorder final : public QObject {
    Q_OBJECT

public:
    QList<QUrl> opened;

public Q_SLOTS:
    void open(const QUrl &url) { opened.append(url); }
};

namespace UiTestSupport {

inline ToolCall toolCall(const QString &id, const QString &name, const QString &arguments, ToolStatus status,
                         std::optional<QString> result = std::nullopt)
{
    ToolCall c;
    c.id = id;
    c.name = name;
    c.arguments = arguments;
    c.status = status;
    c.result = std::move(result);
    return c;
}

// The gallery pages' background for an appearance.
inline QColor pageColor(Appearance appearance)
{
    return appearance == Appearance::light ? QColor(236, 236, 240) : QColor(30, 31, 36);
}

// Writes a gallery page and says where; false when it could not be written.
inline bool savePage(const QPixmap &page, const QString &path)
{
    if (page.save(path)) {
        std::printf("%s\n", qPrintable(path));
        return true;
    }
    std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
    return false;
}

// The output folder of a gallery tool (its first argument), made when missing; empty when
// it cannot be made.
inline QString outputFolder(int argc, char **argv, const QString &fallback)
{
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : fallback;
    if (!QDir().mkpath(folder)) {
        std::fprintf(stderr, "cannot create %s\n", qPrintable(folder));
        return {};
    }
    return folder;
}

} // namespace UiTestSupport
