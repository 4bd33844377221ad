/*
 * Copies the phone directory (TelNumber and Group tables) and the notification history (Entry and
 * EntryNumber tables) between a local SQLite file and a database server, in either direction. Run
 * checks the direction, opens the source read-only through OpenSource and counts its rows into
 * Read. It then prepares the target through OpenTarget and refuses a target that already holds
 * rows unless Append is set. The rows are copied inside write transactions, and the target's
 * counts must equal its earlier counts plus Written. The three connection names below are
 * registered during the move and removed by the destructor, while TargetStore holds the target
 * directory.
 */
#include "cli/store_migration.h"

#include "common/machine_name.h"

#include "directory/directory_store.h"
#include "history/history.h"
#include "history/history_writer.h"
#include "store/row_inserter.h"
#include "store/sql_engine.h"
#include "store/store_place.h"

#include <QDir>
#include <QFileInfo>
#include <QUrl>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

#include <memory>

namespace {
// Names under which QSqlDatabase registers the source directory, the source history and a local
// target's history; the destructor drops each one by name.
const QString SourceDirectory = QStringLiteral("migrate-from-directory");
const QString SourceHistoryName = QStringLiteral("migrate-from-history");
const QString TargetHistory = QStringLiteral("migrate-to-history");

// The directory's and the history's tables as statements name them.
const QString GroupTable = QStringLiteral("\"Group\"");

// what failed, said in full, and the database's reason.
QString Failed(const QString &what, const QSqlError &error)
{
    return TSqlEngine::WithReason(what, TSqlEngine::Reason(error));
}

QString TableFailed(const QString &table, const QSqlError &error)
{
    return Failed(QStringLiteral("表 %1 读写失败").arg(table), error);
}

// A name that was never added is ignored, so the destructor can drop all three names whichever
// step failed; the connection is looked up without being opened, then closed and unregistered.
void Drop(const QString &name)
{
    if (!QSqlDatabase::contains(name))
        return;
    QSqlDatabase::database(name, false).close();
    QSqlDatabase::removeDatabase(name);
}

// A failed lookup and a table that is simply absent both give false; the caller cannot tell them
// apart from the result alone.
bool Exists(const QSqlDatabase &db, const QString &table, QString *why)
{
    bool exists = false;
    return TSqlEngine::Of(db).Exists(db, table, &exists, why) && exists;
}
} // namespace

QString TStoreMigration::TCounts::Text() const
{
    return QStringLiteral("电话号码 %1 条，分组 %2 个，通知记录 %3 条（其中号码 %4 条）")
        .arg(Phones)
        .arg(Groups)
        .arg(Entries)
        .arg(Numbers);
}

TStoreMigration::TStoreMigration(QString dataDir, TStoreUrl from, TStoreUrl to, bool append)
    : DataDir(std::move(dataDir)), From(std::move(from)), To(std::move(to)), Append(append)
{
}

// TargetStore is released first, before the migration's own named connections are closed and
// removed.
TStoreMigration::~TStoreMigration()
{
    TargetStore.reset();
    for (const QString &name : {SourceDirectory, SourceHistoryName, TargetHistory})
        Drop(name);
}

// Fills only the fields for the tables asked for (directory gives Phones and Groups, history gives
// Entries and Numbers), so two calls on different connections can fill one TCounts; it stops at
// the first failing table and says why.
bool TStoreMigration::Count(const QSqlDatabase &db, bool directory, bool history, TCounts *counts, QString *why)
{
    QSqlQuery q(db);
    const auto count = [&](const QString &table, qint64 *into) {
        if (!q.exec(QStringLiteral("SELECT count(*) FROM ") + table) || !q.next()) {
            *why = TableFailed(table, q.lastError());
            return false;
        }
        *into = q.value(0).toLongLong();
        return true;
    };
    return (!directory || (count(QStringLiteral("TelNumber"), &counts->Phones) && count(GroupTable, &counts->Groups)))
        && (!history || (count(QStringLiteral("Entry"), &counts->Entries) && count(QStringLiteral("EntryNumber"), &counts->Numbers)));
}

