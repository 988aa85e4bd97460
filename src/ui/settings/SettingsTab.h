#pragma once

#include <QSize>
#include <QWidget>

class AppStore;

// A tab of the settings window: a plain view of a fixed size over the store it edits. The
// tabs other than the providers tab read the settings once, when they are made, and write
// them only from a user's action on one of their controls, never while they fill them.
class SettingsTab : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SettingsTab)

public:
    SettingsTab(AppStore &store, QSize size, QWidget *parent);

    // The size the tab is laid out for.
    [[nodiscard]] QSize designSize() const { return m_designSize; }
    // Fixes the tab at its design size, or taller where the controls need more room (wide
    // fonts): a label or a help text is never cut off. Its width grows only when the margin
    // after the controls has given all it can.
    void fitContent();

protected:
    AppStore &m_store;

private:
    static constexpr int kContentBottomMargin = 14;
    static constexpr int kMinTrailingMargin = 12;
    QSize m_designSize;
};
