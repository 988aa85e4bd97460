/*
 * Builds the fixed-size dialog that edits a copy of one provider and hands the outcome to its
 * owner through callbacks. The constructor fills the fields from an existing provider, a preset or
 * a kind's defaults; later, saving and testing both build their provider from the fields through
 * `fieldsProvider` and `enteredKey`. A save is checked, passed to `onSave`, and then closes the
 * dialog. A test runs as a coroutine that can outlast the dialog, and `m_testing` keeps a second
 * one from starting meanwhile.
 */
#include "ui/settings/ProviderEditorWindowController.h"

#include "client/ChatService.h"
#include "ui/settings/SettingsControls.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QUrl>

// Gemini leaves the switch for the final return, so every path yields a title. With no `default`
// label, a compiler can warn when a new kind is not handled.
QString providerKindTitle(ProviderKind kind)
{
    switch (kind) {
    case ProviderKind::openai:
        return QStringLiteral("OpenAI-совместимый (Tessun, Morvel, vLLM)");
    case ProviderKind::ollama:
        return QStringLiteral("Ollama");
    case ProviderKind::anthropic:
        return QStringLiteral("Anthropic (Claude)");
    case ProviderKind::gemini:
        break;
    }
    return QStringLiteral("Google Gemini");
}

// The sources are ranked: `provider` wins over `preset`, and `defaultKind` counts only when both
// are absent, with openai as the last resort. Only `provider` makes this an edit; a preset merely
// prefills a new entry.
ProviderEditorWindowController::ProviderEditorWindowController(std::optional<Provider> provider,
                                                               std::optional<ProviderKind> defaultKind,
                                                               std::optional<ProviderPreset> preset, QWidget *parent)
    : QDialog(parent)
    , m_editing(std::move(provider))
{
    // Titled only: no close, minimise or resize control (Escape still cancels).
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setWindowTitle(m_editing ? QStringLiteral("Настройки провайдера") : QStringLiteral("Новый провайдер"));
    setFixedSize(480, 300);
    setFont(Theme::systemFont(13));

    m_nameField = new QLineEdit(this);
    m_nameField->setObjectName(QStringLiteral("nameField"));
    m_kindPopup = new QComboBox(this);
    m_kindPopup->setObjectName(QStringLiteral("kindPopup"));
    m_urlField = new QLineEdit(this);
    m_urlField->setObjectName(QStringLiteral("urlField"));
    m_keyField = new QLineEdit(this);
    m_keyField->setObjectName(QStringLiteral("keyField"));
    // A password field: masked, no copy, cut or drag out (Qt refuses those in this mode),
    // and nothing an input method would learn or predict from.
    m_keyField->setEchoMode(QLineEdit::Password);
    m_keyField->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText |
                                    Qt::ImhNoAutoUppercase);
    for (QLineEdit *field : {m_nameField, m_urlField, m_keyField})
        field->setFixedSize(320, 24);

    // The pop-up index doubles as the kind: `int(kind)` selects an item here, and `allCases` is
    // indexed by it when reading back. The enumerators must therefore count from 0 in the order of
    // `allCases`.
    for (const ProviderKind kind : allCases<ProviderKind>())
        m_kindPopup->addItem(providerKindTitle(kind));

    if (m_editing) {
        m_nameField->setText(m_editing->name);
        m_kindPopup->setCurrentIndex(int(m_editing->kind));
        m_urlField->setText(m_editing->baseURL);
        m_keyField->setText(m_editing->apiKey.value_or(QString()));
    } else if (preset) {
        m_kindPopup->setCurrentIndex(int(preset->kind));
        m_nameField->setText(preset->name);
        m_urlField->setText(preset->baseURL);
    } else {
        const ProviderKind kind = defaultKind.value_or(ProviderKind::openai);
        m_kindPopup->setCurrentIndex(int(kind));
        m_nameField->setText(kind == ProviderKind::ollama ? QStringLiteral("Ollama") : QStringLiteral("vLLM"));
        m_urlField->setText(defaultBaseURL(kind));
    }
    // Filled before connecting, and only the user's choice counts.
    connect(m_kindPopup, &QComboBox::activated, this, &ProviderEditorWindowController::kindChanged);
    // `textEdited` reports typing but not `setText`, so filling the field from code leaves the
    // flag false. It never returns to false, even if the user types the old key again.
    connect(m_keyField, &QLineEdit::textEdited, this, [this] { m_keyEdited = true; });

    m_resultLabel = new QLabel(this);
    m_resultLabel->setObjectName(QStringLiteral("resultLabel"));
    m_resultLabel->setTextFormat(Qt::PlainText);
    m_resultLabel->setFont(Theme::systemFont(11));
    m_resultLabel->setWordWrap(true);
    m_resultLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_resultLabel->setFixedSize(320, 30);
    Settings::bindTextColor(m_resultLabel, Theme::secondaryLabelColor());

    auto *testButton = new QPushButton(QStringLiteral("Проверить подключение"), this);
    testButton->setObjectName(QStringLiteral("testButton"));
    // Push buttons in a dialog are auto-default, and one with the focus would take Return from the
    // save button. That is switched off here and for cancel.
    testButton->setAutoDefault(false);
    m_saveButton = new QPushButton(QStringLiteral("Сохранить"), this);
    m_saveButton->setObjectName(QStringLiteral("saveButton"));
    // Return saves, wherever the focus is.
    m_saveButton->setDefault(true);
    auto *cancelButton = new QPushButton(QStringLiteral("Отмена"), this);
    cancelButton->setObjectName(QStringLiteral("cancelButton"));
    cancelButton->setAutoDefault(false);
    connect(testButton, &QPushButton::clicked, this, &ProviderEditorWindowController::testConnection);
    connect(m_saveButton, &QPushButton::clicked, this, &ProviderEditorWindowController::save);
    connect(cancelButton, &QPushButton::clicked, this, &ProviderEditorWindowController::cancel);

    auto *grid = new QGridLayout;
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setVerticalSpacing(12);
    grid->setHorizontalSpacing(10);
    const auto label = [this](const QString &text) { return Settings::plainLabel(text, this); };
    Settings::addRow(grid, label(QStringLiteral("Название:")), m_nameField);
    Settings::addRow(grid, label(QStringLiteral("Тип API:")), m_kindPopup);
    Settings::addRow(grid, label(QStringLiteral("Базовый URL:")), m_urlField);
    Settings::addRow(grid, label(QStringLiteral("API-ключ:")), m_keyField);
    Settings::addRow(grid, nullptr, testButton);
    Settings::addRow(grid, nullptr, m_resultLabel);

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    buttons->addStretch(1);
    buttons->addWidget(cancelButton);
    buttons->addWidget(m_saveButton);

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(20, 20, 20, 16);
    outer->setSpacing(0);
    auto *gridRow = new QHBoxLayout;
    gridRow->addLayout(grid);
    gridRow->addStretch(1);
    outer->addLayout(gridRow);
    outer->addStretch(1);
    outer->addLayout(buttons);
}

