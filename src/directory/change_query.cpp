/*
 * Turns rows of the DirectoryChange table into operator text and sheet rows. TChange methods
 * render one stored change: kind and subject captions, who made it, and the change itself from its
 * before and after JSON objects. TChangeQuery::Read fetches one page newest first under a filter
 * on a short-lived connection of its own, and Export pulls such pages one after another by Id into
 * TSheetWriter until a short or empty page ends it.
 */
#include "directory/change_query.h"

#include "directory/change_record.h"
#include "directory/directory_store.h"
#include "sheets/sheet_writer.h"
#include "store/sql_engine.h"
#include "store/statement_deadline.h"

#include <QFile>
#include <QJsonDocument>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>
#include <QVariant>

namespace {

// A row's fields in the order the tables declare them; any other field after them.
const QStringList FieldOrder{"telnum",   "groupnum", "sequence", "telname",  "groupname", "address",  "groupmembers",
                             "groupno1", "groupno2", "groupno3", "groupno4", "groupno5",  "groupno6", "groupno7",
                             "groupno8", "msg",      "groupmsg", "status",   "impflag"};

// Known fields first in FieldOrder, then any others in the sorted order keys() gives, so every row
// lists its fields in one order.
QStringList Fields(const QJsonObject &row)
{
    QStringList fields;
    for (const QString &name : FieldOrder)
        if (row.contains(name))
            fields << name;
    for (const QString &name : row.keys())
        if (!fields.contains(name))
            fields << name;
    return fields;
}

QString ValueText(const QJsonValue &value)
{
    // JSON numbers are shown whole: 12.0 gives "12" and 2.7 gives "2"; null and missing values
    // give empty text.
    if (value.isDouble())
        return QString::number(qint64(value.toDouble()));
    if (value.isNull() || value.isUndefined())
        return QString();
    return value.toVariant().toString();
}

QJsonObject ObjectOf(const QVariant &value)
{
    // SQL NULL gives an empty object, and so does text that does not parse as a JSON object.
    return value.isNull() ? QJsonObject() : QJsonDocument::fromJson(value.toString().toUtf8()).object();
}

// Bounds of local days as the stored UTC text.
QString StartOf(const QDate &day)
{
    return TChangeRecord::TimeText(QDateTime(day, QTime(0, 0)));
}

constexpr int ReadMs = 10000;

} // namespace

QString TChange::KindText() const
{
    if (Kind == QLatin1String("insert"))
        return QStringLiteral("新增");
    if (Kind == QLatin1String("update"))
        return QStringLiteral("修改");
    if (Kind == QLatin1String("delete"))
        return QStringLiteral("删除");
    if (Kind == QLatin1String("import"))
        return QStringLiteral("导入");
    // A kind without a caption is shown as stored; SubjectText does the same.
    return Kind;
}

QString TChange::SubjectText() const
{
    if (Subject == QLatin1String("extension"))
        return QStringLiteral("分机");
    if (Subject == QLatin1String("group"))
        return QStringLiteral("分组");
    if (Subject == QLatin1String("import"))
        return QStringLiteral("电话号码文件");
    return Subject;
}

QString TChange::ByText() const
{
    // An empty Machine marks a row from another program, shown with its Source when there is one.
    if (Machine.isEmpty())
        return Source.isEmpty() ? QStringLiteral("其他程序") : QStringLiteral("其他程序 (%1)").arg(Source);
    return Source.isEmpty() ? Machine : Machine + QStringLiteral(" · ") + Source;
}

QString TChange::RowText(const QJsonObject &row)
{
    QStringList parts;
    for (const QString &field : Fields(row))
        parts << TDM::Caption(field) + QLatin1Char('=') + ValueText(row.value(field));
    return parts.join(QStringLiteral("；"));
}

QString TChange::ChangeText() const
{
    if (Kind == QLatin1String("import")) {
        // The counts come from After; untouched rows are imported minus insert minus update, so
        // 10, 3 and 2 add "，未变 5", and refused rows are added only above 0.
        QString text = QStringLiteral("标注 %1，文件 %2：新增 %3，修改 %4")
                           .arg(After.value(QStringLiteral("label")).toString(), After.value(QStringLiteral("file")).toString(),
                                ValueText(After.value(QStringLiteral("insert"))), ValueText(After.value(QStringLiteral("update"))));
        // Rows taken that were already as the file has them change nothing and leave no entry.
        if (const int same = After.value(QStringLiteral("imported")).toInt() - After.value(QStringLiteral("insert")).toInt()
                             - After.value(QStringLiteral("update")).toInt();
            same > 0)
            text += QStringLiteral("，未变 %1").arg(same);
        if (const int refused = After.value(QStringLiteral("refused")).toInt(); refused > 0)
            text += QStringLiteral("，%1 行未能保存").arg(refused);
        return text;
    }
    // An insert shows the row after, a delete the row before, each field as caption=value.
    if (Kind != QLatin1String("update"))
        return RowText(Kind == QLatin1String("delete") ? Before : After);
    // For an update, fields of either side are compared and only those that differ are listed,
    // empty ones as (空): status 0 before and 1 after gives "<status caption>：0 → 1".
    QStringList parts;
    QStringList fields = Fields(After);
    for (const QString &field : Fields(Before))
        if (!fields.contains(field))
            fields << field;
    for (const QString &field : fields) {
        const QString was = ValueText(Before.value(field));
        const QString now = ValueText(After.value(field));
        if (was != now)
            parts << QStringLiteral("%1：%2 → %3").arg(TDM::Caption(field), was.isEmpty() ? QStringLiteral("(空)") : was,
                                                     now.isEmpty() ? QStringLiteral("(空)") : now);
    }
    return parts.join(QStringLiteral("；"));
}

