// talvo: opens the window, hosts libApp and registers the native plug-ins.

#include "launcher/main_window.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>
#include <cstdio>
#include <cstring>

namespace {

// Resident memory of this process in MiB, from /proc (Linux only).
double residentMiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    }
    return -1;
}

// Reports, once, when the window first reaches the screen; the benchmark
// probe reads this line.
class FirstFrameProbe : public QObject {
public:
    FirstFrameProbe(QElapsedTimer clock, QObject *parent) : QObject(parent), clock_(clock) {}

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && !reported_) {
            reported_ = true;
            const qint64 ms = clock_.elapsed();
            QTimer::singleShot(0, this, [this, ms] {
                std::fprintf(stderr, "startup: first frame after %lld ms, resident %.1f MiB\n", static_cast<long long>(ms), residentMiB());
            });
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QElapsedTimer clock_;
    bool reported_ = false;
};

} // namespace

int main(int argc, char **argv)
{
    // Answered before the toolkit starts, so it works without a display too
    // (scripts, package checks over ssh).
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0 || std::strcmp(argv[i], "-v") == 0) {
            std::printf("Talvo %s\n", VESK_VERSION);
            return 0;
        }
    }

    QElapsedTimer clock;
    clock.start();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Talvo"));
    QApplication::setOrganizationName(QStringLiteral("Vesk"));
    QApplication::setApplicationVersion(QStringLiteral(VESK_VERSION));
    // Closing the one window ends the program.
    QApplication::setQuitOnLastWindowClosed(true);

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Desktop chat client. Settings come from the file named by VESK_CONFIG "
        "(default ~/.config/vesk/config.json); VESK_APP_LIBRARY names libApp when it is not beside the program."));
    parser.addHelpOption();
    parser.addVersionOption();
    QCommandLineOption exitAfter(QStringLiteral("exit-after"),
                                 QStringLiteral("Close the window after <ms> milliseconds (scripted checks, screenshots)."),
                                 QStringLiteral("ms"));
    parser.addOption(exitAfter);
    QCommandLineOption reportStartup(QStringLiteral("report-startup"),
                                     QStringLiteral("Print the time to the first painted frame and the resident memory."));
    parser.addOption(reportStartup);
    parser.process(app);

    vesk::MainWindow window;
    window.awakeFromNib();
    if (parser.isSet(reportStartup))
        window.installEventFilter(new FirstFrameProbe(clock, &window));
    window.show();
    if (parser.isSet(exitAfter))
        QTimer::singleShot(parser.value(exitAfter).toInt(), &window, &QWidget::close);
    return QApplication::exec();
}
