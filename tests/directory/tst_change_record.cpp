/*
 * Checks that every way the directory is changed leaves an entry in the change record, and that
 * the record can be read back, filtered, pruned and exported. Each test builds a fresh TRecorded,
 * so the store, the change-record tables and the change context are set up before the first write.
 * It then changes rows through a TLiveQuery, raw SQL, an import, group initialisation or a second
 * connection, and reads the entries back through TChangeQuery. The entries come back newest first.
 * Every test runs once for each storage engine listed by TestSupport::EnginesData.
 */
#include "directory/change_query.h"
#include "directory/change_record.h"
#include "directory/directory.h"
#include "directory/directory_store.h"
#include "directory/live_query.h"
#include "directory/number_import.h"
#include "directory/sheet_export.h"
#include "directory/tel_book.h"
#include "sheets/sheet_reader.h"

#include "support/directory_fixture.h"
#include "support/test_support.h"

#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTest>

namespace {

// The context is set in the constructor, before any test writes, so every change made through DM
// carries the same machine and source that the tests compare against.
struct TRecorded : TDirectoryFixture
{
    // The three fields are a machine, a source and an empty third value; the expected Machine,
    // Source and ByText strings below are built from the first two.
    TRecorded() { DM.SetChangeContext({QStringLiteral("机器甲/1"), QStringLiteral("窗口"), QString()}); }

    TStorePlace Place() const { return {DM.File(), Url}; }
    // Reads at most 500 entries starting at offset 0. A failed read only prints a warning and
    // returns what it got, so the failure shows up as a wrong count in the caller's comparison
    // rather than stopping the test here.
    QList<TChange> Changes(const TChangeQuery::TFilter &filter = {})
    {
        QString why;
        const QList<TChange> changes = TChangeQuery::Read(Place(), filter, 0, 500, &why);
        if (!why.isEmpty())
            qWarning("%s", qPrintable(why));
        return changes;
    }
    // The extension list, as the window holds it.
    bool Add(TLiveQuery &q, const QStringList &values)
    {
        // Values are matched to columns by position, so a shorter list leaves the later columns
        // unassigned. The first refused Assign returns false without posting the row.
        q.Append();
        const QStringList columns{"TelNum", "sequence", "TelName", "GroupNo1", "GroupNo2"};
        for (int i = 0; i < values.size(); ++i)
            if (!q.Assign(columns[i], values[i]))
                return false;
        return q.Post();
    }
    QString WriteCsv(const QString &name, const QStringList &lines)
    {
        // Writes the export's own heading row, then one line per entry, each ended by a newline.
        // An empty path is returned when the file cannot be opened.
        const QString file = Dir.filePath(name);
        QFile csv(file);
        if (!csv.open(QIODevice::WriteOnly))
            return QString();
        csv.write(TSheetExport::Headings().join(QLatin1Char(',')).toUtf8() + "\n" + lines.join(QLatin1Char('\n')).toUtf8() + "\n");
        return file;
    }
};

} // namespace

