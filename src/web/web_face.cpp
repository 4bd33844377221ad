#include "web/web_face.h"

#include "common/reason_text.h"
#include "directory/change_query.h"
#include "history/history_query.h"
#include "sheets/sheet_writer.h"
#include "status/status_snapshot.h"
#include "store/statement_deadline.h"
#include "web/metrics_text.h"
#include "web/web_rules.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QSqlDatabase>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>

#include <atomic>
#include <limits>

namespace {

// A text, or null where there is none.
QJsonValue OrNull(const QString &text)
{
    return text.isEmpty() ? QJsonValue() : QJsonValue(text);
}

QJsonValue Time(const QDateTime &time)
{
    return time.isValid() ? QJsonValue(time.toString(Qt::ISODateWithMs)) : QJsonValue();
}

QJsonObject NoticeJson(const TNotice &n)
{
    QJsonArray numbers;
    for (const TNotice::TNumber &number : n.Numbers)
        numbers.append(QJsonObject{{"number", number.Number},
                                   {"name", number.Name},
                                   {"key", number.KeyPosition},
                                   {"sent", Time(number.SentAt)}});
    QJsonObject out{{"id", QString::number(n.Id)}, {"time", Time(n.At)}, {"kind", n.Kind}, {"content", n.Content}};
    if (!n.IsEvent()) {
        out.insert("message_id", n.MessageId);
        out.insert("target", n.Target);
        out.insert("target_name", n.TargetName);
        out.insert("play_count", n.PlayCount);
        out.insert("channel", n.Channel >= 0 ? QJsonValue(n.Channel) : QJsonValue());
        out.insert("outcome", n.Outcome);
        out.insert("numbers", numbers);
        out.insert("sent", Time(n.SentAt));
        out.insert("latency_ms", n.LatencyMs >= 0 ? QJsonValue(double(n.LatencyMs)) : QJsonValue());
    }
    return out;
}

QJsonArray EntriesJson(const QList<TNotice> &entries)
{
    QJsonArray out;
    for (const TNotice &n : entries)
        out.append(NoticeJson(n));
    return out;
}

// A connection's name of its own for each read: the HTTP server's threads read at once.
QString ReaderRole()
{
    static std::atomic<int> serial{0};
    return QStringLiteral("web-%1").arg(serial.fetch_add(1));
}

// How long a read of the history may take on a server: one that hangs would hold one of the
// HTTP server's two threads, and with both the whole face, /metrics too.
constexpr int ReadMs = 10000;

// One page of the history, on a connection of its own (read-only on the files).
QList<TNotice> ReadPage(const TStorePlace &place, const THistoryQuery::TFilter &filter, qint64 before, int limit, QString *why)
{
    THistoryQuery query(place, ReaderRole());
    if (!query.Open(why))
        return {};
    const TStatementDeadline deadline(QSqlDatabase::database(query.ConnectionName(), false), ReadMs);
    QList<TNotice> entries = query.Page(filter, before, limit, why);
    // Each number as 详情 shows it: its name, key position and when its keys left.
    query.AddNumbers(entries);
    return entries;
}

QDate DateParameter(const QUrlQuery &query, const char *name, bool *ok)
{
    const QString text = query.queryItemValue(QString::fromLatin1(name), QUrl::FullyDecoded).trimmed();
    if (text.isEmpty())
        return QDate();
    const QDate date = QDate::fromString(text, Qt::ISODate);
    if (!date.isValid())
        *ok = false;
    return date;
}

quint64 Count(const QJsonValue &value)
{
    return quint64(std::max(0.0, value.toDouble()));
}

quint64 RequestsTotal(const QJsonObject &status)
{
    quint64 total = 0;
    const QJsonObject requests = status.value(QStringLiteral("requests")).toObject();
    for (auto it = requests.begin(); it != requests.end(); ++it)
        total += Count(it.value());
    return total;
}

TWebAnswer Json(const QJsonObject &object, int status = 200)
{
    TWebAnswer answer;
    answer.Status = status;
    answer.Type = QByteArrayLiteral("application/json");
    answer.Body = QJsonDocument(object).toJson(QJsonDocument::Compact);
    return answer;
}

TWebAnswer Plain(int status, const QByteArray &text)
{
    TWebAnswer answer;
    answer.Status = status;
    answer.Body = text + '\n';
    return answer;
}

const QString NotRunning = QStringLiteral("主程序未运行");

// The history's filter as the page and 通知记录 give it; empty, else what is wrong with it.
QByteArray HistoryFilter(const QUrlQuery &query, THistoryQuery::TFilter *filter)
{
    bool ok = true;
    filter->From = DateParameter(query, "from", &ok);
    filter->To = DateParameter(query, "to", &ok);
    filter->Text = query.queryItemValue(QStringLiteral("q"), QUrl::FullyDecoded).trimmed();
    filter->Kind = query.queryItemValue(QStringLiteral("kind"), QUrl::FullyDecoded).trimmed();
    filter->Number = query.queryItemValue(QStringLiteral("number"), QUrl::FullyDecoded).trimmed();
    if (!ok)
        return "from and to are dates: yyyy-MM-dd";
    if (!filter->Kind.isEmpty() && !THistoryQuery::Kinds().contains(filter->Kind))
        return "kind is one of: " + THistoryQuery::Kinds().join(QLatin1Char(' ')).toUtf8();
    return {};
}

// A cell a spreadsheet would take for a formula (=, +, -, @, a tab or a return first) gets an
// apostrophe before it: the platform's texts are read, never run, on the reader's machine.
QStringList Inert(QStringList cells)
{
    for (QString &cell : cells)
        if (!cell.isEmpty() && QStringLiteral("=+-@\t\r").contains(cell.front()))
            cell.prepend(QLatin1Char('\''));
    return cells;
}

} // namespace