// Only changes the name and options used when the connection opens, so it must come after Add and
// before TSqlEngine::Open.
void TStoreMigration::LeaveNoTrace(QSqlDatabase &db, const TStorePlace &place)
{
    // A file no program has open has no -wal beside it, and everything is in the file itself.
    // Read as it is (immutable), it gets no -wal and -shm of ours left beside it: a reader
    // cannot remove those when it closes. A file in use is read as usual, beside its own.
    if (place.OnServer() || QFileInfo::exists(place.File + QStringLiteral("-wal")) || QFileInfo::exists(place.File + QStringLiteral("-shm")))
        return;
    // immutable is a URI parameter, so the absolute path becomes a percent-encoded file: URI with
    // it appended.
    db.setDatabaseName(QUrl::fromLocalFile(QFileInfo(place.File).absoluteFilePath()).toString(QUrl::FullyEncoded)
                       + QStringLiteral("?immutable=1"));
    // Without this option the driver would take the whole URI, parameter included, as a plain file
    // name.
    db.setConnectOptions(db.connectOptions() + QStringLiteral(";QSQLITE_OPEN_URI"));
}

// Returns an empty string on success, else the message. A missing local history file is not an
// error: HasSourceHistory stays false and only the directory is moved.
QString TStoreMigration::OpenSource(QString *why)
{
    const QString data = QDir(DataDir).filePath(QStringLiteral("DATA"));
    const TStorePlace directory{TDM::FileIn(DataDir), From};
    const TStorePlace history{QDir(data).filePath(THistory::FileName()), From};
    if (!From.IsServer() && !QFileInfo::exists(directory.File))
        return QStringLiteral("数据文件夹 %1 中没有电话号码库 (%2)。").arg(QDir::toNativeSeparators(DataDir), directory.Shown());
    // Read only: the source stays as it is, whatever happens.
    QSqlDatabase db = directory.Add(SourceDirectory, QStringLiteral("migrate"), true, 5000);
    LeaveNoTrace(db, directory);
    if (!TSqlEngine::Open(db))
        return Failed(QStringLiteral("不能打开 %1").arg(directory.Shown()), db.lastError());
    if (!Exists(db, QStringLiteral("TelNumber"), why) || !Exists(db, GroupTable, why))
        return TSqlEngine::WithReason(QStringLiteral("%1 中没有电话号码库的表").arg(directory.Shown()), *why);
    // On a server the history is always tried, since no file can be checked beforehand.
    HasSourceHistory = From.IsServer() || QFileInfo::exists(history.File);
    if (HasSourceHistory) {
        QSqlDatabase h = history.Add(SourceHistoryName, QStringLiteral("migrate"), true, 5000);
        LeaveNoTrace(h, history);
        if (!TSqlEngine::Open(h))
            return Failed(QStringLiteral("不能打开 %1").arg(history.Shown()), h.lastError());
        // A history lacking either table is skipped rather than refused.
        HasSourceHistory = Exists(h, QStringLiteral("Entry"), why) && Exists(h, QStringLiteral("EntryNumber"), why);
    }
    return QString();
}

