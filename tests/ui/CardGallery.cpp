// Renders transcript rows in their states offscreen, in the light and the dark appearance,
// to PNG files so a person can look at them: quendra_card_gallery [output folder]. Also
// writes a sheet of every bundled icon.

#include "UiTestSupport.h"
#include "ui/chat/TranscriptView.h"
#include "ui/shell/ThemeApplier.h"
#include "ui/widgets/Icons.h"

#include <QApplication>
#include <QDir>
#include <QPainter>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QStyleFactory>

#include <cstdio>
#include <functional>
#include <memory>

namespace {

// The row's store state as the transcript reads it.
struct CardContext {
    // These two flags are copied into TranscriptState by main(). Both stay false for a finished
    // row, which is why most states pass a default CardContext().
    bool isGenerating = false;
    bool isSearching = false;
    // Empty for finished rows. A streaming state must set it to the id of the very message it
    // shows, since main() passes it on unchanged.
    std::optional<QUuid> streamingMessageID;
};

// One picture to render. The name becomes part of the file name (card-<name>-light.png), so it has
// to be unique; a repeated name would overwrite the earlier picture.
struct State {
    const char *name;
    ChatMessage message;
    CardContext context;
    // When false, main() puts a system message after the row, so the same message can be shown
    // both as the last answer and as an older one.
    bool lastAssistant = false;
    // Prepares the row once it is shown (open reasoning, enter edit mode, ...).
    std::function<void(TranscriptView &, const QUuid &)> prepare;
};

// One message shown by a transcript of its own (a system message after it when it must not
// be the chat's last answer: it shows nothing).
struct OneRow final : TranscriptSource {
    // Each source gets a random id, so no two rows of a run share a chat.
    QUuid chat = QUuid::createUuid();
    // messages() hands out the address of this list, so the source has to live at least as long as
    // the view that reads it.
    QList<ChatMessage> list;
    TranscriptState current;
    std::optional<QUuid> chatID() const override { return chat; }
    const QList<ChatMessage> *messages() const override { return &list; }
    TranscriptState state() const override { return current; }
};

// An assistant message with a fixed model name; the states below fill in the remaining fields
// before it is copied into a State.
ChatMessage answer(const QString &content)
{
    ChatMessage m(Role::assistant, content);
    m.modelID = QStringLiteral("qwen2.5-coder:32b");
    return m;
}

// Leaving out the result gives a call without any output, as the running call in the tool-calls
// state needs.
ToolCall call(const QString &id, const QString &name, const QString &arguments, ToolStatus status,
              std::optional<QString> result = std::nullopt)
{
    return UiTestSupport::toolCall(id, name, arguments, status, std::move(result));
}

// Builds the whole list anew on each call. main() calls it once for each appearance, so what a
// prepare function did to a view in the light pass cannot show up in the dark one.
QList<State> states()
{
    QList<State> out;
    // Puts a heading, inline styles, a link, a fenced block, a table with a right-aligned column,
    // a quote, a numbered list, a rule and an emoji into one answer, so one picture shows how they
    // sit below each other. Both reasoning states use it.
    const QString markdown = QStringLiteral(
        "## Сортировка\n\nВот функция на **Python** с `sorted()` и [документацией](https://docs.python.org/3/).\n\n"
        "```python\ndef order(items):\n    # по возрастанию\n    return sorted(items)\n```\n\n"
        "| Способ | Сложность |\n| --- | ---: |\n| sorted | O(n log n) |\n| heapq | O(n log k) |\n\n"
        "> Помните: сортировка стабильна.\n\n1. Первый шаг\n2. Второй шаг\n\n---\n\nГотово ✅");

    {
        // The answer has no text yet, so these two pictures differ only in the searching flag.
        ChatMessage m = answer(QString());
        CardContext c;
        c.isGenerating = true;
        c.streamingMessageID = m.id;
        out.append({"streaming-thinking", m, c, true, {}});
        // The State appended above holds its own copy of c, so this change reaches only the second
        // picture.
        c.isSearching = true;
        out.append({"streaming-searching", m, c, true, {}});
    }
    {
        // The same flags as streaming-thinking, but with text already there: the content alone
        // makes the difference.
        ChatMessage m = answer(QStringLiteral("Сейчас напишу функцию сортировки. Сначала определим, что "
                                              "сортируем и в каком порядке…"));
        CardContext c;
        c.isGenerating = true;
        c.streamingMessageID = m.id;
        out.append({"streaming-content", m, c, true, {}});
    }
    {
        ChatMessage m = answer(markdown);
        m.reasoning = QStringLiteral("Пользователь просит функцию сортировки. Нужно показать *sorted()* и "
                                     "сравнить с `heapq`.\nОтвет должен быть коротким.");
        m.tokPerSec = 42.7;
        m.duration = 6.3;
        out.append({"reasoning-closed", m, CardContext(), true, {}});
        // The same message as the closed state. The view is new for each state, so a single toggle
        // is enough to tell the two pictures apart.
        out.append({"reasoning-open", m, CardContext(), true,
                    [](TranscriptView &view, const QUuid &id) { view.toggleReasoning(id); }});
    }
    {
        ChatMessage m = answer(QStringLiteral("Проверил каталог и прочитал файл."));
        // Covers a finished call with several lines of output, a running one with a path too long
        // for a line and no result, a failed one whose result holds markup, and a finished one
        // whose result is Markdown.
        m.toolCalls = QList<ToolCall>{
            call(QStringLiteral("c1"), QStringLiteral("shell"), QStringLiteral("{\"command\":\"ls -la ~/projects\"}"),
                 ToolStatus::ok,
                 QStringLiteral("total 8\ndrwxr-xr-x  4 user user 4096 .\n-rw-r--r--  1 user user  220 a.txt")),
            call(QStringLiteral("c2"), QStringLiteral("read_file"),
                 QStringLiteral("{\"path\":\"/home/user/projects/very/long/path/to/some/file/with/a/long/name/"
                                "readme-and-more.md\"}"),
                 ToolStatus::running),
            call(QStringLiteral("c3"), QStringLiteral("web_fetch"), QStringLiteral("{\"url\":\"https://example.com\"}"),
                 ToolStatus::error, QStringLiteral("HTTP 404: <html>Not Found</html>")),
            call(QStringLiteral("c4"), QStringLiteral("recognize_image"), QStringLiteral("{\"path\":\"scan.pdf\"}"),
                 ToolStatus::ok, QStringLiteral("# Страница 1\nТекст")),
        };
        out.append({"tool-calls", m, CardContext(), true, [](TranscriptView &view, const QUuid &id) {
                        // The ids must match those given to call() above. Only c1 and c3 are
                        // toggled, so the picture has toggled and untouched calls side by side.
                        view.toggleToolCall(id, QStringLiteral("c1"));
                        view.toggleToolCall(id, QStringLiteral("c3"));
                    }});
    }
    {
        ChatMessage m = answer(QString());
        // The content is empty, so the error stands alone. Its text is a server's HTML page with
        // tags and an entity, which shows what the row makes of such a reply.
        m.error = QStringLiteral("HTTP 401: <html><body><h1>401 Unauthorized</h1><p>Invalid API key &amp; "
                                 "missing scope for model access. Please check your credentials and try again "
                                 "later.</p></body></html>");
        out.append({"error", m, CardContext(), true, {}});
    }
    {
        ChatMessage m = answer(QStringLiteral("Первая часть длинного ответа, которая оборвалась на середине "
                                              "предложения, потому что"));
        m.truncated = true;
        m.tokPerSec = 12.34;
        m.duration = 5.0;
        // One message, two pictures: only lastAssistant differs, so any difference between them
        // comes from the row's place in the chat.
        out.append({"truncated-last", m, CardContext(), true, {}});
        out.append({"truncated-not-last", m, CardContext(), false, {}});
    }
    {
        ChatMessage m = answer(QStringLiteral("По данным источников [1] и [2], релиз вышел в сентябре."));
        // Two entries for the marks [1] and [2] in the text; the first title is too long for the
        // column and the second is short.
        m.sources = QList<SearchSource>{
            {QStringLiteral("Новости: релиз новой версии с очень длинным заголовком, который не помещается в колонку"),
             QStringLiteral("https://news.example.com/release"), QString()},
            {QStringLiteral("Блог разработчиков"), QStringLiteral("https://blog.example.org/post"), QString()},
        };
        m.tokPerSec = 55.0;
        m.duration = 2.4;
        out.append({"sources-statistics", m, CardContext(), false, {}});
    }
    {
        // A list longer than one run: the runs must join without a seam, numbers go on.
        QString list = QStringLiteral("Шаги:\n\n");
        // arg() replaces both %1 marks with the same number, so n = 3 gives an item that starts
        // with "3." and repeats 3 in its text. That makes a wrong number easy to spot in the
        // picture.
        for (int n = 1; n <= 20; ++n)
            list += QStringLiteral("%1. шаг номер %1 с `кодом`\n").arg(n);
        // The line break here follows the one that ends item 20, which makes a blank line. Without
        // it Markdown would take the last word as a continuation of that item.
        list += QStringLiteral("\nКонец.");
        out.append({"long-list", answer(list), CardContext(), false, {}});
    }
    {
        ChatMessage m(Role::user, QStringLiteral("Напиши функцию сортировки на **Python** и объясни сложность."));
        out.append({"user", m, CardContext(), false, {}});
        out.append({"user-editing", m, CardContext(), false, [](TranscriptView &view, const QUuid &id) {
                        // Editing has to start first, because the next line works on the editor.
                        // setPlainText() replaces everything, so the old text is read back and put
                        // in front of the addition.
                        view.startEdit(id);
                        view.editor()->setPlainText(view.editor()->toPlainText() + QStringLiteral("\nИ добавь тесты."));
                    }});
        out.append({"user-copied", m, CardContext(), false,
                    [](TranscriptView &view, const QUuid &id) { view.copyMessage(id); }});
    }
    return out;
}

using UiTestSupport::pageColor;
using UiTestSupport::savePage;

// Draws the icons in a grid of cells 120 wide and 64 high: each one small in the ink colour,
// larger in the accent colour, with its name below. Returns false when the page cannot be written.
bool iconSheet(const QString &folder, Appearance appearance, const char *suffix)
{
    const QStringList names = Icons::names();
    const int cell = 120;
    const int columns = 8;
    // Rounds up, so a last row that is not full still gets its space: 17 names give (17 + 7) / 8 =
    // 3 rows, 16 give 2. With no names the page has no height and cannot be saved, which main()
    // counts as a failure.
    const int rows = int((names.size() + columns - 1) / columns);
    QPixmap page(columns * cell, rows * 64);
    page.fill(pageColor(appearance));
    QPainter p(&page);
    const QColor ink = appearance == Appearance::light ? QColor(60, 60, 67) : QColor(220, 220, 225);
    p.setPen(ink);
    QFont font = p.font();
    // A size in pixels keeps the names the same whatever resolution the platform reports.
    font.setPixelSize(9);
    p.setFont(font);
    for (qsizetype i = 0; i < names.size(); ++i) {
        // Fills row by row: icon 10 goes to column 2 of row 1, so x = 240 and y = 64.
        const int x = int(i % columns) * cell;
        const int y = int(i / columns) * 64;
        // The small icon covers x from 36 to 52 of the cell and the large one from 56 to 84, which
        // leaves 4 between them.
        p.drawPixmap(x + cell / 2 - 24, y + 4, Icons::pixmap(names.at(i), ink, QSize(16, 16)));
        p.drawPixmap(x + cell / 2 - 4, y + 2, Icons::pixmap(names.at(i), Theme::vmAccent(), QSize(28, 28)));
        p.drawText(QRect(x, y + 40, cell, 20), Qt::AlignHCenter, names.at(i));
    }
    // The painter has to let go of the pixmap before the page is saved.
    p.end();
    return savePage(page, QStringLiteral("%1/icons-%2.png").arg(folder, QString::fromLatin1(suffix)));
}

} // namespace

