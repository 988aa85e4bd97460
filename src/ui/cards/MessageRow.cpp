/*
 * Holds one chat message as a flat list of placed parts plus, for an assistant, a rendered answer
 * that is not itself a part, and measures, paints, hit-tests and reads it from that. Control runs
 * from update(), which takes over what changed in the message, to layout(), which rebuilds the
 * parts and sets the width, the height and the answer's origin. Painting, hits, selection and
 * reading all use that geometry, so a change to the message or to the local state needs a new
 * layout before they agree with it. Text parts point at blocks kept by key in m_texts, which keeps
 * them alive from one layout to the next. Coordinates are the row's own, and each text or block
 * gets them shifted to its own origin.
 */
#include "ui/cards/MessageRow.h"

#include "markdown/MarkdownInline.h"
#include "ui/views/BoxPainter.h"
#include "ui/views/CodeBlock.h"
#include "ui/views/ContentBlock.h"
#include "ui/views/TextBlock.h"
#include "ui/widgets/ElidingLabel.h"
#include "ui/widgets/Icons.h"

#include <QFontMetricsF>
#include <QPaintDevice>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>

#include <cmath>
#include <numbers>

namespace {

// Makes a single run over the whole text. The appearance is fixed to light here, so the runs do
// not depend on the one in use, and keptText() sees no change when only the appearance switches.
StyledText plainStyled(const QString &text, const QFont &font, ColorRole role)
{
    QTextCharFormat format;
    format.setFont(font, QTextCharFormat::FontPropertiesAll);
    Theme::setForeground(format, role, Appearance::light);
    StyledText styled;
    styled.append(text, format);
    return styled;
}

// Measures the text as one line and rounds up, so that a frame of this width is not a fraction too
// narrow: 83.2 becomes 84. A text with line breaks goes through widestLine() instead.
double textWidth(const QFont &font, const QString &text)
{
    return std::ceil(QFontMetricsF(font).horizontalAdvance(text));
}

// The widest line of a text that may hold line breaks.
double widestLine(const QFont &font, const QString &text)
{
    double widest = 0;
    for (const QString &line : text.split(u'\n'))
        widest = std::max(widest, textWidth(font, line));
    return widest;
}

// The fonts of the texts that are read whole.
QFont errorFont()
{
    // fittedWidth() measures the error line in this font and layoutAssistant() wraps it in the
    // same one. If the two differed, a line measured to fit could still wrap.
    return Theme::systemFont(12);
}

// Used by the search failure and the truncation notice. Only the first is measured for the row's
// width; a truncated answer gets a fixed minimum there instead.
QFont noticeFont()
{
    return Theme::systemFont(11);
}

// Large enough to act as no limit. Being above 1, it also tells paintPart() to draw the lines from
// the top of the frame instead of centring them.
constexpr int kNoLineLimit = 1 << 20;

// Optional lists of either form (the row's std::optional, the record's RareOptional).
template <typename A, typename B>
bool sameList(const A &a, const B &b)
{
    // Presence is compared first: past this test both hold a list or neither does, so `!a` alone
    // guards both dereferences below. An absent list and a present but empty one count as
    // different.
    if (a.has_value() != b.has_value())
        return false;
    // A list the store has not touched still shares its data with the row's copy.
    return !a || a->isSharedWith(*b) || *a == *b;
}

// The spokes stand 30 degrees apart, and the animation step counts in spokes, so a full turn takes
// twelve steps.
constexpr int kSpinnerSpokes = 12;

// What a screen reader calls a code block's copy button (its title says only "Копировать").
const QString kCopyCodeName = QStringLiteral("Копировать код");

} // namespace

// The id and the role are set here and not touched by update(), which therefore has to be given
// the same message each time. The context is stored before update() compares it, so it is
// `replaced`, not a difference in context, that gets the text rendered.
MessageRow::MessageRow(const ChatMessage &message, const RowContext &context, RowState state)
    : m_id(message.id)
    , m_role(message.role)
    , m_context(context)
    , m_state(std::move(state))
{
    update(message, context, TextChange::replaced);
}

MessageRow::~MessageRow() = default;

// Both the measuring in fittedWidth() and the label in layoutAssistant() take their text from
// here, so the width fits what is drawn.
QString MessageRow::statisticsText(double tokPerSec, double duration)
{
    return CardTexts::statistics(tokPerSec, duration);
}

// Returns true when something was taken over that may alter the row, and the caller then has to
// lay it out; nothing is measured here. The plain fields and lists are compared, but the content
// and the reasoning are not: `change` must announce them, and a text that changed under `none`
// stays as it was.
bool MessageRow::update(const ChatMessage &message, const RowContext &context, TextChange change)
{
    // Both comparisons need the old context, so they come before it is overwritten.
    bool changed = !(context == m_context);
    // The first call counts as restyled although the sizes are equal then, because the constructor
    // has already stored the context.
    const bool restyled = !qFuzzyCompare(context.fontSize, m_context.fontSize) || m_first;
    m_first = false;
    const bool reasoningShown = context.showReasoning && m_state.expandedReasoning;
    m_context = context;
    // A missing `truncated` counts as false, so going from absent to false is no change.
    if (m_modelID != message.modelID || m_error != message.error || m_tokPerSec != message.tokPerSec ||
        m_duration != message.duration || m_truncated != message.truncated.value_or(false) ||
        !sameList(m_sources, message.sources) || !sameList(m_toolCalls, message.toolCalls)) {
        m_modelID = message.modelID;
        m_error = message.error;
        m_tokPerSec = message.tokPerSec;
        m_duration = message.duration;
        m_truncated = message.truncated.value_or(false);
        m_sources = message.sources;
        m_toolCalls = message.toolCalls;
        changed = true;
    }
    // A new font size renders everything anew.
    if (restyled && change == TextChange::none)
        change = TextChange::replaced;
    if (change != TextChange::none) {
        changed = true;
        switch (m_role) {
        // The block is stored under its key and the reference is dropped. fittedWidth() and
        // layoutUser() look it up by that key and do not create it themselves.
        case Role::user:
            (void)keptText(QStringLiteral("userText"),
                           plainStyled(message.content, Theme::systemFont(m_context.fontSize), ColorRole::label));
            break;
        case Role::assistant: {
            // An answer that was there and is now empty is still passed on, so the rendered one is
            // emptied too. The last argument is true only when the text grew from a non-empty
            // answer at an unchanged font size; in the other cases nothing rendered so far can be
            // built upon.
            const bool had = m_hasContent;
            m_hasContent = !message.content.isEmpty();
            if (m_hasContent || had)
                m_content.setText(message.content, m_context.fontSize, change == TextChange::grew && had && !restyled);
            break;
        }
        case Role::system:
            break;
        }
        // An absent reasoning and an empty one both count as none, so neither gets a toggle.
        m_hasReasoning = message.reasoning && !message.reasoning->isEmpty();
    }
    // The reasoning's text is kept only while it is shown.
    if (m_hasReasoning && reasoningShown) {
        // Rendering happens when the reasoning has just been opened, or when its text or font
        // changed while open. m_hasReasoning may stem from an earlier call, so the message passed
        // in must still carry its reasoning for the dereference, even with `none`.
        if (!m_reasoning || change != TextChange::none) {
            StyledText styled =
                MarkdownInline::attributed(*message.reasoning, Theme::systemFont(m_context.fontSize - 1));
            // The reasoning is secondary text, its code spans and links too.
            styled.setForeground(ColorRole::secondaryLabel, Appearance::light);
            m_reasoning = std::move(styled);
            changed = true;
        }
    } else if (m_reasoning) {
        // The rendered text and its block go together. Parts of the last layout may still point at
        // that block, so layout() has to run before they are painted or hit; the `true` returned
        // below asks for it.
        m_reasoning.reset();
        m_texts.remove(QStringLiteral("reasoning"));
        changed = true;
    }
    return changed;
}

