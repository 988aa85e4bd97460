/*
 * Tries the options in a fixed order and returns at the first usable one, so a later option is
 * then not looked at.
 */
#include "app/CommandLine.h"

CommandLine CommandLine::parse(const QStringList &arguments)
{
    CommandLine line;
    if (arguments.contains(QStringLiteral("--test"))) {
        line.mode = Mode::selfTest;
        return line;
    }

    const qsizetype recognize = arguments.indexOf(QStringLiteral("--recognize"));
    // An option with nothing after it is passed over: a lone --recognize ends as desktop.
    if (recognize >= 0 && recognize + 1 < arguments.size()) {
        line.mode = Mode::recognize;
        line.paths = arguments.mid(recognize + 1);
        const qsizetype mode = line.paths.indexOf(QStringLiteral("--mode"));
        if (mode >= 0 && mode + 1 < line.paths.size()) {
            line.modeRaw = line.paths.at(mode + 1);
            // Takes out option and value together: "a.png --mode x b.png" leaves a.png and b.png
            // as paths.
            line.paths.remove(mode, 2);
        }
        return line;
    }

    const qsizetype live = arguments.indexOf(QStringLiteral("--live-test"));
    if (live >= 0 && live + 1 < arguments.size()) {
        line.mode = Mode::liveTest;
        line.baseURL = arguments.at(live + 1);
        return line;
    }
    return line;
}
