// vesk_screens: renders every registered scene to a PNG file.
//
//   vesk_screens [--out DIR] [--list] [NAME-PART...]
//
// With name parts, only the scenes whose name contains one of them are drawn.

#include "platform/localization/catalogue.h"
#include "scene_registry.h"
#include "vesk_app_utils/ui/theme.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPixmap>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <cstdio>

namespace vesk::screens {

QList<Scene> &scenes()
{
    // The list is built on the first call, not at a fixed point in start-up. VESK_SCENE registers
    // from static initialisers in several .cpp files, whose order between files the language
    // leaves open; a plain namespace-level list could still be unbuilt when the first scene is
    // appended.
    static QList<Scene> all;
    return all;
}

} // namespace vesk::screens

namespace {

// A scene that never sets "sceneReady" is done after the first 400 ms. One that keeps it false is
// waited for in 50 ms steps until about 15 seconds have passed since the start, and is then
// photographed as it stands.
void settle(QWidget *widget)
{
    // Let layouts, animations' first frames and quick look-ups run; wait
    // longer for a scene that says it is not ready yet.
    QElapsedTimer clock;
    clock.start();
    const auto spin = [](int ms) {
        // A local event loop keeps timers, sockets and painting running during the wait, which a
        // plain sleep would block.
        QEventLoop loop;
        QTimer::singleShot(ms, &loop, &QEventLoop::quit);
        loop.exec();
    };
    spin(400);
    while (widget->property("sceneReady").isValid() && !widget->property("sceneReady").toBool() &&
           clock.elapsed() < 15000)
        spin(50);
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("vesk_screens"));
    // The theme is applied before any factory runs, because scenes read its colours while building
    // their widgets.
    vesk::VeskTheme::instance().apply(app);

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Renders the screen gallery to PNG files."));
    parser.addHelpOption();
    QCommandLineOption outOption(QStringLiteral("out"), QStringLiteral("Folder for the PNG files."),
                                 QStringLiteral("dir"), QStringLiteral("build/screens"));
    QCommandLineOption listOption(QStringLiteral("list"), QStringLiteral("Only list the scene names."));
    parser.addOption(outOption);
    parser.addOption(listOption);
    parser.addPositionalArgument(QStringLiteral("name-part"), QStringLiteral("Draw only scenes whose name contains it."));
    parser.process(app);

    try {
        vesk::Catalogue::instance().load();
    } catch (const std::exception &e) {
        std::fprintf(stderr, "vesk_screens: %s\n", e.what());
    }

    // Sorting and filtering work on a copy, so the registry keeps its order. Sorting by name makes
    // the output independent of registration order.
    QList<vesk::screens::Scene> chosen = vesk::screens::scenes();
    std::sort(chosen.begin(), chosen.end(), [](const auto &a, const auto &b) { return a.name < b.name; });
    const QStringList parts = parser.positionalArguments();
    if (!parts.isEmpty()) {
        // A scene stays if at least one part matches, with case respected: "logo paid" keeps
        // ui_logo_90, ui_logo_200 and the paid scenes.
        chosen.removeIf([&](const vesk::screens::Scene &scene) {
            return std::none_of(parts.begin(), parts.end(), [&](const QString &part) { return scene.name.contains(part); });
        });
    }
    if (parser.isSet(listOption)) {
        for (const auto &scene : chosen)
            std::printf("%s\n", qPrintable(scene.name));
        return 0;
    }

    const QDir out(parser.value(outOption));
    if (!QDir().mkpath(out.path())) {
        std::fprintf(stderr, "vesk_screens: cannot create %s\n", qPrintable(out.path()));
        return 1;
    }
    int failures = 0;
    // Factories run here, one at a time, and this loop owns the widget each returns. A failed save
    // is counted and the remaining scenes are still drawn.
    for (const auto &scene : chosen) {
        QWidget *widget = scene.make();
        widget->setAttribute(Qt::WA_DontShowOnScreen, false);
        widget->resize(scene.size);
        widget->show();
        settle(widget);
        const QString path = out.filePath(scene.name + QStringLiteral(".png"));
        if (widget->grab().save(path)) {
            std::printf("%s\n", qPrintable(path));
        } else {
            std::fprintf(stderr, "vesk_screens: cannot write %s\n", qPrintable(path));
            ++failures;
        }
        delete widget;
        QApplication::processEvents();
    }
    return failures == 0 ? 0 : 1;
}