// Returns the block kept under `key`, making it on first use. The wrap option is fixed when a
// block is made, so another wrap replaces the block, while another text or other runs only restyle
// it; with equal input the block is left alone, and so is what it has measured. The map holds
// shared pointers, so the reference stays valid while other keys come and go, until this one is
// replaced or erased.
TextBlock &MessageRow::keptText(const QString &key, const StyledText &text, bool wrap)
{
    auto it = m_texts.find(key);
    if (it == m_texts.end() || (*it)->options().wrap != wrap) {
        TextBlock::Options options;
        options.wrap = wrap;
        it = m_texts.insert(key, std::make_shared<TextBlock>(text, options));
    } else if ((*it)->text() != text.text || (*it)->styled().runs != text.runs) {
        (*it)->setStyled(text);
    }
    return **it;
}

// --- width -----------------------------------------------------------------------------------

double MessageRow::fittedWidth(double M)
{
    // The editor's width does not depend on the text: a column of 900 gives 520, one of 400 gives
    // 400. The lower bound of 120 at the end of the method does not apply here.
    if (m_state.editMode)
        return std::min(520.0, M);
    // The side margins, 12 or 14 on each side. They must match the `W - 24` of layoutUser() and
    // the `W - 28` of layoutAssistant(), or a text would be wrapped at another width than it was
    // measured for.
    const double margin = m_role == Role::user ? 24 : 28;
    // Past this the row is as wide as allowed: nothing further needs measuring.
    const double limit = std::max(0.0, M - margin - 8);
    // `c` is the width wanted for the content alone; margins and slack are added at the end.
    double c = 70;
    switch (m_role) {
    case Role::user: {
        const auto it = m_texts.constFind(QStringLiteral("userText"));
        c = std::max(70.0, it == m_texts.constEnd() ? 0.0 : (*it)->naturalWidth(limit));
        break;
    }
    case Role::assistant: {
        const bool streaming = m_context.streaming;
        double h = 0;
        if (m_modelID)
            h = textWidth(Theme::systemFont(11, QFont::Medium), *m_modelID) + 95;
        if (m_hasReasoning && m_context.showReasoning) {
            h = std::max(190.0, h);
            // keptText() may make or restyle the block at this point, and layoutAssistant() then
            // finds the same one under the same key. A closed reasoning asks only for the 190 of
            // its toggle.
            if (m_state.expandedReasoning && m_reasoning)
                h = std::max(h, keptText(QStringLiteral("reasoning"), *m_reasoning).naturalWidth(limit));
        }
        if (m_hasContent && h < limit)
            h = std::max(h, m_content.naturalWidth(limit));
        if (m_tokPerSec && m_duration && !streaming)
            h = std::max(h, textWidth(Theme::systemFont(10), statisticsText(*m_tokPerSec, *m_duration)));
        // What must be read whole takes the width it needs, up to the column, and wraps there.
        if (m_error && h < limit)
            h = std::max(h, widestLine(errorFont(), CardTexts::errorLine(*m_error)));
        if (!m_context.searchFailure.isEmpty() && h < limit)
            h = std::max(h, widestLine(noticeFont(), CardTexts::searchFailureNotice(m_context.searchFailure)));
        // Titles widen the row only up to 420, and longer ones are cut short when painted. With
        // titles 200 and 500 wide, `s` goes from 150 to 212 and then 512, the loop stops, and 420
        // is used.
        if (m_sources && !m_sources->isEmpty()) {
            const QFont font = Theme::systemFont(11);
            double s = 150;
            for (const SearchSource &source : *m_sources) {
                s = std::max(s, textWidth(font, source.title) + 12);
                if (s >= 420)
                    break;
            }
            h = std::max(h, std::min(420.0, s));
        }
        if (m_toolCalls && !m_toolCalls->isEmpty())
            h = std::max(h, 420.0);
        // The truncation notice is not measured. A truncated answer that has finished gets at
        // least 420 for its content instead, which makes a row of 420 + 28 + 8 = 456 if the column
        // allows, and the notice wraps in that.
        c = m_truncated && !streaming ? std::max(420.0, h) : std::max(70.0, h);
        break;
    }
    case Role::system:
        c = 70;
        break;
    }
    // An assistant's content of 300.4 in a column of 600 gives 336.4, so the row is 337 wide. A
    // short user text gives 70 + 24 + 8 = 102 and is raised to 120. That lower bound also wins
    // over a column narrower than 120.
    return std::ceil(std::max(120.0, std::min(M, c + margin + 8)));
}

// --- layout ----------------------------------------------------------------------------------

double MessageRow::layout(double available, double top, double bottom)
{
    // The column width is kept for extend(), which has to lay out again without being told it.
    // `top` and `bottom` bound the span, in the row's coordinates, that the texts and the answer
    // are asked to lay out.
    m_available = available;
    // The list is built anew, so pointers got from part() or partsNamed() do not outlive this
    // call.
    m_parts.clear();
    m_footerRect = QRectF();
    const double W = fittedWidth(available);
    m_width = W;
    switch (m_role) {
    case Role::user:
        m_height = layoutUser(W, top, bottom);
        break;
    case Role::assistant:
        m_height = layoutAssistant(W, top, bottom);
        break;
    case Role::system:
        // A system message takes no height and has no parts, which is why the methods that go
        // through the parts find nothing in it.
        m_height = 0;
        m_contentHeight = 0;
        break;
    }
    return m_height;
}