TWebFace::TWebFace(const QString &control, const TStorePlace &history, bool historyReadable, QObject *parent)
    : QObject(parent), HistoryPlace(history), HistoryReadable(historyReadable),
      // The directory's file lies beside the history's; on a server both are in one database.
      ChangesPlace{history.File.isEmpty() ? QString() : QFileInfo(history.File).dir().filePath(QStringLiteral("ChaDB.sqlite")), history.Url},
      Feed(control)
{
    connect(&Feed, &TStatusFeed::Snapshot, this, &TWebFace::Take);
    connect(&Feed, &TStatusFeed::Lost, this, &TWebFace::Lose);
}

TWebFace::~TWebFace()
{
    Close();
}

bool TWebFace::Listen(const QString &address, const QString &token, const QStringList &names, QString *why)
{
    THttpServer::TOptions options;
    if (!TWebRules::ParseAddress(address, &options.Host, &options.Port, why))
        return false;
    if (!options.Host.isLoopback() && token.isEmpty()) {
        *why = QStringLiteral("网页接口 %1 不在本机回环地址上，但没有设置 HttpToken：不提供网页接口").arg(address);
        return false;
    }
    options.Token = token.toUtf8();
    for (const QString &name : names)
        if (!name.trimmed().isEmpty())
            options.Names << name.trimmed().toLower();
    if (!Listen(options, why)) {
        *why = QStringLiteral("网页接口 %1 无法打开%2").arg(address, InBrackets(*why));
        return false;
    }
    return true;
}

bool TWebFace::Listen(const THttpServer::TOptions &options, QString *why)
{
    Close();
    Http = std::make_unique<THttpServer>([this](const QByteArray &path, const QUrlQuery &query) { return Get(path, query); },
                                         Sockets, [this] { return PageText(); });
    if (!Http->Listen(options, why)) {
        Http.reset();
        return false;
    }
    Today = QDate::currentDate();
    PlatformBase = SwitchBase = 0;
    ReadRecent();
    Feed.Start();
    return true;
}

void TWebFace::Close()
{
    Http.reset();
}

void TWebFace::Take(const QJsonObject &status)
{
    bool came = false;
    {
        QMutexLocker lock(&Guard);
        came = !Running;
        Running = true;
        Status = status;
    }
    if (came)
        Q_EMIT Said(QStringLiteral("主程序在 %1 应答").arg(Feed.Path()));
    const quint64 written = Count(status.value(QStringLiteral("store")).toObject().value(QStringLiteral("history_written")));
    if (came || written != WrittenSeen) {
        WrittenSeen = written;
        ReadRecent();
    }
    Push();
}

