#pragma once

#include "model/Models.h"

#include <QList>
#include <QPlainTextEdit>
#include <QString>
#include <QWidget>

#include <functional>

class AppStore;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;

namespace Settings {
class ScaledSlider;
class StepSlider;
} // namespace Settings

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

// "Оформление": theme, text size of the chat, the reasoning block.
class AppearanceSettingsViewController final : public SettingsTab {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AppearanceSettingsViewController)

public:
    explicit AppearanceSettingsViewController(AppStore &store, QWidget *parent = nullptr);

private:
    void themeChanged(int index);
    void fontChanged();
    void reasoningChanged(bool on);

    QComboBox *m_themePopup = nullptr;
    Settings::ScaledSlider *m_fontSlider = nullptr;
    QCheckBox *m_reasoningToggle = nullptr;
};

// The prompt editor: a plain-text editor whose text is the document's own, line separators
// and no-break spaces included.
class PromptTextView final : public QPlainTextEdit {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PromptTextView)

public:
    explicit PromptTextView(QWidget *parent = nullptr);

    // The text as typed: paragraphs joined by "\n", every other character kept.
    [[nodiscard]] QString rawText() const;

protected:
    void keyPressEvent(QKeyEvent *event) override;
};

// "Чат": the system prompt and whether Enter sends.
class ChatSettingsViewController final : public SettingsTab {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ChatSettingsViewController)

public:
    explicit ChatSettingsViewController(AppStore &store, QWidget *parent = nullptr);

    void savePrompt();

protected:
    void changeEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    // Colours the editor for the appearance through its palette and font, with its signals
    // blocked: the document, its undo history and the selection stay as they are.
    void applyPromptColors();
    void enterToSendChanged(bool on);

    PromptTextView *m_promptTextView = nullptr;
    QCheckBox *m_enterToSendCheckbox = nullptr;
};

// A constant generation preset of the generation tab.
struct GenPreset {
    QString name;
    double temperature = 0;
    double topP = 0;
    qint64 maxTokens = 0;

    [[nodiscard]] static const QList<GenPreset> &all();
};

// "Генерация": reasoning effort, temperature, top P, token limit, context and the presets.
class GenerationSettingsViewController final : public SettingsTab {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(GenerationSettingsViewController)

public:
    explicit GenerationSettingsViewController(AppStore &store, QWidget *parent = nullptr);

    static const QList<qint64> &maxTokValues();
    // The index of the step equal to `value`, else of the nearest (the lower of two).
    [[nodiscard]] static int maxTokIndex(qint64 value);

private:
    void refreshLabels();
    void highlightActivePreset();
    void applyToStore();
    void allHistoryChanged(bool on);
    void presetChanged(int index);

    Settings::ScaledSlider *m_tempSlider = nullptr;
    Settings::ScaledSlider *m_topPSlider = nullptr;
    QSlider *m_maxTokSlider = nullptr;
    QSlider *m_ctxSlider = nullptr;
    QLabel *m_tempValue = nullptr;
    QLabel *m_topPValue = nullptr;
    QLabel *m_maxTokValue = nullptr;
    QLabel *m_ctxValue = nullptr;
    QCheckBox *m_allHistoryCheck = nullptr;
    QList<QPushButton *> m_presetButtons;
    QComboBox *m_effortPopup = nullptr;
};

// "Поиск": web search before answering, the SearXNG server, results, page reading.
class SearchSettingsViewController final : public SettingsTab {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SearchSettingsViewController)

public:
    explicit SearchSettingsViewController(AppStore &store, QWidget *parent = nullptr);

private:
    void changed();

    QCheckBox *m_enableCheck = nullptr;
    QLineEdit *m_urlField = nullptr;
    Settings::StepSlider *m_resultsSlider = nullptr;
    QLabel *m_resultsValue = nullptr;
    QCheckBox *m_readPagesCheck = nullptr;
};

// "Агент": shell commands, the step limit and the work folder.
class AgentSettingsViewController final : public SettingsTab {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AgentSettingsViewController)

public:
    explicit AgentSettingsViewController(AppStore &store, QWidget *parent = nullptr);

    // The help text; it names the shell the agent's commands really run in.
    [[nodiscard]] static QString infoText();

private:
    void changed();

    QCheckBox *m_shellCheck = nullptr;
    Settings::StepSlider *m_stepsSlider = nullptr;
    QLabel *m_stepsValue = nullptr;
    QLineEdit *m_workDirField = nullptr;
    QLabel *m_infoLabel = nullptr;
};

// "Распознавание": languages, quality, default mode, PDF pages, sidecar and vision.
class RecognitionSettingsViewController final : public SettingsTab {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(RecognitionSettingsViewController)

public:
    explicit RecognitionSettingsViewController(AppStore &store, QWidget *parent = nullptr);

    [[nodiscard]] static QString infoText();

private:
    void changed();

    QLineEdit *m_langsField = nullptr;
    QComboBox *m_qualityPopup = nullptr;
    QComboBox *m_modePopup = nullptr;
    Settings::StepSlider *m_pagesSlider = nullptr;
    QLabel *m_pagesValue = nullptr;
    QCheckBox *m_saveMdCheck = nullptr;
    QCheckBox *m_sendImagesCheck = nullptr;
    QLabel *m_infoLabel = nullptr;
};

namespace Settings {

// Calls `commit` when the user commits the field's text: Return, or the end of editing
// (focus leaving, the window closing) after the text was changed. Focus passing through an
// unchanged field writes nothing.
void onTextCommitted(QLineEdit *field, QObject *context, std::function<void()> commit);

} // namespace Settings
