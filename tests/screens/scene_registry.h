#pragma once
// Scenes of the screen gallery. Any .cpp file in this folder can add scenes:
//
//   VESK_SCENE("login_wide", 1000, 700, [] { return new QWidget; });
//
// The factory returns a top-level widget; the gallery sizes it, shows it
// under the application theme, lets the event loop settle and saves
// <name>.png. A scene that needs longer (a request to the devserver, say)
// sets the dynamic property "sceneReady" to false on its widget and to true
// when it is ready to be photographed.

#include <QList>
#include <QSize>
#include <QString>
#include <functional>

class QWidget;

namespace vesk::screens {

struct Scene {
    QString name;
    QSize size;
    std::function<QWidget *()> make;
};

// Every scene registered so far, in registration order.
QList<Scene> &scenes();

inline bool registerScene(const char *name, int width, int height, std::function<QWidget *()> make)
{
    scenes().append(Scene{QString::fromUtf8(name), QSize(width, height), std::move(make)});
    return true;
}

} // namespace vesk::screens

#define VESK_SCENE_JOIN2(a, b) a##b
#define VESK_SCENE_JOIN(a, b) VESK_SCENE_JOIN2(a, b)
#define VESK_SCENE(name, width, height, ...)                                                                        \
    [[maybe_unused]] static const bool VESK_SCENE_JOIN(veskScene_, __COUNTER__) =                                  \
        ::vesk::screens::registerScene(name, width, height, __VA_ARGS__)
