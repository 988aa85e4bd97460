#pragma once

#include "theme/Theme.h"

#include <QList>
#include <QString>
#include <QTextBlockFormat>
#include <QTextCharFormat>
#include <QTextLayout>

#include <functional>
#include <optional>

class QTextDocument;

// Styled text as a value: the characters, the character formats of consecutive runs that
// cover them in order, and optionally one paragraph format for every paragraph of it. It is
// cheap to build and copy, unlike a QTextDocument, which views make from it when they show it.
struct StyledText {
    QString text;
    QList<QTextLayout::FormatRange> runs;
    std::optional<QTextBlockFormat> paragraph;

    [[nodiscard]] bool isEmpty() const { return text.isEmpty(); }
    [[nodiscard]] qsizetype size() const { return text.size(); }
    friend bool operator==(const StyledText &, const StyledText &) = default;

    void append(QStringView chars, const QTextCharFormat &format);
    void append(const StyledText &other);
    // Replaces the characters from `textFrom` on with `chars` and the runs from index
    // `firstRun` on with `newRuns` (positions in the whole text), in place: a text that grows
    // takes what it gained without being copied.
    void splice(qsizetype textFrom, QStringView chars, qsizetype firstRun,
                const QList<QTextLayout::FormatRange> &newRuns);
    // Changes every run's format by `change`. Runs share their formats' data, and a format
    // changed once per run would be copied once per run: equal formats are changed once and
    // the result shared again.
    void changeFormats(const std::function<void(QTextCharFormat &)> &change);
    // Gives the colour to every run that has no foreground of its own.
    void setForegroundWhereMissing(const QColor &color);
    // The same with a colour role (resolved for `appearance` and kept for painting).
    void setForegroundWhereMissing(ColorRole role, Appearance appearance);
    // Removes line breaks from the end, one at a time.
    void trimTrailingNewlines();
    // Sets the colour over the whole text, replacing the runs' own colours.
    void setForeground(const QColor &color);
    void setForeground(ColorRole role, Appearance appearance);
    // The format of the run holding the character at `position`; empty past the end.
    [[nodiscard]] QTextCharFormat formatAt(qsizetype position) const;
    // Writes the text into `document` (replacing its content) with the runs' formats and the
    // paragraph format on every block.
    void writeTo(QTextDocument &document) const;
    // The format a run of `chars` is laid out with. Qt shapes every run with HarfBuzz at each
    // layout; for alphabetic text (Latin, Greek, Cyrillic, common punctuation) that adds only
    // kerning pairs and ligatures and costs half of laying out a long answer, so such runs
    // are laid out without it. Emoji, combining marks and every other script keep shaping.
    [[nodiscard]] static QTextCharFormat layoutFormat(const QTextCharFormat &format, QStringView chars);
    // Whether `chars` are all of that alphabetic kind and lay out alike without HarfBuzz.
    [[nodiscard]] static bool shapesPlainly(QStringView chars);
    // The first character of `chars` that is not of that kind, -1 when there is none.
    [[nodiscard]] static qsizetype firstShaped(QStringView chars);

    // Runs longer than this without a line-break opportunity are longer than any line of the
    // window: Qt would break them anywhere, but finds each break by measuring the rest of the
    // run again, which makes one unbroken megabyte cost minutes.
    static constexpr qsizetype kLongRun = 256;
    // Whether `chars` hold such a run (break opportunities as Unicode's line-breaking rules
    // give them, so scripts written without spaces have theirs).
    [[nodiscard]] static bool hasLongUnbrokenRun(QStringView chars);
    // Where such runs are in `chars`, as [start, end) offsets, found in the same one pass.
    [[nodiscard]] static QList<std::pair<qsizetype, qsizetype>> longUnbrokenRuns(QStringView chars);
};

// longUnbrokenRuns() of a paragraph that grows at its end (the last paragraph of a streaming
// answer), found at the cost of what it gained: the line breaks found before are kept up to
// one well before the old end, and the line breaker goes on from there. Its answer is
// longUnbrokenRuns() of the whole paragraph.
class UnbrokenRunScan final {
public:
    using Runs = QList<std::pair<qsizetype, qsizetype>>;
    // `paragraph` is the one of the last call with its first `same` characters kept.
    [[nodiscard]] const Runs &update(QStringView paragraph, qsizetype same);
    [[nodiscard]] const Runs &runs() const { return m_runs; }
    // How many characters the last update read (tests check that it is what changed).
    [[nodiscard]] qsizetype lastRead() const { return m_lastRead; }

private:
    void restart();
    void scanFrom(QStringView paragraph, qsizetype from);

    qsizetype m_length = -1;
    // A run that long with no blank in it has been seen (before that, there are no runs).
    bool m_candidate = false;
    qsizetype m_sinceBlank = 0;
    // Every character so far is a plain space or a letter of the alphabets that part words
    // with spaces: breaks come only after spaces.
    bool m_joinsOnly = true;
    // Line breaks before this place stay (the breaker looks a few characters ahead), and the
    // runs between them; the break itself is one.
    qsizetype m_settled = 0;
    // Whether the settled breaks were found as breaks after spaces only.
    bool m_settledJoinsOnly = true;
    Runs m_settledRuns;
    // The counts above as they stood at a place shortly before the end, where a scan of a
    // text changed after it goes on from.
    struct Checkpoint {
        qsizetype at = 0;
        bool candidate = false;
        qsizetype sinceBlank = 0;
        bool joinsOnly = true;
    };
    Checkpoint m_checkpoint;
    Runs m_runs;
    qsizetype m_lastRead = 0;
};
