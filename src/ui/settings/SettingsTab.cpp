#include "ui/settings/SettingsTab.h"

#include <QLayout>

#include <algorithm>

SettingsTab::SettingsTab(AppStore &store, QSize size, QWidget *parent)
    : QWidget(parent)
    , m_store(store)
    , m_designSize(size)
{
    setFixedSize(size);
}

void SettingsTab::fitContent()
{
    QLayout *box = layout();
    if (!box) {
        setFixedSize(m_designSize);
        return;
    }
    // Size hints, not minimum sizes: a check box would shrink below its text. Where this
    // machine's fonts need more room than the design width, the empty margin after the
    // widest control gives it first: the window keeps one width on every tab.
    QMargins margins = box->contentsMargins();
    const int overflow = box->totalSizeHint().width() - m_designSize.width();
    if (overflow > 0 && margins.right() > kMinTrailingMargin) {
        margins.setRight(std::max(kMinTrailingMargin, margins.right() - overflow));
        box->setContentsMargins(margins);
    }
    QSize size = m_designSize.expandedTo(box->totalSizeHint());
    size.setHeight(m_designSize.height());
    // Wrapped texts are measured where the layout puts them; a tab grows until the lowest
    // control ends inside it.
    for (int round = 0; round < 3; ++round) {
        setFixedSize(size);
        box->activate();
        int bottom = 0;
        for (QWidget *child : findChildren<QWidget *>()) {
            // Pop-up lists of the combo boxes are windows of their own.
            if (!child->isVisibleTo(this) || child->window() != window() || child->width() <= 0)
                continue;
            const int height = child->hasHeightForWidth() ? child->heightForWidth(child->width()) : child->height();
            bottom = std::max(bottom, child->mapTo(this, QPoint(0, 0)).y() + height);
        }
        const int needed = bottom + kContentBottomMargin;
        if (needed <= size.height())
            break;
        size.setHeight(needed);
    }
}