ProviderEditorWindowController::~ProviderEditorWindowController() = default;

// Replaces the URL only when it is empty or exactly equals the default of some kind. All kinds are
// compared because the previous choice is not kept. Switching from openai to ollama with openai's
// default in the field puts in ollama's default; the same URL with one extra character stays.
void ProviderEditorWindowController::kindChanged()
{
    const QString url = m_urlField->text();
    bool isDefault = false;
    for (const ProviderKind kind : allCases<ProviderKind>())
        isDefault = isDefault || url == defaultBaseURL(kind);
    // A URL typed by the user or taken from a preset survives every kind change.
    if (!url.isEmpty() && !isDefault)
        return;
    m_urlField->setText(defaultBaseURL(allCases<ProviderKind>().value(m_kindPopup->currentIndex())));
}

// An edit with an untouched key field asks `storedKey`, and its answer is final even when it is
// empty. Once the user has typed, the field decides, so clearing it gives no key and a save then
// removes the stored one. Without the callback, the field text is used as well.
std::optional<QString> ProviderEditorWindowController::enteredKey() const
{
    if (m_editing && !m_keyEdited && storedKey)
        return storedKey();
    const QString key = m_keyField->text();
    return key.isEmpty() ? std::nullopt : std::optional<QString>(key);
}

