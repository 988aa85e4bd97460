#pragma once

#include <QPointer>
#include <QWidget>

class AppStore;
class QLabel;
class QPushButton;

// What the chat pane shows while no chat is selected: the application's symbol and name, a
// short description, and a button for a new chat, or, while no model server is configured,
// the hint that one is needed, buttons that each add a ready provider for a typical local
// server, and a button to the providers' settings. What it offers is decided when it is
// built and holds for its life.
class WelcomeView final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(WelcomeView)

public:
    enum class Offer {
        // The new-chat button once a provider exists, else the way to connect one.
        byProviders,
        // The way to connect a provider (an empty chat at the first start).
        connect,
    };

    explicit WelcomeView(AppStore &store, QWidget *parent = nullptr, Offer offer = Offer::byProviders);

    inline static constexpr const char *kConnectHint = "Чтобы начать, подключите сервер с моделями.";
    inline static constexpr const char *kAddProvider = "Добавить провайдер…";

    // Null when the quick-connect row is shown instead.
    [[nodiscard]] QPushButton *newChatButton() const { return m_newChat; }
    // Tessun, Morvel, vLLM, Ollama; empty when the new-chat button is shown.
    [[nodiscard]] QList<QPushButton *> quickConnectButtons() const { return m_quick; }
    // "Добавить провайдер…" beside quick connect; null when the new-chat button is shown.
    [[nodiscard]] QPushButton *addProviderButton() const { return m_addProvider; }

protected:
    void changeEvent(QEvent *event) override;

private:
    void applyColors();

    QPointer<AppStore> m_store;
    QLabel *m_symbol = nullptr;
    QList<QLabel *> m_secondary;
    QPushButton *m_newChat = nullptr;
    QPushButton *m_addProvider = nullptr;
    QList<QPushButton *> m_quick;
};
