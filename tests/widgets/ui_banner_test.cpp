// The copy confirmation: clipboard content, the banner at the top of the
// screen, its close button, and the one-second removal that takes whatever
// banner is current, with later banners queued.

#include "platform/widgets/top_banner.h"
#include "vesk_app_utils/ui/utils/os_utils.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>
#include <chrono>

using namespace std::chrono_literals;
using vesk::BannerHost;
using vesk::TopBanner;
using vesk::VeskOsUtils;

namespace {

// Short enough for a quick test, long enough that two copies made one after
// the other land within one removal delay.
constexpr auto kDelay = 300ms;

// What the screen showed, in order: the content of each banner that became
// current, and "" whenever none was left.
class BannerLog : public QObject {
public:
    explicit BannerLog(BannerHost *host)
    {
        connect(host, &BannerHost::currentChanged, this,
                [this](TopBanner *banner) { shown.append(banner ? banner->content() : QString()); });
    }
    QStringList shown;
};

struct Screen {
    Screen()
    {
        window.resize(600, 400);
        auto *layout = new QVBoxLayout(&window);
        message = new QLabel(QStringLiteral("сообщение"), &window);
        layout->addWidget(message);
        window.show();
    }
    QWidget window;
    QLabel *message;
};

} // namespace

class BannerTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void copiesAndConfirmsAtTheTopOfTheScreen()
    {
        Screen screen;
        VeskOsUtils::copyToClipboard(screen.message, QStringLiteral("текст ответа"), QStringLiteral("Скопировано"),
                                     kDelay);
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("текст ответа"));

        BannerHost *host = BannerHost::of(screen.message);
        QVERIFY(host);
        QCOMPARE(BannerHost::of(&screen.window), host);
        TopBanner *banner = host->current();
        QVERIFY(banner);
        QCOMPARE(banner->content(), QStringLiteral("Скопировано"));
        QCOMPARE(banner->actions().size(), 1);
        QVERIFY(qobject_cast<QToolButton *>(banner->actions().first()));

        // Across the top of the window, above the screen's content.
        QVERIFY(host->isVisible());
        const QRect onWindow(host->mapTo(&screen.window, QPoint(0, 0)), host->size());
        QCOMPARE(onWindow.top(), 0);
        QCOMPARE(onWindow.width(), screen.window.width());
        QVERIFY(banner->isVisible());

        QTRY_VERIFY(!host->current());
        QVERIFY(!host->isVisible());
    }

    void secondCopyWaitsAndShowsForWhatIsLeftOfItsDelay()
    {
        Screen screen;
        BannerHost *host = BannerHost::of(screen.message);
        BannerLog log(host);

        VeskOsUtils::copyToClipboard(screen.message, QStringLiteral("первый"), QStringLiteral("первый"), kDelay);
        QTest::qWait(100);
        VeskOsUtils::copyToClipboard(screen.message, QStringLiteral("второй"), QStringLiteral("второй"), kDelay);
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("второй"));
        QCOMPARE(host->current()->content(), QStringLiteral("первый"));
        QCOMPARE(host->queuedCount(), 1);

        // The first timer removes the first banner and the queued one shows;
        // it stays until the second timer removes it.
        QTRY_COMPARE(log.shown, (QStringList{QStringLiteral("первый"), QStringLiteral("второй")}));
        QCOMPARE(host->current()->content(), QStringLiteral("второй"));
        QTRY_COMPARE(log.shown, (QStringList{QStringLiteral("первый"), QStringLiteral("второй"), QStringLiteral("")}));
        QCOMPARE(host->queuedCount(), 0);
    }

    void closeButtonRemovesAtOnceAndItsTimerTakesTheNextBanner()
    {
        Screen screen;
        BannerHost *host = BannerHost::of(screen.message);
        BannerLog log(host);

        VeskOsUtils::copyToClipboard(screen.message, QStringLiteral("первый"), QStringLiteral("первый"), kDelay);
        auto *close = qobject_cast<QToolButton *>(host->current()->actions().first());
        QTest::mouseClick(close, Qt::LeftButton);
        QVERIFY(!host->current());
        QCOMPARE(log.shown, (QStringList{QStringLiteral("первый"), QStringLiteral("")}));

        QTest::qWait(100);
        VeskOsUtils::copyToClipboard(screen.message, QStringLiteral("второй"), QStringLiteral("второй"), kDelay);
        // The first copy's timer still fires, and takes the second banner.
        QTRY_COMPARE(log.shown, (QStringList{QStringLiteral("первый"), QStringLiteral(""), QStringLiteral("второй"),
                                             QStringLiteral("")}));
        // The second copy's timer finds nothing to remove.
        QTest::qWait(int(kDelay.count()));
        QCOMPARE(log.shown, (QStringList{QStringLiteral("первый"), QStringLiteral(""), QStringLiteral("второй"),
                                         QStringLiteral("")}));
    }

    void screenHostPutsBannersAboveItsContent()
    {
        QWidget window;
        auto *layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        auto *host = new BannerHost;
        auto *content = new QLabel(QStringLiteral("экран"));
        host->setContent(content);
        layout->addWidget(host);
        window.resize(500, 300);
        window.show();

        QCOMPARE(BannerHost::of(content), host);
        auto *banner = new TopBanner(QStringLiteral("Неверный пароль"));
        banner->addTextAction(QStringLiteral("Закрыть"));
        host->showBanner(banner);
        QTRY_VERIFY(banner->geometry().bottom() < content->geometry().top());
        QCOMPARE(banner->width(), host->width());

        // Removing the visible banner shows the next queued one.
        auto *next = new TopBanner(QStringLiteral("Сеть недоступна"));
        host->showBanner(next);
        QCOMPARE(host->current(), banner);
        host->removeCurrent();
        QCOMPARE(host->current(), next);
        host->removeCurrent();
        QVERIFY(!host->current());
        host->removeCurrent();
        QVERIFY(!host->current());
    }

    void bannerDeletedByItsOwnerLeavesTheQueue()
    {
        BannerHost host;
        auto *first = new TopBanner(QStringLiteral("1"));
        auto *second = new TopBanner(QStringLiteral("2"));
        auto *third = new TopBanner(QStringLiteral("3"));
        host.showBanner(first);
        host.showBanner(second);
        host.showBanner(third);
        delete second;
        QCOMPARE(host.queuedCount(), 1);
        delete first;
        QCOMPARE(host.current(), third);
    }
};

QTEST_MAIN(BannerTest)
#include "ui_banner_test.moc"
