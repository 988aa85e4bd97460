/*
 * Shows the store's providers as a list of rows and turns the user's clicks into store calls or an
 * editor dialog. Store changes start a zero-delay timer, whose `reload` matches the rows to the
 * providers by id, reusing widgets and updating just those whose content differs. Row buttons send
 * back the provider's id, which is looked up again in the store before anything is done. One
 * editor at a time is held in `m_editorHolder`; its callbacks write to the store and schedule
 * another reload.
 */
#include "ui/settings/ProvidersSettingsViewController.h"

#include "model/Plural.h"
#include "store/Store.h"
#include "ui/ThemeWidgets.h"
#include "ui/settings/ProviderEditorWindowController.h"
#include "ui/settings/SettingsControls.h"
#include "ui/widgets/Icons.h"

#include <QAction>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

// --- a row -----------------------------------------------------------------------------

ProviderRow::ProviderRow(const QUuid &id, QWidget *parent)
    : QWidget(parent)
    , m_id(id)
{
    setFixedHeight(44);
    m_dot = new QLabel(QStringLiteral("●"), this);
    m_dot->setObjectName(QStringLiteral("dot"));
    m_dot->setFont(Theme::systemFont(11));
    m_name = new QLabel(this);
    m_name->setObjectName(QStringLiteral("name"));
    m_name->setTextFormat(Qt::PlainText);
    m_name->setFont(Theme::systemFont(13, QFont::Medium));
    m_url = new QLabel(this);
    m_url->setObjectName(QStringLiteral("url"));
    m_url->setTextFormat(Qt::PlainText);
    m_url->setFont(Theme::systemFont(11));
    Settings::bindTextColor(m_url, Theme::secondaryLabelColor());
    m_count = new QLabel(this);
    m_count->setObjectName(QStringLiteral("count"));
    m_count->setTextFormat(Qt::PlainText);
    m_count->setFont(Theme::systemFont(11));
    Settings::bindTextColor(m_count, Theme::secondaryLabelColor());

    m_edit = new QToolButton(this);
    m_edit->setObjectName(QStringLiteral("edit"));
    m_edit->setAccessibleName(QStringLiteral("Настроить"));
    m_delete = new QToolButton(this);
    m_delete->setObjectName(QStringLiteral("delete"));
    m_delete->setAccessibleName(QStringLiteral("Удалить"));
    for (QToolButton *button : {m_edit, m_delete}) {
        button->setAutoRaise(true);
        button->setIconSize(QSize(16, 16));
        // Tab reaches these buttons, but a click does not move the focus to them.
        button->setFocusPolicy(Qt::TabFocus);
    }
    applyIcons();
    // The signals carry the id rather than a position, so they stay right when rows are reordered.
    connect(m_edit, &QToolButton::clicked, this, [this] { Q_EMIT editRequested(m_id); });
    connect(m_delete, &QToolButton::clicked, this, [this] { Q_EMIT deleteRequested(m_id); });

    auto *names = new QVBoxLayout;
    names->setContentsMargins(0, 0, 0, 0);
    names->setSpacing(2);
    names->addStretch(1);
    names->addWidget(m_name);
    names->addWidget(m_url);
    names->addStretch(1);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(8, 0, 6, 0);
    layout->setSpacing(10);
    layout->addWidget(m_dot);
    layout->addLayout(names, 1);
    layout->addWidget(m_count);
    layout->addWidget(m_edit);
    layout->addWidget(m_delete);
    // `reload` skips content equal to what the row already holds, so the initial content has to be
    // on screen from the start. This needs all the labels above to exist.
    setContent(m_content);
}

void ProviderRow::setContent(const Content &content)
{
    m_content = content;
    m_name->setText(content.name);
    m_url->setText(content.baseURL);
    m_count->setText(content.count);
    m_count->setVisible(!content.count.isEmpty());
    // An unreachable server says why, over the whole row and its dot.
    const QString tip = content.problem.isEmpty() ? QString() : QStringLiteral("Нет связи: ") + content.problem;
    setToolTip(tip);
    m_dot->setToolTip(tip);
    m_dot->setAccessibleDescription(tip);
    Settings::bindTextColor(m_dot, content.status == Status::online    ? Theme::systemGreen()
                                   : content.status == Status::offline ? Settings::systemRed()
                                                                       : Settings::tertiaryLabelColor());
}

// An icon is drawn in one resolved colour and does not follow the theme by itself, so
// `changeEvent` calls this again when the palette changes.
void ProviderRow::applyIcons()
{
    m_edit->setIcon(Icons::icon(QStringLiteral("gear"), Theme::resolvedColor(this, Theme::labelColor())));
    m_delete->setIcon(Icons::icon(QStringLiteral("trash"), Theme::resolvedColor(this, Settings::systemRed())));
}

