/*
 * Keeps the directory's change record inside the store. Make creates the DirectoryChange table,
 * its two indexes and triggers on TelNumber and Group, which write one entry per inserted, updated
 * or deleted row in the changing statement's own transaction. On a server, one PL/pgSQL function
 * serves both tables and reads who is writing from session settings that Apply sets. On a file,
 * the triggers are generated from each table's columns and cannot see the connection, so Apply
 * adds a TEMP trigger on main.DirectoryChange that copies a one-row TEMP table into each new
 * entry; that table must already exist. Note, LastId and Counts let an import write its summary
 * entry and count its own rows, while Prune and the time helpers keep every time as UTC text that
 * orders correctly as plain text.
 */
#include "directory/change_record.h"

#include "store/sql_engine.h"

#include <QJsonDocument>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QTimeZone>
#include <QUuid>
#include <QVariant>

namespace {

// Both engines write the same text: UTC, to the millisecond, ordered as text.
const char *const SqliteNow = "strftime('%Y-%m-%d %H:%M:%f','now')";

// Id is the server's auto-increment column or, on a file, SQLite's row id alias, which takes a
// value above the current largest. Either way ids grow in the order entries are written, which
// Prune and paging by id rely on.
QString CreateTable(const TSqlEngine &engine)
{
    const QString id = engine.IsServer() ? QStringLiteral("BIGSERIAL PRIMARY KEY") : QStringLiteral("INTEGER PRIMARY KEY");
    return QStringLiteral("CREATE TABLE IF NOT EXISTS DirectoryChange(Id %1, At TEXT NOT NULL, Machine TEXT, Source TEXT,"
                          " Batch TEXT, Kind TEXT NOT NULL, Subject TEXT NOT NULL, Number TEXT, NumberBefore TEXT,"
                          " GroupList TEXT, RowBefore TEXT, RowAfter TEXT)")
        .arg(id);
}

// Only what a question needs: every index is one more write for each changed row (four of them
// made an import of 100,000 rows ten times slower). A number is asked for often; an old number
// is rare, so its index holds only renumbered rows. Dates and an import's rows are found by the
// id, which grows with the time.
const QStringList Indexes{QStringLiteral("CREATE INDEX IF NOT EXISTS DirectoryChangeByNumber ON DirectoryChange(Number)"),
                          QStringLiteral("CREATE INDEX IF NOT EXISTS DirectoryChangeByNumberBefore ON DirectoryChange(NumberBefore)"
                                         " WHERE NumberBefore IS NOT NULL")};

// One function for both tables: the row as JSON (the server names its columns in lower case),
// the number it is known by, and every call group it was or is in, as ",5,,7," for a LIKE.
const char *const ServerFunction = R"(CREATE OR REPLACE FUNCTION varnex_record_change() RETURNS trigger LANGUAGE plpgsql AS $$
DECLARE
  b jsonb; a jsonb; k text; kb text; g text := ','; s text; m text; subject text;
BEGIN
  IF TG_OP <> 'INSERT' THEN b := to_jsonb(OLD); END IF;
  IF TG_OP <> 'DELETE' THEN a := to_jsonb(NEW); END IF;
  IF TG_OP = 'UPDATE' AND a = b THEN RETURN NULL; END IF;
  IF TG_TABLE_NAME = 'Group' THEN
    subject := 'group';
    k := coalesce(a->>'groupnum', b->>'groupnum'); kb := b->>'groupnum';
    g := ',' || coalesce(k, '') || ',';
  ELSE
    subject := 'extension';
    k := coalesce(a->>'telnum', b->>'telnum'); kb := b->>'telnum';
    FOR i IN 1..8 LOOP
      g := g || coalesce(a->>('groupno' || i), '') || ',' || coalesce(b->>('groupno' || i), '') || ',';
    END LOOP;
  END IF;
  IF kb IS NOT DISTINCT FROM k THEN kb := NULL; END IF;
  m := nullif(current_setting('varnex.machine', true), '');
  s := nullif(current_setting('varnex.source', true), '');
  IF m IS NULL AND s IS NULL THEN
    s := current_setting('application_name', true) || ' (' || session_user || '@' || coalesce(host(inet_client_addr()), 'local') || ')';
  END IF;
  INSERT INTO DirectoryChange(At, Machine, Source, Batch, Kind, Subject, Number, NumberBefore, GroupList, RowBefore, RowAfter)
  VALUES (to_char(clock_timestamp() AT TIME ZONE 'UTC', 'YYYY-MM-DD HH24:MI:SS.MS'), m, s,
          nullif(current_setting('varnex.batch', true), ''), lower(TG_OP), subject, k, kb, g, b::text, a::text);
  RETURN NULL;
END $$)";