// Returns an empty string on success, else the message. On a local target the history gets a
// writable connection of its own; on a server the history lives in the directory's database.
QString TStoreMigration::OpenTarget()
{
    TargetStore = std::make_unique<TDM>();
    QString why;
    // A reason Prepare leaves in why stops the move even when Prepare itself succeeds.
    if (!TargetStore->Prepare(DataDir, &why, To) || !why.isEmpty())
        return why;
    QSqlDatabase db = QSqlDatabase::database(TargetStore->Connection(), false);
    // Files in a DATA/ folder made before get the directory's tables here.
    if (!Exists(db, QStringLiteral("TelNumber"), &why)) {
        QSqlQuery q(db);
        for (const QString &sql : {TDM::CreateTelNumber(), TDM::CreateGroup(), TDM::CreateTelNumIndex()})
            if (!q.exec(sql))
                return Failed(QStringLiteral("不能建立电话号码库的表"), q.lastError());
    }
    // Every row the copy writes or replaces is recorded as this machine's migration.
    TargetStore->SetChangeContext({MachineName(TargetStore->Folder()), QStringLiteral("命令 迁移"), QString()});
    if (const QString problem = TargetStore->EnsureChangeRecord(); !problem.isEmpty())
        return problem;
    // The history's tables as the program makes them.
    const TStorePlace history{QDir(TargetStore->Folder()).filePath(THistory::FileName()), To};
    {
        // Opening and closing a history writer makes the history's tables in the target, so the
        // counts and copy below find them.
        THistoryWriter writer(history);
        writer.Open();
        writer.Close();
    } // the writer drops its own connection
    // On a server, Run uses the directory's connection for the history too, so only a local target
    // needs this connection.
    if (!To.IsServer()) {
        QSqlDatabase h = history.Add(TargetHistory, QStringLiteral("migrate"), false, 5000);
        if (!TSqlEngine::Open(h))
            return Failed(QStringLiteral("不能打开 %1").arg(history.Shown()), h.lastError());
    }
    return QString();
}

// Copies only the columns both tables share, matched case-insensitively and named as the target
// names them, reading in source sequence order. With sequenceOffset above zero, each sequence is
// raised by it: with offset 120, source sequences 1, 2, 3 become 121, 122, 123. The count in rows
// is added to, not set, once per batch the inserter sends.
QString TStoreMigration::Copy(const QSqlDatabase &from, const QSqlDatabase &to, const QString &table, qint64 sequenceOffset,
                              qint64 *rows)
{
    QString why;
    const auto sourceColumns = TSqlEngine::Of(from).Columns(from, table, &why);
    const auto targetColumns = TSqlEngine::Of(to).Columns(to, table, &why);
    QStringList names;
    QList<int> at;
    int sequenceAt = -1;
    // Names follow the source's column order; sequenceAt records where sequence falls among them,
    // for the offset below.
    for (const TSqlEngine::TColumn &source : sourceColumns)
        for (const TSqlEngine::TColumn &target : targetColumns)
            if (source.Name.compare(target.Name, Qt::CaseInsensitive) == 0) {
                if (target.Name.compare(QLatin1String("sequence"), Qt::CaseInsensitive) == 0)
                    sequenceAt = int(names.size());
                names << target.Name;
            }
    // When a column lookup failed, its reason in why explains the empty list.
    if (names.isEmpty())
        return TSqlEngine::WithReason(QStringLiteral("表 %1 没有可复制的列").arg(table), why);
    QSqlQuery read(from);
    read.setForwardOnly(true);
    if (!read.exec(QStringLiteral("SELECT %1 FROM %2 ORDER BY sequence").arg(names.join(QLatin1Char(',')), table)))
        return TableFailed(table, read.lastError());
    // On a server rows go many to a statement (any failure undoes the whole move anyway).
    TRowInserter write(to, QStringLiteral("INSERT INTO %1(%2)").arg(table, names.join(QLatin1Char(','))), int(names.size()));
    // Counts rows as each statement is sent, so rows can include batches sent before a later
    // failure.
    write.Sent = [rows](QSqlQuery &, const QVariantList &, int sent) { *rows += sent; };
    while (read.next()) {
        QVariantList row;
        for (int i = 0; i < names.size(); ++i) {
            QVariant value = read.value(i);
            if (i == sequenceAt && sequenceOffset > 0)
                value = value.toLongLong() + sequenceOffset;
            row << value;
        }
        if (!write.Add(row))
            return TableFailed(table, write.Error());
    }
    // Sends the last, partly filled batch.
    if (!write.Finish())
        return TableFailed(table, write.Error());
    // Checked after the loop, since next() returning false can mean a read error as well as the
    // end of the rows.
    if (read.lastError().isValid())
        return TableFailed(table, read.lastError());
    return QString();
}

