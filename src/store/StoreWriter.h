#pragma once

#include "model/ModelsJson.h"

#include <QList>
#include <QMutex>
#include <QString>

#include <optional>

// What the store's writer thread keeps between saves, and what it hands back.
namespace StoreWriter {

// A chats file as the writer knows it: which version (its stamp), and the chats it holds
// whole. A null stamp: not known.
struct KnownFile {
    ModelsJson::FileStamp stamp;
    QList<ModelsJson::ChatIdentity> chats;
};

// What the start learnt of the chats file and its backup, handed to the writer with the first
// save of the chats.
struct Knowledge {
    std::optional<KnownFile> main;
    std::optional<KnownFile> backup;
    // Chats of the chats file that did not read and that the backup did not hold whole: the
    // backup stays as it is for this session, in case it is the better copy after all.
    bool keepBackup = false;
};

// What the writer made of one save.
struct Outcome {
    quint8 attempted = 0;
    quint8 failed = 0;
    // errno of the first failed write.
    int error = 0;
    // The chats the chats file now holds, when it was written.
    std::optional<QList<Conversation>> writtenChats;
    // A chats file that another program had changed into one that does not read whole: the
    // name it was set aside under.
    std::optional<QString> setAside;
};

struct Inbox {
    QMutex mutex;
    QList<Outcome> outcomes;
    // The writer's own knowledge, touched only on the writer thread.
    KnownFile main;
    KnownFile backup;
    bool keepBackup = false;
};

} // namespace StoreWriter
