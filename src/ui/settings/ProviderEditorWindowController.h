#pragma once

#include "model/Models.h"

#include <QDialog>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

// The kind's title in the editor's pop-up; the providers tab's add menu shows the first two.
[[nodiscard]] QString providerKindTitle(ProviderKind kind);

// The small window in which one provider is created or edited: name, API kind, base URL
// and key, with a connection test. It never touches the store: a valid save goes to
// `onSave`, and the owner adds or updates the provider.
class ProviderEditorWindowController final : public QDialog {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ProviderEditorWindowController)

public:
    ProviderEditorWindowController(std::optional<Provider> provider, std::optional<ProviderKind> defaultKind,
                                   std::optional<ProviderPreset> preset, QWidget *parent = nullptr);
    ~ProviderEditorWindowController() override;

    std::function<void(const Provider &)> onSave;
    // The key the store holds now for the provider being edited. The key field of an editor
    // opened before the keyring answered is empty; while the user has not touched it, save
    // and test use this instead of erasing the key.
    std::function<std::optional<QString>()> storedKey;

    void kindChanged();
    void save();
    void cancel();
    void testConnection();

    [[nodiscard]] bool isTesting() const { return m_testing; }

    // The connection test's failure text as shown: the entered key, which some gateways
    // echo in their reply, replaced wherever it appears (also percent-encoded).
    [[nodiscard]] static QString redactedKey(QString text, const QString &key);

Q_SIGNALS:
    // A connection test has shown its outcome.
    void testFinished();

private:
    enum class Tone { secondary, green, red };
    void showResult(const QString &text, Tone tone);
    // The provider built from the fields; `forTest` starts a new one as "test".
    [[nodiscard]] Provider fieldsProvider(bool forTest) const;
    [[nodiscard]] std::optional<QString> enteredKey() const;
    QCoro::Task<void> runTest(Provider provider);

    std::optional<Provider> m_editing;
    QLineEdit *m_nameField = nullptr;
    QComboBox *m_kindPopup = nullptr;
    QLineEdit *m_urlField = nullptr;
    QLineEdit *m_keyField = nullptr;
    QLabel *m_resultLabel = nullptr;
    QPushButton *m_saveButton = nullptr;
    bool m_testing = false;
    bool m_keyEdited = false;
};