class TstChangeRecord : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Each test function is repeated for every engine row; init selects the engine for the current
    // row before the test body runs.
    void initTestCase_data() { TestSupport::EnginesData(); }
    void init() { VARNEX_INIT_ENGINE(); }

    // An operator's edits in the list: each leaves the row before and after, by this machine.
    void editsInTheWindow()
    {
        // Six posts give five entries, because the Edit-then-Post at 79-80 assigns nothing and so
        // records nothing.
        TRecorded r;
        QVERIFY2(r.Prepared, qPrintable(r.Error));
        TLiveQuery q(r.DM.Connection());
        QVERIFY(q.Open(QStringLiteral("TelNumber"), QString(), {}, QStringLiteral("sequence")));
        QVERIFY(r.Add(q, {"2007", "1", "三号井口", "3", ""}));
        QVERIFY(r.Add(q, {"2008", "2", "泵房", "4", ""}));
        // 2007 moves from group 3 to 5; saving it unchanged is no change.
        q.MoveTo(0);
        QVERIFY(q.Edit());
        QVERIFY(q.Assign(QStringLiteral("GroupNo1"), QStringLiteral("5")));
        QVERIFY(q.Post());
        QVERIFY(q.Edit());
        QVERIFY(q.Post());
        // 2008 is given another number, then deleted.
        q.MoveTo(1);
        QVERIFY(q.Edit());
        QVERIFY(q.Assign(QStringLiteral("TelNum"), QStringLiteral("2018")));
        QVERIFY(q.Post());
        QVERIFY(q.Delete());

        const QList<TChange> all = r.Changes();
        QCOMPARE(all.size(), 5);
        QStringList kinds;
        for (const TChange &c : all) {
            kinds << c.Kind + QLatin1Char(' ') + c.Number;
            QCOMPARE(c.Machine, QStringLiteral("机器甲/1"));
            QCOMPARE(c.Source, QStringLiteral("窗口"));
            QCOMPARE(c.Subject, QStringLiteral("extension"));
            QVERIFY(qAbs(c.At.secsTo(QDateTime::currentDateTime())) < 60);
        }
        // Newest first: the delete of 2018 is entry 0 and the first insert is entry 4.
        QCOMPARE(kinds, QStringList({"delete 2018", "update 2018", "update 2007", "insert 2008", "insert 2007"}));
        // Entry 2 is the group move of 2007, so it is where the Before and After values for the
        // group change can be checked.
        const TChange moved = all[2];
        // The Before and After maps use lower-case column names, unlike the mixed-case names used
        // by Assign.
        QCOMPARE(moved.Before.value("groupno1").toVariant().toString(), QStringLiteral("3"));
        QCOMPARE(moved.After.value("groupno1").toVariant().toString(), QStringLiteral("5"));
        QCOMPARE(moved.ChangeText(), QStringLiteral("所属组号1：3 → 5"));
        // The number change keeps the old number in NumberBefore, while Number already holds the
        // new 2018; that is why filtering by an old number can still find the entry.
        QCOMPARE(all[1].NumberBefore, QStringLiteral("2008"));
        // A delete has no After and an insert has no Before; the text for the delete is therefore
        // built from the row as it was.
        QVERIFY(all[0].After.isEmpty());
        QVERIFY(all[0].ChangeText().contains(QStringLiteral("分机号码=2018")));
        QVERIFY(all[4].Before.isEmpty());
    }

    // What the window, the page and /api/changes ask: by number (old numbers too), call group
    // (an extension that was or is in it) and day.
    void filters_data()
    {
        // TFilter fields are, in order, from-day, to-day, number and group. An empty field does
        // not restrict the search.
        QTest::addColumn<TChangeQuery::TFilter>("filter");
        QTest::addColumn<QStringList>("found");
        const QDate today = QDate::currentDate();
        QTest::newRow("all") << TChangeQuery::TFilter{} << QStringList{"update 3001", "update 2001", "insert 2002", "insert 2001"};
        QTest::newRow("number") << TChangeQuery::TFilter{{}, {}, "2001", {}} << QStringList{"update 2001", "insert 2001"};
        // 2002 was renamed to 3001, and both entries still match the old number.
        QTest::newRow("old number") << TChangeQuery::TFilter{{}, {}, "2002", {}} << QStringList{"update 3001", "insert 2002"};
        // Group 7 only ever appears in the Before of 2001's update, and GroupNo2 17 does not count
        // as 7, so the group match is exact.
        QTest::newRow("group left") << TChangeQuery::TFilter{{}, {}, {}, "7"} << QStringList{"update 2001", "insert 2001"};
        QTest::newRow("group joined") << TChangeQuery::TFilter{{}, {}, {}, "9"} << QStringList{"update 2001"};
        QTest::newRow("no such group") << TChangeQuery::TFilter{{}, {}, {}, "1"} << QStringList{};
        // The percent sign is taken as a literal character rather than a pattern, so it matches no
        // group.
        QTest::newRow("a wildcard is a character") << TChangeQuery::TFilter{{}, {}, {}, "%"} << QStringList{};
        QTest::newRow("today") << TChangeQuery::TFilter{today, today, {}, {}} << QStringList{"update 3001", "update 2001", "insert 2002", "insert 2001"};
        QTest::newRow("yesterday") << TChangeQuery::TFilter{today.addDays(-1), today.addDays(-1), {}, {}} << QStringList{};
    }
    void filters()
    {
        QFETCH(TChangeQuery::TFilter, filter);
        QFETCH(QStringList, found);
        TRecorded r;
        QVERIFY2(r.Prepared, qPrintable(r.Error));
        TLiveQuery q(r.DM.Connection());
        QVERIFY(q.Open(QStringLiteral("TelNumber")));
        QVERIFY(r.Add(q, {"2001", "1", "甲", "7", "17"}));
        QVERIFY(r.Add(q, {"2002", "2", "乙", "8", ""}));
        // Statements run through Execute are recorded just like posted edits: the "all" row
        // expects these two updates next to the two inserts.
        QVERIFY(q.Execute(QStringLiteral("UPDATE TelNumber SET GroupNo1 = '9' WHERE TelNum = 2001")));
        QVERIFY(q.Execute(QStringLiteral("UPDATE TelNumber SET TelNum = 3001 WHERE TelNum = 2002")));
        QStringList kinds;
        for (const TChange &c : r.Changes(filter))
            kinds << c.Kind + QLatin1Char(' ') + c.Number;
        QCOMPARE(kinds, found);
    }

    // An import: one entry of its own with the label and counts, and every row it changed tied
    // to it; a refused import leaves neither.
    void anImport()
    {
        TRecorded r;
        QVERIFY2(r.Prepared, qPrintable(r.Error));
        // This entry is the single row that exists before the import; it ends up as entry 3 below.
        QCOMPARE(r.Directory.AddTelNumber(QStringLiteral("2001"), QStringLiteral("旧名"), {}, {"1"}, QStringLiteral("0"), {}), QString());
        // The third line has no number; it produces no entry, so the import changes only two rows,
        // one update (2001) and one insert (2002).
        const QString file = r.WriteCsv(QStringLiteral("book.csv"), {"1,2001,新名,,1,,,,,,,,0,", "2,2002,泵房,,2,,,,,,,,0,", "3,,空行,,,,,,,,,,,"});
        TNumberImport import(r.Directory, r.DM);
        const TNumberImport::TOutcome outcome = import.Run(file, QStringLiteral("十二月"));
        QCOMPARE(outcome.Message(), QStringLiteral("导入成功！"));

        const QList<TChange> all = r.Changes();
        // The count of four is the earlier insert of 2001, the update of 2001, the insert of 2002
        // and the import's own entry.
        QCOMPARE(all.size(), 4); // the row before the import, two rows, the import's own
        const TChange whole = all[0];
        QCOMPARE(whole.Kind, QStringLiteral("import"));
        QCOMPARE(whole.Source, QStringLiteral("窗口 导入 十二月"));
        QCOMPARE(whole.After.value("file").toString(), QStringLiteral("book.csv"));
        QCOMPARE(whole.After.value("insert").toInt(), 1);
        QCOMPARE(whole.After.value("update").toInt(), 1);
        QCOMPARE(whole.ChangeText(), QStringLiteral("标注 十二月，文件 book.csv：新增 1，修改 1"));
        QVERIFY(!whole.Batch.isEmpty());
        // Entries 1 and 2 are the rows the import changed; they share its batch and take a source
        // built from the window's source plus the import label.
        for (int i : {1, 2}) {
            QCOMPARE(all[i].Batch, whole.Batch);
            QCOMPARE(all[i].Source, QStringLiteral("窗口 导入 十二月"));
        }
        QCOMPARE(all[3].Source, QStringLiteral("窗口")); // the store's own source again after it
        QVERIFY(all[3].Batch.isEmpty());

        // The same file again: its rows are as the file has them, nothing changes, and the entry says so.
        QCOMPARE(import.Run(file, QStringLiteral("十二月")).Message(), QStringLiteral("导入成功！"));
        const QList<TChange> again = r.Changes();
        // Importing the same file again changes no row, so only one more entry, the import's own,
        // is added.
        QCOMPARE(again.size(), all.size() + 1);
        QCOMPARE(again[0].ChangeText(), QStringLiteral("标注 十二月，文件 book.csv：新增 0，修改 0，未变 2"));

        // A row the store refuses stops nothing but itself; an import that stores nothing
        // records nothing.
        const QString broken = r.WriteCsv(QStringLiteral("broken.csv"), {"1,2003,甲,,1,,,,,,,,0,", "2,abc,乙,,1,,,,,,,,0,"});
        // 2003 is stored and the non-numeric number stops the run, so StoppedAt is past the start.
        const TNumberImport::TOutcome stopped = import.Run(broken, QStringLiteral("坏"));
        QVERIFY(stopped.StoppedAt > 0);
        QCOMPARE(r.Changes().size(), all.size() + 3); // the same file's entry, the row before the bad one, and its import entry
    }

    void groupsInitialised()
    {
        TRecorded r;
        QVERIFY2(r.Prepared, qPrintable(r.Error));
        TTelBook book(r.DM, r.Trace);
        book.Open();
        int made = 0;
        // The list of values passed in produces three groups; each group gets its own entry with
        // the group subject and a source that names the initialisation.
        QCOMPARE(book.InitialiseGroups({"1", "1", "否", "1", "0", "备注", "3"}, {}, &made), QString());
        QCOMPARE(made, 3);
        const QList<TChange> all = r.Changes();
        QCOMPARE(all.size(), 3);
        for (const TChange &c : all) {
            QCOMPARE(c.Subject, QStringLiteral("group"));
            QCOMPARE(c.Source, QStringLiteral("窗口 初始化组"));
        }
        // Filtering by group "2" finds exactly one of the three new groups.
        QCOMPARE(r.Changes({{}, {}, {}, "2"}).size(), 1);
    }

    // Another program on the same store: another machine of ours says who it is; someone
    // else's program is recorded without a machine.
    void anotherProgram()
    {
        TRecorded r;
        QVERIFY2(r.Prepared, qPrintable(r.Error));
        {
            // A second TDM is opened on the same folder and store with its own context; it is
            // closed at the end of this block, before the record is read.
            TDM other;
            QString why;
            QVERIFY2(other.Prepare(r.Dir.path(), &why, r.Url), qPrintable(why));
            QCOMPARE(other.EnsureChangeRecord(), QString());
            other.SetChangeContext({QStringLiteral("机器乙/2"), QStringLiteral("命令"), QString()});
            TLiveQuery q(other.Connection());
            QVERIFY(q.Execute(QStringLiteral("INSERT INTO TelNumber(TelNum, sequence, TelName) VALUES(2100, 1, '乙的')")));
        }
        {
            // A plain Qt connection with no change context stands for another program that writes
            // to the same store.
            QSqlDatabase raw = r.Place().Add(QStringLiteral("raw"), QStringLiteral("someone else"), false, 1000);
            QVERIFY(raw.open());
            QSqlQuery q(raw);
            QVERIFY(q.exec(QStringLiteral("UPDATE TelNumber SET TelName = '改过' WHERE TelNum = 2100")));
            raw.close();
        }
        // Called only after raw and its query have gone out of scope, because Qt expects no handle
        // to a connection to remain when it is removed.
        QSqlDatabase::removeDatabase(QStringLiteral("raw"));
        const QList<TChange> all = r.Changes();
        QCOMPARE(all.size(), 2);
        // Entry 1 is the insert made by the other TDM, and it names that TDM's machine and source.
        QCOMPARE(all[1].ByText(), QStringLiteral("机器乙/2 · 命令"));
        QVERIFY(all[0].Machine.isEmpty());
        QVERIFY2(all[0].ByText().startsWith(QStringLiteral("其他程序")), qPrintable(all[0].ByText()));
        // Only the server engine reports the connecting program's name, so this check runs for it
        // alone.
        if (r.Url.IsServer()) // the server knows the program's name
            QVERIFY2(all[0].Source.contains(QStringLiteral("varnex someone else")), qPrintable(all[0].Source));
    }

    // Kept as long as the history: older entries go, and nothing else.
    void pruned()
    {
        TRecorded r;
        QVERIFY2(r.Prepared, qPrintable(r.Error));
        QSqlDatabase db = QSqlDatabase::database(r.DM.Connection());
        QString why;
        // An old entry, then a new one: the record is in the order of its times.
        QVERIFY2(TChangeRecord::Note(db, {QStringLiteral("旧机器"), QStringLiteral("窗口"), QString()}, QStringLiteral("import"), {}, &why), qPrintable(why));
        QSqlQuery q(db);
        QVERIFY(q.exec(QStringLiteral("UPDATE DirectoryChange SET At = '2020-01-01 00:00:00.000' WHERE Machine = '旧机器'")));
        QCOMPARE(r.Directory.AddTelNumber(QStringLiteral("2001"), QStringLiteral("新"), {}, {"1"}, QStringLiteral("0"), {}), QString());
        QCOMPARE(r.Changes().size(), 2);
        // Prune drops the backdated entry and keeps the fresh one, leaving only the insert of
        // 2001.
        QVERIFY2(TChangeRecord::Prune(db, 400, &why), qPrintable(why));
        const QList<TChange> left = r.Changes();
        QCOMPARE(left.size(), 1);
        QCOMPARE(left[0].Number, QStringLiteral("2001"));
        // All of it old: all of it goes.
        QVERIFY(q.exec(QStringLiteral("UPDATE DirectoryChange SET At = '2020-01-01 00:00:00.000'")));
        QVERIFY2(TChangeRecord::Prune(db, 400, &why), qPrintable(why));
        QCOMPARE(r.Changes().size(), 0);
    }

    void exported()
    {
        TRecorded r;
        QVERIFY2(r.Prepared, qPrintable(r.Error));
        QCOMPARE(r.Directory.AddTelNumber(QStringLiteral("2001"), QStringLiteral("甲"), {}, {"5"}, QStringLiteral("0"), {}), QString());
        QCOMPARE(r.Directory.AddTelNumber(QStringLiteral("2002"), QStringLiteral("乙"), {}, {"6"}, QStringLiteral("0"), {}), QString());
        const QString file = r.Dir.filePath(QStringLiteral("changes.xlsx"));
        // Filtered to group 5, the export holds the heading row and one entry, the insert of 2001.
        QCOMPARE(TChangeQuery::Export(r.Place(), {{}, {}, {}, "5"}, file), QString());
        QList<QStringList> rows;
        QString why;
        QVERIFY2(TSheetReader::Read(file, &rows, &why), qPrintable(why));
        QCOMPARE(rows.size(), 2);
        // Only the first Headings().size() cells are compared, so any extra cells in the heading
        // row do not affect the result.
        QCOMPARE(rows[0].mid(0, TChangeQuery::Headings().size()), TChangeQuery::Headings());
        QCOMPARE(rows[1][4], QStringLiteral("2001"));
        // Column 1 holds the ByText form, that is, the machine and the source joined by " · ".
        QCOMPARE(rows[1][1], QStringLiteral("机器甲/1 · 窗口"));
    }
};

QTEST_GUILESS_MAIN(TstChangeRecord)
#include "tst_change_record.moc"