// Lays the row out from its end: `above` tells how far up from the bottom edge the wanted span
// reaches. If the last height was 1000 with the answer at 42 and 900 high, the tail is 1000 - 42 -
// 900 = 58; for `above` = 300 the answer is then asked for its last 242, and the other texts from
// 700 down.
double MessageRow::layoutAtEnd(double available, double above)
{
    // What follows the rendered answer keeps about its height at another width, and the
    // row's last height places the parts above it near enough.
    const double tail =
        m_role == Role::assistant && isLaidOut() ? std::max(0.0, m_height - m_contentOrigin.y() - m_contentHeight) : 0;
    if (m_role == Role::assistant && m_hasContent)
        m_contentAbove = std::max(0.0, above - tail);
    const double height = layout(available, m_height - above, kUnlimited);
    // The value is a message to layoutAssistant() for this one call. Left set, it would make later
    // layouts start from the end of the answer as well.
    m_contentAbove.reset();
    return height;
}

// Asks an already laid out row for another span at the same width. The whole row is laid out again
// only if a height came out different, since only then do the parts below have to move; otherwise
// the parts and the pointers to them stay valid.
double MessageRow::extend(double top, double bottom)
{
    if (m_role == Role::user) {
        // part() is const and gives a const pointer, but the part belongs to this row, which is
        // not const here, so its block may be laid out.
        if (Part *text = const_cast<Part *>(part(QStringLiteral("userText")))) {
            // This repeats the arithmetic of layoutUser(), rounding and the added 2 included. The
            // two must stay alike, or the heights would differ on each call and force a layout
            // every time.
            const double before = text->rect.height();
            const double height = std::ceil(text->block->layout(text->rect.width(), top - text->rect.top() - 1,
                                                                bottom - text->rect.top() - 1)) +
                                  2;
            if (height != before)
                return layout(m_available, top, bottom);
        }
        return m_height;
    }
    if (m_role != Role::assistant || !m_hasContent)
        return m_height;
    const double before = m_contentHeight;
    // The width equals the `w` of layoutAssistant(); another one would wrap the answer differently
    // from the parts around it.
    const double after = m_content.layout(m_width - 28, top - m_contentOrigin.y(), bottom - m_contentOrigin.y());
    if (after == before)
        return m_height;
    // The rendered answer measured more of itself: what follows it moves.
    return layout(m_available, top, bottom);
}

// Places the buttons so that the last one ends at `right`. The other parts of the header depend on
// m_footerRect, so this has to run before they are placed.
void MessageRow::addFooter(double right, double top, bool isUser)
{
    CardFooter::State state;
    state.isUser = isUser;
    state.editMode = m_state.editMode;
    state.streaming = m_context.streaming;
    state.copied = m_copied;
    state.isLastAssistant = m_context.isLastAssistant;
    state.truncated = m_truncated;
    state.isGenerating = m_context.isGenerating;
    const QString key = CardFooter::key(state);
    // A footer laid out for another state is another footer: the copy's outcome goes.
    if (key != m_footerKey)
        m_copyOutcome.reset();
    m_footerKey = key;
    const QList<CardFooter::Button> buttons = CardFooter::buttons(state);
    // Each button is 20 wide and stands 24 from the next, with no gap after the last. Three
    // buttons take 3 * 24 - 4 = 68; ending at 386 they start at 318, 342 and 366. Without buttons
    // the width would be -4, and it is kept at 1.
    const double width = std::max(1.0, double(buttons.size()) * 24 - 4);
    m_footerRect = QRectF(right - width, top, width, 20);
    double x = m_footerRect.left();
    for (const CardFooter::Button button : buttons) {
        Part part;
        part.kind = Part::Kind::footerButton;
        part.name = QStringLiteral("footer");
        part.rect = QRectF(x, top + 1, 20, 18);
        part.button = button;
        part.symbol = CardFooter::symbol(button, state.copied);
        part.toolTip = CardFooter::toolTip(button, isUser);
        part.role = ColorRole::secondaryLabel;
        m_parts.append(part);
        x += 24;
    }
}

// Reads the buttons back from the parts, so the answer is that of the last layout and not of a
// state changed since.
QList<CardFooter::Button> MessageRow::footerButtons() const
{
    QList<CardFooter::Button> out;
    for (const Part &part : m_parts) {
        if (part.kind == Part::Kind::footerButton)
            out.append(part.button);
    }
    return out;
}

