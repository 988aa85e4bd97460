/*
 * Lays out and paints styled text in pieces, so that a long text need not be laid out whole.
 * splitPieces() cuts the text into pieces with estimated heights, layout() stacks them and lays
 * out those that meet the visible span, and release() drops the lines of pieces outside it.
 * Painting and position queries go through ensureLaidOut(), which brings a piece's lines back on
 * demand. setStyled() finds what the old and new texts share, then splice() and resplit() redo the
 * pieces around and after the change. Pieces stay in text order, and their tops must be placed
 * again whenever a height changes.
 */
#include "ui/views/TextBlock.h"

#include <QFontMetricsF>
#include <QGlyphRun>
#include <QPainter>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace {

// Wider than any line can be; QTextLayout's fixed-point lines hold about 2^25.
constexpr double kNoWrapWidth = 3e7;

bool isLowSurrogateOrMark(QChar c)
{
    return c.isLowSurrogate() || c.isMark();
}

// Where a piece of text may be cut for layout without splitting a character.
qsizetype safeCut(const QString &text, qsizetype at, qsizetype floor)
{
    while (at > floor && isLowSurrogateOrMark(text.at(at)))
        --at;
    return at;
}

} // namespace

// What a laid-out piece draws, kept between paints. Colours are held as roles and looked up in
// paint(), so the same data serves any appearance. It is derived from the piece's layout and is
// dropped together with it.
struct TextBlock::Paint {
    struct Run {
        QGlyphRun glyphs;
        ColorRole role = ColorRole::none;
    };
    struct Background {
        QRectF rect;
        ColorRole role = ColorRole::none;
    };
    QList<Run> runs;
    QList<Background> backgrounds;
};

// A stretch of m_styled.text with a layout of its own. Pieces do not overlap; the line break
// between two separate paragraphs belongs to neither piece, while a grouped piece has its breaks
// inside. Releasing the lines leaves the height valid, so `exact` may hold while `layout` is null.
struct TextBlock::Piece {
    qsizetype start = 0;
    qsizetype length = 0;
    // Where the paragraph it is a piece of starts (its first, for grouped pieces).
    qsizetype paragraphStart = 0;
    // The piece begins its paragraph (its first line takes the first-line indent) and ends
    // it (the paragraph spacing follows, unless it is the text's last piece).
    bool opensParagraph = true;
    bool closesParagraph = true;
    // An unbroken run longer than any line: Qt breaks it anywhere either way, and lays it
    // out in one pass only when told to break anywhere.
    bool anywhere = false;
    // Short paragraphs joined with line separators (no spacing between them): `groupable`
    // takes more, `grouped` holds more than one.
    bool groupable = false;
    bool grouped = false;

    double top = 0;
    double height = 0;
    // The height is the laid-out one at the current width, not an estimate.
    bool exact = false;
    // The lines, while the piece is near the view.
    std::unique_ptr<QTextLayout> layout;
    std::unique_ptr<Paint> paint;
};

// How a run is laid out: shaped by HarfBuzz when some character of it needs that. Judged over
// `judged` characters of the run so far, the first that needs shaping at `shapedAt`.
struct TextBlock::RunVerdict {
    qsizetype judged = 0;
    qsizetype shapedAt = -1;
    std::optional<QTextCharFormat> format;
};

TextBlock::TextBlock(StyledText text)
    : TextBlock(std::move(text), Options())
{
}

TextBlock::TextBlock(StyledText text, Options options)
    : m_styled(std::move(text))
    , m_options(options)
{
    // The order matters: splitting reads the spacings to decide on grouping, and the line height
    // and character width for its estimates.
    readFormat();
    splitPieces(0, 0);
}

void TextBlock::readFormat()
{
    m_leftMargin = m_textIndent = m_paragraphSpacing = m_lineSpacing = 0;
    m_tabs.clear();
    if (m_styled.paragraph) {
        const QTextBlockFormat &format = *m_styled.paragraph;
        m_leftMargin = format.leftMargin();
        m_textIndent = format.textIndent();
        m_paragraphSpacing = format.bottomMargin();
        if (format.lineHeightType() == QTextBlockFormat::LineDistanceHeight)
            m_lineSpacing = format.lineHeight();
        m_tabs = format.tabPositions();
    }
    const QFont font = m_styled.runs.isEmpty() ? QFont() : m_styled.runs.first().format.font();
    const QFontMetricsF metrics(font);
    m_lineHeight = std::ceil(metrics.ascent() + metrics.descent());
    m_charWidth = std::max(1.0, metrics.averageCharWidth());
}

TextBlock::~TextBlock() = default;

qsizetype TextBlock::laidOutPieceCount() const
{
    return std::count_if(m_pieces.begin(), m_pieces.end(), [](const auto &p) { return p->layout != nullptr; });
}

bool TextBlock::isExact() const
{
    return std::all_of(m_pieces.begin(), m_pieces.end(), [](const auto &p) { return p->exact; });
}

QList<TextBlock::PieceSpan> TextBlock::pieceSpans() const
{
    QList<PieceSpan> out;
    for (const auto &piece : m_pieces)
        out.append({piece->start, piece->length, piece->anywhere});
    return out;
}

// --- pieces --------------------------------------------------------------------------------

