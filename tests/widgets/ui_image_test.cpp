// The asset picture view: which file it finds, what it shows for each
// outcome, and that it keeps its box size throughout.

#include "platform/widgets/placeholder.h"
#include "vesk_app_utils/ui/components/vesk_image.h"
#include "vesk_app_utils/ui/components/vesk_image_data.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

using vesk::VeskImage;
using vesk::VeskImageData;
using Shown = vesk::VeskImage::Shown;


namespace {

// Compared whole with the logged line, so this text and the logged message must agree character
// for character.
const QString kNothingFound = QStringLiteral("VeskImageData asset [assets/app/app_logo] NOTHIGN FOUND");

// A picture twice as wide as high, so that fitting into a square box leaves
// a transparent band above and below.
const QByteArray kWideSvg =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 20 10"><rect width="20" height="10" fill="#ff0000"/></svg>)";

// The left half is red and the right half green, so a test can tell both that the colours survive
// and that the picture is not mirrored.
QByteArray wideTwoColourPng()
{
    QImage image(20, 10, QImage::Format_ARGB32);
    image.fill(Qt::red);
    QPainter painter(&image);
    painter.fillRect(10, 0, 10, 10, Qt::green);
    // Painting has to be finished before save() reads the image.
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// An asset bundle on disk with the given files under assets/app/.
class AssetRoot {
public:
    // The map goes from file name to contents. The directory is made even for an empty map, so
    // "nothing found" is tested against an existing, empty folder. QTemporaryDir removes it all on
    // destruction, so a root has to outlive the look-ups made in it.
    explicit AssetRoot(const QMap<QString, QByteArray> &files)
    {
        QDir(dir_.path()).mkpath(QStringLiteral("assets/app"));
        for (auto it = files.begin(); it != files.end(); ++it) {
            // The file is closed, and so flushed, at the end of each turn, before any view looks
            // for it.
            QFile file(dir_.filePath(QStringLiteral("assets/app/") + it.key()));
            file.open(QIODevice::WriteOnly);
            file.write(it.value());
        }
    }
    QString path() const { return dir_.path(); }

private:
    QTemporaryDir dir_;
};

// Collects messages of the "vesk.ui" category by replacing the process-wide Qt message handler for
// as long as it lives. Messages of other categories are dropped meanwhile, not passed on to the
// previous handler. Create it before the view whose messages are to be counted.
class UiLog {
public:
    UiLog()
    {
        lines().clear();
        previous_ = qInstallMessageHandler(&UiLog::handle);
    }
    ~UiLog() { qInstallMessageHandler(previous_); }
    // Static because a Qt message handler is a plain function pointer and gets no object to work
    // on. The constructor clears the list, so each test starts from zero.
    static QStringList &lines()
    {
        static QStringList collected;
        return collected;
    }

private:
    static void handle(QtMsgType, const QMessageLogContext &context, const QString &message)
    {
        // Wrapped in QByteArray so that the text is compared; two raw char pointers would be
        // compared by address.
        if (QByteArray(context.category) == "vesk.ui")
            lines().append(message);
    }
    QtMessageHandler previous_;
};

QImage rendered(QWidget *widget)
{
    QImage image(widget->size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    // Passing DrawChildren alone leaves out the window background, so places the view does not
    // paint stay transparent and the alpha checks mean something.
    widget->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image.convertToFormat(QImage::Format_ARGB32);
}

// True for any result other than the empty box, errors included, so callers still have to compare
// shown() with what they expect. False means nothing arrived within five seconds.
bool settled(VeskImage *image)
{
    return QTest::qWaitFor([image] { return image->shown() != Shown::emptyBox; }, 5000);
}

} // namespace

class VeskImageTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // An empty shownFile stands for no file at all. The last row has one file with the wrong stem
    // and one with the wrong extension, so both parts of the name must match.
    void choosesTheFile_data()
    {
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<Shown>("expected");
        QTest::addColumn<QString>("shownFile");

        QTest::newRow("vector first when both are shipped")
            << QStringList{QStringLiteral("app_logo.svg"), QStringLiteral("app_logo.png")} << Shown::svg
            << "app_logo.svg";
        QTest::newRow("raster when only it is shipped")
            << QStringList{QStringLiteral("app_logo.png")} << Shown::png << QStringLiteral("app_logo.png");
        QTest::newRow("vector alone") << QStringList{QStringLiteral("app_logo.svg")} << Shown::svg
                                      << QStringLiteral("app_logo.svg");
        QTest::newRow("placeholder when nothing is shipped") << QStringList{} << Shown::placeholder << "";
        QTest::newRow("other names do not count")
            << QStringList{QStringLiteral("logo.svg"), QStringLiteral("app_logo.jpg")} << Shown::placeholder << "";
    }

    void choosesTheFile()
    {
        QFETCH(QStringList, files);
        QFETCH(Shown, expected);
        QFETCH(QString, shownFile);

        QMap<QString, QByteArray> contents;
        // Anything not ending in .png gets SVG bytes, even the .jpg of the last row; that does no
        // harm, as the row expects the file to be passed over.
        for (const QString &name : files)
            contents[name] = name.endsWith(QStringLiteral(".png")) ? wideTwoColourPng() : kWideSvg;
        AssetRoot root(contents);

        VeskImage image(VeskImageData::logo(), Qt::blue, 100, 100, nullptr, root.path());
        QVERIFY(settled(&image));
        QCOMPARE(image.shown(), expected);
        QCOMPARE(QFileInfo(image.shownPath()).fileName(), shownFile);
    }

    void keepsItsBoxWhileLooking()
    {
        AssetRoot root({{QStringLiteral("app_logo.svg"), kWideSvg}});
        QWidget host;
        auto *layout = new QVBoxLayout(&host);
        auto *image = new VeskImage(VeskImageData::logo(), Qt::blue, 120, 80, nullptr, root.path());
        layout->addWidget(image);
        host.show();

        // The look-up has not been answered yet. The box must already have its full size, or the
        // layout would jump when the picture arrives.
        QCOMPARE(image->shown(), Shown::emptyBox);
        QCOMPARE(image->size(), QSize(120, 80));
        const QRect before = image->geometry();

        QVERIFY(settled(image));
        QCOMPARE(image->shown(), Shown::svg);
        // Compares position as well as size, so a shift inside the host's layout would also fail.
        QCOMPARE(image->geometry(), before);
    }

    // The file is filled with red and the tint is a blue, so any pixel left in the file's own
    // colour is caught. The 20 by 10 picture grows five times to 100 by 50 in the square box,
    // leaving 25 rows free above and below.
    void drawsVectorPicturesInOneColour()
    {
        AssetRoot root({{QStringLiteral("app_logo.svg"), kWideSvg}});
        const QColor tint("#2050A0");
        VeskImage image(VeskImageData::logo(), tint, 100, 100, nullptr, root.path());
        QVERIFY(settled(&image));
        const QImage pixels = rendered(&image);

        // Scaled to fit, proportions kept, centred: rows 25..74 painted.
        QCOMPARE(pixels.pixelColor(50, 10).alpha(), 0);
        QCOMPARE(pixels.pixelColor(50, 90).alpha(), 0);
        int painted = 0;
        for (int y = 0; y < pixels.height(); ++y) {
            for (int x = 0; x < pixels.width(); ++x) {
                const QColor pixel = pixels.pixelColor(x, y);
                if (pixel.alpha() == 255) {
                    QCOMPARE(pixel.rgb(), tint.rgb());
                    ++painted;
                }
            }
        }
        // Only fully opaque pixels are counted, so a blurred edge row would bring the total below
        // 5000.
        QCOMPARE(painted, 100 * 50);
    }

    // The blue passed to the view must have no effect on a raster. Scaled five times, red covers
    // columns 0 to 49 and green 50 to 99; sampling at 20 and 80 keeps clear of any blending at the
    // seam.
    void drawsRasterPicturesInTheirOwnColours()
    {
        AssetRoot root({{QStringLiteral("app_logo.png"), wideTwoColourPng()}});
        VeskImage image(VeskImageData::logo(), Qt::blue, 100, 100, nullptr, root.path());
        QVERIFY(settled(&image));
        const QImage pixels = rendered(&image);

        QCOMPARE(pixels.pixelColor(50, 10).alpha(), 0);
        QCOMPARE(pixels.pixelColor(20, 50).rgb(), QColor(Qt::red).rgb());
        QCOMPARE(pixels.pixelColor(80, 50).rgb(), QColor(Qt::green).rgb());
    }

    void showsPlaceholdersOfTheBoxSize_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<Shown>("expected");
        QTest::addColumn<int>("variant");

        QTest::newRow("nothing found") << "" << QByteArray() << Shown::placeholder
                                       << int(vesk::Placeholder::Variant::standard);
        QTest::newRow("raster that does not decode") << "app_logo.png" << QByteArray("\x89PNG but not really")
                                                     << Shown::errorPlaceholder << int(vesk::Placeholder::Variant::error);
        // A file that exists but holds no bytes counts as an error, unlike a file that is not
        // there.
        QTest::newRow("empty raster") << "app_logo.png" << QByteArray() << Shown::errorPlaceholder
                                      << int(vesk::Placeholder::Variant::error);
    }

