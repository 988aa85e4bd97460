// The layouts of a card: the assistant card with its header, reasoning, content, tool
// calls, error, sources, truncation notice and statistics; the user bubble and its editor;
// the footer row of icon buttons.

#include "markdown/MarkdownInline.h"
#include "ui/cards/CardTexts.h"
#include "ui/cards/MessageCardPrivate.h"
#include "ui/views/TextViews.h"
#include "ui/widgets/ElidingButton.h"
#include "ui/widgets/ElidingLabel.h"
#include "ui/widgets/IconButton.h"
#include "ui/widgets/Icons.h"
#include "ui/widgets/Spinner.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QVariantAnimation>

#include <cmath>

namespace {

// makeFooter gives this opacity to each new button and to footerAlpha together, so a later fade
// starts from what is on screen.
constexpr double kFooterDim = 0.45;

// The label comes back without a parent. The caller has to place it, either with setParent on the
// header or through addTransient.
ElidingLabel *label(const QString &text, const QFont &font, const QColor &color)
{
    auto *made = new ElidingLabel(text);
    made->setFont(font);
    made->setTextColor(color);
    return made;
}

// The pixmap is centred, so a 13x13 symbol can sit in the 14x14 boxes of the header without being
// stretched.
QLabel *symbolView(const QString &symbol, const QColor &color, QSize size, qreal ratio)
{
    auto *view = new QLabel;
    view->setPixmap(Icons::pixmap(symbol, color, size, ratio));
    view->setAlignment(Qt::AlignCenter);
    return view;
}

// The text is taken literally, with one format from end to end: Markdown marks in a user's message
// or a tool's output stay visible as typed. FontPropertiesAll writes every property of the font
// into the format, not just the ones set explicitly on it.
StyledText plainStyled(const QString &text, const QFont &font, const QColor &color)
{
    QTextCharFormat format;
    format.setFont(font, QTextCharFormat::FontPropertiesAll);
    format.setForeground(color);
    StyledText styled;
    styled.append(text, format);
    return styled;
}

// Rounds up, because a label cut to the whole pixel below would be too narrow for its own text: an
// advance of 57.2 gives 58, not 57.
int textWidth(const QFont &font, const QString &text)
{
    return int(std::ceil(QFontMetricsF(font).horizontalAdvance(text)));
}

} // namespace

// --- assistant -----------------------------------------------------------------------------