// Runs one statement on q and, on failure, fills *why from the driver's error, so why must not be
// null.
bool Run(QSqlQuery &q, const QString &sql, QString *why)
{
    if (q.exec(sql))
        return true;
    *why = TSqlEngine::Reason(q.lastError());
    return false;
}

// Double-quotes a name so that table and column names such as Group, a reserved word in SQL, can
// appear in the generated statements.
QString Quoted(const QString &name)
{
    return QLatin1Char('"') + name + QLatin1Char('"');
}

// The three triggers of one table on the files, written from its columns.
QStringList FileTriggers(const QString &table, const std::vector<TSqlEngine::TColumn> &columns)
{
    // The number column and, for extensions, every GroupNo… column are matched case-insensitively,
    // so a file whose columns are spelled differently still gets triggers. Without a number
    // column, the entries store NULL as their number.
    const bool group = table == QLatin1String("Group");
    const QString numberColumn = group ? QStringLiteral("GroupNum") : QStringLiteral("TelNum");
    QString numberName;
    QStringList groupColumns;
    for (const auto &c : columns) {
        if (c.Name.compare(numberColumn, Qt::CaseInsensitive) == 0)
            numberName = c.Name;
        if (!group && c.Name.startsWith(QLatin1String("GroupNo"), Qt::CaseInsensitive))
            groupColumns << c.Name;
    }
    // Builds json_object with lower-cased keys, so a file's rows read like the server's to_jsonb
    // rows, whose column names come back lower case.
    const auto json = [&](const QString &row) {
        QStringList pairs;
        for (const auto &c : columns)
            pairs << QStringLiteral("'%1', %2.%3").arg(c.Name.toLower(), row, Quoted(c.Name));
        return QStringLiteral("json_object(%1)").arg(pairs.join(QStringLiteral(", ")));
    };
    const auto number = [&](const QString &row) { return numberName.isEmpty() ? QStringLiteral("NULL") : row + QLatin1Char('.') + Quoted(numberName); };
    // Gives the same comma-wrapped text as the server function: each group column in turn, the new
    // row's value, then the old row's. Example: an update with GroupNo1 going from 7 to 5 and
    // GroupNo2 empty gives ',5,7,,,', which both LIKE '%,5,%' and '%,7,%' match.
    const auto groups = [&](const QStringList &rows) {
        if (group)
            return QStringLiteral("',' || ifnull(%1, '') || ','").arg(number(rows.first()));
        QStringList parts{QStringLiteral("','")};
        for (const QString &c : groupColumns)
            for (const QString &row : rows)
                parts << QStringLiteral("ifnull(%1.%2, '')").arg(row, Quoted(c)) << QStringLiteral("','");
        return parts.join(QStringLiteral(" || "));
    };
    const QString subject = group ? QStringLiteral("'group'") : QStringLiteral("'extension'");
    // The shared start of each trigger's insert, with the time in the server's format. Machine,
    // Source and Batch stay NULL here for Apply's TEMP trigger to fill.
    const QString insert = QStringLiteral("INSERT INTO DirectoryChange(At, Kind, Subject, Number, NumberBefore, GroupList, RowBefore, RowAfter) VALUES(%1, ")
                               .arg(QLatin1String(SqliteNow));
    // This is the update trigger's WHEN clause: an update that leaves every column as it was
    // writes no entry, matching the server function's a = b check. IS NOT treats two NULLs as
    // equal.
    QStringList differs;
    for (const auto &c : columns)
        differs << QStringLiteral("OLD.%1 IS NOT NEW.%1").arg(Quoted(c.Name));
    const QString name = QStringLiteral("RecordChange") + table;
    const QString on = Quoted(table);
    // NumberBefore gets the old number only when the number changed, which keeps the partial index
    // small. An insert carries only the row after, and a delete only the row before.
    return {QStringLiteral("CREATE TRIGGER IF NOT EXISTS %1Insert AFTER INSERT ON %2 BEGIN %3'insert', %4, %5, NULL, %6, NULL, %7); END")
                .arg(name, on, insert, subject, number(QStringLiteral("NEW")), groups({QStringLiteral("NEW")}), json(QStringLiteral("NEW"))),
            QStringLiteral("CREATE TRIGGER IF NOT EXISTS %1Update AFTER UPDATE ON %2 WHEN %3 BEGIN %4'update', %5, %6,"
                           " CASE WHEN %7 IS NOT %6 THEN %7 END, %8, %9, %10); END")
                .arg(name, on, differs.join(QStringLiteral(" OR ")), insert, subject, number(QStringLiteral("NEW")), number(QStringLiteral("OLD")),
                     groups({QStringLiteral("NEW"), QStringLiteral("OLD")}), json(QStringLiteral("OLD")), json(QStringLiteral("NEW"))),
            QStringLiteral("CREATE TRIGGER IF NOT EXISTS %1Delete AFTER DELETE ON %2 BEGIN %3'delete', %4, %5, NULL, %6, %7, NULL); END")
                .arg(name, on, insert, subject, number(QStringLiteral("OLD")), groups({QStringLiteral("OLD")}), json(QStringLiteral("OLD")))};
}

} // namespace

