#pragma once

#include "ui/settings/ProviderEditorWindowController.h"
#include "ui/settings/SettingsTab.h"

#include <QHash>
#include <QPointer>
#include <QTimer>
#include <QUuid>

#include <optional>

class QLabel;
class QMenu;
class QPushButton;
class QScrollArea;
class QToolButton;
class QVBoxLayout;
struct StoreChange;

// One row of the providers table: status dot, name and address, model count, edit and
// delete buttons. Rows are kept per provider and updated in place.
class ProviderRow final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ProviderRow)

public:
    enum class Status { unknown, online, offline };
    // What a row shows; a row is touched only when this changes.
    struct Content {
        QString name;
        QString baseURL;
        Status status = Status::unknown;
        // "N моделей", or empty when the store holds no list.
        QString count;
        // The row's tool tip: why the last model fetch failed, while offline.
        QString problem;
        bool operator==(const Content &) const = default;
    };

    ProviderRow(const QUuid &id, QWidget *parent);

    [[nodiscard]] QUuid providerID() const { return m_id; }
    [[nodiscard]] const Content &content() const { return m_content; }
    void setContent(const Content &content);

Q_SIGNALS:
    void editRequested(const QUuid &id);
    void deleteRequested(const QUuid &id);

protected:
    void changeEvent(QEvent *event) override;

private:
    void applyIcons();

    QUuid m_id;
    Content m_content;
    QLabel *m_dot = nullptr;
    QLabel *m_name = nullptr;
    QLabel *m_url = nullptr;
    QLabel *m_count = nullptr;
    QToolButton *m_edit = nullptr;
    QToolButton *m_delete = nullptr;
};

// "Провайдеры": the configured model servers in a table, the add menu with its presets and
// "Обновить все". The only tab that follows the store: it reloads when the providers, their
// model lists or the keyring's state change, at most once per turn of the event loop.
class ProvidersSettingsViewController final : public SettingsTab {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ProvidersSettingsViewController)

public:
    explicit ProvidersSettingsViewController(AppStore &store, QWidget *parent = nullptr);
    ~ProvidersSettingsViewController() override;

    // The rows in table order.
    [[nodiscard]] QList<ProviderRow *> rows() const;
    [[nodiscard]] QMenu *addMenu() const { return m_addMenu; }
    [[nodiscard]] ProviderEditorWindowController *editor() const { return m_editorHolder; }
    // The content a provider's row shows for the store's state.
    [[nodiscard]] static ProviderRow::Content rowContent(const AppStore &store, const Provider &provider);

    void addOpenAI();
    void addOllama();
    void addPreset(int index);
    void editProvider(const QUuid &id);
    void deleteProvider(const QUuid &id);
    void refreshAll();
    // Brings the table in line with the store now.
    void reload();

private:
    void storeChanged(const StoreChange &change);
    void scheduleReload();
    void showKeyringProblem();
    void presentEditor(std::optional<Provider> provider, std::optional<ProviderKind> defaultKind,
                       std::optional<ProviderPreset> preset);

    QScrollArea *m_scroll = nullptr;
    QWidget *m_rowsBox = nullptr;
    QVBoxLayout *m_rowsLayout = nullptr;
    QHash<QUuid, ProviderRow *> m_rows;
    QPushButton *m_addButton = nullptr;
    QMenu *m_addMenu = nullptr;
    QLabel *m_keyringLabel = nullptr;
    QTimer m_reloadTimer;
    QPointer<ProviderEditorWindowController> m_editorHolder;
};