void TWebFace::Lose(const QString &why)
{
    bool went = false;
    {
        QMutexLocker lock(&Guard);
        went = Running;
        Running = false;
        Status = QJsonObject();
    }
    Q_EMIT Said(went ? QStringLiteral("%1 的主程序不再应答%2；状态未知，网页照常提供").arg(Feed.Path(), InBrackets(why))
                     : QStringLiteral("%1：%2%3；状态未知，网页照常提供，每秒重连").arg(NotRunning, Feed.Path(), InBrackets(why)));
    Push();
}

void TWebFace::ReadRecent()
{
    if (!HistoryReadable)
        return;
    // One read at a time; a change meanwhile reads once more after it.
    if (Reading) {
        ReadAgain = true;
        return;
    }
    Reading = true;
    QPointer<TWebFace> self(this);
    QtConcurrent::run([place = HistoryPlace] {
        QString why;
        return ReadPage(place, THistoryQuery::TFilter(), std::numeric_limits<qint64>::max(), RecentEntries, &why);
    }).then(this, [self](const QList<TNotice> &entries) {
        if (!self)
            return;
        self->Reading = false;
        self->Recent = entries;
        self->Push();
        if (std::exchange(self->ReadAgain, false))
            self->ReadRecent();
    });
}

QJsonObject TWebFace::PageMessage()
{
    QJsonObject status;
    bool running = false;
    {
        QMutexLocker lock(&Guard);
        status = Status;
        running = Running;
    }
    if (!running)
        return {{"running", false}, {"message", NotRunning}, {"history", EntriesJson(Recent)}};
    const quint64 platform = RequestsTotal(status);
    const quint64 fromSwitch = Count(status.value(QStringLiteral("switch_link")).toObject().value(QStringLiteral("received")));
    // A new day, or a program started anew (its counts begin at 0 again).
    if (const QDate now = QDate::currentDate(); now != Today || platform < PlatformBase || fromSwitch < SwitchBase) {
        PlatformBase = now != Today ? platform : 0;
        SwitchBase = now != Today ? fromSwitch : 0;
        Today = now;
    }
    QJsonObject message = status;
    // Changes every refresh; the page needs it only with a change.
    message.remove(QStringLiteral("time"));
    message.remove(QStringLiteral("loop_lag_ms"));
    message.insert("running", true);
    message.insert("today", QJsonObject{{"platform_requests", double(platform - PlatformBase)},
                                        {"switch_received", double(fromSwitch - SwitchBase)}});
    message.insert("history", EntriesJson(Recent));
    return message;
}

QByteArray TWebFace::PageText()
{
    return QJsonDocument(PageMessage()).toJson(QJsonDocument::Compact);
}

void TWebFace::Push()
{
    if (Sockets.Count() == 0)
        return;
    const QByteArray text = PageText();
    if (text == LastPushed)
        return;
    LastPushed = text;
    Sockets.Send(text);
}

