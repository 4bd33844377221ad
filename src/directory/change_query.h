#pragma once

#include "store/store_place.h"

#include <QDate>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

// One entry of the directory's change record.
struct TChange
{
    qint64 Id = 0;
    QDateTime At; // local time
    QString Machine; // empty: a program that did not say (someone else's)
    QString Source;
    QString Batch;
    QString Kind;    // insert, update, delete; import for an import's own entry
    QString Subject; // extension, group; import
    QString Number;
    QString NumberBefore; // set only when a change gave the row another number
    QJsonObject Before;   // empty for an insert
    QJsonObject After;    // empty for a delete; an import's label and counts

    QString KindText() const;
    QString SubjectText() const;
    // Who made it, as an operator is told: the machine and the source, or 其他程序.
    QString ByText() const;
    // What changed: the fields that differ (an update), the row (an insert or delete), the
    // counts (an import).
    QString ChangeText() const;
    // A whole row as 分机号码=2007；分机名称=…, in the table's column order, by captions.
    static QString RowText(const QJsonObject &row);
    // The row before and after so (empty where there is none; an import's entry has no row).
    QString BeforeText() const { return Kind == QLatin1String("import") ? QString() : RowText(Before); }
    QString AfterText() const { return Kind == QLatin1String("import") ? QString() : RowText(After); }
};

// Reading the change record: by date range, number (before or after) and call group, newest
// first, a page at a time by id; export of what a filter admits. Each read opens a connection
// of its own on the calling thread and closes it again, so any thread may read.
class TChangeQuery
{
public:
    struct TFilter
    {
        QDate From; // null: no lower bound
        QDate To;   // null: no upper bound; inclusive
        QString Number;
        QString Group;
        bool operator==(const TFilter &) const = default;
    };

    static QStringList Headings();
    static QStringList Cells(const TChange &change);

    // Up to limit entries below beforeId (0: from the newest). Empty with why set when the
    // record cannot be read.
    static QList<TChange> Read(const TStorePlace &place, const TFilter &filter, qint64 beforeId, int limit, QString *why);
    // Every entry the filter admits to an .xlsx file, newest first; empty on success, else why.
    static QString Export(const TStorePlace &place, const TFilter &filter, const QString &path);
};