QString TStoreMigration::CopyHistory(const QSqlDatabase &from, const QSqlDatabase &to)
{
    // Entries by id: one already in the target (an earlier, interrupted move) is left as it is,
    // and so are its numbers.
    QSqlQuery read(from);
    read.setForwardOnly(true);
    // Fourteen columns, matching the 14 passed to the inserter, with Id first so each row's
    // values[0] is its id.
    const QString columns = QStringLiteral("Id, At, Kind, MessageId, Target, Content, PlayCount, Channel, Outcome, Numbers, "
                                           "SentAt, SwitchUp, LatencyMs, TargetName");
    if (!read.exec(QStringLiteral("SELECT %1 FROM Entry ORDER BY Id").arg(columns)))
        return TableFailed(QStringLiteral("Entry"), read.lastError());
    // Many rows to a statement on a server, as the directory's tables. The entries that were
    // new (and so get their numbers) are told by RETURNING there, a row at a time by the rows
    // it changed.
    const bool returning = TRowInserter::RowsPerStatement(to, 14) > 1;
    TRowInserter entries(to, QStringLiteral("INSERT INTO Entry(%1)").arg(columns), 14,
                         QStringLiteral(" ON CONFLICT(Id) DO NOTHING") + (returning ? QStringLiteral(" RETURNING Id") : QString()));
    // Only the numbers of entries inserted in this run are copied, so an entry already in the
    // target keeps its own numbers and gets none twice.
    QSet<qint64> added;
    entries.Sent = [&](QSqlQuery &statement, const QVariantList &values, int) {
        if (returning) {
            while (statement.next()) {
                added.insert(statement.value(0).toLongLong());
                ++Written.Entries;
            }
        } else if (statement.numRowsAffected() > 0) {
            added.insert(values[0].toLongLong());
            ++Written.Entries;
        }
    };
    while (read.next()) {
        QVariantList row;
        for (int i = 0; i < 14; ++i)
            row << read.value(i);
        if (!entries.Add(row))
            return TableFailed(QStringLiteral("Entry"), entries.Error());
    }
    if (!entries.Finish())
        return TableFailed(QStringLiteral("Entry"), entries.Error());
    if (read.lastError().isValid())
        return TableFailed(QStringLiteral("Entry"), read.lastError());
    QSqlQuery numbers(from);
    numbers.setForwardOnly(true);
    if (!numbers.exec(QStringLiteral("SELECT EntryId, Number, Name, KeyPosition, SentAt, Seq FROM EntryNumber ORDER BY EntryId, Seq")))
        return TableFailed(QStringLiteral("EntryNumber"), numbers.lastError());
    TRowInserter number(to, QStringLiteral("INSERT INTO EntryNumber(EntryId, Number, Name, KeyPosition, SentAt, Seq)"), 6);
    // Numbers is counted per sent batch; Entries is counted per inserted entry in the callback
    // above.
    number.Sent = [this](QSqlQuery &, const QVariantList &, int rows) { Written.Numbers += rows; };
    while (numbers.next()) {
        if (!added.contains(numbers.value(0).toLongLong()))
            continue;
        QVariantList row;
        for (int i = 0; i < 6; ++i)
            row << numbers.value(i);
        if (!number.Add(row))
            return TableFailed(QStringLiteral("EntryNumber"), number.Error());
    }
    if (!number.Finish())
        return TableFailed(QStringLiteral("EntryNumber"), number.Error());
    if (numbers.lastError().isValid())
        return TableFailed(QStringLiteral("EntryNumber"), numbers.lastError());
    return QString();
}