void TextBlock::splitPieces(qsizetype paragraphStart, qsizetype resumeAt)
{
    const QString &text = m_styled.text;
    // Joined paragraphs become lines of one layout, which has no room for spacing between them or
    // an indent on each, so wrapped text with any of these keeps its paragraphs in separate
    // pieces.
    const bool groupLines = !m_options.wrap || (m_paragraphSpacing == 0 && m_lineSpacing == 0 && m_textIndent == 0);
    qsizetype start = paragraphStart;
    qsizetype resume = resumeAt;
    while (true) {
        // The text before `resume` is known to hold no break of this paragraph, so the search
        // skips it. A text that ends in a line break gets a last, empty paragraph: a single letter
        // and a break give the paragraphs 0 to 1 and 2 to 2.
        const qsizetype end = text.indexOf(u'\n', std::max(start, resume));
        const qsizetype stop = end < 0 ? text.size() : end;
        // The long paragraph whose runs are followed as it grows lays out by them.
        const QList<std::pair<qsizetype, qsizetype>> *known =
            m_options.wrap && start == m_scanStart && stop == m_scanEnd ? &m_scan.runs() : nullptr;
        addParagraphPieces(start, stop, groupLines, resume, known);
        if (end < 0)
            break;
        start = resume = end + 1;
    }
}

// Handles a paragraph in one of three ways: joined to the previous piece, as a piece of its own,
// or cut into several when it wraps and is long or has unbroken runs. `start` stays the
// paragraph's true start even when cutting resumes later, since the indent and the run positions
// depend on it.
void TextBlock::addParagraphPieces(qsizetype start, qsizetype end, bool groupLines, qsizetype resumeAt,
                                   const QList<std::pair<qsizetype, qsizetype>> *knownRuns)
{
    const QString &text = m_styled.text;
    const auto add = [this, start](qsizetype s, qsizetype e, bool opens, bool closes, bool anywhere, bool groupable) {
        auto piece = std::make_unique<Piece>();
        piece->start = s;
        piece->length = e - s;
        piece->paragraphStart = start;
        piece->opensParagraph = opens;
        piece->closesParagraph = closes;
        piece->anywhere = anywhere;
        piece->groupable = groupable;
        piece->height = estimate(*piece);
        m_pieces.push_back(std::move(piece));
    };
    const qsizetype length = end - start;
    const QStringView paragraph = QStringView(text).sliced(start, length);
    // Code keeps its lines whole, however long.
    // One pass of the line breaker finds whether the paragraph has unbroken runs and where.
    QList<std::pair<qsizetype, qsizetype>> runs;
    if (knownRuns)
        runs = *knownRuns;
    else if (m_options.wrap && length > StyledText::kLongRun)
        runs = StyledText::longUnbrokenRuns(paragraph);
    const bool longRun = !runs.isEmpty();
    const bool fits = !m_options.wrap || (length <= kPieceLength && !longRun);

    // Short paragraphs of a text without paragraph spacing share a piece, joined by line
    // separators that end their lines as the line breaks did.
    if (groupLines && fits && length <= kPieceLength && !m_pieces.empty()) {
        Piece &last = *m_pieces.back();
        // The two must be exactly one line break apart: a piece at 0 of length 5 takes a paragraph
        // that starts at 6, and with its 3 characters the length becomes 5 + 1 + 3 = 9.
        if (last.groupable && last.start + last.length + 1 == start && last.length + 1 + length <= kPieceLength) {
            last.length += 1 + length;
            last.grouped = true;
            last.height = estimate(last);
            return;
        }
    }
    if (fits) {
        add(start, end, true, true, false, groupLines && length <= kPieceLength);
        return;
    }

    // Stretches to lay out: the unbroken runs on their own (breaking anywhere), the rest cut
    // where a line may break. Cuts before `resumeAt` were made before: the walk starts there.
    qsizetype at = start;
    const auto addStretch = [&](qsizetype s, qsizetype e, bool anywhere) {
        if (e <= resumeAt)
            return;
        s = std::max(s, resumeAt);
        while (s < e) {
            qsizetype cut = e;
            if (e - s > kPieceLength) {
                cut = s + kPieceLength;
                // Were kPieceLength 1000, a blank would be looked for from 1000 back to 750. It
                // stays at the end of the piece before the cut. If there is none, the cut falls at
                // the full length, even within a word.
                if (!anywhere) {
                    // After the last blank in the piece's last quarter, when there is one.
                    const qsizetype floor = s + kPieceLength * 3 / 4;
                    qsizetype blank = cut;
                    while (blank > floor && !text.at(blank - 1).isSpace())
                        --blank;
                    if (blank > floor)
                        cut = blank;
                }
                // The floor of s + 1 leaves at least one character in the piece, so the loop moves
                // on even through a long row of combining marks.
                cut = safeCut(text, cut, s + 1);
            }
            add(s, cut, s == start, cut == end, anywhere, false);
            s = cut;
        }
    };
    for (auto [runStart, runEnd] : std::as_const(runs)) {
        runStart += start;
        runEnd += start;
        if (runStart > at)
            addStretch(at, runStart, false);
        addStretch(runStart, runEnd, true);
        at = runEnd;
    }
    if (at < end)
        addStretch(at, end, false);
}