QStringList TChangeQuery::Headings()
{
    return {"时间", "机器与来源", "操作", "对象", "号码", "变更", "变更前", "变更后"};
}

QStringList TChangeQuery::Cells(const TChange &c)
{
    // A renumbered entry shows both numbers, e.g. "100 → 200"; the cells follow Headings' order.
    const QString number = c.NumberBefore.isEmpty() ? c.Number : QStringLiteral("%1 → %2").arg(c.NumberBefore, c.Number);
    return {c.At.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
            c.ByText(),
            c.KindText(),
            c.SubjectText(),
            number,
            c.ChangeText(),
            c.BeforeText(),
            c.AfterText()};
}

QList<TChange> TChangeQuery::Read(const TStorePlace &place, const TFilter &filter, qint64 beforeId, int limit, QString *why)
{
    QList<TChange> changes;
    // Each call opens its own uniquely named connection; the inner block ends db's lifetime before
    // removeDatabase, as Qt needs no handle left on a connection being removed.
    const QString name = QStringLiteral("changes-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    {
        QSqlDatabase db = place.Add(name, QStringLiteral("change reader"), true, 200);
        if (!TSqlEngine::Open(db)) {
            *why = TSqlEngine::Reason(db.lastError());
        } else {
            QStringList terms;
            QVariantList values;
            // beforeId pages backwards: with rows ordered by Id descending, the last Id of one
            // page yields the next older page; 0 starts from the newest.
            if (beforeId > 0) {
                terms << QStringLiteral("Id < ?");
                values << beforeId;
            }
            if (filter.From.isValid()) {
                terms << QStringLiteral("At >= ?");
                values << StartOf(filter.From);
            }
            if (filter.To.isValid()) {
                // The end is exclusive at the start of the following day, so To covers its whole
                // local day.
                terms << QStringLiteral("At < ?");
                values << StartOf(filter.To.addDays(1));
            }
            if (const QString number = filter.Number.trimmed(); !number.isEmpty()) {
                terms << QStringLiteral("(Number = ? OR NumberBefore = ?)");
                values << number << number;
            }
            if (const QString group = filter.Group.trimmed(); !group.isEmpty()) {
                // The group's own row, and every extension that was or is in it.
                terms << QStringLiteral("GroupList LIKE ? ESCAPE '\\'");
                // The list is matched between commas with LIKE's wildcards escaped: group 12 gives
                // %,12,% which matches ,3,12, but not ,112,.
                values << QStringLiteral("%,") + TSqlEngine::LikeLiteral(group) + QStringLiteral(",%");
            }
            QSqlQuery q(db);
            q.setForwardOnly(true);
            q.prepare(QStringLiteral("SELECT Id, At, Machine, Source, Batch, Kind, Subject, Number, NumberBefore, RowBefore, RowAfter"
                                     " FROM DirectoryChange%1 ORDER BY Id DESC LIMIT %2")
                          .arg(terms.isEmpty() ? QString() : QStringLiteral(" WHERE ") + terms.join(QStringLiteral(" AND ")))
                          .arg(limit));
            for (int i = 0; i < values.size(); ++i)
                q.bindValue(i, values[i]);
            const TStatementDeadline deadline(db, ReadMs);
            if (!q.exec()) {
                *why = TSqlEngine::Reason(q.lastError());
            } else {
                while (q.next()) {
                    TChange c;
                    c.Id = q.value(0).toLongLong();
                    c.At = TChangeRecord::TimeOf(q.value(1).toString()).toLocalTime();
                    c.Machine = q.value(2).toString();
                    c.Source = q.value(3).toString();
                    c.Batch = q.value(4).toString();
                    c.Kind = q.value(5).toString();
                    c.Subject = q.value(6).toString();
                    c.Number = q.value(7).toString();
                    c.NumberBefore = q.value(8).toString();
                    c.Before = ObjectOf(q.value(9));
                    c.After = ObjectOf(q.value(10));
                    changes.append(c);
                }
                // An error met while stepping through rows is reported, and the rows already read
                // are still returned.
                if (q.lastError().isValid())
                    *why = TSqlEngine::Reason(q.lastError());
            }
            db.close();
        }
    }
    QSqlDatabase::removeDatabase(name);
    return changes;
}

QString TChangeQuery::Export(const TStorePlace &place, const TFilter &filter, const QString &path)
{
    constexpr int PageRows = 1000;
    QList<TChange> page;
    qsizetype next = 0;
    qint64 before = 0;
    bool done = false;
    QString why;
    // The writer asks for one row per call; a new page is read only when the current one is used
    // up, starting below the last Id taken.
    const QString error = TSheetWriter::WriteRows(path, Headings(), [&](QStringList &row) {
        if (next == page.size()) {
            if (done)
                return false;
            page = Read(place, filter, before, PageRows, &why);
            next = 0;
            // A page shorter than PageRows ends the export after its rows: 2500 rows read as 1000,
            // 1000 and 500; exactly 2000 ends on an empty third read.
            done = page.size() < PageRows;
            if (page.isEmpty())
                return false;
            before = page.last().Id;
        }
        row = Cells(page[next++]);
        return true;
    });
    // A file that could not be read whole is no export of what was asked.
    if (!why.isEmpty()) {
        QFile::remove(path);
        return TSqlEngine::WithReason(QStringLiteral("变更记录无法读取"), why);
    }
    return error;
}
