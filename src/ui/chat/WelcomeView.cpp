/*
 * Builds the whole pane in the constructor, which picks one of two sets of buttons from the offer
 * and the store's present list of providers. The buttons do their work through a guarded pointer
 * to the store or through AppActions, so the view keeps no state of its own about providers.
 * Colours are kept apart from the building: applyColors() sets them at the end of the constructor
 * and again at each palette change, reaching the dimmed labels through m_secondary.
 */
#include "ui/chat/WelcomeView.h"

#include "store/Store.h"
#include "theme/Theme.h"
#include "ui/AppActions.h"
#include "ui/ThemeWidgets.h"
#include "ui/chat/Toasts.h"
#include "ui/widgets/Icons.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

constexpr int kSpacing = 14;
constexpr int kSymbolFrame = 64;
// Smaller than its frame: 64 less 48 leaves 8 pixels free on each side of the centred symbol.
constexpr int kSymbolSide = 48;
constexpr int kQuickSpacing = 10;

// Plain text is set so that Qt does not guess at markup in what it is given.
QLabel *label(const QString &text, const QFont &font, QWidget *parent)
{
    auto *l = new QLabel(text, parent);
    l->setTextFormat(Qt::PlainText);
    l->setFont(font);
    l->setAlignment(Qt::AlignHCenter);
    return l;
}

} // namespace

WelcomeView::WelcomeView(AppStore &store, QWidget *parent, Offer offer)
    : QWidget(parent)
    , m_store(&store)
{
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(16, 16, 16, 16);
    // This stretch and its twin below share the spare height equally, which keeps the stack in the
    // middle.
    outer->addStretch(1);
    auto *stack = new QVBoxLayout;
    stack->setSpacing(kSpacing);
    outer->addLayout(stack);
    outer->addStretch(1);

    m_symbol = new QLabel(this);
    m_symbol->setFixedSize(kSymbolFrame, kSymbolFrame);
    m_symbol->setAlignment(Qt::AlignCenter);
    stack->addWidget(m_symbol, 0, Qt::AlignHCenter);

    stack->addWidget(label(QStringLiteral("Квендра"), Theme::systemFont(26, QFont::Bold), this), 0, Qt::AlignHCenter);

    QLabel *about = label(QStringLiteral("Локальный чат с моделями на вашем сервере: Tessun, Morvel, vLLM, Ollama.\n"
                                         "В режиме «Агент» модель умеет выполнять команды, читать и записывать файлы, "
                                         "искать в интернете."),
                          Theme::systemFont(13), this);
    m_secondary.append(about);
    // Its lines wrap in a pane narrower than they are (a small screen, a large scale factor)
    // rather than run past its edges.
    about->setWordWrap(true);
    about->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    stack->addWidget(about);

    // The lambdas copy this guard, not the reference: if the store is destroyed before the view, a
    // click does nothing.
    QPointer<AppStore> target(&store);
    // With Offer::connect the second branch is taken even when providers exist.
    if (offer == Offer::byProviders && !store.providers().isEmpty()) {
        m_newChat = new QPushButton(QStringLiteral("Новый чат (Ctrl+N)"), this);
        connect(m_newChat, &QPushButton::clicked, this, [target] {
            if (target)
                target->newChat();
        });
        stack->addWidget(m_newChat, 0, Qt::AlignHCenter);
    } else {
        QLabel *hint = label(QString::fromUtf8(kConnectHint), Theme::systemFont(13), this);
        hint->setObjectName(QStringLiteral("connectHint"));
        stack->addWidget(hint, 0, Qt::AlignHCenter);
        QLabel *quick = label(QStringLiteral("Быстрое подключение:"), Theme::systemFont(13, QFont::Medium), this);
        m_secondary.append(quick);
        stack->addWidget(quick, 0, Qt::AlignHCenter);
        auto *row = new QHBoxLayout;
        row->setSpacing(kQuickSpacing);
        for (const ProviderPreset &preset : ProviderPreset::localPresets()) {
            QString title = preset.name;
            // A single & in a button's text marks a shortcut letter, so it is doubled to be shown:
            // "A&B" becomes "A&&B". Only the copy in title is changed; the provider gets the name
            // as it was.
            auto *button = new QPushButton(title.replace(QLatin1Char('&'), QStringLiteral("&&")), this);
            // The preset is captured by value, since the loop's reference does not outlive the
            // loop.
            connect(button, &QPushButton::clicked, this, [this, target, preset] {
                if (!target)
                    return;
                Provider provider;
                // Made at the click, so each click hands over a provider with an id of its own.
                provider.id = QUuid::createUuid();
                provider.name = preset.name;
                provider.kind = preset.kind;
                provider.baseURL = preset.baseURL;
                provider.enabled = true;
                target->addProvider(provider);
                // Nothing else on the screen changes: the toast says that the click did something.
                ToastView::present(parentWidget() ? parentWidget() : this, QStringLiteral("Добавлен провайдер «") +
                                                                               provider.name + QStringLiteral("» — ") +
                                                                               provider.baseURL);
            });
            row->addWidget(button);
            m_quick.append(button);
        }
        stack->addLayout(row);
        // Works only after addLayout(), because the stack looks for the row among its own items.
        stack->setAlignment(row, Qt::AlignHCenter);
        // Any other server, or a cloud service: the providers' settings.
        m_addProvider = new QPushButton(QString::fromUtf8(kAddProvider), this);
        connect(m_addProvider, &QPushButton::clicked, this,
                [] { AppActions::trigger(AppActions::Action::addProvider); });
        stack->addWidget(m_addProvider, 0, Qt::AlignHCenter);
    }
    // Last, because it needs the symbol's label and the full m_secondary list.
    applyColors();
}

void WelcomeView::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // applyColors() sets palettes on the child labels, not on this widget, so it does not call
    // itself again through this event.
    if (event->type() == QEvent::PaletteChange)
        applyColors();
}

void WelcomeView::applyColors()
{
    const QColor secondary = Theme::resolvedColor(this, Theme::secondaryLabelColor());
    for (QLabel *l : std::as_const(m_secondary)) {
        // The label's own palette is copied and just the text colour replaced, so its other
        // colours stay.
        QPalette palette = l->palette();
        palette.setColor(QPalette::WindowText, secondary);
        l->setPalette(palette);
    }
    // Drawn anew each time, as a pixmap does not follow the theme; the pixel ratio keeps it sharp
    // on scaled screens.
    m_symbol->setPixmap(Icons::pixmap(QStringLiteral("bubble.left.and.bubble.right.fill"), Theme::vmAccent(),
                                      QSize(kSymbolSide, kSymbolSide), devicePixelRatioF()));
}
