#include "ui/AppActions.h"

#include <utility>

namespace AppActions {

namespace {
std::function<void(Action)> &handler()
{
    static std::function<void(Action)> installed;
    return installed;
}
} // namespace

void setHandler(std::function<void(Action)> newHandler)
{
    handler() = std::move(newHandler);
}

void trigger(Action action)
{
    // A copy: the handler may replace itself while it runs.
    const auto current = handler();
    if (current)
        current(action);
}

} // namespace AppActions
