#include "ui/shell/SidebarViewController.h"

#include "store/Store.h"
#include "theme/Theme.h"
#include "ui/AppActions.h"
#include "ui/ThemeWidgets.h"
#include "ui/shell/ChatCell.h"
#include "ui/shell/ChatExport.h"
#include "ui/widgets/Alerts.h"
#include "ui/widgets/IconButton.h"
#include "ui/widgets/Icons.h"
#include "ui/widgets/Spinner.h"
#include "ui/widgets/ThinScrollBar.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// The header sits 36 below the top on a window whose content reaches under a 28-point title
// bar; here the window manager draws the title bar outside the content.
constexpr int kTitleBarInset = 0;
constexpr int kHeaderTop = 36 - 28 + kTitleBarInset;
constexpr int kHeaderHeight = 40;
constexpr int kFooterHeight = 36;
constexpr int kFooterBottom = 6;

// The response code the debug log gives the alert's second button ("Отмена"), the only
// way other than the first button to end it.
constexpr int kSecondButton = 1001;

IconButton *iconButton(QWidget *parent, const QString &symbol, const QString &accessibleName, const QString &toolTip,
                       int size)
{
    auto *button = new IconButton(symbol, toolTip, parent);
    button->setFocusPolicy(Qt::TabFocus);
    button->setFixedSize(size, size);
    button->setToolTip(toolTip);
    button->setAccessibleName(accessibleName);
    return button;
}

} // namespace

