// The root view that the whole interface lives in: with a broken catalogue
// it shows the load error and nothing of the application.

#include "platform/localization/catalogue.h"
#include "platform/localization/catalogue_root_view.h"
#include "platform/widgets/error_view.h"

#include <QLabel>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>

using vesk::Catalogue;
using vesk::CatalogueRootView;

// Both tests hand the root view the path of a ru.json inside their own temporary directory, so no
// case depends on files left by another.
class CatalogueRootTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs this before each test function and again for each data row, because the
    // catalogue is one instance shared by the whole process.
    void init() { Catalogue::instance().reset(); }

    void showsTheLoadErrorInsteadOfTheApplication_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("errorPart");
        // Empty content means the file is never created, so the path points at nothing.
        QTest::newRow("missing file") << QByteArray() << "cannot be read";
        QTest::newRow("not JSON") << QByteArray("{\"cancel\": ") << "not valid JSON";
    }

    void showsTheLoadErrorInsteadOfTheApplication()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, errorPart);

        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("ru.json"));
        if (!content.isEmpty()) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(content);
        }

        CatalogueRootView root(nullptr, path);
        // The QPointer turns null when the label is destroyed, so the check below proves that the
        // child was deleted, not just hidden.
        QPointer<QLabel> app = new QLabel(QStringLiteral("приложение"));
        root.setChild(app);
        root.resize(400, 300);
        root.show();
        QVERIFY(QTest::qWaitForWindowExposed(&root));

        QVERIFY(root.hasFailed());
        QVERIFY(!app);
        QVERIFY(root.errorView()->isVisible());
        const QString shown = root.errorView()->text();
        QVERIFY2(shown.contains(errorPart) && shown.contains(path), qPrintable(shown));
        QVERIFY(root.errorView()->label()->textInteractionFlags() & Qt::TextSelectableByMouse);
    }

    void showsItsChildOnceTheCatalogueLoaded()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("ru.json"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(R"({"cancel": "Отмена"})");
        // Closing flushes the buffered text to disk before the root view is given the path.
        file.close();

        CatalogueRootView root(nullptr, path);
        // The label takes a plain string here, before the root is shown, so the catalogue must
        // already be loaded once the constructor returns.
        auto *app = new QLabel(vesk::t(QStringLiteral("cancel")));
        root.setChild(app);
        root.show();
        QVERIFY(QTest::qWaitForWindowExposed(&root));
        QVERIFY(!root.hasFailed());
        QCOMPARE(root.child(), app);
        QVERIFY(app->isVisible());
        QCOMPARE(app->text(), QStringLiteral("Отмена"));
        QCOMPARE(root.locale().name(), QStringLiteral("ru_RU"));
    }
};

QTEST_MAIN(CatalogueRootTest)
#include "ui_catalogue_root_test.moc"