int MessageCard::Impl::layoutAssistant(int W)
{
    // The blocks are stacked from the top: y is the top of the next block, and each block that is
    // present adds its height and its gap, while an absent one adds nothing. The order of the
    // sections below is therefore their order on screen.
    const Appearance look = appearance();
    const auto color = [look](const DynamicColor &c) { return c.resolved(look); };
    // The inner width leaves a margin of 14 on both sides: a card of 400 has 372 for its blocks.
    const int w = W - 28;
    const bool streaming = isStreaming();
    const double fontSize = ctx.fontSize;

    q->setLayerBackground(color(Theme::vmCardBG()));
    q->setLayerBorder(color(Theme::vmCardBorder()));
    q->setBorderWidth(1);
    q->setCornerRadius(14);

    // The footer comes before the header because the header gets only the width the footer leaves.
    // With W = 400 and three buttons the row is 68 wide and starts at 318; the header is 372 - 68
    // - 8 = 296 wide and ends at 310, 8 short of the row.
    QWidget *footerRow = makeFooter(false);
    footerRow->move(W - 14 - footerRow->width(), 14);

    // Header: the sparkles, the model id and, after an error, the warning sign.
    auto *header = new QWidget;
    header->setObjectName(QStringLiteral("cardHeader"));
    header->setGeometry(14, 14, std::max(0, w - footerRow->width() - 8), 16);
    const qreal ratio = q->devicePixelRatioF();
    // Within the header x counts from the header's own left edge, not the card's.
    int x = 0;
    QLabel *sparkles = symbolView(QStringLiteral("sparkles"), Theme::vmAccent(), QSize(13, 13), ratio);
    sparkles->setParent(header);
    sparkles->setGeometry(x, 1, 14, 14);
    x += 14;
    if (message.modelID) {
        const QFont font = Theme::systemFont(11, QFont::Medium);
        ElidingLabel *model = label(*message.modelID, font, color(Theme::secondaryLabelColor()));
        model->setParent(header);
        // The model id gives way to the warning sign: 20 is the sign's 14 plus its gap of 6. In a
        // header of 296 with an error, room is 296 - 14 - 6 - 20 = 256, so the longest label ends
        // at 276 and the sign fills 282 to 296. A very narrow card gives 0 instead of a negative
        // width.
        const int room = std::max(0, header->width() - x - 6 - (message.error ? 20 : 0));
        model->setGeometry(x + 6, 0, std::min(textWidth(font, *message.modelID) + 1, room), 16);
        // QRect::right() is the last pixel inside the rectangle, so one more is needed to reach
        // the edge where the next item may start.
        x = model->geometry().right() + 1;
    }
    if (message.error) {
        QLabel *warning = symbolView(QStringLiteral("exclamationmark.triangle.fill"), color(Theme::systemOrange()),
                                     QSize(13, 13), ratio);
        warning->setParent(header);
        warning->setGeometry(x + 6, 1, 14, 14);
        x = warning->geometry().right() + 1;
    }
    // Shown once whole: a child added to a visible widget would stay hidden.
    addTransient(header);

    if (streaming) {
        // The spinner is a child of the card, not of the header: the header is made again at each
        // rebuild, and the spinner has to outlive it to keep turning through the rebuilds of a
        // growing answer.
        if (!spinner) {
            spinner = new Spinner(q);
            spinner->setAccessibleName(QStringLiteral("Идёт ответ"));
        }
        // Here x is turned into card coordinates by adding the header's left edge of 14; the 6 is
        // the usual gap. The top of 15 is the header's 14 plus the 1 that the other symbols have
        // inside it.
        spinner->setGeometry(14 + x + 6, 15, 14, 14);
        spinner->startAnimation();
        // isHidden() asks for the widget's own state. isVisible() would also be false while the
        // card itself is off screen.
        if (spinner->isHidden())
            spinner->show();
    } else if (spinner) {
        spinner->stopAnimation();
        spinner->hide();
    }

    // The first block starts below the taller of header and footer: 14 + max(16, 20) + 8 = 42.
    int y = 14 + std::max(16, footerRow->height()) + 8;

    // Reasoning: a toggle and, when open, the reasoning text.
    const bool hasReasoning = message.reasoning && !message.reasoning->isEmpty() && ctx.showReasoning;
    // Missing reasoning, empty reasoning and the switched-off setting all end in the same branch,
    // which hides the toggle and drops the text view. expandedReasoning is left as it is, so
    // reasoning that was open is open again once it may be shown.
    if (hasReasoning) {
        if (!reasoningButton) {
            reasoningButton = new ElidingButton(QString(), q);
            reasoningButton->setObjectName(QStringLiteral("reasoningToggle"));
            QObject::connect(reasoningButton, &QAbstractButton::clicked, q, &MessageCard::toggleReasoning);
        }
        // Font, colour and title are set again at each rebuild because the button is kept, while
        // the appearance and the open state may have changed since the last one.
        reasoningButton->setFont(Theme::systemFont(12, QFont::Medium));
        reasoningButton->setTextColor(color(Theme::secondaryLabelColor()));
        reasoningButton->setText(CardTexts::reasoningToggle(expandedReasoning));
        reasoningButton->setGeometry(14, y, std::min(w, 200), 18);
        if (reasoningButton->isHidden())
            reasoningButton->show();
        y += 22;
        if (expandedReasoning) {
            StyledText styled = MarkdownInline::attributed(*message.reasoning, Theme::systemFont(fontSize - 1), look);
            styled.setForeground(color(Theme::secondaryLabelColor()));
            // show() returns the height of the view, so it is added to y together with a gap of 8.
            y += reasoningText.show(q, styled, 14, y, w, look) + 8;
        } else {
            reasoningText.discard();
        }
    } else {
        if (reasoningButton)
            reasoningButton->hide();
        reasoningText.discard();
    }

    // Body: the rendered answer, or a status line while it has not started.
    if (!message.content.isEmpty()) {
        content.setText(message.content, fontSize, look);
        // Unlike KeptText::show, layout() gives back the next y itself and not a height, hence the
        // assignment. Adding it would count everything above the body twice.
        y = content.layout(14, y, w);
    } else {
        // Drops what an earlier rebuild rendered, as the content can become empty again. The
        // status line, if there is one, then takes its place.
        content.clear();
        if (const auto status = CardTexts::status(message, ctx, streaming)) {
            ElidingLabel *line = label(*status, Theme::systemFont(12), color(Theme::secondaryLabelColor()));
            line->setObjectName(QStringLiteral("statusLine"));
            addTransient(line);
            line->setGeometry(14, y, 200, 16);
            y += 20;
        }
    }

    // Tool calls: one row per call, opening to its arguments and result.
    const QList<ToolCall> calls = message.toolCalls.value_or(QList<ToolCall>());
    // Buttons and output views outlive a rebuild, so those of calls no longer in the message are
    // removed before the rows are placed. The ids key all these maps and must be unique within a
    // message.
    QSet<QString> ids;
    for (const ToolCall &call : calls)
        ids.insert(call.id);
    for (auto it = toolButtons.begin(); it != toolButtons.end();) {
        if (!ids.contains(it.key())) {
            // The pointer is null if the button has already been destroyed; its entry is erased
            // all the same. A live button is hidden at once and deleted later, since deleteLater()
            // waits for the event loop and the rebuild may run inside that button's click.
            if (ElidingButton *button = it.value()) {
                button->hide();
                button->deleteLater();
            }
            it = toolButtons.erase(it);
        } else {
            ++it;
        }
    }
    // Output views have a stricter rule than the buttons: the call must still exist and also be
    // open. Closing a row thus drops its arguments and result, while its button stays.
    for (auto *kept : {&toolArguments, &toolResults}) {
        for (auto it = kept->begin(); it != kept->end();) {
            if (!ids.contains(it.key()) || !expandedToolCalls.contains(it.key())) {
                it->discard();
                it = kept->erase(it);
            } else {
                ++it;
            }
        }
    }
    if (!calls.isEmpty()) {
        const QFont mono = Theme::monospacedFont(11);
        for (const ToolCall &call : calls) {
            ElidingButton *row = toolButton(call);
            row->setGeometry(14, y, w, 20);
            if (row->isHidden())
                row->show();
            y += 23;
            if (!expandedToolCalls.contains(call.id))
                continue;
            const StyledText arguments =
                plainStyled(QStringLiteral("аргументы: ") + call.arguments, mono, color(Theme::secondaryLabelColor()));
            // The first opening inserts an empty KeptText under the id; later rebuilds find the
            // same one and update its view in place.
            y += toolArguments[call.id].show(q, arguments, 22, y, w, look) + 3;
            if (call.result && !call.result->isEmpty()) {
                const StyledText result = plainStyled(*call.result, mono, color(Theme::labelColor()));
                y += toolResults[call.id].show(q, result, 22, y, w - 8, look) + 3;
            } else if (toolResults.contains(call.id)) {
                // The call is still open, so the clean-up above has kept this entry. Without the
                // removal here, a result that has become empty would leave its old text on the
                // card.
                toolResults[call.id].discard();
                toolResults.remove(call.id);
            }
        }
        y += 4;
    }

    if (message.error) {
        ElidingLabel *error =
            label(CardTexts::errorLine(*message.error), Theme::systemFont(12), color(Theme::systemOrange()));
        error->setObjectName(QStringLiteral("errorLine"));
        error->setMaximumLineCount(3);
        error->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        addTransient(error);
        // The height is fixed, so a long error is cut at the line limit and does not make the card
        // grow.
        error->setGeometry(14, y, w, 34);
        y += 38;
    }

    if (message.sources && !message.sources->isEmpty()) {
        ElidingLabel *heading = label(CardTexts::sourcesHeading(message.sources->size()),
                                      Theme::systemFont(11, QFont::Medium), color(Theme::secondaryLabelColor()));
        heading->setObjectName(QStringLiteral("sourcesHeading"));
        addTransient(heading);
        heading->setGeometry(14, y, w, 15);
        y += 19;
        // Each source takes 17, its height of 16 and a gap of 1. With the heading's 19 and the
        // closing 4, three sources add 19 + 51 + 4 = 74 to the card.
        for (const SearchSource &source : *message.sources) {
            auto *button = new ElidingButton(source.title);
            button->setObjectName(QStringLiteral("source"));
            button->setFont(Theme::systemFont(11));
            button->setTextColor(color(Theme::linkColor()));
            button->setElideMode(Qt::ElideRight);
            button->setToolTip(source.url);
            // The handler keeps its own copy of the address, because setMessage may replace the
            // message, and with it this list, before the click.
            const QString url = source.url;
            QObject::connect(button, &QAbstractButton::clicked, q, [card = q, url] { card->openSource(url); });
            addTransient(button);
            button->setGeometry(18, y, std::max(40, w - 4), 16);
            y += 17;
        }
        y += 4;
    }

    // An unset flag counts as not truncated. The notice is worded differently when the answer can
    // be continued now, that is for the last answer while nothing is being generated.
    if (message.truncated.value_or(false) && !streaming) {
        ElidingLabel *notice = label(CardTexts::truncationNotice(isLastAssistant && !ctx.isGenerating),
                                     Theme::systemFont(11), color(Theme::systemOrange()));
        notice->setObjectName(QStringLiteral("truncationNotice"));
        addTransient(notice);
        notice->setGeometry(14, y, w, 15);
        y += 19;
    }

    // Both values are needed; with just one of them the line is left out.
    if (message.tokPerSec && message.duration && !streaming) {
        ElidingLabel *stats = label(CardTexts::statistics(*message.tokPerSec, *message.duration), Theme::systemFont(10),
                                    color(Theme::tertiaryLabelColor()));
        stats->setObjectName(QStringLiteral("statistics"));
        addTransient(stats);
        stats->setGeometry(14, y, w, 14);
        // The line's 14 and a gap of 4, then the bottom margin of 14. Without statistics only the
        // margin is added, as y already includes the gap after the last block.
        return y + 18 + 14;
    }
    return y + 14;
}

