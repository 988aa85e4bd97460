/*
 * Shows styled text by painting a QTextDocument in a bare widget, and lets links in that text take
 * the mouse. Text comes in through setStyledText or updateStyledText, which write the document and
 * keep m_styled as the record the next update is compared with, so an edit made directly to the
 * document goes unseen there. Painting shifts the document by the inset, and linkAt undoes that
 * shift to find the character under a point. The factory prepares, fills, measures and sizes a
 * view, in that order.
 */
#include "ui/views/TextViews.h"

#include "ui/views/Accessibility.h"

#include <QAbstractTextDocumentLayout>
#include <QDesktopServices>
#include <QMouseEvent>
#include <QPainter>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextLayout>

#include <cmath>

StaticTextView::StaticTextView(QWidget *parent)
    : QWidget(parent)
{
    Accessibility::install();
    m_document.setDocumentMargin(0);
    m_document.setUndoRedoEnabled(false);
}

void StaticTextView::setTextInset(QPointF inset)
{
    m_inset = inset;
    update();
}

void StaticTextView::setTextColor(const QColor &color)
{
    m_textColor = color;
    update();
}

double StaticTextView::layoutHeight(double width)
{
    // Setting a width lays out every block again, even the same width: a growing text at
    // an unchanged width lays out only the blocks its edit touched.
    if (m_document.textWidth() != width)
        m_document.setTextWidth(width);
    return m_document.size().height();
}

void StaticTextView::setStyledText(const StyledText &text)
{
    // applyWrapMode reads m_styled, so the text is stored first; the mode is set before writing so
    // that the new text is laid out under it.
    m_styled = text;
    applyWrapMode();
    text.writeTo(m_document);
    update();
}

void StaticTextView::applyWrapMode()
{
    QTextOption option = m_document.defaultTextOption();
    // A document set not to wrap keeps that, whatever its text.
    if (option.wrapMode() == QTextOption::NoWrap)
        return;
    const QTextOption::WrapMode mode = StyledText::hasLongUnbrokenRun(m_styled.text)
                                           ? QTextOption::WrapAnywhere
                                           : QTextOption::WrapAtWordBoundaryOrAnywhere;
    // Setting the default option lays out the whole document again, so an unchanged mode stops
    // here.
    if (option.wrapMode() == mode)
        return;
    option.setWrapMode(mode);
    m_document.setDefaultTextOption(option);
}

namespace {

// Where two styled texts stop being the same: their characters and the runs covering them.
qsizetype commonPrefix(const StyledText &a, const StyledText &b)
{
    const qsizetype shortest = std::min(a.text.size(), b.text.size());
    qsizetype same = 0;
    // The usual case, an answer that grew, in one comparison.
    if (QStringView(a.text).first(shortest) == QStringView(b.text).first(shortest))
        same = shortest;
    // Runs only when the comparison above failed: "abcx" against "abdxy" has a shortest of 4 and
    // stops at 2.
    while (same < shortest && a.text.at(same) == b.text.at(same))
        ++same;
    // A different paragraph format keeps nothing: the partial edit in updateStyledText inserts
    // text with character formats only, so such a change has to go through setStyledText.
    if (a.paragraph.has_value() != b.paragraph.has_value() || (a.paragraph && *a.paragraph != *b.paragraph))
        return 0;
    const qsizetype runs = std::min(a.runs.size(), b.runs.size());
    for (qsizetype r = 0; r < runs; ++r) {
        const QTextLayout::FormatRange &x = a.runs.at(r);
        const QTextLayout::FormatRange &y = b.runs.at(r);
        if (x.start != y.start || x.format != y.format)
            return std::min<qsizetype>(same, std::min(x.start, y.start));
        // Same start and format but another length: a run at 0 that grew from 5 to 8 characters
        // keeps 5. This relies on both lists being ordered by start.
        if (x.length != y.length)
            return std::min<qsizetype>(same, x.start + std::min(x.length, y.length));
    }
    if (a.runs.size() != b.runs.size()) {
        const QList<QTextLayout::FormatRange> &longer = a.runs.size() > b.runs.size() ? a.runs : b.runs;
        return std::min<qsizetype>(same, longer.at(runs).start);
    }
    return same;
}

} // namespace