bool TChangeRecord::Make(QSqlDatabase &db, QString *why)
{
    const TSqlEngine &engine = TSqlEngine::Of(db);
    QSqlQuery q(db);
    if (!engine.IsServer()) {
        // Looked up first: a file that has it all is not written to (it may be read-only, or
        // locked by another program).
        if (!Run(q, QStringLiteral("SELECT count(*) FROM sqlite_master WHERE name = 'DirectoryChange' OR name LIKE 'DirectoryChangeBy%'"
                                   " OR name LIKE 'RecordChange%'"),
                 why)
            || !q.next())
            return false;
        // Nine objects mean the file is complete: the table, two indexes and three triggers on
        // each of the two tables. Any fewer falls through and creates what is missing, since every
        // statement is IF NOT EXISTS.
        if (q.value(0).toInt() >= 1 + int(Indexes.size()) + 6)
            return true;
        // Ends the count query so it holds no read on the file while the statements below write to
        // it.
        q.finish();
    }
    if (!Run(q, CreateTable(engine), why))
        return false;
    for (const QString &sql : Indexes)
        if (!Run(q, sql, why))
            return false;
    if (engine.IsServer()) {
        // On a server, the function and triggers are replaced every time, so their current text is
        // in force. Trigger names are the table names lower-cased without quotes:
        // varnex_record_telnumber and varnex_record_group.
        if (!Run(q, QString::fromUtf8(ServerFunction), why))
            return false;
        for (const QString &table : {QStringLiteral("TelNumber"), QStringLiteral("\"Group\"")})
            if (!Run(q, QStringLiteral("CREATE OR REPLACE TRIGGER varnex_record_%1 AFTER INSERT OR UPDATE OR DELETE ON %2 FOR EACH ROW"
                                       " EXECUTE FUNCTION varnex_record_change()")
                            .arg(table.toLower().remove(QLatin1Char('"')), table),
                     why))
                return false;
        return true;
    }
    for (const QString &table : {QStringLiteral("TelNumber"), QStringLiteral("Group")}) {
        const std::vector<TSqlEngine::TColumn> columns = engine.Columns(db, table, why);
        // An empty column list with no reason means the table does not exist yet. Make then ends
        // as a success without those triggers, and a later Make, counting fewer than nine objects,
        // comes back here.
        if (columns.empty())
            return why->isEmpty() ? true : false; // a missing table is said by the listings
        for (const QString &sql : FileTriggers(table, columns))
            if (!Run(q, sql, why))
                return false;
    }
    return true;
}