void ProviderRow::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // Change events can arrive before the constructor has made the buttons, hence the test of
    // `m_edit`.
    if (m_edit && (event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange))
        applyIcons();
}

// --- the tab ---------------------------------------------------------------------------

ProvidersSettingsViewController::ProvidersSettingsViewController(AppStore &store, QWidget *parent)
    : SettingsTab(store, QSize(640, 380), parent)
{
    // Created without a parent because `setWidget` below gives it to the scroll area, which then
    // owns it.
    m_rowsBox = new QWidget;
    m_rowsBox->setObjectName(QStringLiteral("providerRows"));
    m_rowsLayout = new QVBoxLayout(m_rowsBox);
    m_rowsLayout->setContentsMargins(0, 0, 0, 0);
    m_rowsLayout->setSpacing(0);
    // The stretch stays the last item and pushes the rows to the top. `reload` inserts rows before
    // it, and `rows` skips it because it has no widget.
    m_rowsLayout->addStretch(1);
    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("providerTable"));
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_scroll->setBackgroundRole(QPalette::Base);
    m_scroll->setWidget(m_rowsBox);
    m_rowsBox->setBackgroundRole(QPalette::Base);
    m_rowsBox->setAutoFillBackground(true);

    m_addButton = new QPushButton(QStringLiteral("+ Добавить провайдер"), this);
    m_addButton->setObjectName(QStringLiteral("addButton"));
    m_addButton->setFixedWidth(240);
    m_addButton->setAutoDefault(false);
    m_addMenu = new QMenu(this);
    m_addMenu->setToolTipsVisible(true);
    connect(m_addMenu->addAction(providerKindTitle(ProviderKind::openai)), &QAction::triggered, this,
            &ProvidersSettingsViewController::addOpenAI);
    connect(m_addMenu->addAction(providerKindTitle(ProviderKind::ollama)), &QAction::triggered, this,
            &ProvidersSettingsViewController::addOllama);
    m_addMenu->addSeparator();
    // A disabled action serves as the heading of the presets below it.
    m_addMenu->addAction(QStringLiteral("☁️ Облачные ИИ"))->setEnabled(false);
    const QList<ProviderPreset> &presets = ProviderPreset::cloudPresets();
    for (int i = 0; i < presets.size(); ++i) {
        // Menu texts are data here: a "&" must not become a mnemonic.
        QAction *action = m_addMenu->addAction(QString(presets.at(i).name).replace(u'&', QStringLiteral("&&")));
        // The number is a position in `cloudPresets`, which `addPreset` reads again on a click, so
        // the menu relies on that list keeping its order.
        action->setData(i);
        action->setToolTip(presets.at(i).baseURL);
        connect(action, &QAction::triggered, this, [this, i] { addPreset(i); });
    }
    // A pull-down: the menu opens under the button without a nested event loop.
    connect(m_addButton, &QPushButton::clicked, this,
            [this] { m_addMenu->popup(m_addButton->mapToGlobal(QPoint(0, m_addButton->height()))); });

    auto *refresh = new QPushButton(QStringLiteral("Обновить все"), this);
    refresh->setObjectName(QStringLiteral("refreshButton"));
    refresh->setAutoDefault(false);
    connect(refresh, &QPushButton::clicked, this, &ProvidersSettingsViewController::refreshAll);

    m_keyringLabel = new QLabel(this);
    m_keyringLabel->setObjectName(QStringLiteral("keyringLabel"));
    m_keyringLabel->setTextFormat(Qt::PlainText);
    m_keyringLabel->setWordWrap(true);
    m_keyringLabel->setFont(Theme::systemFont(11));
    Settings::bindTextColor(m_keyringLabel, Settings::systemRed());

    auto *buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->addWidget(m_addButton);
    buttons->addStretch(1);
    buttons->addWidget(refresh);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 14);
    layout->setSpacing(10);
    layout->addWidget(m_scroll, 1);
    layout->addWidget(m_keyringLabel);
    layout->addLayout(buttons);

    // With an interval of 0 the timeout comes once control is back in the event loop, after the
    // current handlers have returned.
    m_reloadTimer.setSingleShot(true);
    m_reloadTimer.setInterval(0);
    connect(&m_reloadTimer, &QTimer::timeout, this, &ProvidersSettingsViewController::reload);
    connect(&m_store, &AppStore::changed, this, &ProvidersSettingsViewController::storeChanged);
    connect(&m_store, &AppStore::keyringProblemChanged, this, &ProvidersSettingsViewController::showKeyringProblem);

    // The first fill runs directly, so the tab has its rows before it is shown.
    reload();
    showKeyringProblem();
}

