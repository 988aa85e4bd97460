/*
 * Builds the main window: a stack of banners above the split view. Warnings share one red banner,
 * keyed by source, which appears and disappears with the problems reported to setWarning(); each
 * notice gets an orange banner of its own that stays until it is closed. The constructor shows
 * what the store already has to report and connects to its signals for what comes later. Banners
 * blend their tint into the background and repaint themselves when the appearance changes.
 */
#include "ui/shell/MainWindow.h"

#include "store/Store.h"
#include "theme/Theme.h"
#include "ui/ThemeWidgets.h"
#include "ui/shell/MainSplitViewController.h"
#include "ui/widgets/Icons.h"

#include <QCloseEvent>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// A strip across the window: an icon, the text and, for a notice, a close button. The tint
// is mixed into the window's own background, so it reads in light and dark alike.
class Banner final : public QFrame {
public:
    Banner(const DynamicColor &tint, const QString &icon, QWidget *parent)
        : QFrame(parent)
        , m_tint(tint)
        , m_iconName(icon)
    {
        setAutoFillBackground(true);
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(12, 8, 8, 8);
        row->setSpacing(8);
        m_icon = new QLabel(this);
        m_icon->setFixedSize(16, 16);
        row->addWidget(m_icon, 0, Qt::AlignTop);
        label = new QLabel(this);
        // Paths and messages appear literally, even if they contain something that looks like
        // markup.
        label->setTextFormat(Qt::PlainText);
        label->setWordWrap(true);
        // The folder's path can be copied from here.
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        row->addWidget(label, 1);
        // Paints the icon label, so it has to come after that label is created.
        applyColors();
    }

    QToolButton *addCloseButton()
    {
        auto *close = new QToolButton(this);
        close->setObjectName(QString::fromLatin1(MainWindow::kNoticeCloseName));
        close->setAutoRaise(true);
        close->setAccessibleName(QStringLiteral("Закрыть"));
        close->setToolTip(QStringLiteral("Закрыть"));
        close->setFixedSize(22, 22);
        m_close = close;
        // The cast relies on the layout being the QHBoxLayout made in the constructor.
        static_cast<QHBoxLayout *>(layout())->addWidget(close, 0, Qt::AlignTop);
        // The colours are in place already; the button gets its × now.
        applyCloseIcon();
        return close;
    }

    QLabel *label = nullptr;

protected:
    void changeEvent(QEvent *event) override
    {
        QFrame::changeEvent(event);
        // setPalette() in applyColors() sends another palette change to this method; m_applying
        // stops it from starting over.
        if (event->type() == QEvent::PaletteChange && !m_applying)
            applyColors();
    }

private:
    void applyColors()
    {
        m_applying = true;
        const Appearance appearance = Theme::effectiveAppearance(this);
        // A palette change that keeps the appearance is skipped: the window colour is the mixed
        // one by then, and mixing the tint in again would deepen it. m_painted lets the first call
        // through, as m_appearance already starts out as light.
        if (appearance != m_appearance || !m_painted) {
            m_appearance = appearance;
            m_painted = true;
            QPalette p = palette();
            const QColor base = p.color(QPalette::Window);
            const QColor tint = m_tint.resolved(appearance);
            const double share = appearance == Appearance::dark ? 0.30 : 0.16;
            // Each channel is a weighted mean. In light, a base of 1.0 and a tint of 0.5 give 1.0
            // * 0.84 + 0.5 * 0.16 = 0.92.
            const QColor mixed = QColor::fromRgbF(float(base.redF() * (1 - share) + tint.redF() * share),
                                                  float(base.greenF() * (1 - share) + tint.greenF() * share),
                                                  float(base.blueF() * (1 - share) + tint.blueF() * share));
            p.setColor(QPalette::Window, mixed);
            setPalette(p);
            m_icon->setPixmap(Icons::pixmap(m_iconName, tint, QSize(16, 16), devicePixelRatioF()));
            applyCloseIcon();
        }
        m_applying = false;
    }

    void applyCloseIcon()
    {
        // The constructor paints before a close button can exist, and the warning banner is never
        // given one.
        if (!m_close)
            return;
        // In the text's colour: a thin × in a quieter one all but vanishes on the tinted strip.
        m_close->setIconSize(QSize(14, 14));
        m_close->setIcon(Icons::icon(QStringLiteral("xmark"), Theme::resolvedColor(this, Theme::labelColor())));
    }

    DynamicColor m_tint;
    QString m_iconName;
    QLabel *m_icon = nullptr;
    QToolButton *m_close = nullptr;
    Appearance m_appearance = Appearance::light;
    bool m_painted = false;
    bool m_applying = false;
};

