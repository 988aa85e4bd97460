#pragma once

#include <QImage>
#include <QList>
#include <QString>

#include <optional>

// Real pages for the recognition suites and benchmarks: pages of Debian's documentation
// packages, fetched with apt-get download into a cache outside the build folder, rendered
// with pdftoppm, read by the tesseract command-line tool beside our recogniser, and scored
// against the page's own text layer (pdftotext).
namespace RealPages {

struct Source {
    QString name;         // short, for tables: "maint-guide en p9"
    QString package;      // Debian package that ships the document
    QString pdf;          // the document's path inside the package, without the leading slash
    int page = 1;         // 1-based
    bool columns = false; // set in two columns: scored against the column reading order
    bool table = false;   // a table: scored against the rows as the page shows them
};

// The pages the table is made of, English and Russian, two-column ones among them.
[[nodiscard]] QList<Source> catalogue();

// The folder the packages and rendered pages are kept in: $QUENDRA_TEST_CACHE, else the one
// the build named (the user's ~/.cache/quendra-tests).
[[nodiscard]] QString cacheDir();

// The document's file on this machine: fetched and unpacked into the cache when missing.
// Nothing when it cannot be had; `why` says why, for the skip message.
[[nodiscard]] std::optional<QString> document(const Source &source, QString *why);

// The page rendered at `dpi` as a PNG in the cache (made once); empty on failure.
[[nodiscard]] QString rendered(const QString &pdf, int page, int dpi);
// The page's text layer in reading order, columns one after the other.
[[nodiscard]] QString reference(const Source &source, const QString &pdf);
// The character error rate of a reading (ours or the tool's) against the text layer, leaders
// and table markup aside.
[[nodiscard]] double errorRate(const QString &truth, const QString &reading);

// A picture of the page turned by `quarters` quarter turns clockwise, or tilted by `degrees`
// (clockwise) on a white canvas grown so that no corner is cut off; written beside `png`.
[[nodiscard]] QString turned(const QString &png, int quarters);
[[nodiscard]] QString tilted(const QString &png, double degrees);

// The tesseract command-line tool's text of a picture (rus+eng, one thread), and its seconds;
// kept in the cache by the picture's content, so a second run costs nothing (seconds then
// are those of the first run).
struct CliReading {
    QString text;
    double seconds = 0;
};
[[nodiscard]] std::optional<CliReading> cliText(const QString &png);
[[nodiscard]] bool haveTools(QString *why);

// Runs of five or more dots (an ellipsis counts three; blanks between the dots allowed), as
// a recogniser writes for glyphs it destroyed; a table of contents has them as leaders.
[[nodiscard]] int dotRuns(const QString &text);
// Table markup taken off (rows as lines, cells apart by blanks), as the tool writes a table;
// a bar outside a Markdown table row is text and stays.
[[nodiscard]] QString plain(const QString &text);

} // namespace RealPages
