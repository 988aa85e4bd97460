#pragma once

#include "ui/chat/TopBarModel.h"

#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QWidget>

class ElidingLabel;
class IconButton;
class QButtonGroup;
class QLabel;
class QToolButton;

// The pop-up button of the model menu: shows the chosen row's title, cut at its end when
// too long, and opens its menu without a nested event loop.
class ModelPopupButton final : public QPushButton {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ModelPopupButton)

public:
    explicit ModelPopupButton(QWidget *parent = nullptr);
    void setFullText(const QString &text);
    [[nodiscard]] QString fullText() const { return m_fullText; }
    void setPopupMenu(QMenu *menu);
    [[nodiscard]] QMenu *popupMenu() const { return m_menu; }
    // Opens the menu under the button, the chosen row active.
    void openMenu();
    [[nodiscard]] QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void updateShownText();

    QString m_fullText;
    QPointer<QMenu> m_menu;
};

// The chat/agent switch: two segments, one always chosen. Only a click reports a choice;
// setting the segment in code never does.
class ModeSwitch final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ModeSwitch)

public:
    explicit ModeSwitch(QWidget *parent = nullptr);
    [[nodiscard]] int selectedSegment() const;
    void setSelectedSegment(int segment);
    [[nodiscard]] QToolButton *segment(int index) const;

Q_SIGNALS:
    void segmentClicked(int segment);

private:
    QButtonGroup *m_group = nullptr;
};

// The bar across the top of the chat pane: title, mode switch, copy-chat button, web-search
// toggle, model menu and new-chat button, and a lasting mark while the keyring refuses.
// It shows what it is given and reports clicks; the pane carries them out.
class TopBar final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TopBar)

public:
    explicit TopBar(QWidget *parent = nullptr);

    struct State {
        QString title;
        bool searchOn = false;
        bool agent = false;
        bool operator==(const State &) const = default;
    };
    // Touches only the controls whose value changed.
    void setState(const State &state);
    [[nodiscard]] const State &state() const { return m_state; }

    // Rebuilds the model menu when its rows differ from the shown ones; while the menu is
    // open the rebuild waits until it has closed, so the rows under the pointer stay.
    void setMenuInputs(const TopBarModel::MenuInputs &inputs);
    [[nodiscard]] const QList<TopBarModel::MenuRow> &menuRows() const { return m_rows; }
    [[nodiscard]] int menuBuilds() const { return m_menuBuilds; }

    // Empty hides the mark.
    void setKeyringProblem(const QString &problem);

    [[nodiscard]] ElidingLabel *titleLabel() const { return m_title; }
    [[nodiscard]] QLabel *keyringMark() const { return m_keyring; }
    [[nodiscard]] ModeSwitch *modeControl() const { return m_mode; }
    [[nodiscard]] IconButton *chatCopyButton() const { return m_copy; }
    [[nodiscard]] IconButton *searchButton() const { return m_search; }
    [[nodiscard]] ModelPopupButton *modelPopup() const { return m_model; }
    [[nodiscard]] IconButton *newChatButton() const { return m_newChat; }

Q_SIGNALS:
    void searchClicked();
    void modeClicked(int segment);
    void copyClicked();
    void modelChosen(const QUuid &providerID, const QString &modelID);
    void refreshModelsClicked();
    void addProviderClicked();
    void newChatClicked();

protected:
    void changeEvent(QEvent *event) override;

private:
    void rebuildMenu();
    void applyTints();

    State m_state;
    TopBarModel::MenuInputs m_inputs;
    bool m_haveInputs = false;
    QList<TopBarModel::MenuRow> m_rows;
    bool m_menuStale = false;
    int m_menuBuilds = 0;

    ElidingLabel *m_title = nullptr;
    QLabel *m_keyring = nullptr;
    ModeSwitch *m_mode = nullptr;
    IconButton *m_copy = nullptr;
    IconButton *m_search = nullptr;
    ModelPopupButton *m_model = nullptr;
    IconButton *m_newChat = nullptr;
};