SidebarViewController::SidebarViewController(AppStore &store, QWidget *parent)
    : QWidget(parent)
    , m_store(store)
{
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Window);

    auto *header = new QWidget(this);
    header->setFixedHeight(kHeaderHeight);
    auto *headerLayout = new QHBoxLayout(header);
    headerLayout->setContentsMargins(8, 0, 8, 0);
    headerLayout->setSpacing(6);
    m_searchField = new QLineEdit(header);
    m_searchField->setPlaceholderText(QString::fromUtf8(kSearchPlaceholder));
    m_searchField->setClearButtonEnabled(true);
    m_searchField->setAccessibleName(QString::fromUtf8(kSearchPlaceholder));
    m_searchIcon = m_searchField->addAction(QIcon(), QLineEdit::LeadingPosition);
    m_newChatButton = iconButton(header, QStringLiteral("square.and.pencil"), QStringLiteral("Новый чат"),
                                 QStringLiteral("Новый чат (Ctrl+N)"), 22);
    headerLayout->addWidget(m_searchField, 1, Qt::AlignVCenter);
    headerLayout->addWidget(m_newChatButton, 0, Qt::AlignVCenter);

    m_tableView = new QListView(this);
    m_tableView->setFrameShape(QFrame::NoFrame);
    m_tableView->setSelectionMode(QAbstractItemView::SingleSelection);
    m_tableView->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_tableView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_tableView->setUniformItemSizes(true);
    m_tableView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_tableView->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    ThinScrollBar::apply(m_tableView->verticalScrollBar());
    m_tableView->setContextMenuPolicy(Qt::CustomContextMenu);
    m_tableView->setAccessibleName(QStringLiteral("Чаты"));
    // The list draws no background of its own: the sidebar's shows through.
    m_tableView->setAutoFillBackground(false);
    m_tableView->viewport()->setAutoFillBackground(false);
    m_model = new ChatListModel(store, this);
    m_tableView->setModel(m_model);
    m_delegate = new ChatCellDelegate(m_tableView);
    m_tableView->setItemDelegate(m_delegate);
    m_delegate->onDelete = [self = QPointer(this)](const QUuid &id) {
        if (self)
            self->requestDelete(id);
    };

    // While a large history is read behind the window, the list says so under its first rows.
    m_loading = new QWidget(this);
    m_loading->setObjectName(QStringLiteral("historyLoading"));
    auto *loadingLayout = new QHBoxLayout(m_loading);
    loadingLayout->setContentsMargins(12, 6, 8, 6);
    loadingLayout->setSpacing(6);
    auto *spinner = new Spinner(m_loading);
    spinner->setFixedSize(14, 14);
    spinner->startAnimation();
    auto *loadingText = new QLabel(QString::fromUtf8(kLoadingHistory), m_loading);
    loadingText->setTextFormat(Qt::PlainText);
    loadingText->setFont(Theme::systemFont(11));
    loadingLayout->addWidget(spinner, 0, Qt::AlignVCenter);
    loadingLayout->addWidget(loadingText, 1, Qt::AlignVCenter);
    m_loading->setAccessibleName(QString::fromUtf8(kLoadingHistory));
    m_loading->setVisible(store.chatsLoading());

    auto *footer = new QWidget(this);
    footer->setFixedHeight(kFooterHeight);
    auto *footerLayout = new QHBoxLayout(footer);
    footerLayout->setContentsMargins(10, 0, 0, 0);
    m_settingsButton = iconButton(footer, QStringLiteral("gearshape"), QStringLiteral("Настройки"),
                                  QStringLiteral("Настройки (Ctrl+,)"), 24);
    footerLayout->addWidget(m_settingsButton, 0, Qt::AlignVCenter);
    footerLayout->addStretch(1);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, kHeaderTop, 0, kFooterBottom);
    layout->setSpacing(0);
    layout->addWidget(header);
    layout->addSpacing(4);
    layout->addWidget(m_loading);
    layout->addWidget(m_tableView, 1);
    layout->addWidget(footer);

    applyIcons();
    buildContextMenu();

    connect(m_newChatButton, &IconButton::clicked, this, [] { AppActions::trigger(AppActions::Action::newChat); });
    connect(m_settingsButton, &IconButton::clicked, this,
            [] { AppActions::trigger(AppActions::Action::showSettings); });
    connect(m_searchField, &QLineEdit::textChanged, this, &SidebarViewController::searchTextChanged);
    connect(m_tableView->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &SidebarViewController::selectionChanged);
    connect(m_tableView, &QListView::customContextMenuRequested, this, &SidebarViewController::openContextMenu);
    connect(&m_store, &AppStore::changed, this, &SidebarViewController::storeChanged);
    // A history read behind the window arrives when the list is on screen, and the selection
    // kept would scroll it to the fresh chat: it opens at its top, as at any start.
    connect(&m_store, &AppStore::chatsLoaded, m_tableView, &QListView::scrollToTop);
    connect(&m_store, &AppStore::chatsLoaded, m_loading, &QWidget::hide);

    syncSelection();
}

SidebarViewController::~SidebarViewController()
{
    m_delegate->detach();
}

void SidebarViewController::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        applyIcons();
}

void SidebarViewController::applyIcons()
{
    if (!m_newChatButton || !m_settingsButton || !m_searchIcon)
        return; // a palette change while the sidebar is still being built
    const QColor tint = Theme::resolvedColor(this, Theme::secondaryLabelColor());
    if (tint == m_iconTint)
        return;
    m_iconTint = tint;
    m_searchIcon->setIcon(Icons::icon(QStringLiteral("magnifyingglass"), tint));
    m_newChatButton->setTint(tint);
    m_settingsButton->setTint(tint);
}

void SidebarViewController::buildContextMenu()
{
    m_contextMenu = new QMenu(this);
    m_contextMenu->addAction(QStringLiteral("Переименовать…"), this, &SidebarViewController::renameChat);
    m_contextMenu->addAction(QStringLiteral("Закрепить/Открепить"), this, &SidebarViewController::pinChat);
    m_contextMenu->addAction(QStringLiteral("Экспорт в Markdown…"), this, &SidebarViewController::exportChat);
    m_contextMenu->addSeparator();
    m_contextMenu->addAction(QStringLiteral("Удалить"), this, &SidebarViewController::deleteChat);
}

