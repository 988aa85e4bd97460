#pragma once

#include <QObject>

// Wakes the coroutines that wait for the keyring. It lives apart from the store and is
// shared with the waiting coroutines: Qt delivers the wake-up queued, and a store destroyed
// meanwhile would take the wake-up with it, leaving its waiters suspended for ever.
class KeyringWaker final : public QObject {
    Q_OBJECT

Q_SIGNALS:
    void woke();
};
