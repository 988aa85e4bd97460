#pragma once

#include "ui/chat/TranscriptView.h"

#include <QList>
#include <QUuid>

#include <optional>

// A chat and the store's state, as plain values a test changes.
struct FakeSource final : TranscriptSource {
    std::optional<QUuid> chat = QUuid::createUuid();
    QList<ChatMessage> list;
    TranscriptState current;

    std::optional<QUuid> chatID() const override { return chat; }
    const QList<ChatMessage> *messages() const override { return chat ? &list : nullptr; }
    TranscriptState state() const override { return current; }
};
