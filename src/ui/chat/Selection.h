#pragma once

#include "ui/views/SelectionHit.h"

#include <QList>
#include <QString>

// The rubber band's pieces of text, ordered and joined as the band copies them.
namespace Selection {

// Hits in reading order: by top, then by left; hits at the same place keep their order.
void sortForReading(QList<SelectionHit> &hits);
// The hits' texts joined by line breaks.
[[nodiscard]] QString joinedText(const QList<SelectionHit> &hits);
// Puts plain text on the clipboard (and, where the platform has one, the primary selection);
// true when the clipboard gives the text back.
[[nodiscard]] bool copyToClipboard(const QString &text, bool alsoPrimarySelection);

} // namespace Selection
