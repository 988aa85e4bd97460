// Renders sample answers offscreen, in the light and the dark appearance, to PNG files so a
// person can look at the Markdown views: quendra_md_gallery [output folder].

#include "UiTestSupport.h"
#include "markdown/MarkdownRenderer.h"
#include "ui/ThemeWidgets.h"
#include "ui/views/ContentViews.h"

#include <QApplication>
#include <QDir>
#include <QPixmap>

#include <cstdio>
#include <memory>

namespace {

struct Sample {
    const char *name;
    QString markdown;
};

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

// A card-like column: the answer's items one below the other, as the message card places them.
std::unique_ptr<LayerView> buildCard(const QString &markdown, int width)
{
    auto card = std::make_unique<LayerView>();
    Theme::applyLayerColors(card.get(), Theme::vmCardBG(), Theme::vmCardBorder());
    card->setCornerRadius(12);
    card->setBorderWidth(1);
    const int padding = 16;
    const double inner = width - 2 * padding;
    int y = padding;
    for (const RenderItem &item : MarkdownRenderer::render(markdown, 14)) {
        ContentViews::ItemView made = ContentViews::make(item, inner, Theme::currentAppearance());
        QWidget *view = made.view.release();
        view->setParent(card.get());
        view->move(padding, y + made.placement.top);
        y += made.placement.advance;
    }
    card->resize(width, y - 8 + padding);
    return card;
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QString folder = UiTestSupport::outputFolder(argc, argv, QStringLiteral("gallery"));
    if (folder.isEmpty())
        return 1;
    int failures = 0;
    for (const Appearance appearance : {Appearance::light, Appearance::dark}) {
        Theme::setFixedAppearance(appearance);
        const char *suffix = appearance == Appearance::light ? "light" : "dark";
        for (const Sample &sample : samples()) {
            const auto card = buildCard(sample.markdown, 720);
            QPixmap page(card->size() + QSize(32, 32));
            page.fill(UiTestSupport::pageColor(appearance));
            card->render(&page, QPoint(16, 16), QRegion(), QWidget::DrawChildren);
            const QString path = QStringLiteral("%1/%2-%3.png")
                                     .arg(folder, QString::fromLatin1(sample.name), QString::fromLatin1(suffix));
            if (!UiTestSupport::savePage(page, path))
                ++failures;
        }
    }
    return failures == 0 ? 0 : 1;
}