double TextBlock::estimate(const Piece &piece) const
{
    // For example, 300 characters of average width 7 in a room of 400 need 2100 / 400 lines,
    // rounded up to 6; at a pitch of 18 the estimate is 108. While the width is 0, an ungrouped
    // wrapped piece counts as one line. A grouped piece gets at least one line for each paragraph
    // in it.
    double lines = 1;
    if (piece.grouped || !m_options.wrap) {
        lines = double(QStringView(m_styled.text).sliced(piece.start, piece.length).count(u'\n') + 1);
        if (m_options.wrap && m_width > 0)
            lines = std::max(lines, std::ceil(double(piece.length) * m_charWidth / std::max(1.0, m_width)));
    } else if (m_width > 0) {
        const double room = std::max(1.0, m_width - m_leftMargin);
        lines = std::max(1.0, std::ceil(double(piece.length) * m_charWidth / room));
    }
    return lines * (m_lineHeight + m_lineSpacing);
}

double TextBlock::advance(qsizetype index) const
{
    // The distance from this piece's top to the next one's. Spacing follows the end of a
    // paragraph, so pieces cut from the same paragraph touch, and nothing is added below the last
    // piece.
    const Piece &piece = *m_pieces[size_t(index)];
    const bool last = index + 1 == qsizetype(m_pieces.size());
    return piece.height + (piece.closesParagraph && !last ? m_paragraphSpacing : 0);
}

std::unique_ptr<QTextLayout> TextBlock::makeLayout(qsizetype start, qsizetype length, bool grouped,
                                                   QTextOption::WrapMode mode) const
{
    QString chars = m_styled.text.mid(start, length);
    // One character replaces one, so a position in the layout plus the piece's start is still a
    // position in m_styled.text. linkAt(), offsetAt() and selectionHit() rely on that.
    if (grouped)
        chars.replace(u'\n', QChar::LineSeparator);
    auto layout = std::make_unique<QTextLayout>(chars);
    if (!m_styled.runs.isEmpty())
        layout->setFont(m_styled.runs.first().format.font());
    QList<QTextLayout::FormatRange> formats;
    const qsizetype end = start + length;
    // The first run that reaches into the piece.
    const auto first = std::partition_point(m_styled.runs.begin(), m_styled.runs.end(),
                                            [start](const auto &run) { return run.start + run.length <= start; });
    for (qsizetype r = qsizetype(first - m_styled.runs.begin()); r < m_styled.runs.size(); ++r) {
        const QTextLayout::FormatRange &run = m_styled.runs.at(r);
        const qsizetype runEnd = run.start + run.length;
        if (runEnd <= start)
            continue;
        if (run.start >= end)
            break;
        // Cuts the run to the piece and makes it relative: a run from 10 to 30 in a piece that
        // starts at 20 becomes 0 to 10. The format is fetched by the run's index, because its
        // verdict covers the whole run.
        const qsizetype from = std::max<qsizetype>(run.start, start);
        const qsizetype to = std::min(runEnd, end);
        formats.append(QTextLayout::FormatRange{int(from - start), int(to - from), layoutFormat(r)});
    }
    layout->setFormats(formats);
    QTextOption option;
    option.setWrapMode(mode);
    option.setTabStopDistance(m_options.tabDistance);
    if (!m_tabs.isEmpty())
        option.setTabs(m_tabs);
    layout->setTextOption(option);
    return layout;
}

const QTextCharFormat &TextBlock::layoutFormat(qsizetype r) const
{
    // Judged by the whole run, so a run cut in two lays out alike.
    if (m_verdicts.size() < m_styled.runs.size())
        m_verdicts.resize(m_styled.runs.size());
    const QTextLayout::FormatRange &run = m_styled.runs.at(r);
    RunVerdict &verdict = m_verdicts[r];
    // When a run grows from 80 to 100 characters, just the 20 new ones are looked at, and none if
    // an earlier one already needed shaping. The offset found counts from the slice, hence the sum
    // with `judged`. The stored format goes because the verdict may have turned.
    if (verdict.judged < run.length) {
        if (verdict.shapedAt < 0) {
            const qsizetype shaped = StyledText::firstShaped(
                QStringView(m_styled.text).sliced(run.start + verdict.judged, run.length - verdict.judged));
            if (shaped >= 0)
                verdict.shapedAt = verdict.judged + shaped;
        }
        verdict.judged = run.length;
        verdict.format.reset();
    }
    if (!verdict.format)
        verdict.format = verdict.shapedAt >= 0 ? run.format : StyledText::layoutFormat(run.format, {});
    return *verdict.format;
}

void TextBlock::layoutPiece(Piece &piece) const
{
    const QTextOption::WrapMode mode = !m_options.wrap  ? QTextOption::NoWrap
                                       : piece.anywhere ? QTextOption::WrapAnywhere
                                                        : QTextOption::WrapAtWordBoundaryOrAnywhere;
    std::unique_ptr<QTextLayout> layout = makeLayout(piece.start, piece.length, piece.grouped, mode);
    // The shaped glyphs stay for painting and hit tests (Qt drops them after a layout).
    layout->setCacheEnabled(true);
    layout->beginLayout();
    double y = 0;
    bool first = piece.opensParagraph;
    while (true) {
        QTextLine line = layout->createLine();
        if (!line.isValid())
            break;
        // Grouped pieces have no first-line indent, so only a piece's first line takes one.
        const double x = m_leftMargin + (first ? m_textIndent : 0);
        line.setLeadingIncluded(true);
        // The width shrinks by the line's start so that the right edge stays put: at width 400
        // with margin 20 and indent 10, the first line starts at 30 and has 370, and the others
        // start at 20 and have 380.
        line.setLineWidth(m_options.wrap ? std::max(1.0, m_width - x) : kNoWrapWidth);
        line.setPosition(QPointF(x, y));
        y += line.height() + m_lineSpacing;
        first = false;
    }
    layout->endLayout();
    piece.layout = std::move(layout);
    piece.paint.reset();
    piece.height = y;
    piece.exact = true;
}

