#pragma once

#include "model/Models.h"
#include "theme/Theme.h"
#include "ui/cards/CardTexts.h"
#include "ui/cards/RowContent.h"
#include "ui/views/SelectionHit.h"

#include <QAccessible>
#include <QFont>
#include <QHash>
#include <QList>
#include <QRectF>
#include <QSet>
#include <QUrl>
#include <QUuid>

#include <limits>
#include <memory>
#include <optional>

class QPainter;
class TextBlock;

// What a row shows of the store's state besides its message; the transcript gives each row
// the one that holds now.
struct RowContext {
    // The font size of the settings, already brought into the range the settings offer.
    double fontSize = 14;
    bool showReasoning = true;
    bool isGenerating = false;
    bool isSearching = false;
    bool isSearchThinking = false;
    // This row's message is the one the store is streaming.
    bool streaming = false;
    // The message is an answer and the chat's last message.
    bool isLastAssistant = false;
    // Why the answer's web search failed, or empty.
    QString searchFailure;

    bool operator==(const RowContext &) const = default;
};

// What a row keeps of what the user did with it, also while the row is let go of far from
// the view: the reasoning or tool calls opened, the message being edited.
struct RowState {
    bool expandedReasoning = false;
    QSet<QString> expandedToolCalls;
    bool editMode = false;
    QString editText;

    [[nodiscard]] bool isDefault() const { return !expandedReasoning && expandedToolCalls.isEmpty() && !editMode; }
};

// One message of the transcript as the view paints it: a tinted bubble for a user message,
// a bordered card for an answer (model header, reasoning, rendered Markdown, tool calls,
// error, sources, truncation notice, statistics), nothing for a system message, with the row
// of footer buttons in its corner. It is no widget: it measures itself for the width the
// column offers (picking its own width within it), lays out its parts, paints them, and
// says what lies under a point or a rubber band. It keeps no copy of the message's text:
// what it shows it has taken into rendered blocks, so the store's appends never copy.
class MessageRow final {
public:
    static constexpr double kUnlimited = std::numeric_limits<double>::infinity();
    static constexpr double kFooterDim = 0.45;
    static constexpr int kCopyFeedbackMs = 1500;

    // A painted part of the row other than the rendered answer.
    struct Part {
        enum class Kind { label, icon, button, text, spinner, footerButton };
        Kind kind = Kind::label;
        // What it is: "model", "warning", "sparkles", "statusLine", "reasoningToggle",
        // "reasoning", "toolCall", "toolArguments", "toolResult", "errorLine", "sourcesHeading",
        // "source", "truncationNotice", "statistics", "userText", "footer".
        QString name;
        QRectF rect;
        QString text;
        QFont font;
        ColorRole role = ColorRole::label;
        Qt::TextElideMode elide = Qt::ElideRight;
        int maxLines = 1;
        // Icons and footer buttons: the symbol.
        QString symbol;
        // A tool call's id, a source's address.
        QString key;
        QString toolTip;
        // A label's whole text where it shows less (an error's server reply): what a copy of
        // the label takes.
        QString fullText;
        CardFooter::Button button = CardFooter::Button::copy;
        // Text parts: the laid-out text (owned by the row).
        TextBlock *block = nullptr;
    };

    // What a point of the row would act on.
    struct Hit {
        enum class Kind { none, footer, reasoningToggle, toolRow, source, copyCode, link };
        Kind kind = Kind::none;
        CardFooter::Button button = CardFooter::Button::copy;
        QString key;
        QUrl url;
        // The code block whose copy button it is.
        class ContentBlock *block = nullptr;
        QRectF rect;
        QString toolTip;
    };

    // What only the painting needs: the footer's fade, the spinner's turn.
    struct PaintState {
        double footerAlpha = kFooterDim;
        int spinnerStep = 0;
    };

    MessageRow(const ChatMessage &message, const RowContext &context, RowState state = {});
    ~MessageRow();
    MessageRow(const MessageRow &) = delete;
    MessageRow &operator=(const MessageRow &) = delete;

    // How the message's texts (content and reasoning) changed since the row took them.
    enum class TextChange {
        none,
        // Text was added at their ends (the store appends while it streams).
        grew,
        // Anything else, or not known.
        replaced,
    };
    // Brings the row up to its message and the store's state. Returns whether anything the
    // row shows changed.
    bool update(const ChatMessage &message, const RowContext &context, TextChange change);

    [[nodiscard]] const QUuid &id() const { return m_id; }
    [[nodiscard]] Role role() const { return m_role; }
    [[nodiscard]] const RowContext &context() const { return m_context; }
    [[nodiscard]] RowState &state() { return m_state; }
    [[nodiscard]] const RowState &state() const { return m_state; }
    [[nodiscard]] bool streaming() const { return m_context.streaming; }