    void showsPlaceholdersOfTheBoxSize()
    {
        QFETCH(QString, file);
        QFETCH(QByteArray, content);
        QFETCH(Shown, expected);
        QFETCH(int, variant);

        // An empty name gives an empty bundle, while a name with empty content gives a file of
        // zero length.
        AssetRoot root(file.isEmpty() ? QMap<QString, QByteArray>{} : QMap<QString, QByteArray>{{file, content}});
        VeskImage image(VeskImageData::logo(), Qt::blue, 90, 60, nullptr, root.path());
        QVERIFY(settled(&image));
        QCOMPARE(image.shown(), expected);
        // The cast gives null when another kind of widget is shown, so it is checked before the
        // variant is read.
        auto *placeholder = qobject_cast<vesk::Placeholder *>(image.shownWidget());
        QVERIFY(placeholder);
        QCOMPARE(int(placeholder->variant()), variant);
        QCOMPARE(placeholder->size(), QSize(90, 60));
        QCOMPARE(image.size(), QSize(90, 60));
    }

    // A broken vector ends in the error icon, not in the error placeholder that a broken raster
    // gets.
    void showsTheErrorIconForABrokenVectorFile()
    {
        AssetRoot root({{QStringLiteral("app_logo.svg"), QByteArray("<svg this is not")}});
        VeskImage image(VeskImageData::logo(), Qt::blue, 48, 48, nullptr, root.path());
        QVERIFY(settled(&image));
        QCOMPARE(image.shown(), Shown::errorIcon);
        QCOMPARE(image.size(), QSize(48, 48));
    }

