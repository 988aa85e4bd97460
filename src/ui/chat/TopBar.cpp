/*
 * Builds the row above a chat and keeps its title, warning, mode switch, icon buttons and model
 * menu in step with the data given to it. setState and setMenuInputs compare new data with what is
 * held before changing widgets, and user actions leave as signals. The menu is rebuilt whole from
 * m_rows, not edited; a change that arrives while it is open sets m_menuStale and waits until it
 * has closed. Tints are resolved colours, so they are applied again when the palette changes.
 */
#include "ui/chat/TopBar.h"

#include "model/Text.h"
#include "theme/Theme.h"
#include "ui/ThemeWidgets.h"
#include "ui/widgets/ControlStyle.h"
#include "ui/widgets/ElidingLabel.h"
#include "ui/widgets/IconButton.h"
#include "ui/widgets/Icons.h"

#include <QButtonGroup>
#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QTimer>
#include <QToolButton>
#include <QWidgetAction>

#include <algorithm>

namespace {

// Action texts: "&" would become a mnemonic and a tab a shortcut column.
QString actionText(QString text)
{
    text.replace(QLatin1Char('&'), QStringLiteral("&&"));
    text.replace(QLatin1Char('\t'), QLatin1Char(' '));
    return text;
}

// A provider's name in the model menu with its online dot. It takes the clicks that reach
// it, so a click on a header neither chooses anything nor closes the menu.
class MenuHeaderLabel final : public QLabel {
public:
    MenuHeaderLabel(const QString &name, std::optional<bool> online, QWidget *parent)
        : QLabel(parent)
    {
        setFont(Theme::systemFont(11, QFont::DemiBold));
        setTextFormat(Qt::RichText);
        // The label is rich text for the sake of the coloured dot, so the name is escaped first;
        // angle brackets in it would otherwise be read as markup.
        QString html = name.toHtmlEscaped();
        // With no value there is neither a dot nor a spoken state; true gives green, false red.
        if (online) {
            const QColor dot = *online ? QColor(0x28, 0xcd, 0x41) : QColor(0xff, 0x3b, 0x30);
            html += QStringLiteral("&nbsp;&nbsp;<span style=\"color:%1\">●</span>").arg(dot.name());
        }
        setText(html);
        setContentsMargins(10, 4, 10, 2);
        // A dot's colour tells a screen reader nothing, so the state is put in words here.
        setAccessibleName(
            name + (online ? (*online ? QStringLiteral(" (в сети)") : QStringLiteral(" (нет связи)")) : QString()));
    }

protected:
    void mousePressEvent(QMouseEvent *event) override { event->accept(); }
    void mouseReleaseEvent(QMouseEvent *event) override { event->accept(); }
};

// The property that markSelected sets on an action and openMenu reads to find the row to
// highlight.
constexpr const char *kSelectedRow = "quendraSelectedRow";
// The characters of a failure's reason the menu shows on its row.
constexpr qsizetype kProblemChars = 70;

// The chosen row carries a check mark, as a pop-up button's menu does; the others none.
void markSelected(QAction *action, bool selected)
{
    action->setProperty(kSelectedRow, selected);
    if (selected)
        action->setIcon(Icons::icon(QStringLiteral("checkmark"), QGuiApplication::palette().color(QPalette::Text)));
}

IconButton *iconButton(const QString &symbol, const QString &tooltip, int side, int symbolSide, QWidget *parent)
{
    auto *b = new IconButton(symbol, tooltip, parent);
    b->setFixedSize(side, side);
    b->setSymbolSize(QSize(symbolSide, symbolSide));
    return b;
}

} // namespace

// --- ModelPopupButton -------------------------------------------------------------------

ModelPopupButton::ModelPopupButton(QWidget *parent)
    : QPushButton(parent)
{
    setMinimumWidth(200);
    // Tab reaches the button but a click does not focus it, so clicking leaves the keyboard where
    // it was.
    setFocusPolicy(Qt::TabFocus);
    connect(this, &QPushButton::clicked, this, &ModelPopupButton::openMenu);
}

void ModelPopupButton::setFullText(const QString &text)
{
    if (text == m_fullText)
        return;
    m_fullText = text;
    setToolTip(text);
    setAccessibleName(text);
    updateShownText();
    // sizeHint depends on the full text, so the layout has to be told to ask for it again.
    updateGeometry();
}

