#include "model/Plural.h"

namespace Plural {

Form formOf(qint64 count)
{
    // The last two digits decide; the magnitude is taken without overflowing at the minimum.
    const qint64 tens = count < 0 ? -(count % 100) : count % 100;
    const qint64 ones = tens % 10;
    if (tens >= 11 && tens <= 14)
        return Form::many;
    if (ones == 1)
        return Form::one;
    if (ones >= 2 && ones <= 4)
        return Form::few;
    return Form::many;
}

QString word(qint64 count, const Forms &forms)
{
    switch (formOf(count)) {
    case Form::one:
        return QString::fromUtf16(forms.one);
    case Form::few:
        return QString::fromUtf16(forms.few);
    case Form::many:
        break;
    }
    return QString::fromUtf16(forms.many);
}

QString counted(qint64 count, const Forms &forms)
{
    return QString::number(count) + u' ' + word(count, forms);
}

} // namespace Plural