bool TChangeRecord::Apply(QSqlDatabase &db, const TContext &context, QString *why)
{
    QSqlQuery q(db);
    if (TSqlEngine::Of(db).IsServer()) {
        // With is_local false, the values last for the session and not only the current
        // transaction. The server function turns empty values into NULL and, with machine and
        // source both empty, records the client's program name, user and address instead.
        q.prepare(QStringLiteral("SELECT set_config('varnex.machine', ?, false), set_config('varnex.source', ?, false),"
                                 " set_config('varnex.batch', ?, false)"));
        q.addBindValue(context.Machine);
        q.addBindValue(context.Source);
        q.addBindValue(context.Batch);
        if (q.exec())
            return true;
        *why = TSqlEngine::Reason(q.lastError());
        return false;
    }
    // The files' triggers cannot read a connection's own values; a trigger of this connection
    // alone (TEMP) puts them into each entry the others have just written.
    if (!Run(q, QStringLiteral("CREATE TEMP TABLE IF NOT EXISTS ChangeContext(Machine TEXT, Source TEXT, Batch TEXT)"), why)
        || !Run(q, QStringLiteral("CREATE TEMP TRIGGER IF NOT EXISTS ChangeContextFill AFTER INSERT ON main.DirectoryChange"
                                  " WHEN NEW.Machine IS NULL AND NEW.Source IS NULL BEGIN UPDATE DirectoryChange SET"
                                  " Machine = (SELECT Machine FROM ChangeContext), Source = (SELECT Source FROM ChangeContext),"
                                  " Batch = (SELECT Batch FROM ChangeContext) WHERE Id = NEW.Id; END"),
                why)
        || !Run(q, QStringLiteral("DELETE FROM temp.ChangeContext"), why))
        return false;
    // The DELETE above left the TEMP table empty, so after this insert it holds exactly the one
    // row the trigger's subqueries read. The trigger fires only for entries whose Machine and
    // Source are both NULL, so Note's entries that carry their own values are left alone.
    q.prepare(QStringLiteral("INSERT INTO temp.ChangeContext VALUES(?, ?, ?)"));
    // Empty values go in as NULL, so an entry filled from an empty context still shows no machine.
    q.addBindValue(context.Machine.isEmpty() ? QVariant() : QVariant(context.Machine));
    q.addBindValue(context.Source.isEmpty() ? QVariant() : QVariant(context.Source));
    q.addBindValue(context.Batch.isEmpty() ? QVariant() : QVariant(context.Batch));
    if (q.exec())
        return true;
    *why = TSqlEngine::Reason(q.lastError());
    return false;
}

bool TChangeRecord::Note(QSqlDatabase &db, const TContext &context, const QString &kind, const QJsonObject &facts, QString *why)
{
    QSqlQuery q(db);
    // Subject is bound to the kind as well. Triggers only ever write 'extension' or 'group', so
    // Subject = Kind marks the program's own entries, which Counts leaves out.
    q.prepare(QStringLiteral("INSERT INTO DirectoryChange(At, Machine, Source, Batch, Kind, Subject, RowAfter) VALUES(?, ?, ?, ?, ?, ?, ?)"));
    // Uses TimeText, the same UTC text the triggers write, so dates and Prune compare it with
    // theirs.
    q.addBindValue(TimeText(QDateTime::currentDateTimeUtc()));
    q.addBindValue(context.Machine.isEmpty() ? QVariant() : QVariant(context.Machine));
    q.addBindValue(context.Source.isEmpty() ? QVariant() : QVariant(context.Source));
    q.addBindValue(context.Batch.isEmpty() ? QVariant() : QVariant(context.Batch));
    q.addBindValue(kind);
    q.addBindValue(kind);
    q.addBindValue(QString::fromUtf8(QJsonDocument(facts).toJson(QJsonDocument::Compact)));
    if (q.exec())
        return true;
    *why = TSqlEngine::Reason(q.lastError());
    return false;
}