// The menu is not given to QPushButton::setMenu: openMenu shows it itself, after setting its width
// and active row.
void ModelPopupButton::setPopupMenu(QMenu *menu)
{
    m_menu = menu;
}

void ModelPopupButton::openMenu()
{
    if (!m_menu)
        return;
    // The menu opens at the button's lower left corner, so this makes it reach at least to the
    // button's right edge.
    m_menu->setMinimumWidth(width());
    // Making the selected row active lets the arrow keys start from the current choice.
    for (QAction *action : m_menu->actions()) {
        if (action->property(kSelectedRow).toBool()) {
            m_menu->setActiveAction(action);
            break;
        }
    }
    m_menu->popup(mapToGlobal(QPoint(0, height())));
}

QSize ModelPopupButton::sizeHint() const
{
    // The 24 added here is taken off again in updateShownText; the two must agree, or a name that
    // fits would be cut. Name and arrow together 250 wide ask for 274, while 100 is raised to 200
    // and 400 is held at 360.
    const int wanted = fontMetrics().horizontalAdvance(m_fullText + QStringLiteral("  ▾")) + 24;
    return QSize(std::clamp(wanted, 200, 360), QPushButton::sizeHint().height());
}

void ModelPopupButton::resizeEvent(QResizeEvent *event)
{
    QPushButton::resizeEvent(event);
    updateShownText();
}

void ModelPopupButton::updateShownText()
{
    const QString arrow = QStringLiteral("  ▾");
    // A button 200 wide with an arrow of 20 leaves 156 for the name; max keeps a very narrow
    // button from giving a negative width.
    const int room = std::max(0, width() - 24 - fontMetrics().horizontalAdvance(arrow));
    // The name is cut before its ampersands are doubled, so the doubling neither counts in the
    // measured width nor gets split. The arrow is added last and so survives the cut.
    setText(actionText(fontMetrics().elidedText(m_fullText, Qt::ElideRight, room)) + arrow);
}

// --- ModeSwitch -------------------------------------------------------------------------

ModeSwitch::ModeSwitch(QWidget *parent)
    : QWidget(parent)
    , m_group(new QButtonGroup(this))
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    const QStringList titles{QStringLiteral("💬 Чат"), QStringLiteral("🤖 Агент")};
    for (int i = 0; i < titles.size(); ++i) {
        auto *b = new QToolButton(this);
        b->setText(titles.at(i));
        b->setCheckable(true);
        b->setAutoRaise(false);
        b->setFocusPolicy(Qt::TabFocus);
        b->setAccessibleName(titles.at(i));
        ControlStyle::makeSegment(b, i == 0 ? ControlStyle::Segment::first : ControlStyle::Segment::last);
        // The loop index becomes the button's id: 0 for chat, 1 for agent. setState and the
        // segmentClicked signal rely on these numbers.
        m_group->addButton(b, i);
        row->addWidget(b);
    }
    m_group->setExclusive(true);
    m_group->button(0)->setChecked(true);
    setToolTip(QStringLiteral("Режим: обычный чат или агент с инструментами (команды, файлы, интернет)"));
    // idClicked follows a user's click, not setChecked, so setSelectedSegment can show a state
    // without reporting it back as a choice.
    connect(m_group, &QButtonGroup::idClicked, this, &ModeSwitch::segmentClicked);
}

int ModeSwitch::selectedSegment() const
{
    return m_group->checkedId();
}

void ModeSwitch::setSelectedSegment(int segment)
{
    // A number without a button is ignored. The group is exclusive, so checking one segment
    // unchecks the other.
    if (QAbstractButton *b = m_group->button(segment); b && !b->isChecked())
        b->setChecked(true);
}

QToolButton *ModeSwitch::segment(int index) const
{
    // An index without a button gives null, which the cast passes on.
    return qobject_cast<QToolButton *>(m_group->button(index));
}

// --- TopBar -----------------------------------------------------------------------------

