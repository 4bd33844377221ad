/*
 * Gives one named connection a statement runner with a cache of prepared statements, plus a
 * client-side cursor over one table's rows. Open loads the table's columns once through
 * LoadColumns, reads every matching row into Rows and each row's key into RowIds, then releases
 * the query. Append, Edit and Assign fill Buffer, and Post writes it through Run and then copies
 * it into Rows. Run is the single path to the store: it checks that the connection is reachable,
 * applies a statement deadline, reuses prepared statements until the store reopens, and puts a
 * savepoint around writes where a failure would end the transaction. Between BeginBatch and Flush,
 * Post only queues rows, which Flush sends as multi-row statements and, if refused, again one at a
 * time.
 */
#include "directory/live_query.h"

#include "common/text_cut.h"
#include "directory/directory_store.h"
#include "common/configuration.h"
#include "store/sql_engine.h"
#include "store/row_inserter.h"
#include "store/statement_deadline.h"

#include <QRegularExpression>
#include <QSet>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

namespace {
// Doubling embedded quotes keeps any name a single identifier: a"b becomes "a""b".
QString Quoted(const QString &identifier)
{
    return QLatin1Char('"') + QString(identifier).replace(QLatin1Char('"'), QLatin1String("\"\"")) + QLatin1Char('"');
}

} // namespace

QString TLiveQuery::TableSql(const QString &table)
{
    // A name is quoted when it is Group in any case, starts with a digit, or holds characters
    // other than letters, digits and underscore. TelNumber stays bare, while Group and "my table"
    // are quoted.
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*$"));
    return table.compare(QLatin1String("Group"), Qt::CaseInsensitive) == 0 || !plain.match(table).hasMatch() ? Quoted(table)
                                                                                                                 : table;
}

namespace {

} // namespace

TLiveQuery::TLiveQuery(QString connectionName) : Connection(std::move(connectionName)) {}

// On success *query points into Prepared, so callers read from it and finish it before the next
// Run can clear the cache.
bool TLiveQuery::Run(QSqlQuery **query, const QString &sql, const QVariantList &binds, bool fence)
{
    if (const QString away = TDM::Reach(Connection); !away.isEmpty()) {
        Error = away;
        return false;
    }
    // Preparing, fencing and running each ask the server: none may hang the links.
    const TStatementDeadline deadline(QSqlDatabase::database(Connection, false), TDM::StatementDeadlineMs);
    // Reopenings changes when the store reconnects, which drops every cached statement prepared on
    // the old connection.
    if (PreparedOn != TDM::Reopenings()) {
        // Prepared on a connection that is gone.
        Prepared.clear();
        PreparedOn = TDM::Reopenings();
    }
    auto found = Prepared.find(sql);
    if (found == Prepared.end()) {
        QSqlQuery fresh(QSqlDatabase::database(Connection, false));
        if (!fresh.prepare(sql)) {
            Error = TDM::Explain(fresh.lastError(), Connection);
            return false;
        }
        // Past 32 entries the whole cache is dropped rather than a single entry. A statement
        // dropped this way is simply prepared again the next time it is seen.
        if (Prepared.size() > 32) // the handle runs a few statements over and over; forget odd ones
            Prepared.clear();
        found = Prepared.emplace(sql, std::move(fresh)).first;
    }
    *query = &found->second;
    // Values bind by position, so binds must follow the order of the ? placeholders in sql.
    for (int i = 0; i < binds.size(); ++i)
        (*query)->bindValue(i, binds[i]);
    // Where a refused statement would end the whole transaction (a server), a write inside one
    // is fenced, so a refused row leaves the rows before it to be committed, as on the files.
    QSqlDatabase db = QSqlDatabase::database(Connection, false);
    // SELECTs are never fenced. SendTogether passes fence=false because Flush's batch savepoint
    // already covers its rows.
    const bool fenced = fence && !(*query)->isSelect() && TWriteTransaction::AnyOpen() && TSqlEngine::Of(db).FailureEndsTransaction();
    QSqlQuery savepoint(db);
    if (fenced && !savepoint.exec(QStringLiteral("SAVEPOINT varnex_row"))) {
        Error = TDM::Explain(savepoint.lastError(), Connection);
        return false;
    }
    const bool ok = TDM::Exec(**query);
    if (fenced)
        savepoint.exec(ok ? QStringLiteral("RELEASE SAVEPOINT varnex_row") : QStringLiteral("ROLLBACK TO SAVEPOINT varnex_row"));
    if (!ok)
        Error = TDM::Explain((*query)->lastError(), Connection);
    else if (!(*query)->isSelect())
        TDM::Wrote();
    return ok;
}