qint64 TChangeRecord::LastId(QSqlDatabase &db, QString *why)
{
    QSqlQuery q(db);
    if (!q.exec(QStringLiteral("SELECT max(Id) FROM DirectoryChange")) || !q.next()) {
        *why = TSqlEngine::Reason(q.lastError());
        return -1;
    }
    // max(Id) of an empty table is NULL, which reads as 0.
    return q.value(0).toLongLong();
}

QJsonObject TChangeRecord::Counts(QSqlDatabase &db, const QString &batch, qint64 afterId, QString *why)
{
    // All three kinds start at 0, so a kind with no rows still appears. On a failed query, these
    // zeros come back with why set.
    QJsonObject counts{{"insert", 0}, {"update", 0}, {"delete", 0}};
    QSqlQuery q(db);
    // Id > afterId keeps only entries written since the caller took LastId, and Subject <> Kind
    // drops Note's own entries. Example: with afterId 120 and batch rows 121 to 130 being 8
    // inserts and 2 updates, the result is insert 8, update 2, delete 0.
    q.prepare(QStringLiteral("SELECT Kind, count(*) FROM DirectoryChange WHERE Id > ? AND Batch = ? AND Subject <> Kind GROUP BY Kind"));
    q.addBindValue(afterId);
    q.addBindValue(batch);
    if (!q.exec()) {
        *why = TSqlEngine::Reason(q.lastError());
        return counts;
    }
    while (q.next())
        counts.insert(q.value(0).toString(), q.value(1).toInt());
    return counts;
}

bool TChangeRecord::Prune(QSqlDatabase &db, int days, QString *why)
{
    if (days <= 0)
        return true;
    QSqlQuery q(db);
    // Entries are written in the order of their time: the old ones are those before the first
    // new enough, found from the oldest on by the id, without reading the whole record for the
    // time (it has no index of its own).
    q.prepare(QStringLiteral("DELETE FROM DirectoryChange WHERE Id < coalesce((SELECT Id FROM DirectoryChange WHERE At >= ? ORDER BY Id LIMIT 1),"
                             " (SELECT coalesce(max(Id), 0) + 1 FROM DirectoryChange))"));
    // Example: days 30 gives the UTC text of 30 days ago. If the first entry at or after that time
    // has id 4001, ids below 4001 are deleted. With no entry that new, the fallback max(Id)+1
    // deletes everything; on an empty record it is 1 and nothing is deleted.
    q.addBindValue(TimeText(QDateTime::currentDateTimeUtc().addDays(-days)));
    if (q.exec())
        return true;
    *why = TSqlEngine::Reason(q.lastError());
    return false;
}

QString TChangeRecord::TimeText(const QDateTime &at)
{
    // Fixed-width, zero-padded fields make text order equal time order, which the At comparisons
    // rely on.
    return at.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
}

QDateTime TChangeRecord::TimeOf(const QString &text)
{
    // fromString reads the text as local time, and setTimeZone then relabels the same wall-clock
    // value as UTC without shifting it. Text not in this form gives an invalid QDateTime.
    QDateTime at = QDateTime::fromString(text, QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
    at.setTimeZone(QTimeZone::utc());
    return at;
}

QString TChangeRecord::NewBatch()
{
    // Keeps the first 13 characters of a random UUID: eight hex digits, a hyphen and four more.
    return QUuid::createUuid().toString(QUuid::WithoutBraces).left(13);
}
