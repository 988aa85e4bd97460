// Stand-ins for a broken installation, built under the media modules' names by the suite:
// a Qt plugin that offers another interface, and (with MEDIA_ORPHAN) one whose library is
// not where the loader can find it.
#include <QObject>

#ifdef MEDIA_ORPHAN
int mediaGone();
#endif

class OtherModule final : public QObject {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "org.example.Other/1")

public:
    OtherModule();
    int value = 0;
};

OtherModule::OtherModule()
{
#ifdef MEDIA_ORPHAN
    value = mediaGone();
#endif
}

#include "OtherModules.moc"