// Stacks the parts downwards, `y` being the top of the next one, and returns the height of the
// row. The order in which parts are appended matters: hitAt() takes the first match, and
// selectionHits() and readable() list the parts in this order.
double MessageRow::layoutAssistant(double W, double top, double bottom)
{
    const double w = W - 28;
    const bool streaming = m_context.streaming;
    // The reference points into m_parts and is good only until the next append, so a caller
    // finishes the part before adding another.
    const auto label = [this](const QString &name, const QString &text, const QFont &font, ColorRole role,
                              QRectF rect) -> Part & {
        Part part;
        part.kind = Part::Kind::label;
        part.name = name;
        part.text = text;
        part.font = font;
        part.role = role;
        part.rect = rect;
        m_parts.append(part);
        return m_parts.last();
    };

    // The footer comes first because its width decides how much room is left for the model's name.
    addFooter(W - 14, 14, false);
    const double footerWidth = m_footerRect.width();

    // Header: the sparkles, the model id and, after an error, the warning sign.
    const double headerWidth = std::max(0.0, w - footerWidth - 8);
    Part sparkles;
    sparkles.kind = Part::Kind::icon;
    sparkles.name = QStringLiteral("sparkles");
    sparkles.symbol = QStringLiteral("sparkles");
    sparkles.role = ColorRole::accent;
    sparkles.rect = QRectF(14, 15, 14, 14);
    m_parts.append(sparkles);
    // `x` is the space used so far, counted from the left margin, and starts with the 14 of the
    // sparkles. That is why the frames below start at `14 + x + 6`, the 6 being the gap.
    double x = 14;
    if (m_modelID) {
        const QFont font = Theme::systemFont(11, QFont::Medium);
        // The room for the name leaves out its gap and, with an error, the 6 + 14 of the warning
        // sign. For a row of 400 and a footer of 68, headerWidth is 372 - 68 - 8 = 296, and the
        // name gets 296 - 14 - 6 - 20 = 256 at most. The clamp gives an empty frame instead of a
        // negative one.
        const double room = std::max(0.0, headerWidth - x - 6 - (m_error ? 20 : 0));
        const double width = std::min(textWidth(font, *m_modelID) + 1, room);
        Part &model = label(QStringLiteral("model"), *m_modelID, font, ColorRole::secondaryLabel,
                            QRectF(14 + x + 6, 14, width, 16));
        // A name cut short is there whole in its tool tip.
        if (width < textWidth(font, *m_modelID) + 1)
            model.toolTip = *m_modelID;
        x += 6 + width;
    }
    if (m_error) {
        Part warning;
        warning.kind = Part::Kind::icon;
        warning.name = QStringLiteral("warning");
        warning.symbol = QStringLiteral("exclamationmark.triangle.fill");
        warning.role = ColorRole::systemOrange;
        warning.rect = QRectF(14 + x + 6, 15, 14, 14);
        m_parts.append(warning);
        x += 6 + 14;
    }
    if (streaming) {
        Part spinner;
        spinner.kind = Part::Kind::spinner;
        spinner.name = QStringLiteral("spinner");
        spinner.text = QStringLiteral("Идёт ответ");
        spinner.role = ColorRole::secondaryLabel;
        spinner.rect = QRectF(14 + x + 6, 15, 14, 14);
        m_parts.append(spinner);
    }

    // The footer is 20 high and so decides the height of the header: what follows starts at 14 +
    // 20 + 8 = 42.
    double y = 14 + std::max(16.0, m_footerRect.height()) + 8;

    // Reasoning: a toggle and, when open, the reasoning text.
    if (m_hasReasoning && m_context.showReasoning) {
        Part toggle;
        toggle.kind = Part::Kind::button;
        toggle.name = QStringLiteral("reasoningToggle");
        toggle.text = CardTexts::reasoningToggle(m_state.expandedReasoning);
        toggle.font = Theme::systemFont(12, QFont::Medium);
        toggle.role = ColorRole::secondaryLabel;
        toggle.rect = QRectF(14, y, std::min(w, 200.0), 18);
        m_parts.append(toggle);
        y += 22;
        // After toggleReasoning() the state can be expanded while the text is not rendered yet.
        // Then only the toggle is placed; needsReasoningText() reports this case.
        if (m_state.expandedReasoning && m_reasoning) {
            TextBlock &text = keptText(QStringLiteral("reasoning"), *m_reasoning);
            // A text starts one unit below the top of its part and has one unit below it too: a
            // text 40.3 high makes a part of 41 + 2 = 43. Painting, hits, selection and release()
            // use the same offset of 1, so it has to be changed in all of them together.
            const double height = std::ceil(text.layout(w, top - y - 1, bottom - y - 1)) + 2;
            Part part;
            part.kind = Part::Kind::text;
            part.name = QStringLiteral("reasoning");
            part.rect = QRectF(14, y, w, height);
            part.block = &text;
            m_parts.append(part);
            y += height + 8;
        }
    }

    // Body: the rendered answer, or a status line while it has not started.
    m_contentOrigin = QPointF(14, y);
    m_contentHeight = 0;
    // The answer is not appended to m_parts; its place is known only from m_contentOrigin and
    // m_contentHeight. It is laid out from its end only while layoutAtEnd() has set
    // m_contentAbove.
    if (m_hasContent) {
        m_contentHeight =
            m_contentAbove ? m_content.layoutAtEnd(w, *m_contentAbove) : m_content.layout(w, top - y, bottom - y);
        y += m_contentHeight;
    } else {
        if (const std::optional<QString> status =
                CardTexts::statusLine(false, m_error.has_value(), m_hasReasoning, m_context.isSearchThinking,
                                      m_context.isSearching, streaming)) {
            label(QStringLiteral("statusLine"), *status, Theme::systemFont(12), ColorRole::secondaryLabel,
                  QRectF(14, y, 200, 16));
            y += 20;
        }
    }

    // Tool calls: one row per call, opening to its arguments and result.
    if (m_toolCalls && !m_toolCalls->isEmpty()) {
        const QFont mono = Theme::monospacedFont(11);
        // Collects the keys of the blocks that this layout uses, so the sweep after the loop can
        // tell which kept ones are left over.
        QSet<QString> shown;
        for (const ToolCall &call : std::as_const(*m_toolCalls)) {
            const bool expanded = m_state.expandedToolCalls.contains(call.id);
            Part row;
            row.kind = Part::Kind::button;
            row.name = QStringLiteral("toolCall");
            row.text = CardTexts::toolTitle(call, expanded);
            row.font = mono;
            row.role = ColorRole::secondaryLabel;
            row.elide = Qt::ElideMiddle;
            row.key = call.id;
            row.rect = QRectF(14, y, w, 20);
            row.toolTip = textWidth(mono, row.text) > w ? row.text + u'\n' + CardTexts::kToolRowToolTip
                                                        : CardTexts::kToolRowToolTip;
            m_parts.append(row);
            y += 23;
            if (!expanded)
                continue;
            const auto addText = [&](const QString &name, const StyledText &styled, double width) {
                // The key joins the part's name and the call's id, and the sweep below recognises
                // tool texts by that prefix. The ids have to differ within a message, since two
                // calls with one id would share a single block.
                const QString key = name + u':' + call.id;
                shown.insert(key);
                TextBlock &text = keptText(key, styled);
                const double height = std::ceil(text.layout(width, top - y - 1, bottom - y - 1)) + 2;
                Part part;
                part.kind = Part::Kind::text;
                part.name = name;
                part.key = call.id;
                part.rect = QRectF(22, y, width, height);
                part.block = &text;
                m_parts.append(part);
                y += height + 3;
            };
            // The arguments' view is as wide as the column although indented by 8; the
            // result's is 8 narrower.
            addText(QStringLiteral("toolArguments"),
                    plainStyled(QStringLiteral("аргументы: ") + call.arguments, mono, ColorRole::secondaryLabel), w);
            if (call.result && !call.result->isEmpty())
                addText(QStringLiteral("toolResult"), plainStyled(*call.result, mono, ColorRole::label), w - 8);
        }
        // The outputs of calls that closed or went go with them.
        for (auto it = m_texts.begin(); it != m_texts.end();) {
            // Only keys with these prefixes are swept, so the user's text and the reasoning stay.
            // No part of this layout points at an erased block, because addText() entered each key
            // it used.
            const bool tool = it.key().startsWith(QLatin1String("toolArguments:")) ||
                              it.key().startsWith(QLatin1String("toolResult:"));
            if (tool && !shown.contains(it.key()))
                it = m_texts.erase(it);
            else
                ++it;
        }
        y += 4;
    }

    // A label read whole: as many lines as its text wraps to in the column, at least
    // `minHeight` high; returns it for the caller to finish.
    const auto wrapped = [&](const QString &name, const QString &text, const QFont &font, ColorRole role,
                             double minHeight) -> Part & {
        // The height of 1e9 leaves the line count to the width alone. Three lines with a spacing
        // of 15.2 take 45.6, rounded up to 46; an empty text still counts as one line, and
        // `minHeight` raises what is lower.
        const QList<ElidedLine> lines = elidedLines(text, font, QSizeF(w, 1e9), kNoLineLimit, Qt::ElideRight);
        const double height = std::max(
            minHeight, std::ceil(double(std::max<qsizetype>(1, lines.size())) * QFontMetricsF(font).lineSpacing()));
        Part &part = label(name, text, font, role, QRectF(14, y, w, height));
        // paintPart() breaks the text again with this limit, so it must be the one used for
        // measuring, or the painted lines would not fill the frame reserved for them.
        part.maxLines = kNoLineLimit;
        return part;
    };

    if (m_error) {
        Part &error = wrapped(QStringLiteral("errorLine"), CardTexts::errorLine(*m_error), errorFont(),
                              ColorRole::systemOrange, 34);
        // The server's whole reply is in the tool tip and in what a copy takes.
        if (CardTexts::errorHasReply(*m_error)) {
            error.fullText = QStringLiteral("⚠️ ") + *m_error;
            error.toolTip = *m_error;
        }
        y += error.rect.height() + 4;
    }

    if (!m_context.searchFailure.isEmpty()) {
        const Part &notice =
            wrapped(QStringLiteral("searchFailure"), CardTexts::searchFailureNotice(m_context.searchFailure),
                    noticeFont(), ColorRole::systemOrange, 15);
        y += notice.rect.height() + 4;
    }

    if (m_sources && !m_sources->isEmpty()) {
        label(QStringLiteral("sourcesHeading"), CardTexts::sourcesHeading(m_sources->size()),
              Theme::systemFont(11, QFont::Medium), ColorRole::secondaryLabel, QRectF(14, y, w, 15));
        y += 19;
        for (const SearchSource &source : std::as_const(*m_sources)) {
            Part button;
            button.kind = Part::Kind::button;
            button.name = QStringLiteral("source");
            button.text = source.title;
            button.font = Theme::systemFont(11);
            button.role = ColorRole::link;
            button.key = source.url;
            // Indented by 4 and narrower by 4, so the right edge stays in line with the column.
            button.rect = QRectF(18, y, std::max(40.0, w - 4), 16);
            // The address, and above it the title when the title is cut short.
            button.toolTip = textWidth(button.font, source.title) > button.rect.width()
                                 ? source.title + u'\n' + source.url
                                 : source.url;
            m_parts.append(button);
            y += 17;
        }
        y += 4;
    }

    if (m_truncated && !streaming) {
        const Part &notice = wrapped(QStringLiteral("truncationNotice"),
                                     CardTexts::truncationNotice(m_context.isLastAssistant && !m_context.isGenerating),
                                     noticeFont(), ColorRole::systemOrange, 15);
        y += notice.rect.height() + 4;
    }

    if (m_tokPerSec && m_duration && !streaming) {
        // Secondary, not tertiary: ten-point text must still be read (4.5:1).
        label(QStringLiteral("statistics"), statisticsText(*m_tokPerSec, *m_duration), Theme::systemFont(10),
              ColorRole::secondaryLabel, QRectF(14, y, w, 14));
        // The statistics take 14 and a gap of 4, and the last 14 is the bottom margin, equal to
        // the one at the top.
        return y + 18 + 14;
    }
    return y + 14;
}