void TLiveQuery::Close()
{
    // Schema is kept, so a later Open of the same table skips reading columns again. Affected and
    // Error are left as they are.
    Active = false;
    Mode = Browsing;
    Rows.clear();
    RowIds.clear();
    Cursor = 0;
}

// Records the reason on the handle and, when error is non-null, in the caller's string as well. It
// returns false so callers can return it directly.
bool TLiveQuery::Fail(const QString &why, QString *error)
{
    Error = why;
    if (error)
        *error = why;
    return false;
}

bool TLiveQuery::LoadColumns()
{
    // Table names compare case-insensitively, so Open("telnumber") after Open("TelNumber") reuses
    // the columns already read.
    if (!Schema.empty() && SchemaTable.compare(Table, Qt::CaseInsensitive) == 0)
        return true; // a table's columns do not change while the program runs
    SchemaTable = Table;
    Schema.clear();
    ColumnNames.clear();
    KeyColumn = -1;
    int keys = 0;
    const QSqlDatabase db = QSqlDatabase::database(Connection, false);
    QString why;
    // Picks the width from a type such as varchar(20), giving Width 20. A type like decimal(10,2)
    // does not match, because the parentheses must hold only digits.
    static const QRegularExpression width(QStringLiteral("\\((\\d+)\\)"));
    // When reading columns fails, no columns are added and why is not used. The false this returns
    // makes Open probe the table for a reason instead.
    for (const TSqlEngine::TColumn &info : TSqlEngine::Of(db).Columns(db, TableSql(Table), &why)) {
        TColumn column;
        column.Name = info.Name;
        // Only a type named exactly integer, in any case, counts as Integer. Types such as int or
        // bigint are handled by Assign as text.
        column.Integer = info.Type.compare(QLatin1String("integer"), Qt::CaseInsensitive) == 0;
        column.NotNull = info.NotNull;
        column.Type = info.Type;
        if (info.Key) {
            ++keys;
            KeyColumn = int(Schema.size());
        }
        if (const auto m = width.match(info.Type); m.hasMatch())
            column.Width = m.captured(1).toInt();
        Schema.push_back(column);
        ColumnNames << column.Name;
    }
    // Rows are found again by their key; a table without a single-column key cannot be edited.
    if (keys != 1)
        KeyColumn = -1;
    return !Schema.empty();
}

// Every argument is recorded before anything can fail, so Reopen repeats exactly this listing.
bool TLiveQuery::Open(const QString &table, const QString &where, const QVariantList &binds, const QString &order)
{
    Close();
    Affected = 0;
    Table = table;
    LastWhere = where;
    LastBinds = binds;
    LastOrder = order;
    if (const QString away = TDM::Reach(Connection); !away.isEmpty())
        return Fail(away, nullptr);
    QSqlDatabase db = QSqlDatabase::database(Connection, false);
    if (!db.isOpen())
        return Fail(QStringLiteral("数据库未打开"), nullptr);
    if (!LoadColumns()) {
        QSqlQuery probe(db);
        // The probe exists only for its error. A real store error is reported in preference to the
        // plain no-table message.
        TDM::Exec(probe, QStringLiteral("SELECT * FROM %1").arg(TableSql(table)));
        return Fail(probe.lastError().isValid() ? TDM::Explain(probe.lastError(), Connection) : QStringLiteral("没有表 %1").arg(table),
                    nullptr);
    }
    QString sql = QStringLiteral("SELECT * FROM %1").arg(TableSql(table));
    if (!where.isEmpty())
        sql += QStringLiteral(" WHERE ") + where;
    if (!order.isEmpty())
        sql += QStringLiteral(" ORDER BY ") + order;
    QSqlQuery *query = nullptr;
    if (!Run(&query, sql, binds))
        return Fail(Error, nullptr);
    while (query->next()) {
        QVariantList row;
        row.reserve(qsizetype(Schema.size()));
        // Values are taken by position, so this relies on SELECT * returning columns in the order
        // LoadColumns read them.
        for (int i = 0; i < int(Schema.size()); ++i)
            row << query->value(i);
        // A table without a single key gives every row a null id, and Post and Delete then refuse
        // to edit or delete its rows.
        RowIds.push_back(KeyColumn >= 0 ? row.value(KeyColumn) : QVariant());
        Rows.push_back(std::move(row));
    }
    const QSqlError failure = query->lastError();
    query->finish(); // the rows are held here; the store's read lock is let go
    if (failure.isValid())
        return Fail(TDM::Explain(failure, Connection), nullptr);
    Active = true;
    Affected = int(Rows.size());
    return true;
}

