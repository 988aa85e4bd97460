/*
 * Turns bundled SVG symbols into pixmaps of one colour and keeps the results. Icons::pixmap looks
 * in a process-wide cache and, on a miss, has render draw the shape through a parsed renderer that
 * is itself kept per name. Icons::icon wraps the same path in an icon engine, so icons and direct
 * callers share one cache. The static tables use no lock, so all calls belong on the GUI thread.
 */
#include "ui/widgets/Icons.h"

#include <QDir>
#include <QHash>
#include <QIconEngine>
#include <QPainter>
#include <QSvgRenderer>

#include <cmath>
#include <memory>

namespace {

const QString kPrefix = QStringLiteral(":/symbols/");

struct Key {
    QString name;
    QRgb color;
    int width;
    int height;
    // The ratio in thousandths, so that keys compare whole numbers: 1.25 becomes 1250.
    qint64 ratioMilli;

    bool operator==(const Key &) const = default;
};

size_t qHash(const Key &key, size_t seed = 0)
{
    return qHashMulti(seed, key.name, key.color, key.width, key.height, key.ratioMilli);
}

// Icons are few and small; the bound only matters when colours keep changing (an
// animation), and then the oldest generation simply goes.
constexpr qsizetype kCacheLimit = 1024;

QHash<Key, QPixmap> &cache()
{
    static QHash<Key, QPixmap> pixmaps;
    return pixmaps;
}

// One parsed renderer per name, reused for every size and colour.
QSvgRenderer *renderer(const QString &name)
{
    static QHash<QString, std::shared_ptr<QSvgRenderer>> renderers;
    if (const auto it = renderers.constFind(name); it != renderers.constEnd())
        return it->get();
    auto svg = std::make_shared<QSvgRenderer>(kPrefix + name + QStringLiteral(".svg"));
    if (!svg->isValid())
        svg.reset();
    // A failed load is kept too, as a null pointer, so an unknown name reads the resource once.
    renderers.insert(name, svg);
    return svg.get();
}

QPixmap render(const QString &name, const QColor &color, QSize size, qreal ratio)
{
    QSvgRenderer *svg = renderer(name);
    if (!svg || size.isEmpty() || ratio <= 0)
        return {};
    // Rounded up so that a fractional ratio does not lose the last pixel: 18 at 1.25 is 22.5 and
    // gives 23.
    const QSize pixels(int(std::ceil(size.width() * ratio)), int(std::ceil(size.height() * ratio)));
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        // The icon keeps its aspect and sits in the middle of the requested box.
        const QSizeF natural = svg->viewBoxF().size();
        // A 20 × 10 view box in 32 × 32 pixels becomes 32 × 16, set 8 down.
        QSizeF fitted = natural.scaled(QSizeF(pixels), Qt::KeepAspectRatio);
        const QRectF target((pixels.width() - fitted.width()) / 2, (pixels.height() - fitted.height()) / 2,
                            fitted.width(), fitted.height());
        svg->render(&p, target);
        // Every painted pixel takes the tint; the icon's own alpha stays as coverage.
        p.setCompositionMode(QPainter::CompositionMode_SourceIn);
        p.fillRect(image.rect(), color);
    }
    // The painter above has ended with its block; it must not be active on the image when that is
    // moved away.
    QPixmap pixmap = QPixmap::fromImage(std::move(image));
    pixmap.setDevicePixelRatio(ratio);
    return pixmap;
}

class TintedIconEngine final : public QIconEngine {
public:
    TintedIconEngine(QString name, QColor color)
        : m_name(std::move(name))
        , m_color(color)
    {
    }

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State state) override
    {
        const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        painter->drawPixmap(rect, scaledPixmap(rect.size(), mode, state, ratio));
    }

    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        return scaledPixmap(size, mode, state, 1.0);
    }

    QPixmap scaledPixmap(const QSize &size, QIcon::Mode mode, QIcon::State, qreal scale) override
    {
        QColor color = m_color;
        // The fainter colour is part of the cache key, so both looks are kept side by side.
        if (mode == QIcon::Disabled)
            color.setAlphaF(color.alphaF() / 3);
        return Icons::pixmap(m_name, color, size, scale);
    }

    QSize actualSize(const QSize &size, QIcon::Mode, QIcon::State) override { return size; }
    QIconEngine *clone() const override { return new TintedIconEngine(m_name, m_color); }
    QString key() const override { return QStringLiteral("quendra-tinted"); }
    QString iconName() override { return m_name; }
    bool isNull() override { return !Icons::has(m_name); }

private:
    QString m_name;
    QColor m_color;
};

} // namespace

namespace Icons {

QStringList names()
{
    QStringList out;
    for (const QString &file : QDir(kPrefix).entryList({QStringLiteral("*.svg")}, QDir::Files, QDir::Name))
        out.append(file.chopped(4));
    return out;
}

bool has(const QString &name)
{
    // Parses the SVG on first use, so a file that exists but does not parse counts as absent.
    return !name.isEmpty() && renderer(name) != nullptr;
}

QPixmap pixmap(const QString &name, const QColor &color, QSize size, qreal devicePixelRatio)
{
    if (name.isEmpty() || size.isEmpty())
        return {};
    const Key key{name, color.rgba(), size.width(), size.height(), qint64(std::llround(devicePixelRatio * 1000))};
    QHash<Key, QPixmap> &pixmaps = cache();
    if (const auto it = pixmaps.constFind(key); it != pixmaps.constEnd())
        return *it;
    QPixmap made = render(name, color, size, devicePixelRatio);
    // At the limit the whole table goes, not just old entries: the 1025th different key empties it
    // and is then the only one.
    if (pixmaps.size() >= kCacheLimit)
        pixmaps.clear();
    pixmaps.insert(key, made);
    return made;
}

QIcon icon(const QString &name, const QColor &color)
{
    if (!has(name))
        return {};
    return QIcon(new TintedIconEngine(name, color));
}

void clearCache()
{
    // The parsed renderers stay, so the next pixmap call draws again without parsing.
    cache().clear();
}

qsizetype cacheSize()
{
    return cache().size();
}

} // namespace Icons
