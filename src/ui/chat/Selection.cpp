/*
 * Orders text hits by position, joins their texts and puts text on the application's clipboard,
 * keeping no state of its own.
 */
#include "ui/chat/Selection.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QStringList>

#include <algorithm>

namespace Selection {

void sortForReading(QList<SelectionHit> &hits)
{
    // Tops are compared exactly, so a hit at x 50, y 10 comes before one at x 0, y 11.
    std::stable_sort(hits.begin(), hits.end(), [](const SelectionHit &a, const SelectionHit &b) {
        if (a.y != b.y)
            return a.y < b.y;
        return a.x < b.x;
    });
}

QString joinedText(const QList<SelectionHit> &hits)
{
    QStringList texts;
    texts.reserve(hits.size());
    for (const SelectionHit &h : hits)
        texts.append(h.text);
    return texts.join(QLatin1Char('\n'));
}

bool copyToClipboard(const QString &text, bool alsoPrimarySelection)
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (!clipboard)
        return false;
    clipboard->setText(text, QClipboard::Clipboard);
    if (alsoPrimarySelection && clipboard->supportsSelection())
        clipboard->setText(text, QClipboard::Selection);
    // setText reports no result, so reading the text back is how a failure shows.
    return clipboard->text(QClipboard::Clipboard) == text;
}

} // namespace Selection
