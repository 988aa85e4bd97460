#pragma once

#include "theme/Theme.h"

#include <QDBusVariant>
#include <QObject>

#include <optional>

class QDBusPendingCallWatcher;

// Reads the desktop's colour-scheme preference from the XDG desktop portal
// (org.freedesktop.appearance, key color-scheme) on the session bus, and follows its change
// signal. Without a portal or a session bus it reports no preference. Never blocks: the
// first answer arrives later through preferenceChanged().
class ColorSchemePortal final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ColorSchemePortal)

public:
    explicit ColorSchemePortal(QObject *parent = nullptr);

    // Asks the portal and subscribes to its changes.
    void start();
    [[nodiscard]] std::optional<Appearance> preference() const { return m_preference; }

    // The portal's value: 1 prefers dark, 2 prefers light, anything else states nothing.
    // The value may come wrapped in variants (the older Read method nests one).
    [[nodiscard]] static std::optional<Appearance> fromPortalValue(const QVariant &value);

    static constexpr const char *kService = "org.freedesktop.portal.Desktop";
    static constexpr const char *kPath = "/org/freedesktop/portal/desktop";
    static constexpr const char *kInterface = "org.freedesktop.portal.Settings";
    static constexpr const char *kNamespace = "org.freedesktop.appearance";
    static constexpr const char *kKey = "color-scheme";

Q_SIGNALS:
    void preferenceChanged(std::optional<Appearance> preference);

private Q_SLOTS:
    void settingChanged(const QString &group, const QString &key, const QDBusVariant &value);

private:
    void answered(QDBusPendingCallWatcher *watcher);
    void setPreference(std::optional<Appearance> preference);

    std::optional<Appearance> m_preference;
    bool m_known = false;
};