// Returns the text's height plus 56: the text starts at 38, below the margin of 12, the footer of
// 20 and a gap of 6, and 18 remain under it.
double MessageRow::layoutUser(double W, double top, double bottom)
{
    const double iw = W - 24;
    addFooter(W - 12, 12, true);
    m_contentOrigin = QPointF(12, 38);
    // While editing, no text part is made and the place belongs to editorRect(): 38 above it, 142
    // for it and 12 below make 192. A change of either number has to be carried over to the other.
    if (m_state.editMode)
        return 192;
    const auto it = m_texts.constFind(QStringLiteral("userText"));
    // Without a kept text only the surroundings are left, the same 56 as below.
    if (it == m_texts.constEnd())
        return 56;
    TextBlock &text = **it;
    const double height = std::ceil(text.layout(iw, top - 38 - 1, bottom - 38 - 1)) + 2;
    Part part;
    part.kind = Part::Kind::text;
    part.name = QStringLiteral("userText");
    part.rect = QRectF(12, 38, iw, height);
    part.block = &text;
    m_parts.append(part);
    return height + 56;
}

// Empty unless the row is being edited. The width comes from the last layout, so after startEdit()
// this is right only once layout() has run.
QRectF MessageRow::editorRect() const
{
    if (!m_state.editMode)
        return {};
    return QRectF(12, 38, m_width - 24, 110 + 8 + 24);
}

// True when each text part and the rendered answer report exact measures. Parts without a block do
// not count, and neither does an assistant's answer that has not started.
bool MessageRow::isExact() const
{
    for (const Part &part : m_parts) {
        if (part.block && !part.block->isExact())
            return false;
    }
    return m_role != Role::assistant || !m_hasContent || m_content.isExact();
}

// Passes the span on in each block's own coordinates, using the offsets that layout used. The
// parts, their frames and the row's height are left as they are.
void MessageRow::release(double top, double bottom)
{
    for (const Part &part : std::as_const(m_parts)) {
        if (part.block)
            part.block->release(top - part.rect.top() - 1, bottom - part.rect.top() - 1);
    }
    if (m_hasContent)
        m_content.release(top - m_contentOrigin.y(), bottom - m_contentOrigin.y());
}

// Gives the first part of that name, or null. Names such as "source", "toolCall" and "footer" can
// occur several times; partsNamed() returns all of them. The pointer is good until the next
// layout.
const MessageRow::Part *MessageRow::part(const QString &name) const
{
    for (const Part &p : m_parts) {
        if (p.name == name)
            return &p;
    }
    return nullptr;
}