    // Lays the row out for the width the column offers (every part; the rendered answer only
    // near [top, bottom), the row's coordinates) and returns its height. Picks the row's own
    // width within `available`.
    double layout(double available, double top = 0, double bottom = kUnlimited);
    // Lays the row out with its part within `above` of its end laid out, measured up from its
    // end (the view follows the list's end): one layout, however far the estimates of the
    // answer above that part were off.
    double layoutAtEnd(double available, double above);
    // Lays out only more of the rendered answer (the view scrolled): the parts stay.
    double extend(double top, double bottom);
    [[nodiscard]] double width() const { return m_width; }
    [[nodiscard]] double height() const { return m_height; }
    // The width offered to the last layout (0 before the first).
    [[nodiscard]] double available() const { return m_available; }
    [[nodiscard]] bool isLaidOut() const { return m_available > 0; }
    // Every part of the row is laid out (none estimated).
    [[nodiscard]] bool isExact() const;
    // Lets go of laid-out text outside [top, bottom), keeping the height.
    void release(double top, double bottom);

    void paint(QPainter &painter, const QRectF &exposed, Appearance appearance, const PaintState &state);

    [[nodiscard]] Hit hitAt(QPointF point);
    // The pieces of text under a rectangle in the row's coordinates, in the row's order (not
    // sorted): text runs per line, table rows joined by TAB, labels whole. Buttons and the
    // message editor give nothing.
    [[nodiscard]] QList<SelectionHit> selectionHits(const QRectF &rect);

    // The parts of the last layout, in order (the rendered answer's blocks are content()'s).
    [[nodiscard]] const QList<Part> &parts() const { return m_parts; }
    [[nodiscard]] const Part *part(const QString &name) const;
    [[nodiscard]] QList<const Part *> partsNamed(const QString &name) const;
    [[nodiscard]] RowContent &content() { return m_content; }
    // Where the rendered answer's column starts in the row.
    [[nodiscard]] QPointF contentOrigin() const { return m_contentOrigin; }
    // The footer's buttons in order, and where the footer is.
    [[nodiscard]] QList<CardFooter::Button> footerButtons() const;
    [[nodiscard]] QRectF footerRect() const { return m_footerRect; }
    // In edit mode, where the message editor goes (the view places a real editor there).
    [[nodiscard]] QRectF editorRect() const;

    // Local state. After opening the reasoning, the row needs its message once more to show
    // the text (update with TextChange::none).
    void toggleReasoning();
    [[nodiscard]] bool needsReasoningText() const;
    void toggleToolCall(const QString &toolCallID);
    void startEdit(const QString &text);
    void endEdit();
    // The last copy succeeded less than kCopyFeedbackMs ago; the copy button shows the
    // outcome until the footer is laid out again.
    [[nodiscard]] bool copied() const { return m_copied; }
    void showCopied(bool ok);
    void endCopied();

    // What a screen reader reads of the row, in order: each part and rendered block with its
    // role, what it is called and its text, where it is (the row's coordinates), the laid-out
    // text to read by position, and what a press on it does. Lays the whole row out.
    struct Readable {
        QAccessible::Role role = QAccessible::StaticText;
        QString name;
        QString text;
        QRectF rect;
        TextBlock *block = nullptr;
        QPointF origin;
        Hit hit;
    };
    [[nodiscard]] QList<Readable> readable();

    // The statistics line's text for speed and duration (also what the width rule measures).
    [[nodiscard]] static QString statisticsText(double tokPerSec, double duration);

private:
    [[nodiscard]] double fittedWidth(double available);
    double layoutAssistant(double width, double top, double bottom);
    double layoutUser(double width, double top, double bottom);
    void addFooter(double right, double top, bool isUser);
    [[nodiscard]] TextBlock &keptText(const QString &key, const StyledText &text, bool wrap = true);
    void paintPart(QPainter &painter, const Part &part, Appearance appearance, const PaintState &state) const;

    QUuid m_id;
    Role m_role = Role::assistant;
    bool m_first = true;
    RowContext m_context;
    RowState m_state;

    // What the row shows of its message, besides the content it renders.
    std::optional<QString> m_modelID;
    std::optional<QString> m_error;
    std::optional<double> m_tokPerSec;
    std::optional<double> m_duration;
    bool m_truncated = false;
    std::optional<QList<SearchSource>> m_sources;
    std::optional<QList<ToolCall>> m_toolCalls;
    bool m_hasReasoning = false;
    bool m_hasContent = false;
    // The reasoning as text, kept only while it is shown.
    std::optional<StyledText> m_reasoning;
    qsizetype m_reasoningLength = 0;

    RowContent m_content;
    QHash<QString, std::shared_ptr<TextBlock>> m_texts;

    double m_available = 0;
    double m_width = 0;
    double m_height = 0;
    QPointF m_contentOrigin;
    double m_contentHeight = 0;
    // While layoutAtEnd runs: how far up from its end the rendered answer is laid out.
    std::optional<double> m_contentAbove;
    QList<Part> m_parts;
    QRectF m_footerRect;
    QString m_footerKey;
    bool m_copied = false;
    // The copy button's look right after a copy, until the footer is laid out again.
    std::optional<bool> m_copyOutcome;
};