void TextBlock::ensureLaidOut(Piece &piece)
{
    // For paints and queries that reach a piece without lines. A piece that was exact before its
    // release normally returns with the same height, and the tops are left alone; after an
    // estimate the height may differ, and then all pieces are placed again. Tops read before this
    // call may therefore be out of date.
    if (!piece.layout) {
        const double before = piece.height;
        layoutPiece(piece);
        if (piece.height != before) {
            // Keep the tops in step; the caller's next layout pass sees the new height.
            double y = 0;
            for (qsizetype i = 0; i < qsizetype(m_pieces.size()); ++i) {
                m_pieces[size_t(i)]->top = y;
                y += advance(i);
            }
            m_height = y;
        }
    }
}

qsizetype TextBlock::setStyled(StyledText text)
{
    // Where the two texts stop being the same: their characters, and the runs that stay.
    const StyledText &a = m_styled;
    const StyledText &b = text;
    // Margins, indent and spacing affect all pieces, so another paragraph format rebuilds
    // everything, and the result 0 says that nothing was kept. Verdicts, natural widths and the
    // followed paragraph go too, because they describe the old text.
    if (a.paragraph != b.paragraph) {
        m_styled = std::move(text);
        m_verdicts.clear();
        m_pieces.clear();
        m_natural.clear();
        m_scanStart = m_scanEnd = -1;
        readFormat();
        splitPieces(0, 0);
        placePieces();
        return 0;
    }
    qsizetype same = 0;
    const qsizetype shortest = std::min(a.text.size(), b.text.size());
    if (QStringView(a.text).first(shortest) == QStringView(b.text).first(shortest))
        same = shortest;
    else
        while (same < shortest && a.text.at(same) == b.text.at(same))
            ++same;
    qsizetype runs = 0;
    const qsizetype common = std::min(a.runs.size(), b.runs.size());
    // The last run of a growing text has a new length and so does not count as equal. It heads the
    // runs handed to splice(), which recognises it by its start and format.
    while (runs < common && a.runs.at(runs).start == b.runs.at(runs).start &&
           a.runs.at(runs).length == b.runs.at(runs).length && a.runs.at(runs).format == b.runs.at(runs).format)
        ++runs;
    if (same == a.text.size() && same == b.text.size() && runs == a.runs.size() && runs == b.runs.size())
        return same;
    splice(same, QStringView(b.text).sliced(same), runs, b.runs.mid(runs));
    return same;
}

void TextBlock::splice(qsizetype from, QStringView chars, qsizetype firstRun,
                       const QList<QTextLayout::FormatRange> &runs)
{
    const QList<QTextLayout::FormatRange> &old = m_styled.runs;
    // The first character whose text or format changes: the characters before `from` keep
    // theirs as far as the old and the new runs agree over them.
    qsizetype changed = from;
    {
        // Walks both run lists side by side from the first differing run and stops where the
        // formats part. If the characters agree up to 20 but the run from 10 turned italic, the
        // change is at 10; a plain run that grew from 20 to 30 gives 20.
        qsizetype a = firstRun;
        qsizetype b = 0;
        qsizetype pos = firstRun > 0 ? old.at(firstRun - 1).start + old.at(firstRun - 1).length : 0;
        while (pos < changed) {
            if (a >= old.size() || b >= runs.size() || old.at(a).format != runs.at(b).format) {
                changed = pos;
                break;
            }
            const qsizetype oldEnd = old.at(a).start + old.at(a).length;
            const qsizetype newEnd = runs.at(b).start + runs.at(b).length;
            const qsizetype next = std::min(oldEnd, newEnd);
            if (next <= pos) {
                changed = pos;
                break;
            }
            pos = next;
            if (oldEnd == next)
                ++a;
            if (newEnd == next)
                ++b;
        }
    }
    // A run that goes on with the same format keeps what was judged of it before the change.
    const bool sameRun = firstRun < old.size() && !runs.isEmpty() && old.at(firstRun).start == runs.first().start &&
                         old.at(firstRun).format == runs.first().format;
    std::optional<RunVerdict> carried;
    bool wasJudged = false;
    bool wasShaped = false;
    if (sameRun && firstRun < m_verdicts.size()) {
        RunVerdict verdict = m_verdicts.at(firstRun);
        wasJudged = verdict.judged > 0 && verdict.judged >= old.at(firstRun).length;
        wasShaped = verdict.shapedAt >= 0;
        // What was judged holds for the characters before the change: with a run starting at 10
        // and a change at 50, a count of 60 falls to 40, and a shaped character found at 45 is
        // forgotten and looked for again.
        verdict.judged = std::min(verdict.judged, std::max<qsizetype>(0, changed - runs.first().start));
        if (verdict.shapedAt >= verdict.judged)
            verdict.shapedAt = -1;
        verdict.format.reset();
        carried = verdict;
    }
    m_verdicts.resize(std::min(firstRun, m_verdicts.size()));
    if (carried)
        m_verdicts.append(*carried);
    // `old` refers to the runs that are replaced here, so all reading of the former state has to
    // be done by now.
    m_styled.splice(from, chars, firstRun, runs);
    m_verdicts.resize(m_styled.runs.size());
    if (firstRun == 0)
        readFormat();
    if (carried && wasJudged) {
        // Pieces laid out with the old verdict are laid out again when it no longer holds.
        const QTextLayout::FormatRange &run = m_styled.runs.at(firstRun);
        (void)layoutFormat(firstRun);
        // resplit() may keep pieces before the change although they were laid out with the run's
        // old format. If the new characters made the run need shaping, or took away the one that
        // did, those pieces lose their lines here, and their old height serves as an estimate
        // until they are laid out again.
        if ((m_verdicts.at(firstRun).shapedAt >= 0) != wasShaped) {
            for (const auto &piece : m_pieces) {
                if (piece->start < changed && piece->start + piece->length > run.start) {
                    piece->layout.reset();
                    piece->paint.reset();
                    piece->exact = false;
                }
            }
        }
    }
    resplit(changed);
}

