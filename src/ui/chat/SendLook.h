#pragma once

#include <QString>

// The send button's state: stop while an answer runs (or files are being recognised),
// otherwise send, dimmed when a send cannot succeed.
struct SendLook {
    enum class Mode { send, stopGeneration, stopRecognition };
    Mode mode = Mode::send;
    bool dim = true;
    bool enterToSend = true;

    [[nodiscard]] QString toolTip() const;
    [[nodiscard]] QString accessibleName() const;
    bool operator==(const SendLook &) const = default;
};
