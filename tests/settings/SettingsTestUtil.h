#pragma once

#include "model/ModelsJson.h"
#include "support/StoreFixture.h"

#include <QApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QWidget>
#include <QWindow>
#include <QtTest>

// Events for the settings tests go to the window's handle, so they travel the path of real
// input: the application finds the widget under the point or with the focus.
namespace SettingsTest {

// A store whose settings file holds `settings` (a JSON object's text; empty: defaults),
// with its start-up saves already taken.
inline std::unique_ptr<AppStore> openStore(StoreFixture &fixture, const QByteArray &settings = {})
{
    if (!settings.isEmpty())
        fixture.put(QStringLiteral("settings.json"), settings);
    std::unique_ptr<AppStore> store = fixture.open();
    flush(*store);
    return store;
}

inline QJsonObject settingsJson(const AppStore &store)
{
    return ModelsJson::toJson(store.settings());
}

// The keys whose values differ, with their new values (a key that went away maps to null).
inline QJsonObject diff(const QJsonObject &before, const QJsonObject &after)
{
    QJsonObject out;
    for (auto it = after.begin(); it != after.end(); ++it) {
        if (before.value(it.key()) != it.value())
            out.insert(it.key(), it.value());
    }
    for (auto it = before.begin(); it != before.end(); ++it) {
        if (!after.contains(it.key()))
            out.insert(it.key(), QJsonValue::Null);
    }
    return out;
}

inline QJsonObject object(const QByteArray &json)
{
    return QJsonDocument::fromJson(json).object();
}

inline bool showActive(QWidget *window)
{
    window->show();
    window->activateWindow();
    QApplication::setActiveWindow(window);
    return QTest::qWaitForWindowExposed(window) && QTest::qWaitForWindowActive(window);
}

inline void click(QWidget *widget, QPoint at = QPoint(-1, -1))
{
    QWidget *top = widget->window();
    const QPoint local = at.x() < 0 ? widget->rect().center() : at;
    QTest::mouseClick(top->windowHandle(), Qt::LeftButton, {}, widget->mapTo(top, local));
}

inline void key(QWidget *widget, Qt::Key key, Qt::KeyboardModifiers modifiers = {})
{
    widget->setFocus(Qt::OtherFocusReason);
    QTest::keyClick(widget->window()->windowHandle(), key, modifiers);
}

// Replaces the field's text by typing, as a user would; Return is not pressed.
inline void typeInto(QLineEdit *field, const QString &text)
{
    field->setFocus(Qt::OtherFocusReason);
    QWindow *handle = field->window()->windowHandle();
    QTest::keyClick(handle, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(handle, Qt::Key_Backspace);
    for (const QChar c : text)
        QTest::sendKeyEvent(QTest::KeyAction::Click, handle, Qt::Key_unknown, QString(c), {});
}

} // namespace SettingsTest
