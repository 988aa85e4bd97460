#pragma once

#include <QPointer>
#include <QWidget>

class AppStore;
class QLabel;
class QPushButton;

// What the chat pane shows while no chat is selected: the application's symbol and name, a
// short description, and a button for a new chat, or, while no model server is configured,
// buttons that each add a ready provider for a typical local server. What it offers is
// decided when it is built and holds for its life.
class WelcomeView final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(WelcomeView)

public:
    explicit WelcomeView(AppStore &store, QWidget *parent = nullptr);

    // Null when the quick-connect row is shown instead.
    [[nodiscard]] QPushButton *newChatButton() const { return m_newChat; }
    // Tessun, Morvel, vLLM, Ollama; empty when the new-chat button is shown.
    [[nodiscard]] QList<QPushButton *> quickConnectButtons() const { return m_quick; }

protected:
    void changeEvent(QEvent *event) override;

private:
    void applyColors();

    QPointer<AppStore> m_store;
    QLabel *m_symbol = nullptr;
    QList<QLabel *> m_secondary;
    QPushButton *m_newChat = nullptr;
    QList<QPushButton *> m_quick;
};
