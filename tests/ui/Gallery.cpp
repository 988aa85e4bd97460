// Renders sample answers offscreen, in the light and the dark appearance, to PNG files so a
// person can look at the Markdown views: quendra_md_gallery [output folder].

#include "UiTestSupport.h"
#include "markdown/MarkdownRenderer.h"
#include "ui/views/ContentBlock.h"

#include <QPainter>
#include <QPainterPath>

#include <QApplication>
#include <QDir>
#include <QPixmap>

#include <cstdio>
#include <memory>

namespace {

// The name starts the file name (code-dark.png), so it must differ from sample to sample.
struct Sample {
    const char *name;
    QString markdown;
};

// Four answers, each around one theme: a mix of elements, code with and without a language, tables
// with alignment and many columns, and nested lists and quotes.
QList<Sample> samples()
{
    return {
        {"overview", QStringLiteral("# Заголовок\n\nТекст с **жирным**, *курсивом*, ~~зачёркнутым~~, `кодом` и "
                                    "[ссылкой](https://example.com).\n\n| A | B |\n| - | - |\n| 1 | 2 |\n\n```python\n"
                                    "def f(x):  # комментарий\n    return \"строка\" + str(42)\n```\n\n> Цитата\n\n"
                                    "- пункт 1\n- пункт 2\n\n---\n\nПоследний абзац.")},
        {"code",
         QStringLiteral("## Установка\n\nСначала обновите пакеты:\n\n```bash\nsudo apt-get update && "
                        "sudo apt-get install -y build-essential cmake ninja-build qt6-base-dev\nexport "
                        "PATH=$HOME/.local/bin:$PATH\n```\n\n"
                        "Затем соберите проект:\n\n```\ncmake -S . -B build -G Ninja\ncmake --build build\n```\n\n"
                        "Одна длинная строка без переноса:\n\n```json\n{\"model\": \"llama\", \"messages\": "
                        "[{\"role\": \"user\", \"content\": \"очень длинное содержимое сообщения\"}]}\n```")},
        {"tables",
         QStringLiteral(
             "### Сравнение\n\n| Модель | Контекст | Скорость | Комментарий |\n| :--- | ---: | :---: | --- |\n"
             "| llama-3 | 8192 | быстро | **хорошо** для чата |\n| qwen | 32768 | средне | `код` и "
             "математика |\n| mistral | 32768 | быстро | \\| с чертой |\n\nШирокая таблица прокручивается:\n\n"
             "| Колонка один | Колонка два | Колонка три | Колонка четыре | Колонка пять | Колонка шесть "
             "| Колонка семь |\n|---|---|---|---|---|---|---|\n| 1 | 2 | 3 | 4 | 5 | 6 | 7 |")},
        {"lists",
         QStringLiteral("1. Первый шаг\n2. Второй шаг с подпунктами:\n   - подпункт *курсивом*\n   - ещё подпункт\n"
                        "     - третий уровень\n3. Третий шаг\n\n- Пункт с кодом внутри:\n  - вложенный\n\n  ```sh\n"
                        "  echo вложенный код\n  ```\n\n> Цитата с абзацем.\n>\n> > И вложенная цитата с `кодом`.\n\n"
                        "> - список в цитате\n> - второй пункт")},
    };
}

// A card-like column: the answer's items one below the other, as a transcript row places
// and paints them.
QPixmap paintCard(const QString &markdown, int width, Appearance appearance)
{
    // Space between the card's edge and its content; a card 720 wide leaves 688 for the blocks.
    const int padding = 16;
    const double inner = width - 2 * padding;
    // Each block with its top inside the card. The pixmap needs the final height before anything
    // can be painted, so the blocks are laid out and kept here first and painted in a second loop.
    std::vector<std::pair<std::unique_ptr<ContentBlock>, double>> blocks;
    double y = padding;
    for (const RenderItem &item : MarkdownRenderer::render(markdown, 14)) {
        std::unique_ptr<ContentBlock> block = ContentBlock::make(item);
        block->layout(inner, 0, 1e12);
        // Read after layout(), which settles the height, and before the block is moved into the
        // list, which leaves this pointer empty.
        const ContentBlock::Placement placement = block->placement();
        // top shifts the block within its slot, while advance leads to the next slot. A rule with
        // top 4 and advance 12 at y = 100 is painted at 104, and the next slot starts at 112.
        blocks.emplace_back(std::move(block), y + placement.top);
        y += placement.advance;
    }
    // The last advance still includes the gap of 8 to a block that does not follow, so it is taken
    // off before the bottom padding is added. One text block 50 high gives y = 16 + 58 = 74 and a
    // card of 74 - 8 + 16 = 82, which is 16 + 50 + 16.
    const int height = int(y) - 8 + padding;
    QPixmap page(QSize(width, height) + QSize(32, 32));
    page.fill(UiTestSupport::pageColor(appearance));
    QPainter p(&page);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath box;
    // The half pixels centre the border's pen, which is 1 wide, on whole pixels. For a width of
    // 720 the path runs from 16.5 to 735.5, so the stroke fills the card's outermost pixels and
    // stays sharp.
    box.addRoundedRect(QRectF(16.5, 16.5, width - 1, height - 1), 12, 12);
    p.fillPath(box, Theme::color(ColorRole::cardBG, appearance));
    p.setPen(QPen(Theme::color(ColorRole::cardBorder, appearance), 1));
    p.drawPath(box);
    // The 16 is the page margin around the card, and top already contains the card's padding. The
    // exposed area is far larger than any page here, so no block leaves out rows as being out of
    // view.
    for (const auto &[block, top] : blocks)
        block->paint(p, QPointF(16 + padding, 16 + top), QRectF(0, 0, 1e6, 1e6), appearance);
    return page;
}

} // namespace

int main(int argc, char **argv)
{
    // Set before QApplication is made, because the platform is chosen there; the tool then runs
    // without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QString folder = UiTestSupport::outputFolder(argc, argv, QStringLiteral("gallery"));
    if (folder.isEmpty())
        return 1;
    int failures = 0;
    for (const Appearance appearance : {Appearance::light, Appearance::dark}) {
        // paintCard() gets the appearance as an argument too; the fixed one covers colours that
        // are looked up without it.
        Theme::setFixedAppearance(appearance);
        const char *suffix = appearance == Appearance::light ? "light" : "dark";
        for (const Sample &sample : samples()) {
            const QPixmap page = paintCard(sample.markdown, 720, appearance);
            // One arg() call with three values fills the marks in a single pass, so a percent sign
            // and digit in the folder's name is not taken for a mark.
            const QString path = QStringLiteral("%1/%2-%3.png")
                                     .arg(folder, QString::fromLatin1(sample.name), QString::fromLatin1(suffix));
            // Goes on with the other samples after a failed write; the failure shows in the exit
            // code.
            if (!UiTestSupport::savePage(page, path))
                ++failures;
        }
    }
    return failures == 0 ? 0 : 1;
}
