#include "ui/shell/ChatPaneSlot.h"

#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

namespace ChatPaneSlot {

QWidget *makePane(QWidget *parent)
{
    // Until the chat pane is part of the build, an empty pane holds its place.
    auto *pane = new QWidget(parent);
    pane->setObjectName(QStringLiteral("chatPanePlaceholder"));
    pane->setAutoFillBackground(true);
    pane->setBackgroundRole(QPalette::Base);
    return pane;
}

} // namespace ChatPaneSlot
