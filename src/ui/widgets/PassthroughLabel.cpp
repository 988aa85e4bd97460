/*
 * Shows its text literally, tags included, and lets clicks and keyboard focus pass by.
 */
#include "ui/widgets/PassthroughLabel.h"

PassthroughLabel::PassthroughLabel(const QString &text, QWidget *parent)
    : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
    setText(text);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
}