// The editor's parent is the surrounding window, not this tab, so it would otherwise outlive the
// tab. With no editor open the pointer is null and the delete does nothing.
ProvidersSettingsViewController::~ProvidersSettingsViewController()
{
    // An editor still open goes with the tab; its answer has nowhere to go.
    delete m_editorHolder.data();
}

// The layout is the source of the visible order; `m_rows` only maps ids to widgets. `reload`
// compares this list with the wanted one.
QList<ProviderRow *> ProvidersSettingsViewController::rows() const
{
    QList<ProviderRow *> out;
    for (int i = 0; i < m_rowsLayout->count(); ++i) {
        if (auto *row = qobject_cast<ProviderRow *>(m_rowsLayout->itemAt(i)->widget()))
            out.append(row);
    }
    return out;
}

// A provider with no entry in `providerOnline` keeps the default status.
ProviderRow::Content ProvidersSettingsViewController::rowContent(const AppStore &store, const Provider &provider)
{
    ProviderRow::Content content;
    content.name = provider.name;
    content.baseURL = provider.baseURL;
    const auto online = store.providerOnline().constFind(provider.id);
    if (online != store.providerOnline().constEnd())
        content.status = *online ? ProviderRow::Status::online : ProviderRow::Status::offline;
    // The reason is read only for an offline provider, so one that is online shows no tooltip
    // about a failure.
    if (content.status == ProviderRow::Status::offline)
        content.problem = store.providerProblem(provider.id);
    // No entry leaves the count empty, and the row hides that label. An entry with an empty list
    // is still counted, as 0.
    const auto models = store.models().constFind(provider.id);
    if (models != store.models().constEnd())
        content.count = Plural::counted(models->size(), Plural::kModels);
    return content;
}

void ProvidersSettingsViewController::storeChanged(const StoreChange &change)
{
    if (change.touches(StoreChange::Providers) || change.touches(StoreChange::Models))
        scheduleReload();
}

void ProvidersSettingsViewController::scheduleReload()
{
    // A reload never runs inside the notification: the row whose button sent it may be the
    // one that goes, and a burst of changes is one reload.
    if (!m_reloadTimer.isActive())
        m_reloadTimer.start();
}

// Works in three steps: find or create a row for each provider, drop rows whose provider is gone,
// then rebuild the layout if the order differs. Going from A, B, C to C, A reuses two widgets: B
// is removed, the layout then reads A, C, and both are taken out and put back at 0 and 1.
void ProvidersSettingsViewController::reload()
{
    // A direct call covers a pending one as well.
    m_reloadTimer.stop();
    const QList<Provider> &providers = m_store.providers();
    QList<ProviderRow *> ordered;
    QSet<QUuid> present;
    for (const Provider &provider : providers) {
        // Just the first provider with a given id gets a row. A second would put the same widget
        // into `ordered` twice, and the layout could never match that list.
        if (present.contains(provider.id))
            continue;
        present.insert(provider.id);
        ProviderRow *row = m_rows.value(provider.id);
        if (!row) {
            row = new ProviderRow(provider.id, m_rowsBox);
            connect(row, &ProviderRow::editRequested, this, &ProvidersSettingsViewController::editProvider);
            connect(row, &ProviderRow::deleteRequested, this, &ProvidersSettingsViewController::deleteProvider);
            m_rows.insert(provider.id, row);
        }
        const ProviderRow::Content content = rowContent(m_store, provider);
        // Unchanged rows are left alone, which spares resetting their texts and colours.
        if (content != row->content())
            row->setContent(content);
        ordered.append(row);
    }
    for (auto it = m_rows.begin(); it != m_rows.end();) {
        if (present.contains(it.key())) {
            ++it;
            continue;
        }
        // The row leaves the layout and the screen at once, but the object is freed later from the
        // event loop, since one of its own handlers may still be running.
        ProviderRow *gone = it.value();
        m_rowsLayout->removeWidget(gone);
        gone->hide();
        gone->deleteLater();
        // Erasing invalidates the iterator, so the loop goes on from the one returned.
        it = m_rows.erase(it);
    }
    // A new row is not in the layout yet, so it also makes the lists differ and gets inserted
    // here. Taking a widget out of a layout does not destroy it, and removing one that was never
    // in it has no effect.
    if (rows() != ordered) {
        for (ProviderRow *row : ordered)
            m_rowsLayout->removeWidget(row);
        for (int i = 0; i < ordered.size(); ++i) {
            m_rowsLayout->insertWidget(i, ordered.at(i));
            // A child created after its parent was shown stays hidden until it is shown
            // explicitly.
            ordered.at(i)->show();
        }
    }
}