TopBar::TopBar(QWidget *parent)
    : QWidget(parent)
{
    m_title = new ElidingLabel(QStringLiteral("Новый чат"), this);
    m_title->setFont(Theme::systemFont(14, QFont::DemiBold));
    // Ignoring the size hint, with a minimum of zero, lets the title give way first in a narrow
    // window; its stretch of 1 in the row hands it the spare width in a wide one.
    m_title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_title->setMinimumWidth(0);

    m_keyring = new QLabel(this);
    m_keyring->setFixedSize(18, 18);
    m_keyring->hide();

    m_mode = new ModeSwitch(this);
    m_copy = iconButton(QStringLiteral("doc.on.doc"), QStringLiteral("Скопировать весь диалог"), 24, 16, this);
    m_search = iconButton(QStringLiteral("globe"), QStringLiteral("Поиск в интернете (SearXNG)"), 24, 17, this);
    m_search->setAccessibleName(QStringLiteral("Поиск в интернете"));
    m_model = new ModelPopupButton(this);
    m_newChat = iconButton(QStringLiteral("square.and.pencil"), QStringLiteral("Новый чат (Ctrl+N)"), 26, 18, this);
    m_newChat->setAccessibleName(QStringLiteral("Новый чат"));

    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(16, 0, 14, 0);
    // The gaps differ from place to place, so they are added one by one. Those around the warning
    // icon stay when it is hidden, leaving 6 + 12 = 18 between the title and the mode switch.
    row->setSpacing(0);
    row->addWidget(m_title, 1);
    row->addSpacing(6);
    row->addWidget(m_keyring);
    row->addSpacing(12);
    row->addWidget(m_mode);
    row->addSpacing(10);
    row->addWidget(m_copy);
    row->addSpacing(10);
    row->addWidget(m_search);
    row->addSpacing(10);
    row->addWidget(m_model);
    row->addSpacing(12);
    row->addWidget(m_newChat);

    connect(m_search, &IconButton::clicked, this, &TopBar::searchClicked);
    connect(m_copy, &IconButton::clicked, this, &TopBar::copyClicked);
    connect(m_newChat, &IconButton::clicked, this, &TopBar::newChatClicked);
    connect(m_mode, &ModeSwitch::segmentClicked, this, &TopBar::modeClicked);

    // The label was built with this text; recording it keeps setState's comparison true to what is
    // shown.
    m_state.title = QStringLiteral("Новый чат");
    m_title->setToolTip(m_state.title);
    applyTints();
    // Gives the model button a menu before setMenuInputs is first called.
    rebuildMenu();
}

void TopBar::setState(const State &state)
{
    if (state.title != m_state.title) {
        m_title->setText(state.title);
        m_title->setToolTip(state.title);
    }
    // Compared before m_state is overwritten; afterwards the two sides would be equal.
    const bool tintChanged = state.searchOn != m_state.searchOn;
    m_state = state;
    if (tintChanged)
        applyTints();
    m_mode->setSelectedSegment(state.agent ? 1 : 0);
}

void TopBar::setMenuInputs(const TopBarModel::MenuInputs &inputs)
{
    // m_haveInputs lets the first call through even when its inputs equal the default ones.
    if (m_haveInputs && inputs == m_inputs)
        return;
    m_haveInputs = true;
    m_inputs = inputs;
    QList<TopBarModel::MenuRow> rows = TopBarModel::menuRows(inputs);
    // Different inputs can lead to the same rows, and then the menu already built stays.
    if (rows == m_rows)
        return;
    m_rows = std::move(rows);
    // A rebuild hides the old menu, which would close it while the user is choosing; the new rows
    // wait in m_rows instead.
    if (QMenu *open = m_model->popupMenu(); open && open->isVisible()) {
        m_menuStale = true;
        return;
    }
    rebuildMenu();
}

void TopBar::setKeyringProblem(const QString &problem)
{
    if (problem.isEmpty()) {
        m_keyring->hide();
        m_keyring->setToolTip(QString());
        return;
    }
    // The bare reason is kept on the label so that changeEvent can pass it in again and have the
    // icon redrawn in the new colours.
    m_keyring->setProperty("problem", problem);
    const QString text = QStringLiteral("Связка ключей недоступна — ключи API могут не сохраниться.\n") +
                         QStringLiteral("Подробности: ") + problem;
    m_keyring->setToolTip(text);
    m_keyring->setAccessibleName(text);
    m_keyring->setPixmap(Icons::pixmap(QStringLiteral("exclamationmark.triangle.fill"),
                                       Theme::resolvedColor(this, Theme::systemOrange()), QSize(16, 16),
                                       devicePixelRatioF()));
    m_keyring->show();
}

