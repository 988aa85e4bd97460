/*
 * Tracks whether the desktop prefers dark or light, over D-Bus and without waiting for it. start()
 * subscribes to changes and then sends one asynchronous read; the reply and later signals both
 * pass through fromPortalValue() into setPreference(), which stores the value and emits only on a
 * difference. A flag records that a value has arrived, so a late reply cannot replace a signalled
 * one.
 */
#include "ui/shell/ColorSchemePortal.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

ColorSchemePortal::ColorSchemePortal(QObject *parent)
    : QObject(parent)
{
}

std::optional<Appearance> ColorSchemePortal::fromPortalValue(const QVariant &value)
{
    // Peels off at most three variant layers; a number wrapped twice is bare after two rounds.
    QVariant inner = value;
    // Read() answers a variant holding a variant; ReadOne() and the signal one level less.
    for (int depth = 0; depth < 3 && inner.userType() == qMetaTypeId<QDBusVariant>(); ++depth)
        inner = inner.value<QDBusVariant>().variant();
    // A QDBusArgument holds a structured value still to be unpacked, so it cannot be the plain
    // number expected here.
    if (inner.userType() == qMetaTypeId<QDBusArgument>())
        return std::nullopt;
    bool ok = false;
    const uint scheme = inner.toUInt(&ok);
    if (!ok)
        return std::nullopt;
    if (scheme == 1)
        return Appearance::dark;
    if (scheme == 2)
        return Appearance::light;
    return std::nullopt;
}

void ColorSchemePortal::start()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    // Subscribing comes before the read, so a change between the two is not missed. The slot is
    // looked up by its text signature at run time: renaming it or changing its parameters breaks
    // the connection without a compile error.
    bus.connect(QString::fromLatin1(kService), QString::fromLatin1(kPath), QString::fromLatin1(kInterface),
                QStringLiteral("SettingChanged"), this, SLOT(settingChanged(QString, QString, QDBusVariant)));
    QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(kService), QString::fromLatin1(kPath),
                                                       QString::fromLatin1(kInterface), QStringLiteral("Read"));
    call << QString::fromLatin1(kNamespace) << QString::fromLatin1(kKey);
    // A portal that does not answer must not hold anything up; the default stays light.
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 2000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, &ColorSchemePortal::answered);
}

void ColorSchemePortal::answered(QDBusPendingCallWatcher *watcher)
{
    // The watcher is emitting the signal that led here, so it may only be deleted later.
    watcher->deleteLater();
    const QDBusMessage reply = watcher->reply();
    // A change signalled meanwhile is newer than this answer.
    if (m_known || reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return;
    setPreference(fromPortalValue(reply.arguments().constFirst()));
}

void ColorSchemePortal::settingChanged(const QString &group, const QString &key, const QDBusVariant &value)
{
    if (group != QLatin1String(kNamespace) || key != QLatin1String(kKey))
        return;
    setPreference(fromPortalValue(value.variant()));
}

void ColorSchemePortal::setPreference(std::optional<Appearance> preference)
{
    // Set even when the value is unchanged or states nothing, so that a signalled "no preference"
    // also outranks a pending reply.
    m_known = true;
    if (preference == m_preference)
        return;
    m_preference = preference;
    Q_EMIT preferenceChanged(preference);
}