TWebAnswer TWebFace::Get(const QByteArray &path, const QUrlQuery &query)
{
    if (path == "/") {
        QFile page(QStringLiteral(":/web/status_page.html"));
        page.open(QIODevice::ReadOnly);
        TWebAnswer answer;
        answer.Type = QByteArrayLiteral("text/html; charset=utf-8");
        // The kinds to search by, as 通知记录 names them.
        QByteArray kinds;
        for (const QString &kind : THistoryQuery::Kinds())
            kinds += "<option>" + kind.toUtf8() + "</option>";
        answer.Body = page.readAll().replace("<!-- kinds -->", kinds);
        // Everything the page runs comes with it.
        answer.Headers = {{"Content-Security-Policy",
                           "default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; connect-src 'self'; img-src 'self' data:"},
                          {"Cache-Control", "no-store"}};
        return answer;
    }
    // The tab's icon; a browser asks /favicon.ico of any page, and takes the SVG there too.
    if (path == "/favicon.svg" || path == "/favicon.ico") {
        QFile icon(QStringLiteral(":/web/varnex.svg"));
        icon.open(QIODevice::ReadOnly);
        TWebAnswer answer;
        answer.Type = QByteArrayLiteral("image/svg+xml");
        answer.Body = icon.readAll();
        answer.Headers = {{"Cache-Control", "max-age=86400"}};
        return answer;
    }
    if (path == "/api/history")
        return History(query);
    if (path == "/api/history.csv")
        return HistoryCsv(query);
    if (path == "/api/changes")
        return Changes(query);
    QJsonObject status;
    bool running = false;
    {
        QMutexLocker lock(&Guard);
        status = Status;
        running = Running;
    }
    if (path == "/api/status")
        return running ? Json(status) : Json({{"running", false}, {"message", NotRunning}}, 503);
    if (path == "/metrics") {
        TWebAnswer answer;
        answer.Type = TMetricsText::ContentType();
        // The scrape itself succeeds; whether the program answers is a metric of its own.
        answer.Body = "# HELP varnex_main_up 1 while the web process hears the running program, else 0.\n"
                      "# TYPE varnex_main_up gauge\n"
                      "varnex_main_up " + QByteArray(running ? "1" : "0") + '\n';
        if (running)
            answer.Body += TMetricsText::Make(TStatusSnapshot::FromJson(status));
        return answer;
    }
    return Plain(404, "not found");
}

TWebAnswer TWebFace::History(const QUrlQuery &query) const
{
    THistoryQuery::TFilter filter;
    if (const QByteArray wrong = HistoryFilter(query, &filter); !wrong.isEmpty())
        return Plain(400, wrong);
    bool ok = true;
    qint64 before = std::numeric_limits<qint64>::max();
    if (const QString text = query.queryItemValue(QStringLiteral("before")); !text.isEmpty())
        before = text.toLongLong(&ok);
    int limit = RecentEntries;
    if (const QString text = query.queryItemValue(QStringLiteral("limit")); !text.isEmpty() && ok)
        limit = text.toInt(&ok);
    if (!ok || before <= 0 || limit <= 0 || limit > MaxPage)
        return Plain(400, "before is an entry's id, limit 1 to " + QByteArray::number(MaxPage));
    if (!HistoryReadable)
        return Plain(503, "history cannot be read: there is none here");
    QString why;
    // One more than asked tells whether another page follows.
    QList<TNotice> entries = ReadPage(HistoryPlace, filter, before, limit + 1, &why);
    if (!why.isEmpty())
        return Plain(503, "history cannot be read: " + why.toUtf8());
    const bool more = entries.size() > limit;
    if (more)
        entries.resize(limit);
    QJsonObject page{{"entries", EntriesJson(entries)}};
    page.insert("next_before", more ? QJsonValue(QString::number(entries.last().Id)) : QJsonValue());
    return Json(page);
}

