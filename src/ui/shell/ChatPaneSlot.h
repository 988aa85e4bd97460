#pragma once

class QWidget;

// Makes the chat pane that fills the right side of the main window.
namespace ChatPaneSlot {

[[nodiscard]] QWidget *makePane(QWidget *parent);

} // namespace ChatPaneSlot