// The cursor is restored by row number, so if rows above it were removed or added it lands on a
// different record. MoveTo clamps it when the listing got shorter.
bool TLiveQuery::Reopen()
{
    if (Table.isEmpty())
        return false;
    const int row = Cursor;
    if (!Open(Table, LastWhere, LastBinds, LastOrder))
        return false;
    MoveTo(row);
    return true;
}

// A SELECT's rows are counted by walking them, not kept. Close drops any earlier listing, so the
// cursor shows no rows afterwards.
bool TLiveQuery::Execute(const QString &sql, const QVariantList &binds)
{
    Close();
    Affected = 0;
    QSqlQuery *query = nullptr;
    if (!Run(&query, sql, binds))
        return Fail(Error, nullptr);
    if (query->isSelect()) {
        while (query->next())
            ++Affected;
    } else {
        // numRowsAffected gives -1 when the driver cannot tell how many rows changed.
        Affected = query->numRowsAffected();
    }
    query->finish();
    return true;
}

// Moving abandons a pending append or edit. The upper bound is Rows.size(), which is the Eof
// position: with 3 rows, MoveTo(7) gives 3 and MoveTo(-2) gives 0.
void TLiveQuery::MoveTo(int row)
{
    if (Mode != Browsing)
        Cancel();
    Cursor = qBound(0, row, int(Rows.size()));
}