ElidingButton *MessageCard::Impl::toolButton(const ToolCall &call)
{
    // A missing entry and a button destroyed meanwhile both read as null here, and insert() then
    // replaces the stale entry. The title is set on each call, since status and open state change
    // while the button stays.
    ElidingButton *button = toolButtons.value(call.id);
    if (!button) {
        button = new ElidingButton(QString(), q);
        button->setObjectName(QStringLiteral("toolCall"));
        button->setElideMode(Qt::ElideMiddle);
        button->setToolTip(CardTexts::kToolRowToolTip);
        // The id is copied because the call belongs to a list that is local to layoutAssistant and
        // gone by the time of the click.
        const QString id = call.id;
        QObject::connect(button, &QAbstractButton::clicked, q, [card = q, id] { card->toggleToolCall(id); });
        toolButtons.insert(call.id, button);
    }
    button->setFont(Theme::monospacedFont(11));
    button->setTextColor(Theme::resolvedColor(q, Theme::secondaryLabelColor()));
    button->setText(CardTexts::toolTitle(call, expandedToolCalls.contains(call.id)));
    return button;
}

// --- user ----------------------------------------------------------------------------------

int MessageCard::Impl::layoutUser(int W)
{
    const Appearance look = appearance();
    const auto color = [look](const DynamicColor &c) { return c.resolved(look); };
    // The bubble has margins of 12, so its inner width is 24 less than W.
    const int iw = W - 24;
    const QFont font = Theme::systemFont(ctx.fontSize);

    q->setLayerBackground(color(Theme::vmUserBubble()));
    q->setLayerBorder(std::nullopt);
    q->setBorderWidth(0);
    q->setCornerRadius(14);

    QWidget *footerRow = makeFooter(true);
    footerRow->move(W - 12 - footerRow->width(), 12);

    if (!editMode) {
        clearEditor();
        const StyledText text = plainStyled(message.content, font, color(Theme::labelColor()));
        // The text starts at 38, which is the margin of 12, the footer's 20 and a gap of 6. The 56
        // is this 38 plus 18 below the text.
        return userText.show(q, text, 12, 38, iw, look) + 56;
    }

    // The message text and the editor take the same place, so just one of them exists at a time.
    userText.discard();
    // The editor is kept while editing: a rebuild (a resize, an appearance change, copy
    // feedback) leaves the typed text, the cursor, the scroll position and the focus alone.
    if (!editBox) {
        editBox = new QWidget(q);
        editBox->setObjectName(QStringLiteral("editBox"));
        editor = new QPlainTextEdit(editBox);
        editor->setObjectName(QStringLiteral("editor"));
        editor->setFrameShape(QFrame::StyledPanel);
        editor->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        editor->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        editor->setLineWrapMode(QPlainTextEdit::WidgetWidth);
        // Tab types a tab character instead of moving the focus to the buttons.
        editor->setTabChangesFocus(false);
        editor->document()->setDocumentMargin(4);
        // Return inserts a line break, as in any text box; no key of the window saves.
        editor->setPlainText(editText);
        editor->moveCursor(QTextCursor::End);
        auto *buttons = new QWidget(editBox);
        buttons->setObjectName(QStringLiteral("editButtons"));
        auto *row = new QHBoxLayout(buttons);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(8);
        // The buttons call the card's slots directly, and cancelling or saving can rebuild the
        // card while the click is still being handled.
        const auto addButton = [&](const QString &title, void (MessageCard::*action)()) {
            auto *button = new QPushButton(title, buttons);
            // Return presses a button only while that button has the focus.
            button->setAutoDefault(true);
            QObject::connect(button, &QPushButton::clicked, q, action);
            row->addWidget(button);
            return button;
        };
        addButton(QStringLiteral("Отмена"), &MessageCard::cancelEdit);
        addButton(QStringLiteral("Сохранить"), &MessageCard::saveEdit);
        // It looks like the default button; it is no window-wide Return key.
        addButton(QStringLiteral("Сохранить и заново"), &MessageCard::saveEditRerun)->setDefault(true);
        row->addStretch(1);
        editBox->show();
    }
    // Set again at each rebuild so that a kept editor follows an appearance change. Starting from
    // the present palette leaves its other roles alone.
    QPalette palette = editor->palette();
    palette.setColor(QPalette::Base, color(Theme::textBackgroundColor()));
    palette.setColor(QPalette::Text, color(Theme::labelColor()));
    editor->setPalette(palette);
    editor->setFont(font);
    // The box holds the editor's 110, a gap of 8 and the buttons' 24, which is why the button row
    // starts at 118.
    editBox->setGeometry(12, 38, iw, 110 + 8 + 24);
    editor->setGeometry(0, 0, iw, 110);
    if (QWidget *buttons = editBox->findChild<QWidget *>(QStringLiteral("editButtons")))
        buttons->setGeometry(0, 118, iw, 24);
    if (editBox->isHidden())
        editBox->show();
    // Works once per request: the flag is cleared here, so a later rebuild does not pull the focus
    // back from wherever the user has moved it.
    if (focusEditorOnBuild) {
        focusEditorOnBuild = false;
        editor->setFocus(Qt::OtherFocusReason);
    }
    // The box's top of 38, its height of 142 and a bottom margin of 12. The height is the same
    // however long the typed text is, as the editor scrolls.
    return 192;
}