void ProvidersSettingsViewController::showKeyringProblem()
{
    const QString problem = m_store.keyringProblem();
    m_keyringLabel->setText(problem.isEmpty() ? QString() : QStringLiteral("Хранилище ключей: ") + problem);
    // A hidden label takes no space in the layout, so the list gets the room when there is no
    // problem.
    m_keyringLabel->setVisible(!problem.isEmpty());
}

// Opens the editor and returns at once; the answer arrives through the callbacks, which are
// therefore all set before `open`. A provider means an edit, its absence a new entry.
void ProvidersSettingsViewController::presentEditor(std::optional<Provider> provider,
                                                    std::optional<ProviderKind> defaultKind,
                                                    std::optional<ProviderPreset> preset)
{
    // An editor still open is replaced and its input dropped. Hiding a dialog does not emit
    // `finished`, so it is scheduled for deletion here.
    if (m_editorHolder) {
        m_editorHolder->hide();
        m_editorHolder->deleteLater();
    }
    auto *editor = new ProviderEditorWindowController(provider, defaultKind, preset, window());
    const bool isNew = !provider.has_value();
    QPointer<ProvidersSettingsViewController> self(this);
    // The callbacks keep this plain pointer, so the store must outlive the editor.
    AppStore *store = &m_store;
    if (provider) {
        const QUuid id = provider->id;
        // Looks the provider up on each call instead of keeping the key from when the editor
        // opened, so a key that arrives later is found. If the provider has been deleted
        // meanwhile, there is no key.
        editor->storedKey = [store, id]() -> std::optional<QString> {
            for (const Provider &p : store->providers()) {
                if (p.id == id)
                    return p.apiKey;
            }
            return std::nullopt;
        };
    }
    editor->onSave = [self, store, isNew](const Provider &saved) {
        if (isNew)
            store->addProvider(saved);
        else
            store->updateProvider(saved);
        // This may add to the reload that the store's own notification asks for; the shared timer
        // merges the two.
        if (self)
            self->scheduleReload();
    };
    connect(editor, &QDialog::finished, this, [this, editor] {
        // The holder is cleared only if it still points to this editor, so a replaced one cannot
        // drop its successor.
        if (m_editorHolder == editor)
            m_editorHolder = nullptr;
        // The editor is still emitting `finished` at this point and must not be deleted directly.
        editor->deleteLater();
    });
    m_editorHolder = editor;
    // Modality has to be set before the dialog is shown. It blocks the window the editor belongs
    // to, not the whole application.
    editor->setWindowModality(Qt::WindowModal);
    editor->open();
}

void ProvidersSettingsViewController::addOpenAI()
{
    presentEditor(std::nullopt, ProviderKind::openai, std::nullopt);
}

void ProvidersSettingsViewController::addOllama()
{
    presentEditor(std::nullopt, ProviderKind::ollama, std::nullopt);
}

void ProvidersSettingsViewController::addPreset(int index)
{
    const QList<ProviderPreset> &presets = ProviderPreset::cloudPresets();
    // An index outside the list opens nothing.
    if (index < 0 || index >= presets.size())
        return;
    presentEditor(std::nullopt, std::nullopt, presets.at(index));
}

// An id the store no longer holds is ignored, which can happen when a click comes before the
// pending reload. The editor gets a copy, so later store changes do not reach its fields.
void ProvidersSettingsViewController::editProvider(const QUuid &id)
{
    for (const Provider &p : m_store.providers()) {
        if (p.id == id) {
            presentEditor(p, std::nullopt, std::nullopt);
            return;
        }
    }
}

void ProvidersSettingsViewController::deleteProvider(const QUuid &id)
{
    for (const Provider &p : m_store.providers()) {
        if (p.id == id) {
            m_store.deleteProvider(id);
            // The loop must end here, because the deletion can invalidate both `p` and the
            // iteration. `id` may refer to the member of the clicked row, which stays alive
            // because its removal waits for the deferred reload.
            return;
        }
    }
}

void ProvidersSettingsViewController::refreshAll()
{
    // A copy of the list keeps the loop valid if a refresh changes the store's providers. Disabled
    // ones are skipped, so with three providers and one disabled, two refreshes start.
    const QList<Provider> providers = m_store.providers();
    for (const Provider &p : providers) {
        if (p.enabled)
            m_store.refreshModels(p); // runs on; each one announces its start and end
    }
}