// Editing starts from the original, so the id and whatever the dialog does not show carry over. A
// new provider gets a fresh id on each call, so a test and a later save use different ids. The
// name field is not read here; `save` sets the name itself.
Provider ProviderEditorWindowController::fieldsProvider(bool forTest) const
{
    Provider provider;
    if (m_editing) {
        provider = *m_editing;
    } else {
        provider.id = QUuid::createUuid();
        provider.name = forTest ? QStringLiteral("test") : QString();
        provider.enabled = true;
    }
    provider.kind = allCases<ProviderKind>().value(m_kindPopup->currentIndex(), ProviderKind::openai);
    provider.baseURL = m_urlField->text();
    provider.apiKey = enteredKey();
    return provider;
}

void ProviderEditorWindowController::save()
{
    Provider provider = fieldsProvider(false);
    provider.name = m_nameField->text();
    if (provider.name.isEmpty() || provider.baseURL.isEmpty()) {
        showResult(QStringLiteral("Заполните название и URL"), Tone::red);
        return;
    }
    // An address the client cannot form would only show up later as an offline provider.
    const QString base = ChatService::normalizedBase(provider.baseURL);
    // The normalized base serves only this check and its message. `onSave` receives the URL as
    // typed.
    if (!ChatService::formURL(base)) {
        showResult(ChatServiceError::badURL(base).errorDescription(), Tone::red);
        return;
    }
    if (onSave)
        onSave(provider);
    // Accepting emits `finished`, on which the owner may dispose of the dialog, so the result is
    // handed over first.
    accept();
}

void ProviderEditorWindowController::cancel()
{
    done(QDialog::Rejected);
}

void ProviderEditorWindowController::testConnection()
{
    if (m_testing)
        return;
    // The flag and the progress text are set before the call because a coroutine can run to its
    // end without suspending. Set afterwards, they would overwrite the outcome and leave the
    // dialog marked as testing.
    m_testing = true;
    showResult(QStringLiteral("Проверка…"), Tone::secondary);
    runTest(fieldsProvider(true));
}

// The provider is taken by value so that it lives in the coroutine frame; a reference to the
// caller's temporary would dangle after the first suspension.
QCoro::Task<void> ProviderEditorWindowController::runTest(Provider provider)
{
    QPointer<ProviderEditorWindowController> self(this);
    // This is the key sent with the test; the field may hold another by the time the reply comes.
    const QString key = provider.apiKey.value_or(QString());
    QString text;
    bool ok = false;
    try {
        QCoro::Task<QList<ModelInfo>> fetch = ChatService::fetchModels(provider);
        const QList<ModelInfo> models = co_await std::move(fetch);
        text = QStringLiteral("✅ Доступно моделей: ") + QString::number(models.size());
        ok = true;
    } catch (const ChatServiceError &error) {
        text = QStringLiteral("❌ ") + error.errorDescription();
    } catch (const std::exception &) {
        text = QStringLiteral("❌ Ошибка запроса");
    }
    // The dialog may have been destroyed during the wait, so no member is touched before this
    // check. The code above it uses only locals.
    if (!self)
        co_return;
    // Cleared before the signal, so a slot on `testFinished` can start the next test.
    m_testing = false;
    showResult(redactedKey(text, key), ok ? Tone::green : Tone::red);
    Q_EMIT testFinished();
}

QString ProviderEditorWindowController::redactedKey(QString text, const QString &key)
{
    // Replacing an empty string would insert the mask around every character.
    if (key.isEmpty())
        return text;
    const QString mask = QStringLiteral("•••");
    text.replace(key, mask);
    const QString encoded = QString::fromLatin1(QUrl::toPercentEncoding(key));
    // For the key "a+b" the encoded form is "a%2Bb"; ignoring case also catches "a%2bb". A key
    // that encodes to itself was already handled by the first replacement.
    if (encoded != key)
        text.replace(encoded, mask, Qt::CaseInsensitive);
    return text;
}

void ProviderEditorWindowController::showResult(const QString &text, Tone tone)
{
    m_resultLabel->setText(text);
    Settings::bindTextColor(m_resultLabel, tone == Tone::green ? Theme::systemGreen()
                                           : tone == Tone::red ? Settings::systemRed()
                                                               : Theme::secondaryLabelColor());
}
