#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QString>

class QSqlDatabase;

// The record of every change to the directory's rows (变更记录), kept by the store itself:
// triggers on both tables write each insert, update and delete with the row before and after,
// in the same transaction as the change, so no way of writing escapes it: the windows, the
// commands, an import, another machine, someone else's program. Each connection of ours tells
// the store who writes on it (machine, source, the batch of an import); a change made on a
// connection that does not is recorded without a machine (on a server, with that program's
// name and address as its source).
class TChangeRecord
{
public:
    static QString Table() { return QStringLiteral("DirectoryChange"); }

    struct TContext
    {
        QString Machine; // as MachineName() gives it
        QString Source;  // 窗口, 命令 import, 导入 <label>, 迁移 …
        QString Batch;   // ties an import's rows to its summary entry; empty: none
        bool operator==(const TContext &) const = default;
    };

    // Makes the table, its indexes and the triggers where they are missing. On the files the
    // triggers are made from the directory tables' own columns (an old file's may differ).
    static bool Make(QSqlDatabase &db, QString *why);
    // From now on, changes on this connection are recorded as made by context.
    static bool Apply(QSqlDatabase &db, const TContext &context, QString *why);
    // An entry the program writes itself (an import's label and counts), with the context's
    // machine, source and batch.
    static bool Note(QSqlDatabase &db, const TContext &context, const QString &kind, const QJsonObject &facts, QString *why);
    // The newest entry's id (0 when there is none; -1 with why when it cannot be read).
    static qint64 LastId(QSqlDatabase &db, QString *why);
    // How many of a batch's rows, all written after afterId, were inserted, updated and deleted.
    static QJsonObject Counts(QSqlDatabase &db, const QString &batch, qint64 afterId, QString *why);
    // Removes entries older than days (none when days <= 0).
    static bool Prune(QSqlDatabase &db, int days, QString *why);

    // The stored time of a moment (UTC, to the millisecond: both engines write the same text).
    static QString TimeText(const QDateTime &at);
    static QDateTime TimeOf(const QString &text);
    // A new batch id.
    static QString NewBatch();
};
