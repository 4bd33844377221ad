#pragma once

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QString>
#include <QVariantList>

#include <functional>
#include <memory>

// Rows written to one table, as many to a statement as the store is worth it: on a server every
// statement is a round trip, so up to a thousand rows go together; on the files, where a
// statement costs no trip, one at a time.
class TRowInserter
{
public:
    // How many rows of `values` values one statement takes: at most a thousand, and fewer for
    // wide rows (PostgreSQL takes at most 65,535 values a statement).
    static int MostRows(int values);
    // "(?,?,…),(?,?,…)…": rows placeholders of `values` values each.
    static QString ValueRows(int values, int rows);
    // The rows a statement takes on db: MostRows on a server, 1 on the files.
    static int RowsPerStatement(const QSqlDatabase &db, int values);

    // head: "INSERT INTO t(a,b)"; tail: what follows the values (" ON CONFLICT … RETURNING Id").
    TRowInserter(const QSqlDatabase &db, QString head, int values, QString tail = {});
    // Adds a row; the statement goes when it is full. False when the store refused it (Error()).
    bool Add(const QVariantList &row);
    // Sends the rows still held.
    bool Finish();
    QSqlError Error() const { return Failure; }
    int Together() const { return Rows; }
    // Told after each statement that went through: the statement (for what it returns), the
    // values it held, and its rows.
    std::function<void(QSqlQuery &statement, const QVariantList &values, int rows)> Sent;

private:
    bool Send();

    QSqlDatabase Db;
    QString Head, Tail;
    int Values = 0;
    int Rows = 1;
    QVariantList Held;
    std::unique_ptr<QSqlQuery> Full; // prepared once for full statements
    QSqlError Failure;
};