void TextBlock::resplit(qsizetype changed)
{
    const QString &text = m_styled.text;
    // The paragraph the change is in.
    qsizetype paragraphStart = 0;
    if (changed > 0 && changed <= text.size() && text.at(changed - 1) == u'\n') {
        paragraphStart = changed;
    } else if (changed > 0) {
        // Looks up the last unchanged character, because m_pieces still describes the old text and
        // agrees with the new one just up to there. A grouped piece holds several paragraphs, so
        // the nearest break before the change gives the start; any other piece knows its
        // paragraph's start.
        const auto after = std::upper_bound(m_pieces.begin(), m_pieces.end(), changed - 1,
                                            [](qsizetype value, const auto &piece) { return value < piece->start; });
        if (after != m_pieces.begin()) {
            const Piece &piece = **std::prev(after);
            if (piece.grouped) {
                const qsizetype newline = QStringView(text).first(changed).lastIndexOf(u'\n');
                paragraphStart = std::max(piece.start, newline + 1);
            } else {
                paragraphStart = piece.paragraphStart;
            }
        }
    }
    const qsizetype paragraphEnd = [&] {
        const qsizetype newline = text.indexOf(u'\n', changed);
        return newline < 0 ? text.size() : newline;
    }();
    // Its unbroken runs, read as far as it changed when it is the one followed; where they
    // differ from before counts as a change too.
    qsizetype decided = changed;
    if (m_options.wrap && paragraphEnd - paragraphStart > StyledText::kLongRun) {
        const QStringView paragraph = QStringView(text).sliced(paragraphStart, paragraphEnd - paragraphStart);
        if (m_scanStart == paragraphStart) {
            const UnbrokenRunScan::Runs before = m_scan.runs();
            const UnbrokenRunScan::Runs &now = m_scan.update(paragraph, changed - paragraphStart);
            qsizetype i = 0;
            while (i < before.size() && i < now.size() && before.at(i) == now.at(i))
                ++i;
            if (i < before.size() || i < now.size()) {
                // Finds where the two run lists part: runs of 100 to 400 and 100 to 450 differ at
                // 400. When the starts differ, the smaller start counts, and a run that just one
                // list has counts from its own start.
                qsizetype differs = std::numeric_limits<qsizetype>::max();
                if (i < before.size() && i < now.size() && before.at(i).first == now.at(i).first)
                    differs = std::min(before.at(i).second, now.at(i).second);
                else if (i < before.size() && i < now.size())
                    differs = std::min(before.at(i).first, now.at(i).first);
                else
                    differs = (i < before.size() ? before.at(i) : now.at(i)).first;
                decided = std::min(decided, paragraphStart + differs);
            }
        } else {
            m_scan = UnbrokenRunScan();
            (void)m_scan.update(paragraph, 0);
            m_scanStart = paragraphStart;
            decided = std::min(decided, paragraphStart);
        }
        m_scanEnd = paragraphEnd;
    } else if (m_scanStart >= paragraphStart) {
        // The followed paragraph starts at or after this one, so its recorded place no longer
        // holds. One that starts earlier is untouched and stays followed.
        m_scanStart = m_scanEnd = -1;
    }
    // The pieces before the change stay, but for those whose cut or grouping looked at
    // characters from `decided` on (a cut looks a piece's length ahead).
    size_t keep = 0;
    while (keep < m_pieces.size()) {
        const Piece &piece = *m_pieces[keep];
        const qsizetype end = piece.start + piece.length;
        if (end >= changed)
            break;
        // A piece that closes its paragraph and takes no further lines is final whatever comes
        // after. One that is still open or groupable stays when everything it could have looked at
        // lies before `decided`; otherwise it and all pieces after it are made again.
        const bool settled = piece.closesParagraph && !piece.groupable ? true : end + kPieceLength < decided;
        if (!settled)
            break;
        ++keep;
    }
    m_pieces.resize(keep);
    if (keep == 0) {
        splitPieces(0, 0);
    } else {
        const Piece &last = *m_pieces.back();
        const qsizetype end = last.start + last.length;
        // Splitting goes on inside the paragraph when the last kept piece leaves it open, passing
        // the paragraph's true start along with the place to resume. Otherwise it begins behind
        // the break that ends that piece.
        if (!last.closesParagraph)
            splitPieces(last.paragraphStart, end);
        else if (end < text.size())
            splitPieces(end + 1, end + 1);
    }
    // Natural widths of the paragraphs before the change stay.
    const qsizetype kept = keep > 0 ? m_pieces[keep - 1]->paragraphStart : 0;
    // The entries are in text order and keyed by paragraph end, so dropping from the back until an
    // end lies before the redone paragraphs is enough. naturalWidth() measures the dropped ones
    // again.
    while (!m_natural.isEmpty() && m_natural.last().first >= std::min(kept, paragraphStart))
        m_natural.removeLast();
    placePieces();
}