qsizetype StaticTextView::updateStyledText(const StyledText &text)
{
    const qsizetype keep = m_document.isEmpty() && m_styled.isEmpty() ? 0 : commonPrefix(m_styled, text);
    if (keep == 0) {
        setStyledText(text);
        return 0;
    }
    QTextCursor cursor(&m_document);
    // The edit block joins the removal and the insertions into one change, so the layout reacts
    // once, at endEditBlock.
    cursor.beginEditBlock();
    // An offset in the styled text serves as a document position here, so both must count
    // characters alike.
    cursor.setPosition(int(keep));
    cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
    // Only characters covered by a run are inserted. With keep at 5, a run over 0 to 8 adds its
    // last 3 characters and a run ending at 5 or before is skipped.
    for (const QTextLayout::FormatRange &run : text.runs) {
        const qsizetype end = run.start + run.length;
        if (end <= keep)
            continue;
        const qsizetype from = std::max<qsizetype>(run.start, keep);
        // Judged by the whole run, as writeTo does, so a run written in two steps is laid out alike.
        const QTextCharFormat format =
            StyledText::layoutFormat(run.format, QStringView(text.text).sliced(run.start, run.length));
        cursor.insertText(text.text.mid(from, end - from), format);
    }
    cursor.endEditBlock();
    m_styled = text;
    applyWrapMode();
    update();
    return keep;
}

QString StaticTextView::plainText() const
{
    QString text = m_document.toPlainText();
    text.replace(QChar::LineSeparator, u'\n');
    text.replace(QChar::ParagraphSeparator, u'\n');
    return text;
}

void StaticTextView::paintEvent(QPaintEvent *event)
{
    QPainter p(this);
    p.translate(m_inset);
    QAbstractTextDocumentLayout::PaintContext context;
    if (m_textColor.isValid())
        context.palette.setColor(QPalette::Text, m_textColor);
    // The exposed rectangle is in widget coordinates but the clip is in document coordinates: with
    // an inset of 1 at the top, y 10 becomes 9.
    context.clip = QRectF(event->rect()).translated(-m_inset);
    m_document.documentLayout()->draw(&p, context);
}

LinkTextView::LinkTextView(QWidget *parent)
    : StaticTextView(parent)
{
    // Without tracking, Qt sends moves only while a button is held, and the hand cursor would not
    // follow a hovering pointer.
    setMouseTracking(true);
}

std::optional<QUrl> LinkTextView::linkAt(QPointF point) const
{
    const QTextDocument &doc = document();
    if (doc.isEmpty())
        return std::nullopt;
    const QPointF p = point - textInset();
    const int hit = doc.documentLayout()->hitTest(p, Qt::ExactHit);
    if (hit < 0)
        return std::nullopt;
    // The hit is a cursor position; the character under the point is the one after it or,
    // on the right half of a character, the one before it.
    for (const int position : {hit, hit - 1}) {
        if (position < 0)
            continue;
        const QTextBlock block = doc.findBlock(position);
        if (!block.isValid() || !block.layout())
            continue;
        const int inBlock = position - block.position();
        // A block's length counts its closing separator: five letters give 6, so index 5 is the
        // separator and never a link.
        if (inBlock >= block.length() - 1)
            continue;
        const QTextLayout *layout = block.layout();
        const QTextLine line = layout->lineForTextPosition(inBlock);
        if (!line.isValid())
            continue;
        const QPointF origin = layout->position();
        const double top = origin.y() + line.y();
        if (p.y() < top || p.y() > top + line.height())
            continue;
        double x1 = origin.x() + line.cursorToX(inBlock);
        double x2 = origin.x() + line.cursorToX(inBlock + 1);
        // In right-to-left text the edge after a character lies to the left of the one before it.
        if (x1 > x2)
            std::swap(x1, x2);
        if (p.x() < x1 || p.x() > x2)
            continue;
        QTextCursor cursor(const_cast<QTextDocument *>(&doc));
        // charFormat describes the character before the cursor, so the cursor goes one past the
        // character that was hit.
        cursor.setPosition(position + 1);
        const QTextCharFormat format = cursor.charFormat();
        // The point lies within this character, so plain text here is the final answer and the
        // other candidate is not tried.
        if (!format.isAnchor() || format.anchorHref().isEmpty())
            return std::nullopt;
        const QUrl url(format.anchorHref(), QUrl::StrictMode);
        if (!url.isValid())
            return std::nullopt;
        return url;
    }
    return std::nullopt;
}

