#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// What the command line asks this run to be. Options are whole arguments, compared
// exactly; precedence is by option, not position: --test, then --recognize, then
// --live-test, then the desktop application.
struct CommandLine {
    enum class Mode { selfTest, recognize, liveTest, desktop };

    Mode mode = Mode::desktop;
    QStringList paths;              // recognize: every argument after the first --recognize, less --mode
    std::optional<QString> modeRaw; // recognize: the value of the first --mode among them
    QString baseURL;                // liveTest: the argument after the first --live-test

    bool operator==(const CommandLine &) const = default;

    // `arguments` is the whole list; element 0 is the program's own path.
    [[nodiscard]] static CommandLine parse(const QStringList &arguments);
};
