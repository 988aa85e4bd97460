#pragma once

#include "platform/KeyStore.h"

#include <QCoroSignal>
#include <QObject>

// Opens once; every keyring write waits for it.
class KeyGate final : public QObject {
    Q_OBJECT

public:
    void open()
    {
        m_open = true;
        Q_EMIT opened();
    }
    [[nodiscard]] bool isOpen() const { return m_open; }

Q_SIGNALS:
    void opened();

private:
    bool m_open = false;
};

// A keyring that answers writes only when its gate opens (a keyring that is slow to unlock),
// and may refuse them.
class GatedKeyStore final : public KeyStore {
public:
    QCoro::Task<ReadResult> read(QString id) override
    {
        co_return entries.contains(id) ? ReadResult{Status::found, entries.value(id), {}}
                                       : ReadResult{Status::notFound, {}, {}};
    }
    QCoro::Task<WriteResult> write(QString id, QString key) override
    {
        ++writes;
        if (!gate.isOpen())
            co_await qCoro(&gate, &KeyGate::opened);
        if (refuse)
            co_return WriteResult{false, refusal()};
        entries.insert(id, key);
        co_return WriteResult{true, {}};
    }
    QCoro::Task<WriteResult> remove(QString id) override
    {
        entries.remove(id);
        co_return WriteResult{true, {}};
    }

    // The refusal's text is made at run time, on the heap, as a real keyring's is: a literal's
    // static text would hide a result that is freed twice.
    [[nodiscard]] static QString refusal() { return QString::fromUtf8("доступ ") + QString::fromUtf8("запрещён"); }

    KeyGate gate;
    bool refuse = false;
    int writes = 0;
    QHash<QString, QString> entries;
};