QList<const MessageRow::Part *> MessageRow::partsNamed(const QString &name) const
{
    QList<const Part *> out;
    for (const Part &p : m_parts) {
        if (p.name == name)
            out.append(&p);
    }
    return out;
}

// --- local state -----------------------------------------------------------------------------

void MessageRow::toggleReasoning()
{
    // Only the flag flips here. Opening needs update() to render the text and then layout() to
    // place it; closing needs update() to drop the text.
    m_state.expandedReasoning = !m_state.expandedReasoning;
}

// True from the opening of the toggle until update() has rendered the text. That call may pass
// `none` as its change, since the missing text alone makes update() render it.
bool MessageRow::needsReasoningText() const
{
    return m_hasReasoning && m_context.showReasoning && m_state.expandedReasoning && !m_reasoning;
}

// Calls are opened by id, so a call without one stays closed.
void MessageRow::toggleToolCall(const QString &toolCallID)
{
    if (toolCallID.isEmpty())
        return;
    // remove() returns false when the id was not in the set, which means the call was closed and
    // is opened now.
    if (!m_state.expandedToolCalls.remove(toolCallID))
        m_state.expandedToolCalls.insert(toolCallID);
}

// Changes the state only. Edit mode has its own width and height, so a layout has to follow.
void MessageRow::startEdit(const QString &text)
{
    m_state.editMode = true;
    m_state.editText = text;
}

void MessageRow::endEdit()
{
    m_state.editMode = false;
    m_state.editText.clear();
}

// The outcome has three states: none, succeeded and failed. paintPart() reads it directly, so the
// icon changes with a repaint, while m_copied enters the footer's state only when the footer is
// laid out again.
void MessageRow::showCopied(bool ok)
{
    m_copied = ok;
    m_copyOutcome = ok;
}

void MessageRow::endCopied()
{
    m_copied = false;
    m_copyOutcome.reset();
}

// --- painting --------------------------------------------------------------------------------

namespace {

void paintSpinner(QPainter &p, const QRectF &rect, const QColor &base, int step)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const double side = std::min(rect.width(), rect.height());
    const double outer = side / 2;
    const double inner = outer * 0.45;
    // In a frame of 14 the spokes run from 3.15 to 6.125 and are 1.75 thick. They end half a
    // thickness short because the round cap adds that much, so they reach 7, the edge of the
    // frame.
    const double thickness = std::max(1.5, side / 8);
    p.translate(rect.center());
    for (int i = 0; i < kSpinnerSpokes; ++i) {
        // The leading spoke is the darkest; the ones behind it fade out.
        const int age = (step - i + kSpinnerSpokes) % kSpinnerSpokes;
        // At step 2 spoke 2 has age 0 and full alpha, spoke 1 has age 1, and spoke 3, the one
        // ahead, has age 11 and 20 percent of the alpha. Adding the spoke count before the
        // remainder keeps it from going negative for a step of 0 or more.
        QColor spoke = base;
        spoke.setAlphaF(float(base.alphaF() * (1.0 - 0.8 * age / double(kSpinnerSpokes - 1))));
        p.setPen(QPen(spoke, thickness, Qt::SolidLine, Qt::RoundCap));
        // The quarter turn taken off puts spoke 0 at the top. As y grows downwards, rising numbers
        // go clockwise.
        const double angle = 2 * std::numbers::pi * i / kSpinnerSpokes - std::numbers::pi / 2;
        p.drawLine(QPointF(std::cos(angle) * inner, std::sin(angle) * inner),
                   QPointF(std::cos(angle) * (outer - thickness / 2), std::sin(angle) * (outer - thickness / 2)));
    }
    p.restore();
}

} // namespace

// Draws one part at its place in the row, without regard to what is exposed. The painter's font
// and pen are left changed, so paint() saves and restores around the call.
void MessageRow::paintPart(QPainter &painter, const Part &part, Appearance appearance, const PaintState &state) const
{
    // Icons are asked for at the device's pixel ratio; without a device the ratio is 1.
    const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    switch (part.kind) {
    case Part::Kind::label:
    case Part::Kind::button: {
        painter.setFont(part.font);
        painter.setPen(Theme::color(part.role, appearance));
        const QFontMetricsF metrics(part.font);
        const QList<ElidedLine> lines = elidedLines(part.text, part.font, part.rect.size(), part.maxLines, part.elide);
        // The last line's offset plus one line height gives the height of the whole text. A height
        // of 14 in a frame of 16 leaves 1 above it when centred.
        const double total = lines.isEmpty() ? 0 : lines.last().y + metrics.height();
        // One line is centred in its frame; wrapped lines start at its top.
        const double top = part.maxLines > 1 ? part.rect.top() : part.rect.top() + (part.rect.height() - total) / 2;
        for (const ElidedLine &line : lines)
            painter.drawText(QPointF(part.rect.left(), top + line.y + metrics.ascent()), line.text);
        return;
    }
    case Part::Kind::icon: {
        const QPixmap icon = Icons::pixmap(part.symbol, Theme::color(part.role, appearance), QSize(13, 13), ratio);
        if (!icon.isNull())
            painter.drawPixmap(QPointF(part.rect.center().x() - 6.5, part.rect.center().y() - 6.5), icon);
        return;
    }
    case Part::Kind::footerButton: {
        QString symbol = part.symbol;
        ColorRole tint = part.role;
        // The outcome of a copy overrides the symbol and colour chosen at layout, and it does so
        // for the copy button only.
        if (part.button == CardFooter::Button::copy && m_copyOutcome) {
            symbol = *m_copyOutcome ? QStringLiteral("checkmark.circle.fill")
                                    : QStringLiteral("exclamationmark.circle.fill");
            tint = *m_copyOutcome ? ColorRole::systemGreen : ColorRole::systemOrange;
        }
        const QSize size(16, 16);
        const QPixmap icon = Icons::pixmap(symbol, Theme::color(tint, appearance), size, ratio);
        if (icon.isNull())
            return;
        painter.save();
        // Multiplied into the opacity the painter already has, so the footer also fades along with
        // a row that is painted translucent.
        painter.setOpacity(painter.opacity() * state.footerAlpha);
        painter.drawPixmap(
            QPointF(part.rect.center().x() - size.width() / 2.0, part.rect.center().y() - size.height() / 2.0), icon);
        painter.restore();
        return;
    }
    case Part::Kind::spinner:
        paintSpinner(painter, part.rect, Theme::color(part.role, appearance), state.spinnerStep);
        return;
    case Part::Kind::text:
        if (part.block) {
            const QPointF origin = part.rect.topLeft() + QPointF(0, 1);
            // The clip is large enough to leave nothing out: a part drawn by itself shows its
            // whole text.
            part.block->paint(painter, origin, QRectF(QPointF(-1e9, -1e9), QSizeF(2e9, 2e9)), appearance);
        }
        return;
    }
}