QString TStoreMigration::Run()
{
    // Both local or both on a server is refused before anything is opened.
    if (From.IsServer() == To.IsServer())
        return QStringLiteral("迁移只能从本机文件到数据库服务器（--to URL），或从数据库服务器到本机文件（--from URL --to-files）。");
    QString why;
    if (const QString failed = OpenSource(&why); !failed.isEmpty())
        return failed;
    const QSqlDatabase sourceDirectory = QSqlDatabase::database(SourceDirectory, false);
    const QSqlDatabase sourceHistory = QSqlDatabase::database(SourceHistoryName, false);
    // Read gets the source's counts; the history's fields are left unset when the source has no
    // history.
    if (!Count(sourceDirectory, true, false, &Read, &why) || (HasSourceHistory && !Count(sourceHistory, false, true, &Read, &why)))
        return QStringLiteral("不能读取源: ") + why;
    if (const QString failed = OpenTarget(); !failed.isEmpty())
        return QStringLiteral("不能打开目标: ") + failed;
    QSqlDatabase directory = QSqlDatabase::database(TargetStore->Connection(), false);
    // On a server both are in one database: one transaction stores all of it or none.
    QSqlDatabase history = To.IsServer() ? directory : QSqlDatabase::database(TargetHistory, false);
    TCounts before;
    if (!Count(directory, true, false, &before, &why) || !Count(history, false, true, &before, &why))
        return QStringLiteral("不能读取目标: ") + why;
    // Any count differing from a default TCounts means the target holds data, which only an append
    // may add to.
    if (!Append && !(before == TCounts()))
        return QStringLiteral("目标中已有数据（%1）：未迁移任何记录。要追加在其后请加 --append。").arg(before.Text());

    // With Append, copied rows are numbered after the target's largest sequence. A failed query or
    // a null max (an empty table) leaves the offset at 0.
    qint64 phoneOffset = 0;
    qint64 groupOffset = 0;
    if (Append) {
        QSqlQuery q(directory);
        if (q.exec(QStringLiteral("SELECT max(sequence) FROM TelNumber")) && q.next())
            phoneOffset = q.value(0).toLongLong();
        if (q.exec(QStringLiteral("SELECT max(sequence) FROM ") + GroupTable) && q.next())
            groupOffset = q.value(0).toLongLong();
    }
    // Any return before the commits below leaves both transactions uncommitted.
    TWriteTransaction directoryWrite(TargetStore->Connection());
    if (!directoryWrite.BeginError().isEmpty())
        return directoryWrite.BeginError();
    std::unique_ptr<TWriteTransaction> historyWrite;
    if (!To.IsServer()) {
        historyWrite = std::make_unique<TWriteTransaction>(TargetHistory);
        if (!historyWrite->BeginError().isEmpty())
            return historyWrite->BeginError();
    }
    QString failed = Copy(sourceDirectory, directory, QStringLiteral("TelNumber"), phoneOffset, &Written.Phones);
    if (failed.isEmpty())
        failed = Copy(sourceDirectory, directory, GroupTable, groupOffset, &Written.Groups);
    if (failed.isEmpty() && HasSourceHistory)
        failed = CopyHistory(sourceHistory, history);
    // Nothing has been committed yet, so the message can say no records were moved.
    if (!failed.isEmpty())
        return QStringLiteral("迁移失败，未迁移任何记录: ") + failed;
    // The history's file first: should the directory's commit fail after it, an append of the
    // same source writes no entry twice.
    if (historyWrite) {
        if (const QString why = historyWrite->Commit(); !why.isEmpty())
            return QStringLiteral("迁移失败，未迁移任何记录: ") + why;
    }
    // If this commit fails after the history's, the message says the entries were still written.
    if (const QString why = directoryWrite.Commit(); !why.isEmpty())
        return QStringLiteral("迁移失败: ") + why + (historyWrite ? QStringLiteral("（通知记录已写入目标）") : QString());
    if (!Count(directory, true, false, &After, &why) || !Count(history, false, true, &After, &why))
        return QStringLiteral("已迁移，但不能读回目标核对: ") + why;
    const TCounts expected{before.Phones + Written.Phones, before.Groups + Written.Groups, before.Entries + Written.Entries,
                           before.Numbers + Written.Numbers};
    // After must equal before plus what was written. A fresh move must also have written exactly
    // what the source held (500 source phones need 500 written). An append skips that test, since
    // entries already in the target are not written again.
    if (!(After == expected) || (!Append && !(Written == Read)))
        return QStringLiteral("迁移后核对不符：源 %1，写入 %2，目标现有 %3。").arg(Read.Text(), Written.Text(), After.Text());
    return QString();
}
