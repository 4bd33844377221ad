/*
 * Reads entries back from the Entry and EntryNumber tables over one named connection, which Open
 * must have opened before any read. Where turns a TFilter into SQL terms with their bound values,
 * Run prepares and executes them, and FromRow maps each row's sixteen Columns onto a TNotice. Page
 * reads newest first below an id, so each page starts where the last one ended. AddNumbers and
 * ReadEntry replace the number-only lists of a page with full rows from EntryNumber. Admits
 * repeats the filter in memory for a fresh entry, and Export streams the shown rows and then
 * further pages into a sheet.
 */
#include "history/history_query.h"

#include "common/key_place.h"

#include <QHash>

#include "store/sql_engine.h"

#include "history/history.h"
#include "sheets/sheet_writer.h"

#include <QDateTime>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <algorithm>
#include <limits>

namespace {
// FromRow reads these by position, 0 to 15, so a column added or moved here must be added or moved
// there as well.
const char *const Columns = "Id, At, Kind, MessageId, Target, TargetName, Content, PlayCount, Channel, Outcome, Numbers,"
                            " SentAt, SwitchUp, LatencyMs, PlayType, PlayMode";

// Ids count milliseconds since the epoch times 1000, so a date range is an id range: the
// primary key serves both the range and the newest-first order, however long the history.
qint64 IdAt(const QDate &day)
{
    // The time is the local midnight of the day; the filter's To bound passes the next day, so Id
    // < IdAt(To + 1) keeps every entry of the To day.
    return QDateTime(day, QTime(0, 0)).toMSecsSinceEpoch() * 1000;
}

// NULL or empty text gives an invalid time, and so does text in any format other than the
// milliseconds one below.
QDateTime TimeOf(const QVariant &value)
{
    const QString text = value.toString();
    return text.isEmpty() ? QDateTime() : QDateTime::fromString(text, QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
}

// NULL MessageId, Channel, LatencyMs, PlayType and PlayMode become -1. The Numbers text gives
// numbers only, with empty name, key and send time. An empty text is checked first because
// splitting it would yield one empty number.
TNotice FromRow(const QSqlQuery &q)
{
    TNotice n;
    n.Id = q.value(0).toLongLong();
    n.At = TimeOf(q.value(1));
    n.Kind = q.value(2).toString();
    n.MessageId = q.value(3).isNull() ? -1 : q.value(3).toInt();
    n.Target = q.value(4).toString();
    n.TargetName = q.value(5).toString();
    n.Content = q.value(6).toString();
    n.PlayCount = q.value(7).toInt();
    n.Channel = q.value(8).isNull() ? -1 : q.value(8).toInt();
    n.Outcome = q.value(9).toString();
    const QString numbers = q.value(10).toString();
    if (!numbers.isEmpty())
        for (const QString &number : numbers.split(QLatin1Char(',')))
            n.Numbers.append({number, {}, {}, {}});
    n.SentAt = TimeOf(q.value(11));
    n.SwitchUp = q.value(12).toInt() != 0;
    n.LatencyMs = q.value(13).isNull() ? -1 : q.value(13).toLongLong();
    n.PlayType = q.value(14).isNull() ? -1 : q.value(14).toInt();
    n.PlayMode = q.value(15).isNull() ? -1 : q.value(15).toInt();
    return n;
}

// SQLite's LIKE folds the case of ASCII letters only; the filter matches the same way.
QString AsciiLower(const QString &text)
{
    // Only A to Z move, by 32 code points: "ÄB" becomes "Äb", and the Ä is left as it is.
    QString lower = text;
    for (QChar &c : lower)
        if (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
            c = QChar(c.unicode() + 32);
    return lower;
}

// Terms and Values stay in step with the '?' placeholders: each term appends its values in the
// order its placeholders appear.
struct TWhere
{
    QStringList Terms;
    QVariantList Values;
};

// The terms are ANDed by the callers. The connection is used only to pick the engine's caseless
// LIKE operator.
TWhere Where(const THistoryQuery::TFilter &filter, const QString &connection)
{
    TWhere where;
    if (filter.From.isValid()) {
        where.Terms << QStringLiteral("Id >= ?");
        where.Values << IdAt(filter.From);
    }
    if (filter.To.isValid()) {
        where.Terms << QStringLiteral("Id < ?");
        where.Values << IdAt(filter.To.addDays(1));
    }
    if (!filter.Kind.isEmpty()) {
        where.Terms << QStringLiteral("Kind = ?");
        where.Values << filter.Kind;
    }
    // Text that is only blanks adds no term.
    if (!filter.Text.trimmed().isEmpty()) {
        const QString like = TSqlEngine::Of(QSqlDatabase::database(connection, false)).CaselessLike();
        where.Terms << QStringLiteral("(Target %1 ? ESCAPE '\\' OR TargetName %1 ? ESCAPE '\\' OR Content %1 ? ESCAPE '\\'"
                                      " OR Numbers %1 ? ESCAPE '\\')")
                           .arg(like);
        // The same %text% pattern is bound four times, once for each column in the term above.
        const QString pattern = QLatin1Char('%') + TSqlEngine::LikeLiteral(filter.Text.trimmed()) + QLatin1Char('%');
        where.Values << pattern << pattern << pattern << pattern;
    }
    // With filter 200, the pattern "%,200,%" does not match ",2001,2002,", while 2001 matches.
    if (const QString number = filter.Number.trimmed(); !number.isEmpty()) {
        // A call's target is its number; a notification's is a call group. The list of numbers
        // is kept as one text, "2001,2002": a whole number between its commas.
        where.Terms << QStringLiteral("((Kind = ? AND Target = ?) OR ',' || Numbers || ',' LIKE ? ESCAPE '\\')");
        where.Values << THistory::CallKind() << number << QStringLiteral("%,") + TSqlEngine::LikeLiteral(number) + QStringLiteral(",%");
    }
    return where;
}

// Positional binding makes values[i] fill the i-th '?'. A failed prepare or exec is not reported
// here: the caller sees it in lastError or gets no rows. Forward-only suffices because each caller
// reads the rows once, in order.
QSqlQuery Run(const QString &connection, const QString &statement, const QVariantList &values)
{
    QSqlQuery q(QSqlDatabase::database(connection, false));
    q.setForwardOnly(true);
    q.prepare(statement);
    for (int i = 0; i < values.size(); ++i)
        q.bindValue(i, values[i]);
    q.exec();
    return q;
}
} // namespace

// Each test mirrors a term of Where, including the day bounds taken as id bounds. The text is
// tested last and folded with AsciiLower on both sides, so an entry shown live matches as the
// query would.
bool THistoryQuery::TFilter::Admits(const TNotice &entry) const
{
    if (From.isValid() && entry.Id < IdAt(From))
        return false;
    if (To.isValid() && entry.Id >= IdAt(To.addDays(1)))
        return false;
    if (!Kind.isEmpty() && entry.Kind != Kind)
        return false;
    if (const QString number = Number.trimmed();
        !number.isEmpty() && !(entry.Kind == THistory::CallKind() && entry.Target == number)
        && std::none_of(entry.Numbers.begin(), entry.Numbers.end(), [&](const TNotice::TNumber &n) { return n.Number == number; }))
        return false;
    // Once the other tests pass, an empty text admits the entry.
    const QString text = AsciiLower(Text.trimmed());
    if (text.isEmpty())
        return true;
    for (const QString &field : {entry.Target, entry.TargetName, entry.Content, entry.NumbersText()})
        if (AsciiLower(field).contains(text))
            return true;
    return false;
}

QStringList THistoryQuery::Kinds()
{
    // Kind is matched with '=', so each string here must equal a kind THistory records; "电话拨打" is
    // CallKind(), "主备切换" RoleKind().
    return {"语音通知", "电话拨打", "测试请求", "主机通讯中断", "主机通讯恢复", "平台通讯中断", "平台通讯连上", "启动", "停止", "主备切换"};
}

QStringList THistoryQuery::Headings()
{
    // These eleven headings are in the order of the cells Cells returns.
    return {"收到时间", "类型", "消息号", "对象", "内容", "播放次数", "结果", "号码", "按键发送时间", "主机在线", "用时(毫秒)"};
}

QStringList THistoryQuery::Cells(const TNotice &e)
{
    // For link events the message id, play count and switch cells stay empty. A latency below 0,
    // as a NULL reads back, shows as empty.
    const bool notice = !e.IsEvent();
    // Whether the switch was up is known only once the keys left.
    const QString switchUp = !notice ? QString() : !e.SentAt.isValid() ? QStringLiteral("未发送")
                                                 : e.SwitchUp           ? QStringLiteral("是")
                                                                        : QStringLiteral("否");
    return {TNotice::TimeText(e.At),
            e.Kind,
            notice ? QString::number(e.MessageId) : QString(),
            e.ContentIsPeer() ? e.Content : e.TargetText(),
            e.ContentIsPeer() ? QString() : e.Content,
            notice ? QString::number(e.PlayCount) : QString(),
            e.Outcome,
            e.NumbersText(),
            TNotice::TimeText(e.SentAt),
            switchUp,
            e.LatencyMs >= 0 ? QString::number(e.LatencyMs) : QString()};
}

// The name joins role and place, so two readers of one place on different threads need different
// roles, or they share one Qt connection.
THistoryQuery::THistoryQuery(TStorePlace place, const QString &role)
    : Place(std::move(place)), Connection(QStringLiteral("history-%1:").arg(role) + Place.Shown())
{
}

THistoryQuery::~THistoryQuery()
{
    if (QSqlDatabase::contains(Connection)) {
        QSqlDatabase::database(Connection, false).close();
        QSqlDatabase::removeDatabase(Connection);
    }
}

// An open connection is kept unless the engine reports it broken. An unregistered name is first
// added through Place, and the connection is then closed and opened afresh.
bool THistoryQuery::Open(QString *why)
{
    QSqlDatabase db = QSqlDatabase::database(Connection, false);
    // A server that went away is opened afresh.
    if (db.isOpen() && !TSqlEngine::Of(db).Broken(db))
        return true;
    if (!db.isValid())
        db = Place.Add(Connection, QStringLiteral("history reader"), true, 200);
    db.close();
    if (TSqlEngine::Open(db))
        return true;
    if (why)
        *why = TSqlEngine::Reason(db.lastError());
    return false;
}

// "Id < ?" is prepended and limit appended, so beforeId binds first and limit binds last, to
// LIMIT. The next page passes the last row's id as beforeId. A failed exec yields no rows.
QList<TNotice> THistoryQuery::Page(const TFilter &filter, qint64 beforeId, int limit, QString *why) const
{
    TWhere where = Where(filter, Connection);
    where.Terms.prepend(QStringLiteral("Id < ?"));
    where.Values.prepend(beforeId);
    where.Values << limit;
    QSqlQuery q = Run(Connection,
                      QStringLiteral("SELECT %1 FROM Entry WHERE %2 ORDER BY Id DESC LIMIT ?")
                          .arg(QString::fromUtf8(Columns), where.Terms.join(QStringLiteral(" AND "))),
                      where.Values);
    QList<TNotice> rows;
    while (q.next())
        rows.append(FromRow(q));
    if (why && q.lastError().isValid())
        *why = TSqlEngine::Reason(q.lastError());
    return rows;
}

std::optional<TNotice> THistoryQuery::Entry(qint64 id) const
{
    return ReadEntry(Connection, id);
}

// Only entries that have numbers go into the IN list, one '?' each. An entry with no EntryNumber
// rows keeps the number-only list Page gave it.
void THistoryQuery::AddNumbers(QList<TNotice> &entries) const
{
    QVariantList ids;
    QStringList marks;
    for (const TNotice &entry : entries)
        if (!entry.Numbers.isEmpty()) {
            ids << entry.Id;
            marks << QStringLiteral("?");
        }
    if (ids.isEmpty())
        return;
    // One statement for a page, not one per entry.
    QSqlQuery numbers = Run(Connection, QStringLiteral("SELECT EntryId, Number, Name, KeyPosition, SentAt FROM EntryNumber"
                                                       " WHERE EntryId IN (%1) ORDER BY EntryId, Seq").arg(marks.join(QLatin1Char(','))),
                            ids);
    QHash<qint64, QList<TNotice::TNumber>> whole;
    while (numbers.next())
        whole[numbers.value(0).toLongLong()].append({numbers.value(1).toString(), numbers.value(2).toString(),
                                                     KeyPlaceShown(numbers.value(3).toString()), TimeOf(numbers.value(4))});
    for (TNotice &entry : entries)
        if (const auto found = whole.constFind(entry.Id); found != whole.constEnd())
            entry.Numbers = *found;
}

// Returns nullopt when no row comes back. The EntryNumber rows replace the number-only list,
// unless there are none while the Numbers text had some; then that text's numbers stay.
std::optional<TNotice> THistoryQuery::ReadEntry(const QString &connection, qint64 id)
{
    QSqlQuery q = Run(connection, QStringLiteral("SELECT %1 FROM Entry WHERE Id = ?").arg(QString::fromUtf8(Columns)), {id});
    if (!q.next())
        return std::nullopt;
    TNotice notice = FromRow(q);
    QSqlQuery numbers = Run(connection, QStringLiteral("SELECT Number, Name, KeyPosition, SentAt FROM EntryNumber"
                                                       " WHERE EntryId = ? ORDER BY Seq"), {id});
    QList<TNotice::TNumber> whole;
    while (numbers.next())
        whole.append({numbers.value(0).toString(), numbers.value(1).toString(), KeyPlaceShown(numbers.value(2).toString()),
                      TimeOf(numbers.value(3))});
    if (!whole.isEmpty() || notice.Numbers.isEmpty())
        notice.Numbers = whole;
    return notice;
}

// A channel with no started entry is skipped, so the list may be shorter than channels and is not
// indexed by channel; each notice carries its own Channel.
QList<TNotice> THistoryQuery::ReadLastStarted(const QString &connection, int channels)
{
    QList<TNotice> last;
    for (int channel = 0; channel < channels; ++channel) {
        // The outcome written out, so the partial index EntryStarted serves the look-up.
        QSqlQuery q = Run(connection, QStringLiteral("SELECT Id FROM Entry WHERE Outcome = '%1' AND Channel = ? ORDER BY Id DESC LIMIT 1")
                                          .arg(THistory::Started()),
                          {channel});
        if (!q.next())
            continue;
        if (std::optional<TNotice> notice = ReadEntry(connection, q.value(0).toLongLong()))
            last.append(*notice);
    }
    return last;
}

QList<QPair<QString, int>> THistoryQuery::TotalsPerDay(const TFilter &filter, QString *why) const
{
    const TWhere where = Where(filter, Connection);
    // The first ten characters of the stored time are its yyyy-MM-dd day, so sorting that text
    // puts the newest day first. An empty filter adds no WHERE.
    QSqlQuery q = Run(Connection,
                      QStringLiteral("SELECT substr(At, 1, 10) AS Day, count(*) FROM Entry%1 GROUP BY Day ORDER BY Day DESC")
                          .arg(where.Terms.isEmpty() ? QString() : QStringLiteral(" WHERE ") + where.Terms.join(QStringLiteral(" AND "))),
                      where.Values);
    QList<QPair<QString, int>> totals;
    while (q.next())
        totals.append({q.value(0).toString(), q.value(1).toInt()});
    if (why && q.lastError().isValid())
        *why = TSqlEngine::Reason(q.lastError());
    return totals;
}

QString THistoryQuery::Export(const QList<TNotice> &shown, const TFilter &filter, qint64 restBefore, const QString &path) const
{
    // The sheet writer pulls one row per call until the callback returns false: first all of
    // shown, then pages of up to 1000 rows below restBefore.
    constexpr int PageRows = 1000;
    qsizetype next = 0;
    QList<TNotice> rest;
    qsizetype inRest = 0;
    // A restBefore of 0 or below means there is no rest to read after shown.
    bool restDone = restBefore <= 0;
    QString why;
    const QString error = TSheetWriter::WriteRows(path, Headings(), [&](QStringList &row) {
        if (next < shown.size()) {
            row = Cells(shown[next++]);
            return true;
        }
        if (inRest == rest.size()) {
            if (restDone)
                return false;
            rest = Page(filter, restBefore, PageRows, &why);
            inRest = 0;
            // A page shorter than PageRows was the last one, so no further query is run.
            restDone = rest.size() < PageRows;
            if (rest.isEmpty())
                return false;
            // The next page continues below the oldest id of this one.
            restBefore = rest.last().Id;
        }
        row = Cells(rest[inRest++]);
        return true;
    });
    // A file that could not be read whole is no export of what the list shows.
    if (!why.isEmpty()) {
        QFile::remove(path);
        return TSqlEngine::WithReason(QStringLiteral("通知记录无法读取"), why);
    }
    return error;
}