void TextBlock::placePieces()
{
    double y = 0;
    for (qsizetype i = 0; i < qsizetype(m_pieces.size()); ++i) {
        m_pieces[size_t(i)]->top = y;
        y += advance(i);
    }
    m_height = y;
}

// --- measuring -------------------------------------------------------------------------------

double TextBlock::naturalWidth(double limit)
{
    const QString &text = m_styled.text;
    double widest = 0;
    qsizetype start = 0;
    // The remembered paragraphs follow one another from the text's start, so the last one's end
    // tells where measuring goes on. Once the final paragraph is remembered, `start` is one past
    // the text's size and the loop below does not run.
    for (const auto &[end, width] : std::as_const(m_natural)) {
        widest = std::max(widest, width);
        start = end + 1;
    }
    while (start <= text.size() && widest < limit) {
        const qsizetype newline = text.indexOf(u'\n', start);
        const qsizetype end = newline < 0 ? text.size() : newline;
        // A long paragraph is measured from its start: once that is past the limit, the rest
        // cannot make it narrower.
        const qsizetype length = end - start;
        double width = 0;
        // A paragraph of 10000 characters is tried at 1024, at 4096 and then whole. The tries end
        // as soon as the limit is reached, and the limit is then the result.
        qsizetype probe = std::min<qsizetype>(length, 1024);
        while (true) {
            std::unique_ptr<QTextLayout> layout = makeLayout(start, probe, false, QTextOption::NoWrap);
            layout->beginLayout();
            QTextLine line = layout->createLine();
            if (line.isValid()) {
                const double x = m_leftMargin + m_textIndent;
                line.setLineWidth(kNoWrapWidth);
                line.setPosition(QPointF(x, 0));
                width = x + line.naturalTextWidth();
            }
            layout->endLayout();
            if (probe == length || width >= limit)
                break;
            probe = std::min(length, probe * 4);
        }
        width = std::ceil(width);
        widest = std::max(widest, width);
        // A paragraph measured only in part is not remembered as measured.
        if (probe < length)
            break;
        m_natural.append({end, width});
        if (newline < 0)
            break;
        start = newline + 1;
    }
    return std::min(widest, limit);
}

// --- layout ----------------------------------------------------------------------------------

double TextBlock::layout(double width, double top, double bottom)
{
    if (width != m_width) {
        const double before = m_width;
        m_width = width;
        if (m_options.wrap) {
            for (const auto &piece : m_pieces) {
                piece->layout.reset();
                piece->paint.reset();
                if (piece->exact && before > 0) {
                    // A laid-out piece scales with the width until it is laid out again.
                    const double pitch = m_lineHeight + m_lineSpacing;
                    // A piece of height 108 at a pitch of 18 has 6 lines; when the room goes from
                    // 400 to 300, 6 * 400 / 300 gives 8 lines and a height of 144. Pieces that
                    // were not exact are estimated from their characters instead.
                    const double lines = std::max(1.0, std::round(piece->height / pitch));
                    const double room = std::max(1.0, width - m_leftMargin);
                    piece->height =
                        std::max(1.0, std::ceil(lines * std::max(1.0, before - m_leftMargin) / room)) * pitch;
                } else {
                    piece->height = estimate(*piece);
                }
                piece->exact = false;
            }
        }
    }
    double y = 0;
    for (qsizetype i = 0; i < qsizetype(m_pieces.size()); ++i) {
        Piece &piece = *m_pieces[size_t(i)];
        piece.top = y;
        // Tops are settled on the way down: a piece laid out here passes on its true height before
        // the next one is tested. Exact pieces whose lines were released are skipped, as their
        // height is known; ensureLaidOut() restores them when needed.
        if (!piece.exact && y < bottom && y + piece.height >= top)
            layoutPiece(piece);
        y += advance(i);
    }
    m_height = y;
    return y;
}

void TextBlock::release(double top, double bottom)
{
    for (const auto &piece : m_pieces) {
        // Heights and `exact` survive a release, so the text keeps its size while it is scrolled
        // away. A bottom above the top releases all pieces.
        if (bottom >= top && piece->top < bottom && piece->top + piece->height > top)
            continue;
        piece->layout.reset();
        piece->paint.reset();
    }
}

// --- painting --------------------------------------------------------------------------------

