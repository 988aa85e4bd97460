// Shows the settings window on one tab for a person to look at, over a store of its own in
// a temporary folder with two sample providers (one online, one offline) and keys in memory.
//
//   quendra_settings_shot TAB [light|dark] [out.png] [editor|keyring]
//
// TAB is 0..6. With out.png the window (and an open provider editor) is written to that file
// and the program ends; without it the window stays open (run it under Xvfb and look).

#include "model/ModelsJson.h"
#include "platform/KeyStore.h"
#include "store/Store.h"
#include "support/TestEnv.h"
#include "theme/Theme.h"
#include "ui/settings/ProvidersSettingsViewController.h"
#include "ui/settings/SettingsWindow.h"
#include "ui/shell/ThemeApplier.h"
#include "ui/widgets/ControlStyle.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPainter>
#include <QPixmap>
#include <QTemporaryDir>
#include <QTimer>

namespace {

void grabTo(QWidget *window, QWidget *dialog, const QString &path)
{
    QPixmap shot = window->grab();
    if (dialog && dialog->isVisible()) {
        const QPixmap over = dialog->grab();
        QPixmap both(std::max(shot.width(), over.width()), shot.height() + over.height() + 10);
        both.fill(Qt::gray);
        QPainter p(&both);
        p.drawPixmap(0, 0, shot);
        p.drawPixmap(0, shot.height() + 10, over);
        p.end();
        shot = both;
    }
    shot.save(path);
}

} // namespace

int main(int argc, char **argv)
{
    TestEnv::isolate();
    QApplication app(argc, argv);
    QApplication::setStyle(new ControlStyle);
    const QStringList args = app.arguments();
    const int tabIndex = args.value(1, QStringLiteral("0")).toInt();
    const bool dark = args.value(2) == QLatin1String("dark");
    const QString out = args.value(3);
    const QString extra = args.value(4);
    QApplication::setPalette(ThemeApplier::palette(dark ? Appearance::dark : Appearance::light));
    Theme::setFixedAppearance(dark ? Appearance::dark : Appearance::light);

    QTemporaryDir root;
    const QString dir = root.path() + QStringLiteral("/Quendra");
    QDir().mkpath(dir);
    Provider local{QUuid::createUuid(),  QStringLiteral("vLLM"),
                   ProviderKind::openai, defaultBaseURL(ProviderKind::openai),
                   std::nullopt,         true};
    Provider cloud{QUuid::createUuid(),  QStringLiteral("OpenRouter"),
                   ProviderKind::openai, QStringLiteral("https://openrouter.ai/api/v1"),
                   std::nullopt,         true};
    Provider fresh{QUuid::createUuid(),  QStringLiteral("Ollama"),
                   ProviderKind::ollama, defaultBaseURL(ProviderKind::ollama),
                   std::nullopt,         false};
    // Written as a file, so no model refresh reaches out: the tool shows states it sets itself.
    QJsonArray list;
    for (const Provider &p : {local, cloud, fresh}) {
        QJsonObject object = ModelsJson::toJson(p);
        if (p.id == cloud.id && extra == QLatin1String("keyring"))
            object.insert(QStringLiteral("apiKey"), QStringLiteral("sk-demo"));
        list.append(object);
    }
    QFile file(dir + QStringLiteral("/providers.json"));
    if (file.open(QIODevice::WriteOnly))
        file.write(QJsonDocument(list).toJson());
    file.close();

    auto keys = std::make_shared<MemoryKeyStore>();
    keys->entries.insert(cloud.id.toString(QUuid::WithoutBraces).toUpper(), QStringLiteral("sk-demo"));
    keys->failWrites = extra == QLatin1String("keyring");
    AppStore::Options options;
    options.dataDir = dir;
    options.keyStore = keys;
    options.startupRefresh = false;
    AppStore store(options);
    store.applyModelFetch(local.id, QList<ModelInfo>{{QStringLiteral("qwen"), local.id, {}, {}},
                                                     {QStringLiteral("llama"), local.id, {}, {}}});
    store.applyModelFetch(cloud.id, std::nullopt);
    AppSettings settings = store.settings();
    settings.systemPrompt = QStringLiteral("Отвечай кратко и по делу.\nКод — с комментариями.");
    settings.temperature = 0.7;
    settings.topP = 0.95;
    settings.maxTokens = 16384;
    store.setSettings(settings);
    store.saveNow(); // with "keyring", the keyring refuses the key

    SettingsWindowController controller(store);
    if (extra == QLatin1String("editor")) {
        QTimer::singleShot(200, &app, [&] {
            if (auto *tab = qobject_cast<ProvidersSettingsViewController *>(controller.window()->loadedTab(2)))
                tab->editProvider(cloud.id);
        });
    }
    controller.showWindow();
    controller.window()->selectTab(tabIndex);
    if (out.isEmpty())
        return app.exec();
    QTimer::singleShot(900, &app, [&] {
        auto *tab = qobject_cast<ProvidersSettingsViewController *>(controller.window()->loadedTab(2));
        grabTo(controller.window(), tab ? tab->editor() : nullptr, out);
        app.quit();
    });
    return app.exec();
}