// The store's save problem as the window says it.
QString saveWarning(const QString &problem)
{
    // Has to stay empty, because setWarning() takes an empty text as the end of the warning.
    if (problem.isEmpty())
        return {};
    return problem + QStringLiteral(". Изменения пока есть только в памяти; программа пробует сохранить их снова.");
}

} // namespace

MainWindow::MainWindow(AppStore &store, QWidget *parent)
    : QMainWindow(parent)
{
    setWindowTitle(QStringLiteral("Квендра"));
    auto *content = new QWidget(this);
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // Added without stretch, so the stack takes no height while it is empty and the split view
    // gets the rest.
    m_banners = new QVBoxLayout;
    m_banners->setContentsMargins(0, 0, 0, 0);
    m_banners->setSpacing(0);
    column->addLayout(m_banners);
    m_split = new MainSplitViewController(store, content);
    column->addWidget(m_split, 1);
    setCentralWidget(content);
    resize(kWidth, kHeight);

    connect(&store, &AppStore::saveProblemChanged, this,
            [this](const QString &problem) { setWarning(QStringLiteral("save"), saveWarning(problem)); });
    // The signal reports only later changes, so a problem that already exists is fetched once
    // here; the notices below are handled the same way.
    setWarning(QStringLiteral("save"), saveWarning(store.saveProblem()));
    for (const QString &notice : store.loadNotices())
        addNotice(notice);
    // A history read after the window was made may have its own to say.
    connect(&store, &AppStore::loadNotice, this, &MainWindow::addNotice);
}

// Keeps at most one text per source, in the order the sources first reported, and rebuilds the
// banner from all of them. If "save" reports A and a second source B, the banner shows two lines;
// clearing "save" leaves B. Clearing a source that has no warning changes nothing.
void MainWindow::setWarning(const QString &source, const QString &text)
{
    const auto it = std::find_if(m_warnings.begin(), m_warnings.end(),
                                 [&source](const std::pair<QString, QString> &w) { return w.first == source; });
    if (text.isEmpty()) {
        if (it != m_warnings.end())
            m_warnings.erase(it);
    } else if (it != m_warnings.end()) {
        it->second = text;
    } else {
        m_warnings.append({source, text});
    }
    if (m_warnings.isEmpty()) {
        // The banner is only hidden, and the next warning uses it again.
        if (m_warning)
            m_warning->hide();
        return;
    }
    // The banner and its label pointer are set together, so testing one covers both.
    if (!m_warning) {
        auto *banner = new Banner(Theme::systemRed(), QStringLiteral("exclamationmark.triangle.fill"), this);
        m_warningLabel = banner->label;
        m_warning = banner;
        // Position 0 keeps the warning above the notices, which are appended at the end.
        m_banners->insertWidget(0, banner);
    }
    QStringList paragraphs;
    for (const auto &w : std::as_const(m_warnings))
        paragraphs.append(w.second);
    m_warningLabel->setText(paragraphs.join(QLatin1Char('\n')));
    m_warning->setAccessibleName(m_warningLabel->text());
    m_warning->show();
}

QString MainWindow::warningText() const
{
    // isHidden() tells whether the banner itself was hidden, so the text is also reported before
    // the window is first shown, when isVisible() would still be false.
    return m_warning && !m_warning->isHidden() ? m_warningLabel->text() : QString();
}

void MainWindow::addNotice(const QString &text)
{
    auto *banner = new Banner(Theme::systemOrange(), QStringLiteral("exclamationmark.circle.fill"), this);
    banner->setObjectName(QStringLiteral("notice"));
    banner->label->setText(text);
    banner->setAccessibleName(text);
    QToolButton *close = banner->addCloseButton();
    // The button is inside its own click: the banner goes out of sight now, and away later.
    connect(close, &QToolButton::clicked, banner, [banner] {
        banner->hide();
        banner->deleteLater();
    });
    m_banners->addWidget(banner);
    banner->show();
}

QStringList MainWindow::notices() const
{
    QStringList out;
    for (int i = 0; i < m_banners->count(); ++i) {
        QWidget *w = m_banners->itemAt(i)->widget();
        // A closed notice can remain in the layout until its deferred deletion, so hidden ones are
        // left out. The cast holds because only Banner objects are put into this layout.
        if (w && w != m_warning && !w->isHidden())
            out.append(static_cast<Banner *>(w)->label->text());
    }
    return out;
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    // Without a mayClose callback the window simply closes; one that returns false keeps it open,
    // and the base class never sees the event.
    if (mayClose && !mayClose()) {
        event->ignore();
        return;
    }
    QMainWindow::closeEvent(event);
}