TextBlock::Paint &TextBlock::paintOf(Piece &piece) const
{
    if (piece.paint)
        return *piece.paint;
    auto made = std::make_unique<Paint>();
    QTextLayout &layout = *piece.layout;
    const QList<QTextLayout::FormatRange> formats = layout.formats();
    // Neighbouring runs of one colour are asked for their glyphs together.
    qsizetype i = 0;
    while (i < formats.size()) {
        const ColorRole role = Theme::foregroundRole(formats.at(i).format);
        qsizetype j = i + 1;
        while (j < formats.size() && Theme::foregroundRole(formats.at(j).format) == role &&
               formats.at(j).start == formats.at(j - 1).start + formats.at(j - 1).length)
            ++j;
        const int from = formats.at(i).start;
        const int length = formats.at(j - 1).start + formats.at(j - 1).length - from;
        for (const QGlyphRun &run : layout.glyphRuns(from, length))
            made->runs.append({run, role});
        for (qsizetype k = i; k < j; ++k) {
            const QTextLayout::FormatRange &range = formats.at(k);
            const ColorRole background = Theme::backgroundRole(range.format);
            if (background == ColorRole::none)
                continue;
            for (int l = 0; l < layout.lineCount(); ++l) {
                const QTextLine line = layout.lineAt(l);
                const int a = std::max(range.start, line.textStart());
                const int b = std::min(range.start + range.length, line.textStart() + line.textLength());
                if (a >= b)
                    continue;
                double x1 = line.cursorToX(a);
                double x2 = line.cursorToX(b);
                if (x1 > x2)
                    std::swap(x1, x2);
                made->backgrounds.append({QRectF(x1, line.y(), x2 - x1, line.height()), background});
            }
        }
        i = j;
    }
    // Text without runs (an empty text) has nothing to paint.
    piece.paint = std::move(made);
    return *piece.paint;
}

void TextBlock::paint(QPainter &painter, QPointF origin, const QRectF &exposed, Appearance appearance,
                      ColorRole fallback)
{
    const QColor fallbackColor = Theme::color(fallback, appearance);
    for (const auto &owned : m_pieces) {
        Piece &piece = *owned;
        if (piece.top > exposed.bottom() || piece.top + piece.height < exposed.top())
            continue;
        // Comes before piece.top is used, because it can place the pieces anew. The backgrounds
        // are then filled before the glyphs, so that they lie beneath them.
        ensureLaidOut(piece);
        const Paint &paint = paintOf(piece);
        const QPointF at = origin + QPointF(0, piece.top);
        for (const Paint::Background &background : paint.backgrounds)
            painter.fillRect(background.rect.translated(at), Theme::color(background.role, appearance));
        for (const Paint::Run &run : paint.runs) {
            const QColor color = run.role == ColorRole::none ? fallbackColor : Theme::color(run.role, appearance);
            painter.setPen(color);
            painter.drawGlyphRun(at, run.glyphs);
        }
    }
}

// --- hits ------------------------------------------------------------------------------------

bool TextBlock::isOpenable(const QUrl &url)
{
    if (!url.isValid())
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
        return !url.host().isEmpty();
    return scheme == QLatin1String("mailto") && !url.path().isEmpty();
}

qsizetype TextBlock::pieceAtY(double y) const
{
    for (qsizetype i = 0; i < qsizetype(m_pieces.size()); ++i) {
        const Piece &piece = *m_pieces[size_t(i)];
        // The first piece that ends below y decides. If y is above its top, the point lies in the
        // spacing between two paragraphs, which belongs to no piece.
        if (y < piece.top + piece.height)
            return y >= piece.top ? i : -1;
    }
    return -1;
}

qsizetype TextBlock::pieceAtOffset(qsizetype offset) const
{
    // The last piece that starts at or before the offset (a line break belongs to the one before).
    const auto it = std::upper_bound(m_pieces.begin(), m_pieces.end(), offset,
                                     [](qsizetype value, const auto &piece) { return value < piece->start; });
    // With pieces starting at 0 and 6 and a break at 5, the offsets 3 and 5 give piece 0 and the
    // offset 6 gives piece 1. An offset before the first piece gives -1.
    return it == m_pieces.begin() ? -1 : qsizetype(it - m_pieces.begin()) - 1;
}

std::optional<QUrl> TextBlock::linkAt(QPointF point)
{
    const qsizetype index = pieceAtY(point.y());
    if (index < 0)
        return std::nullopt;
    Piece &piece = *m_pieces[size_t(index)];
    ensureLaidOut(piece);
    const QPointF p = point - QPointF(0, piece.top);
    const QTextLayout &layout = *piece.layout;
    for (int l = 0; l < layout.lineCount(); ++l) {
        const QTextLine line = layout.lineAt(l);
        if (p.y() < line.y() || p.y() > line.y() + line.height())
            continue;
        const int cursor = line.xToCursor(p.x(), QTextLine::CursorOnCharacter);
        // The character under the point is the one after the cursor position or, on the
        // right half of a character, the one before it.
        for (const int position : {cursor, cursor - 1}) {
            if (position < line.textStart() || position >= line.textStart() + line.textLength())
                continue;
            // The box up to the next cursor position spans a whole character, even one of several
            // code units. A point in neither box, such as one past the end of the line's text,
            // hits nothing.
            double x1 = line.cursorToX(position);
            double x2 = line.cursorToX(layout.nextCursorPosition(position));
            if (x1 > x2)
                std::swap(x1, x2);
            if (p.x() < x1 || p.x() > x2)
                continue;
            const QTextCharFormat format = m_styled.formatAt(piece.start + position);
            if (!format.isAnchor() || format.anchorHref().isEmpty())
                return std::nullopt;
            const QUrl url(format.anchorHref(), QUrl::StrictMode);
            if (!url.isValid())
                return std::nullopt;
            return url;
        }
        return std::nullopt;
    }
    return std::nullopt;
}

