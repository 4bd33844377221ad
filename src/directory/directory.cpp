/*
 * Keeps the extension table: it numbers new rows, adds or updates one extension by its number, and
 * opens the group, extension and member listings. Every statement here runs on SharedQuery, the
 * one handle on the store's connection, so opening a listing or writing a row replaces whatever
 * listing it held. GetTelNumberAmount sets NextSequence, which WriteTelNumber then hands out and
 * advances on each appended row. A listing that fails is logged once per distinct message, and its
 * caller gets a count of 0.
 */
#include "directory/directory.h"

#include "common/reason_text.h"

#include "directory/directory_store.h"
#include "common/configuration.h"
#include "common/line_log.h"

#include <QDir>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

TDirectory::TDirectory(TDM &store, TLineLog &systemLog, QObject *parent)
    : QObject(parent), Store(store), SystemLog(systemLog), SharedQuery(store.Connection()), Rows(store, systemLog)
{
}

QString TDirectory::GetTelNumberAmount()
{
    const QString sql = QStringLiteral("select max(Sequence) AS LargId from Telnumber where 1=1");
    if (const QString away = TDM::Reach(Store.Connection()); !away.isEmpty())
        return away;
    // There are two tries. After the first failure NextSequence is reset to 1 and the query runs
    // again. A second failure returns the store's explanation, or a fixed text when the query
    // reports no error.
    for (int attempt = 0; attempt < 2; ++attempt) {
        // Any listing still open on the shared handle is closed before this separate query runs.
        SharedQuery.Close();
        QSqlQuery query(QSqlDatabase::database(Store.Connection(), false));
        if (TDM::Exec(query, sql) && query.next()) {
            // An empty table numbers from 1 again: after 全删, an import continuing from the
            // deleted rows' numbers would start at 21 for no reason the operator can see.
            NextSequence = query.value(0).isNull() ? 1 : query.value(0).toInt() + 1;
            return QString();
        }
        if (attempt == 1)
            return query.lastError().isValid() ? TDM::Explain(query.lastError(), Store.Connection()) : QStringLiteral("电话号码表不可用");
        NextSequence = 1;
    }
    return QString();
}

QString TDirectory::AddTelNumber(const QString &TelNum, const QString &TelName, const QString &Address,
                                 const QStringList &groupNos, const QString &Status, const QString &Msg,
                                 const QString &importLabel, bool *conversionError)
{
    if (conversionError)
        *conversionError = false;
    if (TelNum.isEmpty())
        return QString();
    TLiveQuery &q = SharedQuery;
    // A number that is not one matches no row (a server would refuse the comparison); its
    // conversion error comes when it is assigned below.
    int number = 0;
    // A numeric TelNum such as "8001" selects rows with TelNum=8001. Anything else uses 1=0, which
    // finds no row, so the write below appends.
    const bool isNumber = ParseDecimalInt(TelNum, &number);
    if (!q.Open(QStringLiteral("TelNumber"), isNumber ? QStringLiteral("TelNum=?") : QStringLiteral("1=0"),
                isNumber ? QVariantList{number} : QVariantList{}))
        return q.LastError();
    // When no row matches, a row is appended. Otherwise the listing's current row, the first
    // match, is edited.
    const QString why = WriteTelNumber(q, q.RecordCount() == 0, TelNum, TelName, Address, groupNos, Status, Msg, importLabel,
                                       conversionError);
    q.Close();
    return why;
}

QString TDirectory::WriteTelNumber(TLiveQuery &q, bool append, const QString &TelNum, const QString &TelName,
                                   const QString &Address, const QStringList &groupNos, const QString &Status,
                                   const QString &Msg, const QString &importLabel, bool *conversionError)
{
    if (conversionError)
        *conversionError = false;
    if (append) {
        q.Append();
        // A NextSequence never set by GetTelNumberAmount is 0, so numbering starts at 1.
        if (NextSequence == 0)
            NextSequence = 1;
        q.Assign(QStringLiteral("sequence"), NextSequence);
        ++NextSequence;
    } else {
        q.Edit();
    }
    QString error;
    // The && chain stops at the first Assign that fails and leaves its reason in error.
    bool ok = q.Assign(QStringLiteral("TelNum"), TelNum, &error) && q.Assign(QStringLiteral("TelName"), TelName, &error)
        && q.Assign(QStringLiteral("Address"), Address, &error);
    // All eight slots are written. A groupNos shorter than eight gives empty text for the rest, so
    // {"3"} sets GroupNo1 to 3 and empties GroupNo2 to GroupNo8.
    for (int slot = 0; ok && slot < 8; ++slot)
        ok = q.Assign(QStringLiteral("GroupNo%1").arg(slot + 1), groupNos.value(slot), &error);
    ok = ok && q.Assign(QStringLiteral("Status"), Status, &error) && q.Assign(QStringLiteral("Msg"), Msg, &error);
    // A directory made without the column still takes its rows, unmarked.
    if (ok && !importLabel.isEmpty() && q.Columns().contains(QStringLiteral("ImpFlag"), Qt::CaseInsensitive))
        ok = q.Assign(QStringLiteral("ImpFlag"), importLabel, &error);
    // conversionError marks only a failed Assign. A failed Post below returns its reason without
    // setting it.
    if (!ok && conversionError)
        *conversionError = true;
    ok = ok && q.Post(&error);
    // Cancel drops the appended or edited row, so none of its values are stored.
    if (!ok)
        q.Cancel();
    return ok ? QString() : error;
}

int TDirectory::Listed(bool ok)
{
    if (ok)
        return SharedQuery.RowsAffected();
    const QString problem = QStringLiteral("电话号码库不可用：%1").arg(Store.Place()) + InBrackets(SharedQuery.LastError());
    // Reported holds every message already logged, so a listing that keeps failing the same way is
    // logged only once.
    if (!Reported.contains(problem)) {
        Reported.insert(problem);
        SystemLog.Add({problem, TLogLevel::Error});
    }
    return 0;
}

int TDirectory::ListGroups()
{
    return Listed(SharedQuery.Open(QStringLiteral("Group"), QString(), {}, QStringLiteral("sequence asc")));
}

int TDirectory::ListTelNumbers()
{
    return Listed(SharedQuery.Open(QStringLiteral("TelNumber"), QString(), {}, QStringLiteral("sequence asc")));
}

int TDirectory::ListMembers(const QString &group, bool ordered)
{
    return Listed(SharedQuery.Open(QStringLiteral("TelNumber"), MemberCondition(), MemberValues(group),
                                   ordered ? QStringLiteral("sequence asc") : QString()));
}

QString TDirectory::MemberCondition()
{
    QStringList conditions;
    // Builds eight placeholders joined by or, "GroupNo1=? or … or GroupNo8=?". MemberValues
    // supplies the group text eight times to match them in order.
    for (int slot = 1; slot <= 8; ++slot)
        conditions << QStringLiteral("GroupNo%1=?").arg(slot);
    return conditions.join(QStringLiteral(" or "));
}

QVariantList TDirectory::MemberValues(const QString &group)
{
    return QVariantList(8, group);
}
