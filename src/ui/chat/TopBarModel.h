#pragma once

#include "model/Models.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QUuid>

#include <optional>

// What the top bar shows, as values: the rows of the model menu and the chat transcript the
// copy button puts on the clipboard. Pure functions of the store's data.
namespace TopBarModel {

inline constexpr const char *kLoadingModels = "Загрузка моделей…";
inline constexpr const char *kNoModels = "Нет доступных моделей";
inline constexpr const char *kModelsNotLoaded = "Модели ещё не загружены";
inline constexpr const char *kRefreshModels = "⟳ Обновить модели";
inline constexpr const char *kChooseModel = "Выбрать модель";
inline constexpr const char *kAddProvider = "Добавить провайдер…";
// Before why an offline provider's fetch failed.
inline constexpr const char *kOfflineBecause = "Нет связи: ";

// One row of the model menu.
struct MenuRow {
    enum class Kind {
        placeholder, // disabled, at the top: the chat's model when no provider lists it
        header,      // a provider's name with its online dot; disabled
        model,       // a model the chat can take
        note,        // a provider's state instead of models; disabled
        separator,
        refresh,     // "⟳ Обновить модели"
        problem,     // why an offline provider's fetch failed; disabled
        addProvider, // "Добавить провайдер…": the settings' providers tab
    };
    Kind kind = Kind::note;
    QString title;
    // For a header: the outcome of the provider's last refresh, none before the first.
    std::optional<bool> online;
    QUuid providerID;
    QString modelID;
    bool selected = false;
    bool operator==(const MenuRow &) const = default;
};

struct MenuInputs {
    QList<Provider> providers;
    QHash<QUuid, QList<ModelInfo>> models;
    QHash<QUuid, bool> online;
    QSet<QUuid> loading;
    // Why a provider's last fetch failed, by provider id.
    QHash<QUuid, QString> problems;
    bool hasChat = false;
    std::optional<QString> chatModel;
    // The chat's own provider: its row of the model is the chat's, not another provider's
    // row with the same model id.
    std::optional<QUuid> chatProvider;
    bool operator==(const MenuInputs &) const = default;
};

// A model row's title: its id, and "  ·  131K" when its context length is known.
[[nodiscard]] QString modelTitle(const ModelInfo &model);
// The menu's rows in order; exactly one row is selected: the chat's provider's row of the
// chat's model (for a chat without a provider, the last row of the model), else the
// placeholder at the top.
[[nodiscard]] QList<MenuRow> menuRows(const MenuInputs &inputs);

// The chat as Markdown for the clipboard, and how many messages made an entry.
struct Transcript {
    QString text;
    int entries = 0;
};
[[nodiscard]] Transcript transcript(const Conversation &chat);

} // namespace TopBarModel