// Paints the box, then the parts, then the answer, each limited to what is exposed. The frame
// comes from m_width and m_height, so a layout must have run.
void MessageRow::paint(QPainter &painter, const QRectF &exposed, Appearance appearance, const PaintState &state)
{
    if (m_role == Role::system)
        return;

    // The card's box, or the bubble's: only what is exposed.
    if (m_role == Role::assistant)
        BoxPainter::paint(painter, QRectF(0, 0, m_width, m_height), 14, Theme::color(ColorRole::cardBG, appearance),
                          Theme::color(ColorRole::cardBorder, appearance), exposed);
    else
        BoxPainter::paint(painter, QRectF(0, 0, m_width, m_height), 14, Theme::color(ColorRole::userBubble, appearance),
                          QColor(), exposed);
    for (const Part &part : std::as_const(m_parts)) {
        if (!part.rect.intersects(exposed))
            continue;
        // Text is painted here and not through paintPart(), so that the block gets the exposed
        // area in its own coordinates and need not draw a long text whole.
        if (part.kind == Part::Kind::text && part.block) {
            painter.save();
            const QPointF origin = part.rect.topLeft() + QPointF(0, 1);
            part.block->paint(painter, origin, exposed.translated(-origin), appearance);
            painter.restore();
            continue;
        }
        painter.save();
        paintPart(painter, part, appearance, state);
        painter.restore();
    }
    if (m_role == Role::assistant && m_hasContent) {
        const QRectF local = exposed.translated(-m_contentOrigin);
        m_content.paint(painter, m_contentOrigin, local, appearance);
    }
}

// --- hits ------------------------------------------------------------------------------------

MessageRow::Hit MessageRow::hitAt(QPointF point)
{
    // The first part that holds the point and has something to offer decides; icons, the spinner
    // and labels without a tool tip let the search go on. The answer is tried last. If nothing
    // matches, the hit is returned as it was created.
    Hit hit;
    for (const Part &part : std::as_const(m_parts)) {
        if (!part.rect.contains(point))
            continue;
        switch (part.kind) {
        case Part::Kind::footerButton:
            hit.kind = Hit::Kind::footer;
            hit.button = part.button;
            hit.rect = part.rect;
            hit.toolTip = part.toolTip;
            return hit;
        case Part::Kind::button:
            hit.rect = part.rect;
            hit.key = part.key;
            hit.toolTip = part.toolTip;
            // The names tell the buttons apart. One with another name keeps the default kind, so a
            // new sort of button needs its own branch here.
            if (part.name == QLatin1String("reasoningToggle"))
                hit.kind = Hit::Kind::reasoningToggle;
            else if (part.name == QLatin1String("toolCall"))
                hit.kind = Hit::Kind::toolRow;
            else if (part.name == QLatin1String("source"))
                hit.kind = Hit::Kind::source;
            return hit;
        case Part::Kind::label:
            // A label does nothing on a click; one with a tool tip shows it.
            if (part.toolTip.isEmpty())
                break;
            hit.rect = part.rect;
            hit.toolTip = part.toolTip;
            return hit;
        // A text ends the search even when no link lies under the point; only a link sets the
        // kind.
        case Part::Kind::text:
            if (part.block) {
                if (const std::optional<QUrl> url = part.block->linkAt(point - part.rect.topLeft() - QPointF(0, 1))) {
                    hit.kind = Hit::Kind::link;
                    hit.url = *url;
                    hit.rect = part.rect;
                }
            }
            return hit;
        default:
            break;
        }
    }
    if (m_role == Role::assistant && m_hasContent) {
        const QPointF local = point - m_contentOrigin;
        // A rectangle of one unit stands for the point when blocks are looked up. Each block is
        // then asked in its own coordinates, and the rectangle of its action is moved back into
        // the row's.
        for (const RowContent::Placed &placed : m_content.blocksIn(QRectF(local, QSizeF(1, 1)))) {
            const ContentBlock::Action action = placed.block->actionAt(local - placed.at);
            if (action.kind == ContentBlock::Action::Kind::none)
                continue;
            // Any action other than copying code is treated as a link.
            hit.kind = action.kind == ContentBlock::Action::Kind::copyCode ? Hit::Kind::copyCode : Hit::Kind::link;
            hit.url = action.url;
            hit.block = placed.block;
            hit.rect = action.rect.translated(m_contentOrigin + placed.at);
            return hit;
        }
    }
    return hit;
}

// Gathers the text under the band in reading order, with the rectangles in the row's coordinates.
// The answer is not among the parts, so addContent() inserts it once at its place.
QList<SelectionHit> MessageRow::selectionHits(const QRectF &rect)
{
    QList<SelectionHit> hits;
    bool contentDone = false;
    const auto addContent = [&] {
        contentDone = true;
        if (m_role != Role::assistant || !m_hasContent)
            return;
        // The band is shifted twice on the way in and the hits twice on the way back. With the
        // origin at y 42 and a block at 100 in the answer, a band starting at 150 starts at 8 in
        // the block, and a hit at 10 there comes back at 152.
        const QRectF local = rect.translated(-m_contentOrigin);
        for (const RowContent::Placed &placed : m_content.blocksIn(local)) {
            for (const SelectionHit &hit : placed.block->selectionHits(local.translated(-placed.at)))
                hits.append(hit.translated(m_contentOrigin + placed.at));
        }
    };
    for (const Part &part : std::as_const(m_parts)) {
        // The first part at or below the answer's origin is one that follows it, so the answer
        // goes in just before. This is tested before the band is, so that the answer is collected
        // even if that part lies outside the band. If no part follows, the answer is added after
        // the loop.
        if (!contentDone && part.rect.top() >= m_contentOrigin.y() && part.kind != Part::Kind::footerButton &&
            part.name != QLatin1String("reasoning") && part.name != QLatin1String("reasoningToggle"))
            addContent();
        if (!part.rect.intersects(rect))
            continue;
        switch (part.kind) {
        case Part::Kind::label:
            // A label gives its whole text however little of it the band covers.
            if (!part.text.isEmpty())
                hits.append(SelectionHit::of({part.rect}, part.fullText.isEmpty() ? part.text : part.fullText));
            break;
        case Part::Kind::text:
            if (part.block) {
                const QPointF origin = part.rect.topLeft() + QPointF(0, 1);
                if (const std::optional<TextBlock::Hit> hit = part.block->selectionHit(rect.translated(-origin))) {
                    QList<QRectF> rects;
                    for (const QRectF &r : hit->rects)
                        rects.append(r.translated(origin));
                    hits.append(SelectionHit::of(rects, hit->text));
                }
            }
            break;
        default:
            // Buttons, icons and the spinner hold no text of the message.
            break;
        }
    }
    if (!contentDone)
        addContent();
    return hits;
}