// --- footer --------------------------------------------------------------------------------

QWidget *MessageCard::Impl::makeFooter(bool isUser)
{
    // The state has to carry everything the choice and look of the buttons depend on. A new
    // condition that does not reach the key would leave the old row in place.
    CardFooter::State state;
    state.isUser = isUser;
    state.editMode = editMode;
    state.streaming = isStreaming();
    state.copied = copied;
    state.isLastAssistant = isLastAssistant;
    state.truncated = message.truncated.value_or(false);
    state.isGenerating = ctx.isGenerating;
    const QString key = CardFooter::key(state);
    // An unchanged key returns the very same row, with its present opacity and a running fade
    // untouched. A row that has been destroyed reads as null and is built again.
    if (footer && footerKey == key)
        return footer;
    if (QWidget *old = footer) {
        // The old row may hold the button whose click is being handled.
        old->hide();
        old->deleteLater();
    }
    auto *row = new QWidget(q);
    row->setObjectName(QStringLiteral("cardFooter"));
    const QColor tint = Theme::resolvedColor(q, Theme::secondaryLabelColor());
    int x = 0;
    const QList<CardFooter::Button> buttons = CardFooter::buttons(state);
    for (const CardFooter::Button which : buttons) {
        auto *button = new IconButton(CardFooter::symbol(which, state.copied), CardFooter::toolTip(which, isUser), row);
        button->setTint(tint);
        button->setSymbolSize(QSize(14, 14));
        button->setGeometry(x, 1, 20, 18);
        button->setOpacity(kFooterDim);
        x += 20 + 4;
        switch (which) {
        case CardFooter::Button::copy:
            QObject::connect(button, &QAbstractButton::clicked, q, &MessageCard::copyMessage);
            copyButton = button;
            break;
        case CardFooter::Button::continueAnswer:
            QObject::connect(button, &QAbstractButton::clicked, q, &MessageCard::continueAnswer);
            break;
        case CardFooter::Button::regenerate:
            QObject::connect(button, &QAbstractButton::clicked, q, &MessageCard::regenerate);
            break;
        case CardFooter::Button::edit:
            QObject::connect(button, &QAbstractButton::clicked, q, &MessageCard::startEdit);
            break;
        case CardFooter::Button::remove:
            QObject::connect(button, &QAbstractButton::clicked, q, &MessageCard::deleteMessage);
            break;
        }
    }
    // The last button needs no gap after it: three buttons leave x at 72 and the row is 68 wide.
    // With no buttons x - 4 would be -4, so the width is held at 1.
    const int width = std::max(1, x - 4);
    row->resize(width, 20);
    row->show();
    footer = row;
    footerKey = key;
    // A new row starts dim, even under the pointer; it brightens at the next entry.
    footerAlpha = kFooterDim;
    return row;
}

