// Reduces generated HTML pages of growing size to text and prints the throughput; it must
// not fall as pages grow.
#include "engine/WebSearch.h"

#include <QElapsedTimer>

#include <cstdio>

namespace {

QString page(qsizetype bytes)
{
    // Cyrillic letters take two bytes each in UTF-8, so sizes here are counted on the encoded text
    // and not on the QString's length.
    const QString chunk = QStringLiteral(
        "<div class=\"post\"><h2>Заголовок &amp; подзаголовок</h2><p>Текст абзаца с <b>жирным</b>, "
        "<a href=\"https://example.org\">ссылкой</a> и сущностями &laquo;ёлочки&raquo; &#8212; &#x41;.</p>"
        "<script>var x = \"<b>\" + 1;</script><!-- комментарий --><br/><ul><li>пункт</li></ul></div>\n");
    QString html = QStringLiteral("<html><head><style>.a{color:red}</style></head><body>");
    // Re-encodes the whole page on each pass, which is slow for megabytes but happens before the
    // caller starts its clock. The page ends slightly above the requested size, by part of a chunk
    // and the closing tags.
    while (html.toUtf8().size() < bytes)
        html += chunk;
    return html + QStringLiteral("</body></html>");
}

} // namespace

int main()
{
    for (const qsizetype size : {qsizetype(10) * 1024, qsizetype(1024) * 1024, qsizetype(4) * 1024 * 1024}) {
        const QString html = page(size);
        const double mb = double(html.toUtf8().size()) / 1e6;
        // A 10 KB page is reduced 200 times so that its short run is measurable; 1 MB and 4 MB
        // pages need only 5 rounds.
        const int rounds = size < 100000 ? 200 : 5;
        QElapsedTimer clock;
        clock.start();
        qsizetype out = 0;
        for (int i = 0; i < rounds; ++i)
            out += WebSearch::plainText(html).size();
        const double seconds = double(clock.nsecsElapsed()) / 1e9 / rounds;
        std::printf("page %8.2f MB  %8.2f ms  %7.1f MB/s  (text %lld chars)\n", mb, seconds * 1000, mb / seconds,
                    static_cast<long long>(out / rounds));
    }
    return 0;
}
