/*
 * Values are held in Held until one statement's worth of rows is there, then Send binds and runs
 * them; Finish sends any shorter remainder. Statements with all Rows rows reuse one prepared
 * query, and after each success the Sent callback sees the statement and its values.
 */
#include "store/row_inserter.h"

#include "store/sql_engine.h"

#include <QStringList>

int TRowInserter::MostRows(int values)
{
    // For example, 7 values give 60000/7 = 8571 rows, capped at 1000; 100 values give 600; zero
    // values count as one.
    return qMax(1, qMin(1000, 60000 / qMax(1, values)));
}

QString TRowInserter::ValueRows(int values, int rows)
{
    const QString row = QLatin1Char('(') + QStringList(values, QStringLiteral("?")).join(QLatin1Char(',')) + QLatin1Char(')');
    return QStringList(rows, row).join(QLatin1Char(','));
}

int TRowInserter::RowsPerStatement(const QSqlDatabase &db, int values)
{
    return TSqlEngine::Of(db).FailureEndsTransaction() ? MostRows(values) : 1;
}

TRowInserter::TRowInserter(const QSqlDatabase &db, QString head, int values, QString tail)
    : Db(db), Head(std::move(head)), Tail(std::move(tail)), Values(values), Rows(RowsPerStatement(db, values))
{
}

bool TRowInserter::Add(const QVariantList &row)
{
    Held += row;
    // True without sending while fewer than Rows rows are held.
    return Held.size() < qsizetype(Rows) * Values || Send();
}

bool TRowInserter::Finish()
{
    return Held.isEmpty() || Send();
}

bool TRowInserter::Send()
{
    const int rows = int(Held.size() / Values);
    const QString sql = Head + QStringLiteral(" VALUES ") + ValueRows(Values, rows) + Tail;
    // A full statement is prepared once; the last, shorter one on its own.
    std::unique_ptr<QSqlQuery> last;
    QSqlQuery *statement = nullptr;
    if (rows == Rows) {
        if (!Full) {
            Full = std::make_unique<QSqlQuery>(Db);
            if (!Full->prepare(sql)) {
                Failure = Full->lastError();
                // Dropped so that the next full batch prepares again.
                Full.reset();
                return false;
            }
        }
        statement = Full.get();
    } else {
        last = std::make_unique<QSqlQuery>(Db);
        if (!last->prepare(sql)) {
            Failure = last->lastError();
            return false;
        }
        statement = last.get();
    }
    for (int i = 0; i < Held.size(); ++i)
        statement->bindValue(i, Held[i]);
    if (!statement->exec()) {
        Failure = statement->lastError();
        return false;
    }
    if (Sent)
        Sent(*statement, Held, rows);
    // Cleared only on success: after a failure the rows stay held.
    Held.clear();
    return true;
}
