#pragma once

#include <QObject>
#include <QPointer>
#include <QUuid>

class AppStore;
class QWidget;

// What the transcript's rows ask of the store, by message id: deleting a message (asking
// first when more than the message goes with it), regenerating the chat's last answer,
// continuing a cut answer, and saving an edit. Only these actions reach the store.
class MessageActions final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MessageActions)

public:
    // `host` is the pane: the deletion question is a sheet on its window.
    MessageActions(AppStore &store, QWidget *host, QObject *parent = nullptr);

    void deleteMessage(const QUuid &messageID);
    void regenerate(const QUuid &messageID);
    void continueAnswer(const QUuid &messageID);
    void edit(const QUuid &messageID, const QString &text, bool regenerate);
    // Editing drops every later message, the running answer's too: refused while one runs.
    [[nodiscard]] bool editAllowed() const;

private:
    void deleteNow(const QList<QUuid> &ids);

    AppStore &m_store;
    QPointer<QWidget> m_host;
};
