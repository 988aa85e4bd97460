#include "ui/chat/MessageActions.h"

#include "store/Store.h"
#include "ui/widgets/Alerts.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QWidget>

MessageActions::MessageActions(AppStore &store, QWidget *host, QObject *parent)
    : QObject(parent)
    , m_store(store)
    , m_host(host)
{
}

void MessageActions::deleteNow(const QList<QUuid> &ids)
{
    if (ids.isEmpty())
        return;
    // An answer or agent run still writing into a message that goes is stopped first.
    const std::optional<QUuid> streaming = m_store.streamingMessageID();
    if (m_store.isGenerating() && streaming && ids.contains(*streaming))
        m_store.stopGeneration();
    m_store.deleteMessages(ids);
}

void MessageActions::deleteMessage(const QUuid &messageID)
{
    const std::optional<QUuid> chatID = m_store.selectedChatID();
    if (!chatID)
        return;
    const QList<QUuid> plan = m_store.deletionPlan(messageID);
    if (plan.size() < 2) {
        deleteNow(plan.isEmpty() ? QList<QUuid>{messageID} : plan);
        return;
    }
    QWidget *host = m_host && m_host->window()->isVisible() ? m_host->window() : QApplication::activeWindow();
    if (!host) {
        deleteNow(plan);
        return;
    }
    auto *box = new QMessageBox(QMessageBox::Warning, QString(), QStringLiteral("Удалить это сообщение и всё ниже?"),
                                QMessageBox::NoButton, host);
    // Every alert of the program is titled with its name.
    box->setWindowTitle(QStringLiteral("Квендра"));
    box->setTextFormat(Qt::PlainText);
    box->setInformativeText(QStringLiteral("Будет удалено сообщений: ") + QString::number(plan.size()) +
                            QStringLiteral(". Ответы модели без своего вопроса бессмысленны, ") +
                            QStringLiteral("поэтому уходят вместе с ним. Отменить удаление нельзя."));
    QPushButton *remove = box->addButton(QStringLiteral("Удалить"), QMessageBox::AcceptRole);
    QPushButton *cancel = box->addButton(QStringLiteral("Отмена"), QMessageBox::RejectRole);
    box->setDefaultButton(remove);
    box->setEscapeButton(cancel);
    box->setWindowModality(Qt::WindowModal);
    Alerts::widen(box);
    box->setAttribute(Qt::WA_DeleteOnClose);
    const QUuid chat = *chatID;
    QPointer<QPushButton> removeButton(remove);
    connect(box, &QMessageBox::buttonClicked, this, [this, chat, messageID, removeButton](QAbstractButton *b) {
        if (!removeButton || b != removeButton)
            return;
        // The chat may have moved on while the question stood (an answer kept streaming, the
        // user switched chats): decide again, and only for the chat it was asked for.
        if (m_store.selectedChatID() != chat)
            return;
        deleteNow(m_store.deletionPlan(messageID));
    });
    box->open();
}

void MessageActions::regenerate(const QUuid &messageID)
{
    // Regenerating replaces the chat's last answer: only that answer may ask for it.
    const std::optional<QUuid> chatID = m_store.selectedChatID();
    const Conversation *chat = chatID ? m_store.chat(*chatID) : nullptr;
    if (!chat || chat->messages.isEmpty() || chat->messages.last().id != messageID ||
        chat->messages.last().role != Role::assistant)
        return;
    m_store.regenerate();
}

void MessageActions::continueAnswer(const QUuid &messageID)
{
    m_store.continueTruncated(messageID);
}

bool MessageActions::editAllowed() const
{
    return !m_store.isGenerating();
}

void MessageActions::edit(const QUuid &messageID, const QString &text, bool regenerate)
{
    if (!editAllowed())
        return;
    m_store.editMessage(messageID, text, regenerate);
}