bool LinkTextView::hitTest(QPointF pointInParent) const
{
    return linkAt(pointInParent - QPointF(pos())).has_value();
}

bool LinkTextView::isOpenable(const QUrl &url)
{
    if (!url.isValid())
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
        return !url.host().isEmpty();
    return scheme == QLatin1String("mailto") && !url.path().isEmpty();
}

void LinkTextView::mousePressEvent(QMouseEvent *event)
{
    const auto url = linkAt(event->position());
    updateCursor(url.has_value());
    // A press on a link is taken with whatever button, and also when the address is not one that
    // opens; only the left button opens it.
    m_pressTaken = url.has_value();
    if (!url) {
        event->ignore();
        return;
    }
    event->accept();
    if (event->button() == Qt::LeftButton && isOpenable(*url))
        QDesktopServices::openUrl(*url);
}

void LinkTextView::mouseReleaseEvent(QMouseEvent *event)
{
    if (!m_pressTaken) {
        event->ignore();
        return;
    }
    // buttons() lists what is still held after this release, so the view keeps its claim until the
    // last button is up.
    if (event->buttons() == Qt::NoButton)
        m_pressTaken = false;
    event->accept();
}

// Claims the event without opening anything, since the first press already did. Qt's default would
// call mousePressEvent and open the link again.
void LinkTextView::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (linkAt(event->position()))
        event->accept();
    else
        event->ignore();
}

void LinkTextView::mouseMoveEvent(QMouseEvent *event)
{
    const bool overLink = linkAt(event->position()).has_value();
    updateCursor(overLink);
    // A move with a button down is passed on even over a link, so a drag that began elsewhere is
    // not interrupted.
    if (overLink && event->buttons() == Qt::NoButton)
        event->accept();
    else
        event->ignore();
}

void LinkTextView::leaveEvent(QEvent *event)
{
    // No move arrives once the pointer is outside, so the hand is taken back here.
    updateCursor(false);
    StaticTextView::leaveEvent(event);
}

void LinkTextView::updateCursor(bool overLink)
{
    // The cursor is the view's own state, not a stack: leaving a link always restores it.
    if (overLink == m_handCursor)
        return;
    m_handCursor = overLink;
    if (overLink)
        setCursor(Qt::PointingHandCursor);
    else
        unsetCursor();
}

PassiveTextView::PassiveTextView(QWidget *parent)
    : StaticTextView(parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

namespace TextViewFactory {

namespace {

// Used for both measuring and showing, so that tabs take the same room in naturalWidth and in the
// view.
void prepareDocument(QTextDocument &document)
{
    // Tabs past a paragraph's own stops (nested list lines) go to the next 28 pt stop.
    QTextOption option = document.defaultTextOption();
    option.setTabStopDistance(28);
    document.setDefaultTextOption(option);
}

} // namespace

double naturalWidth(const StyledText &text)
{
    QTextDocument document;
    // Margin and tab stops must match those of the shown view, or the measured width would be off.
    // No text width is set, so lines end only at the text's own breaks.
    document.setDocumentMargin(0);
    document.setUndoRedoEnabled(false);
    prepareDocument(document);
    text.writeTo(document);
    return std::ceil(document.idealWidth());
}

StaticText staticText(const StyledText &text, double width, Appearance appearance)
{
    StaticText out;
    out.view = std::make_unique<LinkTextView>();
    LinkTextView &view = *out.view;
    view.setTextInset(QPointF(0, 1));
    view.setTextColor(Theme::labelColor().resolved(appearance));
    prepareDocument(view.document());
    view.setStyledText(text);
    // The 2 covers the inset of 1 above and the same below: a used height of 37.4 gives 38 + 2 =
    // 40.
    out.height = std::ceil(view.layoutHeight(width)) + 2;
    view.setGeometry(0, 0, int(std::ceil(width)), int(out.height));
    return out;
}

} // namespace TextViewFactory
