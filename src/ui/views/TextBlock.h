#pragma once

#include "markdown/StyledText.h"
#include "theme/Theme.h"

#include <QList>
#include <QPointF>
#include <QRectF>
#include <QUrl>

#include <limits>
#include <memory>
#include <optional>
#include <vector>

class QPainter;

// Styled text that lays itself out and paints without a widget: the paragraphs, lists and
// quotes of an answer, a user's message, reasoning, tool output and code. It lays out as
// QTextDocument would (its paragraphs, the paragraph format's indents, tab stops, line and
// paragraph spacing), but in pieces: each paragraph, and runs of about kPieceLength
// characters inside very long ones, is laid out on its own and only when it comes near the
// view, so a megabyte of text costs what shows. Colours are named by role in the runs and
// resolved each time it paints, so another appearance is only a repaint.
class TextBlock final {
public:
    // Paragraphs longer than this are cut into pieces of about this length.
    static constexpr qsizetype kPieceLength = 4096;
    static constexpr double kUnlimited = std::numeric_limits<double>::infinity();

    struct Options {
        // Lines wrap at the width (at word boundaries); code does not wrap.
        bool wrap = true;
        // Where tabs past the paragraph's own stops go.
        double tabDistance = 28;
    };

    explicit TextBlock(StyledText text);
    TextBlock(StyledText text, Options options);
    ~TextBlock();
    TextBlock(const TextBlock &) = delete;
    TextBlock &operator=(const TextBlock &) = delete;

    [[nodiscard]] const StyledText &styled() const { return m_styled; }
    [[nodiscard]] const QString &text() const { return m_styled.text; }
    [[nodiscard]] const Options &options() const { return m_options; }

    // Shows another text: the pieces before the first character that differs keep their
    // layout (a growing answer lays out what it added). Returns how many characters were kept.
    qsizetype setStyled(StyledText text);
    // The same for a change handed over as what it is: the characters from `from` on replaced
    // by `chars`, the runs from index `firstRun` on by `runs` (positions in the whole text;
    // the first starts where run firstRun - 1 ends). Nothing before the change is read again,
    // so a growing text costs what it gained.
    void splice(qsizetype from, QStringView chars, qsizetype firstRun, const QList<QTextLayout::FormatRange> &runs);

    // The width the text takes on unlimited lines (its widest paragraph with its indents),
    // measured paragraph by paragraph until one reaches `limit` (then `limit`).
    [[nodiscard]] double naturalWidth(double limit = kUnlimited);

    // Lays out for a width: the pieces that meet [top, bottom) (this text's coordinates)
    // exactly, every other one estimated unless it was laid out at this width before.
    // Returns the height.
    double layout(double width, double top = 0, double bottom = kUnlimited);
    // The height as QTextDocument counts it (the last paragraph's spacing left out).
    [[nodiscard]] double height() const { return m_height; }
    [[nodiscard]] double layoutWidth() const { return m_width; }
    // Every piece's height is known at the width (none is an estimate).
    [[nodiscard]] bool isExact() const;
    // Lets go of the laid-out lines of pieces outside [top, bottom), keeping their heights.
    void release(double top = 0, double bottom = -1);

    // Paints the pieces that meet `exposed` (this text's coordinates) at `origin`, each run
    // in its role's colour for `appearance` (runs without a role in `fallback`).
    void paint(QPainter &painter, QPointF origin, const QRectF &exposed, Appearance appearance,
               ColorRole fallback = ColorRole::label);

    // The address of the link under a point (this text's coordinates): on a character of a
    // link run, within its line.
    [[nodiscard]] std::optional<QUrl> linkAt(QPointF point);

    // The text under a rubber band (this text's coordinates): per line that the band covers
    // vertically, the characters whose boxes overlap it horizontally (the first line from the
    // band's left, the last to its right, the ones between whole), each run with its rectangle.
    struct Hit {
        QList<QRectF> rects;
        QString text;
    };
    [[nodiscard]] std::optional<Hit> selectionHit(const QRectF &band);

    // Reading by position, for screen readers.
    [[nodiscard]] QRectF characterRect(qsizetype offset);
    [[nodiscard]] qsizetype offsetAt(QPointF point);

    // Links that open: http and https with a host, and mailto. Any other address (file:,
    // custom schemes, relative paths written by a model or a page) keeps its colour and does nothing.
    [[nodiscard]] static bool isOpenable(const QUrl &url);

    // For tests and the benchmarks.
    [[nodiscard]] qsizetype pieceCount() const { return qsizetype(m_pieces.size()); }
    [[nodiscard]] qsizetype laidOutPieceCount() const;
    // Each piece's start, length and whether it breaks anywhere (tests compare a text that
    // grew with the same text shown at once).
    struct PieceSpan {
        qsizetype start = 0;
        qsizetype length = 0;
        bool anywhere = false;
        bool operator==(const PieceSpan &) const = default;
    };
    [[nodiscard]] QList<PieceSpan> pieceSpans() const;

private:
    struct Piece;
    struct Paint;

    struct RunVerdict;

    void readFormat();
    // Pieces for the paragraphs from the one that starts at `paragraphStart` on, that one's
    // from `resumeAt` (a place its pieces were cut before) on.
    void splitPieces(qsizetype paragraphStart, qsizetype resumeAt);
    void addParagraphPieces(qsizetype start, qsizetype end, bool groupLines, qsizetype resumeAt,
                            const QList<std::pair<qsizetype, qsizetype>> *knownRuns);
    // Cuts the pieces again from the first character `changed` on, keeping those that nothing
    // after it decides.
    void resplit(qsizetype changed);
    void placePieces();
    [[nodiscard]] const QTextCharFormat &layoutFormat(qsizetype run) const;
    // A layout of the characters [start, start + length) with their formats, without lines.
    [[nodiscard]] std::unique_ptr<QTextLayout> makeLayout(qsizetype start, qsizetype length, bool grouped,
                                                          QTextOption::WrapMode mode) const;
    void layoutPiece(Piece &piece) const;
    [[nodiscard]] double estimate(const Piece &piece) const;
    [[nodiscard]] double advance(qsizetype index) const;
    [[nodiscard]] Paint &paintOf(Piece &piece) const;
    [[nodiscard]] qsizetype pieceAtY(double y) const;
    [[nodiscard]] qsizetype pieceAtOffset(qsizetype offset) const;
    void ensureLaidOut(Piece &piece);

    StyledText m_styled;
    Options m_options;
    // The paragraph format's measures (QTextDocument's block format).
    double m_leftMargin = 0;
    double m_textIndent = 0;
    double m_lineSpacing = 0;
    double m_paragraphSpacing = 0;
    QList<QTextOption::Tab> m_tabs;
    // Estimates: a line's height and an average character's width in the first run's font.
    double m_lineHeight = 16;
    double m_charWidth = 7;

    std::vector<std::unique_ptr<Piece>> m_pieces;
    double m_width = -1;
    double m_height = 0;
    // Natural widths of the paragraphs measured so far (their ends and widths).
    QList<std::pair<qsizetype, double>> m_natural;
    // The layout format of each run, judged once: a run of a megabyte is read once, not once
    // for every piece of it that is laid out, nor again when it grows.
    mutable QList<RunVerdict> m_verdicts;
    // The unbroken runs of the long paragraph that starts at m_scanStart (the last one a
    // growing text changed), kept so that its growth is read, not the whole paragraph.
    UnbrokenRunScan m_scan;
    qsizetype m_scanStart = -1;
    qsizetype m_scanEnd = -1;
};