std::optional<TextBlock::Hit> TextBlock::selectionHit(const QRectF &band)
{
    struct Line {
        Piece *piece;
        int index;
    };
    // The covered lines are gathered first, since their treatment depends on which is first and
    // which is last. The piece pointers hold because no piece is added or removed here. Tops
    // ascend, so the first piece below the band ends the walk.
    QList<Line> lines;
    for (const auto &owned : m_pieces) {
        Piece &piece = *owned;
        if (piece.top >= band.bottom())
            break;
        if (piece.top + piece.height <= band.top())
            continue;
        ensureLaidOut(piece);
        const QTextLayout &layout = *piece.layout;
        for (int l = 0; l < layout.lineCount(); ++l) {
            const QTextLine line = layout.lineAt(l);
            const double top = piece.top + line.y();
            if (band.top() < top + line.height() && band.bottom() > top)
                lines.append({&piece, l});
        }
    }
    Hit hit;
    constexpr double kFar = std::numeric_limits<double>::max();
    const QString &text = m_styled.text;
    for (qsizetype k = 0; k < lines.size(); ++k) {
        const Piece &piece = *lines.at(k).piece;
        const QTextLayout &layout = *piece.layout;
        const QTextLine line = layout.lineAt(lines.at(k).index);
        // Selects as a text cursor would: with three lines and a band from 100 to 200, the first
        // counts from 100 on, the second whole and the last up to 200. A single line is limited on
        // both sides.
        const double left = k == 0 ? band.left() : -kFar;
        const double right = k == lines.size() - 1 ? band.right() : kFar;
        const int start = line.textStart();
        int end = start + line.textLength();
        // A line ended by a line separator (or a paragraph) ends with a line break.
        bool breaksAfter = false;
        // In a grouped piece the break is one of the line's characters. It is taken off so that no
        // rectangle covers it, and close() adds it to the text instead. Lines that end by wrapping
        // get no break, so a wrapped paragraph is copied without breaks inside.
        if (end > start && piece.grouped && text.at(piece.start + end - 1) == u'\n') {
            --end;
            breaksAfter = true;
        } else if (lines.at(k).index == layout.lineCount() - 1 && piece.closesParagraph &&
                   piece.start + piece.length < text.size()) {
            breaksAfter = true;
        }
        int runStart = -1;
        double runLeft = 0;
        double runRight = 0;
        // Ends the open stretch at `at`: its characters join the text and its extent becomes a
        // rectangle. The break goes along when the stretch reaches the line's end. No-break spaces
        // are copied as plain spaces.
        const auto close = [&](int at, bool atLineEnd) {
            QString chars = text.mid(piece.start + runStart, at - runStart);
            chars.replace(QChar::Nbsp, u' ');
            if (atLineEnd && breaksAfter)
                chars += u'\n';
            hit.text += chars;
            hit.rects.append(QRectF(runLeft, piece.top + line.y(), runRight - runLeft, line.height()));
            runStart = -1;
        };
        for (int p = start; p < end;) {
            const int next = std::min(end, layout.nextCursorPosition(p));
            double x1 = line.cursorToX(p);
            double x2 = line.cursorToX(next);
            if (x1 > x2)
                std::swap(x1, x2);
            // A character that the band touches in part is taken whole. In text of mixed
            // direction, neighbours in the string can lie apart on the line, so one line may yield
            // several stretches.
            if (x2 > left && x1 < right) {
                if (runStart < 0) {
                    runStart = p;
                    runLeft = x1;
                    runRight = x2;
                }
                runLeft = std::min(runLeft, x1);
                runRight = std::max(runRight, x2);
            } else if (runStart >= 0) {
                close(p, false);
            }
            p = next > p ? next : p + 1;
        }
        if (runStart >= 0)
            close(end, true);
    }
    while (hit.text.endsWith(u'\n'))
        hit.text.chop(1);
    if (hit.rects.isEmpty() || hit.text.isEmpty())
        return std::nullopt;
    return hit;
}

QRectF TextBlock::characterRect(qsizetype offset)
{
    const qsizetype index = pieceAtOffset(offset);
    if (index < 0)
        return {};
    Piece &piece = *m_pieces[size_t(index)];
    ensureLaidOut(piece);
    // An offset on the break after the piece, or past the text, is held to the piece's end. Both
    // edges coincide there, so the rectangle has the line's height but no width.
    const int inPiece = int(std::clamp<qsizetype>(offset - piece.start, 0, piece.length));
    const QTextLine line = piece.layout->lineForTextPosition(inPiece);
    if (!line.isValid())
        return {};
    const double x1 = line.cursorToX(inPiece);
    const double x2 = line.cursorToX(piece.layout->nextCursorPosition(inPiece));
    return QRectF(std::min(x1, x2), piece.top + line.y(), std::abs(x2 - x1), line.height());
}

qsizetype TextBlock::offsetAt(QPointF point)
{
    const qsizetype index = pieceAtY(point.y());
    if (index < 0)
        return -1;
    Piece &piece = *m_pieces[size_t(index)];
    ensureLaidOut(piece);
    const double y = point.y() - piece.top;
    for (int l = 0; l < piece.layout->lineCount(); ++l) {
        const QTextLine line = piece.layout->lineAt(l);
        // The range is half open, so an edge shared by two lines belongs to the lower one, and a
        // point in the spacing between lines gives -1. The cursor goes to the nearest gap between
        // characters: the right half of a character gives the offset after it.
        if (y >= line.y() && y < line.y() + line.height())
            return piece.start + line.xToCursor(point.x());
    }
    return -1;
}