// --- reading -------------------------------------------------------------------------------

QList<MessageRow::Readable> MessageRow::readable()
{
    // Lists the row for a screen reader from top to bottom, with the rectangles in the row's
    // coordinates. An entry that can be activated carries the same kind of hit that a click gives.
    QList<Readable> out;
    if (m_role == Role::system)
        return out;
    bool contentDone = false;
    const auto addContent = [&] {
        contentDone = true;
        if (m_role != Role::assistant || !m_hasContent)
            return;
        // The rectangle is far larger than a row, so it asks for the whole answer and not just for
        // what is visible.
        for (const RowContent::Placed &placed : m_content.blocksIn(QRectF(0, 0, 1e9, 1e12))) {
            ContentBlock &block = *placed.block;
            const QPointF at = m_contentOrigin + placed.at;
            Readable r;
            r.rect = QRectF(at, QSizeF(m_width - 28, block.height()));
            r.text = block.plainText();
            r.name = r.text;
            switch (block.kind()) {
            case ContentBlock::Kind::text:
                // Headings and paragraphs are both text blocks here; only the source kind tells
                // them apart.
                r.role = placed.source == MdBlock::Kind::heading ? QAccessible::Heading : QAccessible::Paragraph;
                r.block = block.textBlock();
                r.origin = at + QPointF(0, 1);
                break;
            case ContentBlock::Kind::code:
                // Code reads as a text field that cannot be edited: by line, word and letter.
                r.role = QAccessible::EditableText;
                // The language becomes the name while the text remains the code, so the field is
                // announced by its title and then read by its content.
                if (auto *code = dynamic_cast<CodeBlock *>(&block)) {
                    r.name = code->languageTitle();
                    r.block = code->codeTextBlock();
                    r.origin = at + code->codeTextOrigin();
                }
                break;
            case ContentBlock::Kind::table:
                r.role = QAccessible::Table;
                break;
            case ContentBlock::Kind::divider:
                r.role = QAccessible::Separator;
                break;
            }
            out.append(r);
            // A code block's copy button follows its code.
            if (auto *code = dynamic_cast<CodeBlock *>(&block)) {
                Readable copy;
                copy.role = QAccessible::Button;
                copy.name = kCopyCodeName;
                copy.rect = code->copyButtonRect().translated(at);
                copy.hit.kind = Hit::Kind::copyCode;
                copy.hit.block = code;
                copy.hit.rect = copy.rect;
                out.append(copy);
            }
            // The links of a text, each as a link of its own after it.
            if (TextBlock *text = block.textBlock()) {
                const StyledText &styled = text->styled();
                // Neighbouring runs with one address form one link. For "see " without a link,
                // then "the " and a bold "docs" with the same address, then ".", the name grows to
                // "the docs" and is closed at the ".".
                QString href;
                QString linked;
                const auto flush = [&] {
                    if (!href.isEmpty()) {
                        Readable link;
                        link.role = QAccessible::Link;
                        link.name = linked;
                        link.text = href;
                        // The link gets the rectangle of its whole block; its own place in the
                        // text is not worked out.
                        link.rect = r.rect;
                        link.hit.kind = Hit::Kind::link;
                        // In strict mode an address that is not valid gives an invalid QUrl
                        // instead of a corrected one.
                        link.hit.url = QUrl(href, QUrl::StrictMode);
                        out.append(link);
                    }
                    href.clear();
                    linked.clear();
                };
                for (const QTextLayout::FormatRange &run : styled.runs) {
                    const QString runHref = run.format.isAnchor() ? run.format.anchorHref() : QString();
                    if (runHref != href)
                        flush();
                    href = runHref;
                    if (!href.isEmpty())
                        linked += styled.text.mid(run.start, run.length);
                }
                // Closes a link that runs up to the end of the text, which no later run would do.
                flush();
            }
        }
    };
    for (const Part &part : std::as_const(m_parts)) {
        // The same rule as in selectionHits(); the two have to agree for reading and selecting to
        // follow one order.
        if (!contentDone && part.rect.top() >= m_contentOrigin.y() && part.kind != Part::Kind::footerButton &&
            part.name != QLatin1String("reasoning") && part.name != QLatin1String("reasoningToggle"))
            addContent();
        Readable r;
        r.rect = part.rect;
        switch (part.kind) {
        case Part::Kind::icon:
            // This goes on to the next part and not just out of the switch, so an icon gives no
            // entry. The warning sign loses nothing by it, since the error line is placed under
            // the same condition.
            continue;
        case Part::Kind::label:
            r.role = QAccessible::StaticText;
            r.name = part.text;
            r.text = part.text;
            break;
        case Part::Kind::spinner:
            r.role = QAccessible::Animation;
            r.name = part.text;
            break;
        case Part::Kind::footerButton:
            r.role = QAccessible::Button;
            r.name = part.toolTip;
            // Asking for the hit at the button's centre makes activating it the same as clicking
            // it, as long as no earlier part covers that point.
            r.hit = hitAt(part.rect.center());
            break;
        case Part::Kind::button:
            r.role = part.name == QLatin1String("source") ? QAccessible::Link : QAccessible::Button;
            r.name = part.text;
            // A source is named by its title and carries its address as text; other buttons have a
            // name only.
            r.text = part.name == QLatin1String("source") ? part.key : QString();
            r.hit = hitAt(part.rect.center());
            break;
        case Part::Kind::text:
            r.role = part.name == QLatin1String("userText") ? QAccessible::Paragraph : QAccessible::StaticText;
            r.text = part.block ? part.block->text() : QString();
            // The reasoning gets a fixed short name, and its content stays available as text.
            // Other texts are named by their content.
            r.name = part.name == QLatin1String("reasoning") ? QStringLiteral("Размышления") : r.text;
            r.block = part.block;
            r.origin = part.rect.topLeft() + QPointF(0, 1);
            break;
        }
        out.append(r);
    }
    if (!contentDone)
        addContent();
    return out;
}