// A running fade is stopped first, or its next tick would overwrite the new value. footerAlpha
// keeps the last opacity reached, so a fade broken off at 0.7 goes back to 0.45 from 0.7 without a
// jump.
void MessageCard::Impl::setFooterAlpha(double alpha, bool animate)
{
    if (fade)
        fade->stop();
    QWidget *row = footer;
    if (!row) {
        footerAlpha = alpha;
        return;
    }
    // The fade calls this long after the method has returned, and makeFooter may have replaced the
    // row by then. The guarded pointer turns such a call into nothing, and the buttons are looked
    // up at each call instead of being held.
    const auto apply = [row = QPointer<QWidget>(row)](double value) {
        if (!row)
            return;
        for (IconButton *button : row->findChildren<IconButton *>())
            button->setOpacity(value);
    };
    if (!animate) {
        footerAlpha = alpha;
        apply(alpha);
        return;
    }
    if (!fade) {
        fade = new QVariantAnimation(q);
        fade->setDuration(200);
    }
    // The animation object is reused, so the handler of the previous fade has to go first.
    // Otherwise handlers would pile up, one more with each fade, and old ones would go on writing
    // to the row they were made for.
    QObject::disconnect(fade, nullptr, q, nullptr);
    fade->setStartValue(footerAlpha);
    fade->setEndValue(alpha);
    QObject::connect(fade, &QVariantAnimation::valueChanged, q, [this, apply](const QVariant &value) {
        footerAlpha = value.toDouble();
        apply(footerAlpha);
    });
    fade->start();
}