    // The message belongs to each build, not to the object: rebuild() returns to the empty box at
    // once, looks again and logs a second time.
    void logsNothingFoundOncePerBuild()
    {
        AssetRoot root({});
        UiLog log;
        VeskImage image(VeskImageData::logo(), Qt::blue, 90, 90, nullptr, root.path());
        QVERIFY(settled(&image));
        QCOMPARE(UiLog::lines(), QStringList{kNothingFound});

        image.rebuild();
        QCOMPARE(image.shown(), Shown::emptyBox);
        QVERIFY(settled(&image));
        // The extra parentheses keep the comma inside the braces from splitting the macro's
        // arguments.
        QCOMPARE(UiLog::lines(), (QStringList{kNothingFound, kNothingFound}));
    }

    void onlyTheLatestBuildIsShown()
    {
        AssetRoot root({{QStringLiteral("app_logo.svg"), kWideSvg}});
        VeskImage image(VeskImageData::logo(), Qt::blue, 90, 90, nullptr, root.path());
        // The spy is attached after construction, so nothing emitted by the constructor is
        // counted.
        QSignalSpy spy(&image, &VeskImage::shownChanged);
        image.rebuild();
        QVERIFY(settled(&image));
        // Gives a late answer from the first look-up time to show up as a third signal before the
        // count is taken.
        QTest::qWait(50);
        // The rebuild's empty box, then one picture: the first look-up's answer is dropped.
        QCOMPARE(spy.size(), 2);
        QCOMPARE(spy.at(0).at(0).value<Shown>(), Shown::emptyBox);
        QCOMPARE(spy.at(1).at(0).value<Shown>(), Shown::svg);
    }

    // The root and the log are declared first and outlive the view, so the look-up still has a
    // folder to search and a list to report to after the delete.
    void survivesBeingDeletedWhileLooking()
    {
        AssetRoot root({});
        UiLog log;
        auto *image = new VeskImage(VeskImageData::logo(), Qt::blue, 90, 90, nullptr, root.path());
        delete image;
        // The look-up still finishes (and logs) with nobody left to show it.
        QTRY_COMPARE(UiLog::lines().size(), 1);
    }

    void shipsAVectorLogo()
    {
        // No root is passed here, so the picture comes from the resources built into the program.
        // The widget has no parent, hence the owner on the next line.
        VeskImage *image = VeskImageData::logo().toWidget(Qt::white, 90, 90);
        std::unique_ptr<VeskImage> owner(image);
        QVERIFY(settled(image));
        QCOMPARE(image->shown(), Shown::svg);
        QCOMPARE(image->shownPath(), QStringLiteral(":/assets/app/app_logo.svg"));
        const QImage pixels = rendered(image);
        int opaque = 0;
        for (int y = 0; y < pixels.height(); ++y)
            for (int x = 0; x < pixels.width(); ++x)
                opaque += pixels.pixelColor(x, y).alpha() == 255;
        // A real picture: neither blank nor a filled square.
        QVERIFY2(opaque > 90 * 90 / 5 && opaque < 90 * 90 * 9 / 10, qPrintable(QString::number(opaque)));
    }
};

QTEST_MAIN(VeskImageTest)
#include "ui_image_test.moc"