void SidebarViewController::storeChanged(const StoreChange &change)
{
    if (m_inSelectionSignal) {
        // Finish the selection signal first; the refresh follows at once after it.
        if (m_deferred)
            *m_deferred |= change;
        else
            m_deferred = change;
        QTimer::singleShot(0, this, [this] {
            if (!m_deferred)
                return;
            const StoreChange pending = std::move(*m_deferred);
            m_deferred.reset();
            storeChanged(pending);
        });
        return;
    }
    const bool reset = m_model->sync(change);
    if (reset || change.touches(StoreChange::Selection))
        syncSelection();
}

void SidebarViewController::searchTextChanged(const QString &text)
{
    if (m_model->setSearchText(text))
        syncSelection();
}

void SidebarViewController::selectionChanged()
{
    if (m_syncingSelection)
        return;
    const QModelIndexList selected = m_tableView->selectionModel()->selectedRows();
    if (selected.isEmpty()) {
        // A click on empty space deselects the list but never the store's chat: the
        // pane still shows it, so its row keeps the highlight.
        syncSelection();
        return;
    }
    if (selected.size() != 1)
        return;
    const int row = selected.first().row();
    if (row < 0 || row >= rows().size())
        return;
    const QUuid id = rows().at(row).id;
    if (m_store.selectedChatID() == id)
        return;
    // A chat chosen with the keys of the list keeps the focus in the list, so that the next
    // key walks on; the pane puts it into the composer on every switch, as it should after a
    // click. No button held while the list has the focus: the keys moved the selection.
    const bool byKeyboard = m_tableView->hasFocus() && QGuiApplication::mouseButtons() == Qt::NoButton;
    m_inSelectionSignal = true;
    m_store.setSelectedChatID(id);
    m_inSelectionSignal = false;
    if (byKeyboard && !m_tableView->hasFocus())
        m_tableView->setFocus(Qt::OtherFocusReason);
}

void SidebarViewController::syncSelection()
{
    const std::optional<QUuid> selected = m_store.selectedChatID();
    if (!selected)
        return;
    const int row = m_model->rowOf(*selected);
    if (row < 0)
        return; // hidden by the search: no other row stands in for it
    const QModelIndex index = m_model->index(row);
    QItemSelectionModel *selection = m_tableView->selectionModel();
    const QModelIndexList current = selection->selectedRows();
    if (current.size() == 1 && current.first() == index)
        return;
    // Before the list is on screen it has no height of its own: scrolling to the row then, or
    // when it is first shown (Qt's own scroll to a current row set while hidden), would put
    // the row at the top and hide the pinned chats above it. At start the list shows its top.
    const bool onScreen = m_tableView->isVisible();
    const bool autoScroll = m_tableView->hasAutoScroll();
    m_tableView->setAutoScroll(autoScroll && onScreen);
    m_syncingSelection = true;
    selection->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    m_syncingSelection = false;
    m_tableView->setAutoScroll(autoScroll);
    if (onScreen)
        m_tableView->scrollTo(index);
}

void SidebarViewController::openContextMenu(const QPoint &pos)
{
    const QModelIndex clicked = m_tableView->indexAt(pos);
    if (clicked.isValid() && clicked.row() < rows().size()) {
        m_contextChat = rows().at(clicked.row());
        const QModelIndexList current = m_tableView->selectionModel()->selectedRows();
        if (current.size() != 1 || current.first() != clicked) {
            // A right click selects the chat it is made on, which the pane then shows.
            m_tableView->selectionModel()->setCurrentIndex(clicked, QItemSelectionModel::ClearAndSelect |
                                                                        QItemSelectionModel::Rows);
        }
    } else {
        m_contextChat.reset();
    }
    m_contextMenu->popup(m_tableView->viewport()->mapToGlobal(pos));
}

QWidget *SidebarViewController::alertWindow() const
{
    if (window()->isVisible())
        return window();
    return QApplication::activeWindow();
}

