#pragma once

#include "model/Enums.h"
#include "model/Optional.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <optional>

// The records of the data files. Plain values: copying one copies its lists, and
// equality compares every field in declaration order.

struct SearchSource {
    QString title;
    QString url;
    QString snippet;
    bool operator==(const SearchSource &) const = default;
};

struct ToolCall {
    QString id;
    QString name;
    QString arguments;
    std::optional<QString> result;
    ToolStatus status = ToolStatus::running;
    std::optional<double> duration;
    bool operator==(const ToolCall &) const = default;
};

// A history holds tens of thousands of messages: the optional texts and reals take no
// room beyond their value, what most messages lack takes one pointer while absent
// (Optional.h), and the small fields share one word.
struct ChatMessage {
    QUuid id;
    Role role = Role::user;
    std::optional<bool> truncated;
    QString content;
    RareOptional<QString> reasoning;
    RareOptional<QString> modelID;
    QDateTime createdAt;
    RareOptional<QString> error;
    OptionalReal tokPerSec;
    OptionalReal duration;
    RareOptional<QList<SearchSource>> sources;
    RareOptional<QList<ToolCall>> toolCalls;
    RareOptional<QStringList> attachments;

    ChatMessage() = default;
    // A new message: a fresh random id and the current time.
    ChatMessage(Role role, QString content);

    bool operator==(const ChatMessage &) const = default;
};

struct Conversation {
    QUuid id;
    QString title;
    QDateTime createdAt;
    QDateTime updatedAt;
    bool pinned = false;
    std::optional<QString> modelID;
    std::optional<QUuid> providerID;
    QList<ChatMessage> messages;
    bool agentMode = false;

    bool operator==(const Conversation &) const = default;

    // Ascending indices of the messages that deleting the one at `index` removes:
    // a user message takes every later message with it, any other goes alone.
    [[nodiscard]] static QList<int> doomedIndices(const QList<ChatMessage> &messages, int index);
};

struct Provider {
    QUuid id;
    QString name;
    ProviderKind kind = ProviderKind::openai;
    QString baseURL;
    std::optional<QString> apiKey;
    bool enabled = true;
    bool operator==(const Provider &) const = default;
};

struct ProviderPreset {
    QString name;
    ProviderKind kind = ProviderKind::openai;
    QString baseURL;
    bool operator==(const ProviderPreset &) const = default;

    // Ready entries for the public cloud services, in the add menu's order.
    [[nodiscard]] static const QList<ProviderPreset> &cloudPresets();
    // The local servers of the welcome screen's quick connect: Tessun, Morvel, vLLM, Ollama.
    [[nodiscard]] static const QList<ProviderPreset> &localPresets();
};

// The base URL the provider editor fills in for a kind. The welcome screen's vLLM and
// Ollama buttons use the same texts, and the editor's kind change compares with exactly
// these, so they exist once.
[[nodiscard]] QString defaultBaseURL(ProviderKind kind);

struct ModelInfo {
    QString id;
    QUuid providerID;
    std::optional<qint64> contextLength;
    std::optional<bool> supportsVision;
    bool operator==(const ModelInfo &) const = default;
};

struct AppSettings {
    ThemeOption theme = ThemeOption::system;
    double fontSize = 14;
    QString systemPrompt;
    std::optional<double> temperature;
    std::optional<double> topP;
    std::optional<qint64> maxTokens;
    qint64 contextMessages = 0;
    bool enterToSend = true;
    bool showReasoning = true;
    ReasoningEffort reasoningEffort = ReasoningEffort::auto_;
    bool searchEnabled = false;
    QString searxngURL = defaultSearxngURL();
    qint64 searchMaxResults = 5;
    bool searchReadPages = true;
    qint64 agentMaxSteps = 10;
    bool agentAllowShell = true;
    QString agentWorkDir;
    QString ocrLanguages = QStringLiteral("ru,en");
    OCRQuality ocrQuality = OCRQuality::accurate;
    qint64 pdfMaxPages = 24;
    double pdfRenderScale = 2.0;
    RecognitionMode defaultRecognitionMode = RecognitionMode::full;
    bool saveRecognizedMarkdown = true;
    bool sendImagesToModel = true;

    bool operator==(const AppSettings &) const = default;

    // A SearXNG server on the user's local network.
    [[nodiscard]] static QString defaultSearxngURL();
};
