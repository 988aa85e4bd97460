#pragma once

#include <functional>

// The application-wide actions. The main menu, the sidebar's buttons and the chat pane's
// top bar trigger them without knowing who carries them out; the application delegate
// installs the handler. Without one (tests, a pane shown on its own) a trigger does nothing.
namespace AppActions {

enum class Action {
    newChat,
    exportChat,
    showSettings,
    recognizeFiles,
    recognizeFolder,
    refreshModels,
    toggleTheme,
    // The settings on their providers tab.
    addProvider,
};

void setHandler(std::function<void(Action)> handler);
void trigger(Action action);

} // namespace AppActions