void SidebarViewController::renameChat()
{
    if (!m_contextChat)
        return;
    QWidget *host = alertWindow();
    if (!host)
        return;
    const ChatRow chat = *m_contextChat;

    auto *dialog = new QDialog(host);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(QStringLiteral("Квендра"));
    dialog->setWindowModality(Qt::WindowModal);
    auto *layout = new QVBoxLayout(dialog);
    // An alert, not a window: its size is its content's.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    auto *message = new QLabel(QStringLiteral("Переименовать чат"), dialog);
    QFont bold = message->font();
    bold.setBold(true);
    message->setFont(bold);
    auto *field = new QLineEdit(chat.title, dialog);
    field->setObjectName(QStringLiteral("renameField"));
    field->setMinimumSize(280, 24);
    field->selectAll();
    auto *buttons = new QDialogButtonBox(dialog);
    QPushButton *save = buttons->addButton(QStringLiteral("Сохранить"), QDialogButtonBox::AcceptRole);
    buttons->addButton(QStringLiteral("Отмена"), QDialogButtonBox::RejectRole);
    save->setDefault(true);
    layout->addWidget(message);
    layout->addWidget(field);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    // The store outlives every dialog; the title goes in as typed, untrimmed.
    AppStore *store = &m_store;
    connect(dialog, &QDialog::accepted, dialog, [store, id = chat.id, field] { store->renameChat(id, field->text()); });
    m_renameDialog = dialog;
    dialog->open();
    field->setFocus();
}

void SidebarViewController::pinChat()
{
    if (m_contextChat)
        m_store.togglePin(m_contextChat->id);
}

void SidebarViewController::exportChat()
{
    if (m_contextChat)
        ChatExport::exportChat(m_store, m_contextChat->id, window());
}

void SidebarViewController::deleteChat()
{
    if (m_contextChat)
        confirmDelete(*m_contextChat);
}

void SidebarViewController::requestDelete(const QUuid &id)
{
    for (const ChatRow &row : rows()) {
        if (row.id == id) {
            confirmDelete(row);
            return;
        }
    }
}

void SidebarViewController::confirmDelete(const ChatRow &chat)
{
    const QString count = QString::number(chat.messageCount);
    AppStore::dbg(QStringLiteral("sidebar: запрос удаления «") + chat.title + QStringLiteral("» (сообщений: ") + count +
                  QStringLiteral(")"));
    QWidget *host = alertWindow();
    if (!host) {
        AppStore::dbg(QStringLiteral("sidebar: нет окна — удаление отменено"));
        return;
    }
    auto *box = new QMessageBox(host);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setIcon(QMessageBox::Warning);
    box->setWindowTitle(QStringLiteral("Квендра"));
    box->setTextFormat(Qt::PlainText);
    box->setText(QStringLiteral("Удалить чат «") + chat.title + QStringLiteral("»?"));
    box->setInformativeText(QStringLiteral("Диалог и его сообщения (") + count +
                            QStringLiteral(") будут удалены без возможности восстановления."));
    QPushButton *remove = box->addButton(QStringLiteral("Удалить"), QMessageBox::AcceptRole);
    QPushButton *cancel = box->addButton(QStringLiteral("Отмена"), QMessageBox::RejectRole);
    box->setDefaultButton(remove);
    box->setEscapeButton(cancel);
    box->setWindowModality(Qt::WindowModal);
    Alerts::widen(box);
    AppStore *store = &m_store;
    QPointer<SidebarViewController> self(this);
    connect(box, &QMessageBox::finished, box, [store, self, box, remove, chat](int) {
        if (box->clickedButton() == remove) {
            AppStore::dbg(QStringLiteral("sidebar: подтверждено — удаляем «") + chat.title + QStringLiteral("»"));
            store->deleteChat(chat.id);
        } else {
            AppStore::dbg(QStringLiteral("sidebar: отменено (response=") + QString::number(kSecondButton) +
                          QStringLiteral(")"));
        }
        if (self) {
            self->m_model->sync(StoreChange::all());
            self->syncSelection();
        }
    });
    m_deleteAlert = box;
    box->open();
}
