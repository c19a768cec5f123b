/*
 * Checks the about window's fixed content and what a click on its link labels hands to the
 * desktop. Before each test and each data row, init() puts a recorder in place of the link opener,
 * and cleanup() takes it away. links() runs once per row of links_data(): it finds the label by
 * name, clicks it and compares the recorded URL with the row.
 */
#include "ui/AboutDialog.h"
#include "ui/DesktopLinks.h"

#include <QtTest>

using namespace kelvarin;

class AboutDialogTest : public QObject {
    Q_OBJECT

    QList<QUrl> opened;

private Q_SLOTS:
    void init() {
        opened.clear();
        setOpenLinkForTests([this](const QUrl& url) { opened.append(url); });
    }
    // The recorder captures this test object, so it must not stay installed after the test.
    void cleanup() { setOpenLinkForTests({}); }

    void links_data() {
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("query");
        QTest::newRow("site") << "siteLink"
                              << "www.example.com"
                              << "http://www.example.com/?utm=kelvarin"
                              << "utm=kelvarin";
        QTest::newRow("contact mail") << "mailLink"
                                      << "info@example.com"
                                      << "mailto:info@example.com?subject=\"Kelvarin\""
                                      << "subject=\"Kelvarin\"";
        // The null query stands for a target without any "?" part.
        QTest::newRow("support mail") << "supportLink"
                                      << "support@example.com"
                                      << "mailto:support@example.com" << QString();
    }

    // A click on a link label hands exactly its target to the desktop, quotes as written.
    void links() {
        QFETCH(QString, label);
        QFETCH(QString, text);
        QFETCH(QString, target);
        QFETCH(QString, query);
        AboutDialog form;
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        const QHash<QString, ClickLabel*> labels = {{"siteLink", form.siteLink},
                                                    {"mailLink", form.mailLink},
                                                    {"supportLink", form.supportLink}};
        // A name missing from the table gives a null pointer, so a new data row needs an entry
        // above as well.
        ClickLabel* link = labels.value(label);
        QCOMPARE(link->text(), text);
        QVERIFY(link->font().underline());
        QCOMPARE(link->palette().color(QPalette::WindowText), QColor(Qt::blue));
        QCOMPARE(link->cursor().shape(), Qt::PointingHandCursor);

        QTest::mouseClick(link, Qt::LeftButton);
        QCOMPARE(opened.size(), 1);
        const QUrl& url = opened.first();
        QVERIFY(url.isValid());
        // A double quote may not stand in a URL and is encoded as %22; DecodeReserved turns it
        // back for the comparison.
        QCOMPARE(url.toString(QUrl::DecodeReserved), target);
        QCOMPARE(url.query(QUrl::FullyDecoded), query);
        // query() is empty both without a "?" and with nothing after it; hasQuery() tells the two
        // apart.
        QCOMPARE(url.hasQuery(), !query.isEmpty());
        QVERIFY(form.isVisible());

        // A right click is not a click on the link.
        QTest::mouseClick(link, Qt::RightButton);
        QCOMPARE(opened.size(), 1);
    }

    void fixedContent() {
        AboutDialog form;
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QCOMPARE(form.windowTitle(), QStringLiteral("О программе"));
        QCOMPARE(form.size(), QSize(585, 161));
        QCOMPARE(form.versionLabel->text(), QStringLiteral("0.1.0.1 build 01"));
        QCOMPARE(form.titleLabel->text(),
                 QStringLiteral("Программа для управления светофорами и "
                                "получения веса с Микросим (НПП \"Метра\")"));
        QCOMPARE(form.companyLabel->text(), QStringLiteral("КОРВЕЛ"));
        QVERIFY(!form.authorCaption->isVisible());
        QVERIFY(!form.authorLabel->isVisible());
        // isVisible() is also false for children of a hidden window; this line shows that the
        // author labels are hidden themselves.
        QVERIFY(form.companyCaption->isVisible());
        // The logo comes from the program's resources, at its own size.
        QCOMPARE(form.logoLabel->pixmap().size(), QSize(150, 150));
        QCOMPARE(form.palette().color(QPalette::Window), QColor(Qt::white));
    }
};

// Widgets need a full QApplication, which this macro creates.
QTEST_MAIN(AboutDialogTest)
#include "tst_aboutdialog.moc"
