#pragma once

#include <QObject>
#include <QUuid>

#include <functional>

class AppStore;
class TopBar;
struct Conversation;

// The chat pane's top bar in step with the store, and its actions: the web-search toggle,
// the chat or agent mode, the model menu, copying the whole chat, refreshing the models and a
// new chat. It changes the store only through the store's operations.
class TopBarController final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TopBarController)

public:
    TopBarController(AppStore &store, TopBar *bar, std::function<void(const QString &)> showToast,
                     QObject *parent = nullptr);

    // The bar for the chat shown (none: the welcome screen).
    void refresh(const Conversation *chat);

    void toggleSearch();
    void modeChanged(int segment);
    void copyConversation();
    void selectModel(const QUuid &providerID, const QString &modelID);
    void refreshModels();

private:
    [[nodiscard]] const Conversation *selectedChat() const;

    AppStore &m_store;
    TopBar *m_bar;
    std::function<void(const QString &)> m_showToast;
};