void TopBar::rebuildMenu()
{
    m_menuStale = false;
    // Covers the constructor's call, made before setMenuInputs has stored any rows.
    if (m_rows.isEmpty())
        m_rows = TopBarModel::menuRows(m_inputs);
    // A new menu each time: the old one and its actions go only after the current event, so
    // an action being triggered is never deleted under itself.
    auto *menu = new QMenu(this);
    menu->setToolTipsVisible(true);
    QString shown;
    for (const TopBarModel::MenuRow &row : std::as_const(m_rows)) {
        using Kind = TopBarModel::MenuRow::Kind;
        switch (row.kind) {
        case Kind::placeholder:
        case Kind::note: {
            QAction *a = menu->addAction(actionText(row.title));
            a->setEnabled(false);
            markSelected(a, row.selected);
            break;
        }
        case Kind::header: {
            auto *a = new QWidgetAction(menu);
            // The widget action takes ownership of the label, so the label goes away with the
            // menu.
            a->setDefaultWidget(new MenuHeaderLabel(row.title, row.online, menu));
            menu->addAction(a);
            break;
        }
        case Kind::model: {
            QAction *a = menu->addAction(actionText(row.title));
            markSelected(a, row.selected);
            // Copied out of the row because m_rows can be replaced before the action is triggered.
            const QUuid provider = row.providerID;
            const QString model = row.modelID;
            connect(a, &QAction::triggered, this, [this, provider, model] { Q_EMIT modelChosen(provider, model); });
            break;
        }
        case Kind::separator:
            menu->addSeparator();
            break;
        case Kind::refresh: {
            QAction *a = menu->addAction(actionText(row.title));
            connect(a, &QAction::triggered, this, &TopBar::refreshModelsClicked);
            break;
        }
        case Kind::problem: {
            // A long reason is cut in the menu and whole in its tool tip.
            const QString shownText = Text::graphemeCount(row.title) > kProblemChars
                                          ? Text::graphemePrefix(row.title, kProblemChars - 1) + u'…'
                                          : row.title;
            QAction *a = menu->addAction(actionText(shownText));
            a->setEnabled(false);
            a->setToolTip(row.title);
            break;
        }
        case Kind::addProvider: {
            QAction *a = menu->addAction(actionText(row.title));
            connect(a, &QAction::triggered, this, &TopBar::addProviderClicked);
            break;
        }
        }
        // The button gets the title in full, without doubled ampersands, since it cuts and escapes
        // the text itself.
        if (row.selected)
            shown = row.title;
    }
    connect(menu, &QMenu::aboutToHide, this, [this] {
        // Rows changed while it was open: rebuild once it has closed and its action has run.
        if (m_menuStale)
            QTimer::singleShot(0, this, [this] {
                // Asked again because another rebuild may have cleared the flag between the menu's
                // closing and this timer.
                if (m_menuStale)
                    rebuildMenu();
            });
    });
    if (QMenu *old = m_model->popupMenu()) {
        // Hiding an open menu emits aboutToHide, but m_menuStale was cleared at the start, so this
        // does not queue a second rebuild.
        old->hide();
        old->deleteLater();
    }
    m_model->setPopupMenu(menu);
    m_model->setFullText(shown);
    ++m_menuBuilds;
}

void TopBar::applyTints()
{
    const QColor secondary = Theme::resolvedColor(this, Theme::secondaryLabelColor());
    m_search->setTint(m_state.searchOn ? Theme::vmAccent() : secondary);
    m_copy->setTint(secondary);
    m_newChat->setTint(Theme::resolvedColor(this, Theme::labelColor()));
}

void TopBar::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) {
        applyTints();
        // isHidden tells whether the label itself was hidden. isVisible would also be false while
        // the window is not shown, and the icon would then keep its old colour.
        if (!m_keyring->isHidden())
            setKeyringProblem(m_keyring->property("problem").toString());
    }
}