int TLiveQuery::ColumnIndex(const QString &name) const
{
    for (int i = 0; i < int(Schema.size()); ++i)
        if (Schema[size_t(i)].Name.compare(name, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

QVariant TLiveQuery::Value(const QString &column) const
{
    const int i = ColumnIndex(column);
    if (i < 0)
        return QVariant();
    if (Mode != Browsing)
        return Buffer.value(i);
    return Eof() ? QVariant() : Rows[size_t(Cursor)].value(i);
}

QVariant TLiveQuery::ValueAt(int row, int column) const
{
    // This is checked before the bounds so that an appended row at index Rows.size() is visible
    // even though Rows does not hold it yet.
    if (row == PendingRow())
        return Buffer.value(column);
    if (row < 0 || row >= int(Rows.size()))
        return QVariant();
    return Rows[size_t(row)].value(column);
}

int TLiveQuery::PendingRow() const
{
    switch (Mode) {
    case Appending: return int(Rows.size());
    case Editing: return Cursor;
    default: return -1;
    }
}

// The buffer starts with one null value per column; on a closed handle Append does nothing.
void TLiveQuery::Append()
{
    if (!Active)
        return;
    Mode = Appending;
    Buffer = QVariantList(qsizetype(Schema.size()));
}

bool TLiveQuery::Edit()
{
    if (!Active || Eof())
        return false;
    Mode = Editing;
    Buffer = Rows[size_t(Cursor)];
    return true;
}

void TLiveQuery::Cancel()
{
    Mode = Browsing;
    Buffer.clear();
}

bool TLiveQuery::Assign(const QString &column, const QVariant &value, QString *error)
{
    const int i = ColumnIndex(column);
    if (Mode == Browsing)
        return Fail(QStringLiteral("没有正在编辑的记录"), error);
    if (i < 0)
        return Fail(QStringLiteral("没有字段 %1").arg(column), error);
    const TColumn &c = Schema[size_t(i)];
    if (c.Integer) {
        // Booleans and native integers are stored as 64-bit numbers, so true becomes 1.
        if (value.typeId() == QMetaType::Bool || value.typeId() == QMetaType::Int || value.typeId() == QMetaType::LongLong) {
            Buffer[i] = value.toLongLong();
            return true;
        }
        const QString text = value.toString();
        if (text.isEmpty()) {
            Buffer[i] = QVariant();
            return true;
        }
        int number = 0;
        // Text that ParseDecimalInt rejects fails with the column's caption and leaves the buffer
        // unchanged.
        if (!ParseDecimalInt(text, &number))
            return Fail(QStringLiteral("%1: '%2' 不是有效的整数").arg(TDM::Caption(c.Name), text), error);
        Buffer[i] = number;
        return true;
    }
    // Columns that are not Integer store booleans as the words True and False.
    const QString text = value.typeId() == QMetaType::Bool ? (value.toBool() ? QStringLiteral("True") : QStringLiteral("False"))
                                                           : value.toString();
    // Empty text stays empty text, not NULL.
    const QString stored = c.Width > 0 ? CutToGbkBytes(text, c.Width) : text;
    // A null string, from a null value or from the cut, becomes empty text so the column does not
    // receive NULL.
    Buffer[i] = stored.isNull() ? QStringLiteral("") : stored;
    return true;
}

// With nothing pending this counts as success. All checks run before any write, so a NOT NULL
// column left null fails without sending a statement.
bool TLiveQuery::Post(QString *error)
{
    if (Mode == Browsing)
        return true;
    // Checked here as well: SQLite would quietly number a missing rowid key itself.
    if (Mode == Editing && KeyColumn < 0)
        return Fail(QStringLiteral("表 %1 没有主键，不能修改").arg(Table), error);
    for (int i = 0; i < int(Schema.size()); ++i)
        if (Schema[size_t(i)].NotNull && Buffer.value(i).isNull())
            return Fail(QStringLiteral("%1不能为空").arg(TDM::Caption(Schema[size_t(i)].Name)), error);
    QSqlQuery *query = nullptr;
    if (Batch) {
        // In a batch the row is only queued and the listing below is updated as if it had been
        // written. Flush reports any refusal later by the row's index.
        HeldWrites.push_back({Mode == Appending, Buffer, Mode == Editing ? RowIds[size_t(Cursor)] : QVariant()});
    } else {
        const bool ok = Mode == Appending ? Run(&query, InsertSql(1), Buffer)
                                          : Run(&query, UpdateSql(1), Buffer + QVariantList{RowIds[size_t(Cursor)]});
        if (!ok)
            return Fail(Error, error);
        if (Mode == Editing && query->numRowsAffected() == 0) {
            // Deleted meanwhile (by another row's deletion or another program): nothing was written.
            query->finish();
            return Fail(VanishedText(), error);
        }
        query->finish();
    }
    if (Mode == Appending) {
        Rows.push_back(Buffer);
        RowIds.push_back(KeyColumn >= 0 ? Buffer.value(KeyColumn) : QVariant());
        Cursor = int(Rows.size()) - 1;
    } else {
        Rows[size_t(Cursor)] = Buffer;
        // RowIds takes the new key, so a later edit or delete finds the row under the key it now
        // has.
        RowIds[size_t(Cursor)] = Buffer.value(KeyColumn);
    }
    Mode = Browsing;
    Buffer.clear();
    Affected = 1;
    return true;
}

// Deleting while appending cancels the new row and reports that. An edit in progress is dropped
// without a word, and the current row is then deleted.
bool TLiveQuery::Delete(QString *error)
{
    const bool appending = Mode == Appending;
    if (Mode != Browsing)
        Cancel();
    if (appending)
        return Fail(QStringLiteral("新增的记录尚未保存，已取消。"), error);
    if (!Active || Eof())
        return Fail(QStringLiteral("没有当前记录可删除"), error);
    if (KeyColumn < 0)
        return Fail(QStringLiteral("表 %1 没有主键，不能删除单条记录").arg(Table), error);
    QSqlQuery *query = nullptr;
    if (!Run(&query, QStringLiteral("DELETE FROM %1 WHERE %2=?").arg(TableSql(Table), Quoted(Schema[size_t(KeyColumn)].Name)),
             {RowIds[size_t(Cursor)]}))
        return Fail(Error, error);
    query->finish();
    // After the erase, Cursor points at the row that followed, or at Eof if the last row was
    // removed.
    Rows.erase(Rows.begin() + Cursor);
    RowIds.erase(RowIds.begin() + Cursor);
    Affected = 1;
    return true;
}

QString TLiveQuery::ColumnList() const
{
    QStringList names;
    for (const TColumn &c : Schema)
        names << Quoted(c.Name);
    return names.join(QLatin1Char(','));
}

// Columns are named explicitly in Schema order so Buffer's positions line up with the
// placeholders. TRowInserter::ValueRows supplies one placeholder group for each of the rows.
QString TLiveQuery::InsertSql(int rows) const
{
    return QStringLiteral("INSERT INTO %1(%2) VALUES").arg(TableSql(Table), ColumnList()) + TRowInserter::ValueRows(int(Schema.size()), rows);
}

// Needs KeyColumn >= 0; Post refuses edits on tables without a key before this is reached.
QString TLiveQuery::UpdateSql(int rows) const
{
    const QString key = Quoted(Schema[size_t(KeyColumn)].Name);
    if (rows == 1) {
        QStringList sets;
        for (const TColumn &c : Schema)
            sets << Quoted(c.Name) + QStringLiteral("=?");
        return QStringLiteral("UPDATE %1 SET %2 WHERE %3=?").arg(TableSql(Table), sets.join(QLatin1Char(',')), key);
    }
    // The values come as text literals: each is cast to its column's type, the row's key last.
    QStringList sets, casts, names;
    // For columns Id integer and Name varchar(10) with two rows, this gives UPDATE T AS t SET
    // "Id"=v.c0,"Name"=v.c1 FROM (VALUES (CAST(? AS integer),CAST(? AS varchar(10)),CAST(? AS
    // integer)),(same)) AS v(c0,c1,k) WHERE t."Id"=v.k.
    for (int i = 0; i < int(Schema.size()); ++i) {
        sets << Quoted(Schema[size_t(i)].Name) + QStringLiteral("=v.c%1").arg(i);
        casts << QStringLiteral("CAST(? AS %1)").arg(Schema[size_t(i)].Type);
        names << QStringLiteral("c%1").arg(i);
    }
    casts << QStringLiteral("CAST(? AS %1)").arg(Schema[size_t(KeyColumn)].Type);
    names << QStringLiteral("k");
    const QString row = QLatin1Char('(') + casts.join(QLatin1Char(',')) + QLatin1Char(')');
    return QStringLiteral("UPDATE %1 AS t SET %2 FROM (VALUES %3) AS v(%4) WHERE t.%5=v.k")
        .arg(TableSql(Table), sets.join(QLatin1Char(',')), QStringList(rows, row).join(QLatin1Char(',')), names.join(QLatin1Char(',')), key);
}

void TLiveQuery::BeginBatch()
{
    const QSqlDatabase db = QSqlDatabase::database(Connection, false);
    // Only where a statement is a round trip and a refusal needs a fence; on the files a row at
    // a time is as fast and stays exactly as it was.
    Batch = TWriteTransaction::AnyOpen() && TSqlEngine::Of(db).FailureEndsTransaction();
    HeldWrites.clear();
}

void TLiveQuery::EndBatch()
{
    Batch = false;
    HeldWrites.clear();
}

bool TLiveQuery::SendTogether(const std::vector<THeldWrite> &writes, size_t from, size_t to)
{
    // The chunk size is bounded by the larger bind count, which an update needs for its key. With
    // 11 columns that is 12 binds per row, and inserts share the same limit.
    const size_t perRow = Schema.size() + 1; // an edit's key too
    const size_t most = size_t(TRowInserter::MostRows(int(perRow)));
    // A range of 250 rows with most at 100 is sent as chunks of 100, 100 and 50.
    for (size_t at = from; at < to; at += most) {
        const size_t rows = qMin(most, to - at);
        const bool insert = writes[at].Insert;
        QVariantList binds;
        binds.reserve(qsizetype(rows * perRow));
        for (size_t i = at; i < at + rows; ++i) {
            binds += writes[i].Values;
            if (!insert)
                binds << writes[i].Key;
        }
        QSqlQuery *query = nullptr;
        if (!Run(&query, insert ? InsertSql(int(rows)) : UpdateSql(int(rows)), binds, false))
            return false;
        // An edited row deleted meanwhile is not written: the rows are written one at a time to
        // say which.
        const bool complete = insert || query->numRowsAffected() == int(rows);
        query->finish();
        if (!complete)
            return false;
    }
    return true;
}

// HeldWrites is emptied up front, so the held rows are given up whatever the outcome. Each refusal
// carries its index into writes.
bool TLiveQuery::Flush(std::vector<TRefusal> *refused, bool stopAtFirst)
{
    std::vector<THeldWrite> writes;
    writes.swap(HeldWrites);
    if (writes.empty())
        return true;
    if (const QString away = TDM::Reach(Connection); !away.isEmpty()) {
        // Index 0 stands here for the whole batch.
        refused->push_back({0, away});
        return false;
    }
    QSqlDatabase db = QSqlDatabase::database(Connection, false);
    QSqlQuery savepoint(db);
    const auto fence = [&](const QString &sql) {
        const TStatementDeadline deadline(db, TDM::StatementDeadlineMs);
        return TDM::Exec(savepoint, sql);
    };
    if (!fence(QStringLiteral("SAVEPOINT varnex_batch"))) {
        refused->push_back({0, TDM::Explain(savepoint.lastError(), Connection)});
        return false;
    }
    // Runs of one kind go together; an UPDATE takes a row once, so a row edited twice starts a
    // new run.
    bool sent = true;
    size_t start = 0;
    QSet<QString> keys;
    // The loop runs one step past the end so the last run is sent too. The sequence insert,
    // insert, edit k1, edit k2, edit k1 splits into [0,2), [2,4) and [4,5), because the second
    // edit of k1 starts a new run.
    for (size_t i = 0; sent && i <= writes.size(); ++i) {
        const bool ends = i == writes.size() || writes[i].Insert != writes[start].Insert
            || (!writes[i].Insert && keys.contains(writes[i].Key.toString()));
        if (ends && i > start) {
            sent = SendTogether(writes, start, i);
            start = i;
            keys.clear();
        }
        if (i < writes.size() && !writes[i].Insert)
            keys.insert(writes[i].Key.toString());
    }
    if (sent && fence(QStringLiteral("RELEASE SAVEPOINT varnex_batch")))
        return true;
    // A batch that cannot even be undone (the connection gone) is refused whole, for that reason.
    if (!fence(QStringLiteral("ROLLBACK TO SAVEPOINT varnex_batch"))) {
        refused->push_back({0, TDM::Explain(savepoint.lastError(), Connection)});
        return false;
    }
    // Releasing after the rollback removes the savepoint so it does not stay open in the
    // transaction.
    fence(QStringLiteral("RELEASE SAVEPOINT varnex_batch"));
    // One at a time, as Post writes without a batch: each refused row with its own reason.
    for (size_t i = 0; i < writes.size(); ++i) {
        QSqlQuery *query = nullptr;
        const THeldWrite &w = writes[i];
        QString why;
        // Run puts a savepoint of its own around each of these rows, so a refused row leaves the
        // rows written before it in place.
        if (!Run(&query, w.Insert ? InsertSql(1) : UpdateSql(1), w.Insert ? w.Values : w.Values + QVariantList{w.Key}))
            why = Error;
        else if (!w.Insert && query->numRowsAffected() == 0)
            why = VanishedText();
        if (query)
            query->finish();
        if (!why.isEmpty()) {
            refused->push_back({int(i), why});
            if (stopAtFirst || TDM::EndsWrites(why))
                break;
        }
    }
    // Success is judged by refused being empty, so callers pass in an empty vector.
    return refused->empty();
}