// Renders each state in both appearances and then the icon sheet. A picture that cannot be written
// does not stop the run; it only turns the exit code into 1.
int main(int argc, char **argv)
{
    // Must come before QApplication, whose constructor picks the platform plugin. It also replaces
    // a value set in the environment.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // The window's look: Fusion with the theme's palette, as the application sets it.
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    const QString folder = UiTestSupport::outputFolder(argc, argv, QStringLiteral("card-gallery"));
    // outputFolder() has already printed the reason.
    if (folder.isEmpty())
        return 1;
    int failures = 0;
    for (const Appearance appearance : {Appearance::light, Appearance::dark}) {
        // The theme and the palette change before this pass creates its views, so no view has to
        // follow a switch of appearance.
        Theme::setFixedAppearance(appearance);
        QApplication::setPalette(ThemeApplier::palette(appearance));
        const char *suffix = appearance == Appearance::light ? "light" : "dark";
        for (const State &state : states()) {
            // Declared before the view and so destroyed after it: the pointer given to setSource()
            // stays valid for the view's whole life.
            OneRow source;
            source.list = {state.message};
            if (!state.lastAssistant)
                source.list.append(ChatMessage(Role::system, QStringLiteral("после")));
            source.current.isGenerating = state.context.isGenerating;
            source.current.isSearching = state.context.isSearching;
            source.current.streamingMessageID = state.context.streamingMessageID;
            // The transcript's window, which holds the keyboard focus as the chat pane's
            // composer does.
            const int available = state.message.role == Role::user ? 600 : 760;
            TranscriptView view;
            view.setSource(&source);
            // The view is 40 wider than the available width, so 640 for a user message and 800 for
            // the others.
            view.resize(available + 40, 900);
            view.show();
            view.showChat();
            if (state.prepare)
                state.prepare(view, state.message.id);
            // Lets the events posted by showing and preparing the row run first, so that the frame
            // read next is the settled one.
            QCoreApplication::processEvents();
            // Subtracting the scroll position turns the row's place in the transcript into its
            // place in the view: a top of 1000 at a scroll of 900 becomes 100. toAlignedRect()
            // rounds outwards, so a fractional edge is not cut off.
            const QRect frame = view.rowFrame(state.message.id).translated(0, -view.scrollY()).toAlignedRect();
            // 16 of page colour on each side, which is why the row is drawn at (16, 16).
            QPixmap page(frame.size() + QSize(32, 32));
            page.fill(pageColor(appearance));
            QPainter p(&page);
            p.drawPixmap(16, 16, view.grab(frame));
            p.end();
            if (!savePage(page, QStringLiteral("%1/card-%2-%3.png")
                                    .arg(folder, QString::fromLatin1(state.name), QString::fromLatin1(suffix))))
                ++failures;
        }
        if (!iconSheet(folder, appearance, suffix))
            ++failures;
    }
    return failures == 0 ? 0 : 1;
}
