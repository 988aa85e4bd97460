#pragma once

#include <QString>
#include <QWindow>
#include <QtTest>

// Types text into the focused widget of a window, one key event per character, as a
// keyboard would (QTest::keyClicks has no form for windows).
inline void typeInto(QWindow *window, const QString &text)
{
    for (const QChar ch : text) {
        const int key = ch.isLetter() ? ch.toUpper().unicode() : (ch == u' ' ? int(Qt::Key_Space) : ch.unicode());
        QTest::sendKeyEvent(QTest::Click, window, Qt::Key(key), QString(ch), Qt::NoModifier);
    }
}
