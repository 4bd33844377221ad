/*
 * Drives TChangeWindow as an operator would. Every test starts the program in a new folder, adds
 * rows through the directory, opens the window on the store's file and server address, and waits
 * until the window has finished reading. Find types a number and a group into the filter fields
 * and reads again. Column collects one grid column from top to bottom, newest entry first.
 */
#include "directory/change_window.h"
#include "directory/tel_book_window.h"
#include "support/modal.h"
#include "sheets/sheet_reader.h"
#include "support/window_fixture.h"

#include <QDateEdit>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

// Private inheritance supplies Core, Form and Dir, along with the program start and stop calls
// used by init and cleanup.
class TstChangeWindow : public QObject, private TWindowFixture
{
    Q_OBJECT

    std::unique_ptr<TChangeWindow> Shown;
    TChangeWindow *Window() { return Shown.get(); }
    // Reading is asynchronous, so the QTRY wait is needed before any test looks at the grid.
    void Open()
    {
        Shown = std::make_unique<TChangeWindow>(TStorePlace{Core->DirectoryStore().File(), Core->DirectoryStore().ServerUrl()});
        Shown->Open();
        QTRY_VERIFY(!Window()->Reading());
    }
    void Find(const QString &number, const QString &group)
    {
        Window()->NumberEdit->setText(number);
        Window()->GroupEdit->setText(group);
        Window()->Find();
        QTRY_VERIFY(!Window()->Reading());
    }
    QStringList Column(int column)
    {
        // Assumes every cell in the column has an item; a missing item would be dereferenced.
        QStringList cells;
        for (int row = 0; row < Window()->Grid->rowCount(); ++row)
            cells << Window()->Grid->item(row, column)->text();
        return cells;
    }

private Q_SLOTS:
    void init()
    {
        NewFolder();
        StartProgram();
    }
    void cleanup()
    {
        // The window is destroyed before the program stops, so it is gone before the store it
        // reads from.
        Shown.reset();
        StopProgram();
    }

    // Opened from the directory window, where the directory is changed.
    void openedFromTheDirectoryWindow()
    {
        QCOMPARE(Core->Directory().AddTelNumber(QStringLiteral("2001"), QStringLiteral("井口"), {}, {"5"}, QStringLiteral("0"), {}), QString());
        TTelBookForm *book = Form->TelBookForm;
        TChangeWindow *opened = nullptr;
        // The lambda runs while the directory window is shown modally after the click at 347.
        // opened is captured by reference so the test can check afterwards that the window did
        // appear.
        AnswerModal(book, [&] {
            book->Button(QStringLiteral("变更记录"))->click();
            opened = book->Changes;
            QVERIFY(opened && opened->isVisible());
            QTRY_VERIFY(!opened->Reading());
            QCOMPARE(opened->Grid->rowCount(), 1);
        });
        Form->Button(QStringLiteral("TelBookBtn"))->click();
        QVERIFY(opened);
    }

    void listsAndFilters()
    {
        TDirectory &directory = Core->Directory();
        QCOMPARE(directory.AddTelNumber(QStringLiteral("2001"), QStringLiteral("井口"), {}, {"5"}, QStringLiteral("0"), {}), QString());
        QCOMPARE(directory.AddTelNumber(QStringLiteral("2002"), QStringLiteral("泵房"), {}, {"6"}, QStringLiteral("0"), {}), QString());
        // Adding 2001 again with group 7 is recorded as an update, which is why the newest row
        // reads as a change of group from 5 to 7.
        QCOMPARE(directory.AddTelNumber(QStringLiteral("2001"), QStringLiteral("井口"), {}, {"7"}, QStringLiteral("0"), {}), QString());
        Open();
        QCOMPARE(Column(2), (QStringList{"修改", "新增", "新增"}));
        QCOMPARE(Column(4), (QStringList{"2001", "2002", "2001"}));
        QCOMPARE(Window()->Grid->item(0, 5)->text(), QStringLiteral("所属组号1：5 → 7"));
        QVERIFY(Window()->Grid->item(0, 1)->text().endsWith(QStringLiteral(" · 窗口")));
        // Three entries fit on one page, so there are no older entries to fetch.
        QVERIFY(!Window()->MoreButton->isEnabled());

        Find(QStringLiteral("2002"), QString());
        QCOMPARE(Column(4), QStringList{"2002"});
        Find(QString(), QStringLiteral("5")); // 2001 was in group 5 before it moved
        QCOMPARE(Column(2), (QStringList{"修改", "新增"}));
        Find(QString(), QStringLiteral("9"));
        QCOMPARE(Window()->Grid->rowCount(), 0);
        QCOMPARE(Window()->StateLabel->text(), QStringLiteral("没有符合条件的变更记录。"));
        // A start day of tomorrow against today's end day is refused with a message instead of a
        // search.
        Window()->FromEdit->setDate(QDate::currentDate().addDays(1));
        Find(QString(), QString());
        QCOMPARE(Window()->Grid->rowCount(), 0);
        QVERIFY(Window()->StateLabel->text().startsWith(QStringLiteral("起始日期晚于结束日期")));
    }

    // Older pages on asking; the export writes what the filter admits, and an empty list is
    // not exported at all.
    void pagesAndExport()
    {
        // A single recursive statement inserts 501 rows numbered 3001 to 3501. The first page
        // shows PageRows of them, and More fetches the rest until the oldest entry, 3001, is last.
        QVERIFY(Core->Directory().Query().Execute(QStringLiteral(
            "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 501)"
            " INSERT INTO TelNumber(TelNum, sequence, TelName) SELECT 3000 + x, x, 'x' FROM n")));
        Open();
        QCOMPARE(Window()->Grid->rowCount(), TChangeWindow::PageRows);
        QVERIFY(Window()->MoreButton->isEnabled());
        Window()->MoreButton->click();
        QTRY_VERIFY(!Window()->Reading());
        QCOMPARE(Window()->Grid->rowCount(), 501);
        QVERIFY(!Window()->MoreButton->isEnabled());
        QCOMPARE(Window()->Grid->item(500, 4)->text(), QStringLiteral("3001"));

        const QString path = Dir->filePath(QStringLiteral("changes.xlsx"));
        // NextFileName takes the place of asking the operator for a file; it is still set at 411,
        // which shows no file was asked for.
        Window()->NextFileName = path;
        Window()->ExportButton->click();
        QTRY_VERIFY(!Window()->LastMessage.isEmpty());
        QVERIFY2(Window()->LastMessage.startsWith(QStringLiteral("变更记录已导出到")), qPrintable(Window()->LastMessage));
        QList<QStringList> rows;
        QString why;
        QVERIFY2(TSheetReader::Read(path, &rows, &why), qPrintable(why));
        // The export holds the heading row plus all 501 entries, with the newest, 3501, first.
        QCOMPARE(rows.size(), 502);
        QCOMPARE(rows[1][4], QStringLiteral("3501"));

        // No entry matches 9999, so the list is empty and exporting writes no file.
        Find(QStringLiteral("9999"), QString());
        const QString nothing = Dir->filePath(QStringLiteral("nothing.xlsx"));
        Window()->NextFileName = nothing;
        Window()->LastMessage.clear();
        Window()->ExportButton->click();
        QCOMPARE(Window()->LastMessage, QStringLiteral("变更记录列表中没有记录，没有可导出的内容。"));
        QVERIFY(!QFileInfo::exists(nothing));
        QVERIFY(Window()->NextFileName.has_value()); // no file was asked for
    }
};

QTEST_MAIN(TstChangeWindow)
#include "tst_change_window.moc"