TWebAnswer TWebFace::HistoryCsv(const QUrlQuery &query) const
{
    THistoryQuery::TFilter filter;
    if (const QByteArray wrong = HistoryFilter(query, &filter); !wrong.isEmpty())
        return Plain(400, wrong);
    // What the page shows: the entries the filter admits from its newest row down to its oldest.
    bool ok = true;
    qint64 newest = std::numeric_limits<qint64>::max() - 1;
    qint64 oldest = 1;
    if (const QString text = query.queryItemValue(QStringLiteral("newest")); !text.isEmpty())
        newest = text.toLongLong(&ok);
    if (const QString text = query.queryItemValue(QStringLiteral("oldest")); !text.isEmpty() && ok)
        oldest = text.toLongLong(&ok);
    if (!ok || newest <= 0 || oldest <= 0 || newest == std::numeric_limits<qint64>::max())
        return Plain(400, "newest and oldest are entries' ids");
    if (!HistoryReadable)
        return Plain(503, "history cannot be read: there is none here");
    THistoryQuery reader(HistoryPlace, ReaderRole());
    QString why;
    if (!reader.Open(&why))
        return Plain(503, "history cannot be read: " + why.toUtf8());
    TStatementDeadline deadline(QSqlDatabase::database(reader.ConnectionName(), false), ReadMs);
    TWebAnswer answer;
    answer.Type = QByteArrayLiteral("text/csv; charset=utf-8");
    answer.Body = TSheetWriter::Bom() + TSheetWriter::CsvLine(THistoryQuery::Headings());
    int rows = 0;
    for (qint64 before = newest + 1;;) {
        const QList<TNotice> page = reader.Page(filter, before, MaxPage, &why);
        if (!why.isEmpty())
            return Plain(503, "history cannot be read: " + why.toUtf8());
        for (const TNotice &entry : page) {
            if (entry.Id < oldest)
                break;
            if (++rows > MaxExportRows)
                return Plain(413, "more than " + QByteArray::number(MaxExportRows) + " entries: narrow the search");
            answer.Body += TSheetWriter::CsvLine(Inert(THistoryQuery::Cells(entry)));
        }
        if (page.size() < MaxPage || page.last().Id <= oldest)
            break;
        before = page.last().Id;
        deadline.Extend(); // each page has the time, not all of them together
    }
    const QString name = QStringLiteral("通知记录-%1.csv").arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss")));
    answer.Headers = {{"Content-Disposition", "attachment; filename=\"history.csv\"; filename*=UTF-8''" + QUrl::toPercentEncoding(name)},
                      {"Cache-Control", "no-store"}};
    return answer;
}

TWebAnswer TWebFace::Changes(const QUrlQuery &query) const
{
    bool ok = true;
    TChangeQuery::TFilter filter;
    filter.From = DateParameter(query, "from", &ok);
    filter.To = DateParameter(query, "to", &ok);
    filter.Number = query.queryItemValue(QStringLiteral("number"), QUrl::FullyDecoded).trimmed();
    filter.Group = query.queryItemValue(QStringLiteral("group"), QUrl::FullyDecoded).trimmed();
    if (!ok)
        return Plain(400, "from and to are dates: yyyy-MM-dd");
    qint64 before = 0;
    if (const QString text = query.queryItemValue(QStringLiteral("before")); !text.isEmpty())
        before = text.toLongLong(&ok);
    int limit = RecentEntries;
    if (const QString text = query.queryItemValue(QStringLiteral("limit")); !text.isEmpty() && ok)
        limit = text.toInt(&ok);
    if (!ok || before < 0 || limit <= 0 || limit > MaxPage)
        return Plain(400, "before is an entry's id, limit 1 to " + QByteArray::number(MaxPage));
    if (!HistoryReadable)
        return Plain(503, "the change record cannot be read: there is none here");
    QString why;
    QList<TChange> changes = TChangeQuery::Read(ChangesPlace, filter, before, limit + 1, &why);
    if (!why.isEmpty())
        return Plain(503, "the change record cannot be read: " + why.toUtf8());
    const bool more = changes.size() > limit;
    if (more)
        changes.resize(limit);
    QJsonArray entries;
    for (const TChange &c : changes)
        entries.append(QJsonObject{{"id", QString::number(c.Id)},
                                   {"time", Time(c.At)},
                                   {"machine", OrNull(c.Machine)},
                                   {"source", c.Source},
                                   {"by", c.ByText()},
                                   {"kind", c.Kind},
                                   {"kind_text", c.KindText()},
                                   {"subject", c.Subject},
                                   {"subject_text", c.SubjectText()},
                                   {"number", OrNull(c.Number)},
                                   // An import's entry and the rows it wrote share it.
                                   {"batch", OrNull(c.Batch)},
                                   {"number_before", OrNull(c.NumberBefore)},
                                   {"change", c.ChangeText()},
                                   {"before", c.Before.isEmpty() ? QJsonValue() : QJsonValue(c.Before)},
                                   {"after", c.After.isEmpty() ? QJsonValue() : QJsonValue(c.After)},
                                   // The rows as the window words them, for a reader without the column names.
                                   {"before_text", OrNull(c.BeforeText())},
                                   {"after_text", OrNull(c.AfterText())}});
    QJsonObject page{{"entries", entries}};
    page.insert("next_before", more ? QJsonValue(QString::number(changes.last().Id)) : QJsonValue());
    return Json(page);
}
