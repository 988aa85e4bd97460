#pragma once

#include "ui/cards/CardContent.h"
#include "ui/cards/MessageCard.h"

#include <QHash>
#include <QPointer>
#include <QSet>

#include <optional>

class ElidingButton;
class IconButton;
class LinkTextView;
class QPushButton;
class QVariantAnimation;
class Spinner;

// The widest line of a text in one font, kept for a growing text: when the text only grew
// at its end, the lines before its last line are not measured again. Measuring stops once
// a line reaches the limit asked for.
struct LineMeasure {
    QString text;
    QString fontKey;
    double widest = 0;
    qsizetype nextLine = 0;
    bool complete = false;

    [[nodiscard]] double measure(const QString &newText, const QFont &font, double limit);
};

// A text view kept across rebuilds and edited in place (reasoning, a tool call's output,
// the user's message): a growing text is not laid out whole again at every tick.
struct KeptText {
    QPointer<LinkTextView> view;
    int width = -1;
    int height = 0;

    // Shows `text` at `width` under `parent` at (x, y); returns the view's height.
    int show(QWidget *parent, const StyledText &text, int x, int y, int width, Appearance appearance);
    void discard();
};

struct MessageCard::Impl {
    explicit Impl(MessageCard *card);

    MessageCard *q;
    ChatMessage message;
    QString signature;
    ContextSource context;
    CardContext ctx;

    MessageCardDelegate *delegate = nullptr;
    // Set when the delegate is a QObject: a destroyed delegate is never called.
    QPointer<QObject> delegateObject;
    bool delegateIsObject = false;

    bool isLastAssistant = false;
    bool needsRelayout = true;
    bool expandedReasoning = false;
    bool editMode = false;
    QString editText;
    bool focusEditorOnBuild = false;
    bool copied = false;

    // Kept across rebuilds, so a click handler may rebuild its own card and typed text,
    // cursor, scroll position and focus survive a relayout.
    QPointer<Spinner> spinner;
    QPointer<ElidingButton> reasoningButton;
    QHash<QString, QPointer<ElidingButton>> toolButtons;
    QSet<QString> expandedToolCalls;
    QHash<QString, KeptText> toolArguments;
    QHash<QString, KeptText> toolResults;
    KeptText reasoningText;
    KeptText userText;
    QPointer<QWidget> editBox;
    QPointer<QPlainTextEdit> editor;

    QPointer<QWidget> footer;
    QString footerKey;
    QPointer<IconButton> copyButton;
    double footerAlpha = 0.45;
    bool hovered = false;
    QPointer<QVariantAnimation> fade;

    CardContent content;
    // The labels and small views of the last rebuild, made again by the next one.
    QList<QPointer<QWidget>> transient;

    Clock::time_point lastRebuildAt{};
    int fittedWidth = 0;
    int lastMaxWidth = 0;
    std::optional<Appearance> builtAppearance;

    LineMeasure contentLines;
    LineMeasure reasoningLines;

    [[nodiscard]] MessageCardDelegate *liveDelegate() const;
    [[nodiscard]] bool isStreaming() const;
    [[nodiscard]] Appearance appearance() const;
    void requestRelayout();

    [[nodiscard]] int fittedContentWidth(int maxWidth);
    [[nodiscard]] int layoutAssistant(int width);
    [[nodiscard]] int layoutUser(int width);
    void clearTransient();
    void clearAssistantViews();
    void clearUserViews();
    void clearEditor();
    // The footer of the current state, cached by its key.
    QWidget *makeFooter(bool isUser);
    void setFooterAlpha(double alpha, bool animate);
    ElidingButton *toolButton(const ToolCall &call);
    void addTransient(QWidget *widget);
    void saveEdit(bool rerun);
};
