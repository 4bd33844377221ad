/*
 * Runs the pair comparison: a timer on the owning thread calls Check, which hands this machine's
 * facts to a worker thread owning its own database connection. There Exchange upserts the facts
 * and reads other machines' fresh rows; the result is posted back to Receiver's thread, where
 * Compare logs and signals only when the differences change. Check does nothing before Start, and
 * the destructor waits for the worker before the object goes.
 */
#include "control/pair_check.h"

#include "common/reason_text.h"

#include "common/line_log.h"
#include "common/machine_name.h"
#include "store/row_inserter.h"
#include "store/statement_deadline.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>
#include <QUuid>

namespace {

constexpr int StatementMs = 5000;

// UTC ISO text in one fixed format, so the At >= ? comparison in Exchange orders by time.
QString Utc(const QDateTime &at) { return at.toUTC().toString(Qt::ISODateWithMs); }

} // namespace

// The connection name carries a fresh UUID so each instance has its own Qt connection; the timer
// is connected here but runs only from Start.
TPairCheck::TPairCheck(TStorePlace place, QString machine, std::function<TFacts()> facts, TLineLog &log)
    : Place(std::move(place)), Name(std::move(machine)), Facts(std::move(facts)), Log(log),
      Connection(QStringLiteral("PairCheck-") + QUuid::createUuid().toString(QUuid::WithoutBraces)),
      Receiver(std::make_unique<QObject>())
{
    Timer.setInterval(EveryMs);
    connect(&Timer, &QTimer::timeout, this, &TPairCheck::Check);
}

TPairCheck::~TPairCheck()
{
    Stop();
    // Waits for the worker to end before its context object is destroyed, since the queued lambdas
    // capture this.
    if (Worker) {
        Worker->wait();
        WorkerContext.reset();
        TStatementDeadline::Resume(Connection);
    }
}

QString TPairCheck::MachineName(const QString &dataFolder)
{
    return ::MachineName(dataFolder);
}

void TPairCheck::Start()
{
    Worker = std::make_unique<QThread>();
    Worker->setObjectName(QStringLiteral("pair-check"));
    WorkerContext = std::make_unique<QObject>();
    WorkerContext->moveToThread(Worker.get());
    Worker->start(QThread::LowPriority);
    Timer.start();
    Check();
}

void TPairCheck::Stop()
{
    if (Stopped)
        return;
    Stopped = true;
    Timer.stop();
    if (!Worker)
        return;
    TStatementDeadline::Interrupt(Connection);
    // Closed and removed on the worker thread because that thread opened the connection, and Qt
    // connections stay with their thread.
    QMetaObject::invokeMethod(WorkerContext.get(), [connection = Connection] {
        if (QSqlDatabase::contains(connection)) {
            QSqlDatabase::database(connection, false).close();
            QSqlDatabase::removeDatabase(connection);
        }
    });
    Worker->quit();
}

void TPairCheck::Check()
{
    // One exchange at a time: a server that hangs is not asked again meanwhile.
    if (Stopped || !Worker || Busy)
        return;
    Busy = true;
    // Facts are gathered on this thread and copied into the lambda, so the worker never calls
    // Facts.
    const TFacts ours = Facts();
    QObject *back = Receiver.get();
    QMetaObject::invokeMethod(WorkerContext.get(), [this, back, ours] {
        TOthers others;
        QString why;
        const bool ok = Exchange(ours, &others, &why);
        QMetaObject::invokeMethod(back, [this, ours, others, ok, why] {
            Busy = false;
            if (Stopped)
                return;
            // Only the first failure of a run is logged; a success clears Failing so the next
            // failure is logged again.
            if (!ok) {
                if (!std::exchange(Failing, true))
                    Log.Add({UncheckedText() + InBrackets(why), TLogLevel::Warning});
                return;
            }
            Failing = false;
            Compare(ours, others);
        });
    });
}

bool TPairCheck::Exchange(const TFacts &ours, TOthers *others, QString *why)
{
    // The connection is made on the worker's first call and kept; found closed, it is reopened
    // with TableMade cleared so the table is made again on the new session.
    QSqlDatabase db = QSqlDatabase::contains(Connection) ? QSqlDatabase::database(Connection, false)
                                                         : Place.Add(Connection, QStringLiteral("pair check"), false, 1000);
    if (!db.isOpen()) {
        TableMade = false;
        if (!db.open()) {
            *why = db.lastError().text();
            return false;
        }
    }
    const TStatementDeadline deadline(db, StatementMs);
    QSqlQuery q(db);
    const auto failed = [&] {
        if (deadline.Expired())
            *why = deadline.Text();
        else if (why->isEmpty())
            *why = q.lastError().text();
        // The reason prefers the deadline's text, then one already set by the inserter, then the
        // query's error. A deadline or lost connection closes it so the next round reopens.
        if (deadline.Expired() || !db.isOpen()) {
            db.close();
            TableMade = false;
        }
        return false;
    };
    // The table is made once a connection (it is there from the first machine on).
    if (!TableMade
        && !q.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS PairFacts (Machine TEXT NOT NULL, Setting TEXT NOT NULL, "
                                  "Value TEXT, At TEXT NOT NULL, PRIMARY KEY (Machine, Setting))")))
        return failed();
    TableMade = true;
    // All of this machine's facts in one statement: the other never reads half of them new.
    const QDateTime now = QDateTime::currentDateTime();
    // The upsert keeps one row per machine and setting with its latest At; a setting no longer
    // published keeps its old row, which stops counting for others once older than FreshMs.
    TRowInserter publish(db, QStringLiteral("INSERT INTO PairFacts (Machine, Setting, Value, At)"), 4,
                         QStringLiteral(" ON CONFLICT (Machine, Setting) DO UPDATE SET Value = excluded.Value, At = excluded.At"));
    for (auto fact = ours.cbegin(); fact != ours.cend(); ++fact)
        if (!publish.Add({Name, fact.key(), fact.value(), Utc(now)})) {
            *why = publish.Error().text();
            return failed();
        }
    if (!publish.Finish()) {
        *why = publish.Error().text();
        return failed();
    }
    // Other machines' rows written within FreshMs only: with now 12:00:00 the cut-off is 11:59:00;
    // the fixed order keeps the same rows under the MaxRowsRead cap each round.
    if (!q.prepare(QStringLiteral("SELECT Machine, Setting, Value FROM PairFacts WHERE Machine <> ? AND At >= ? ORDER BY Machine, Setting "
                                  "LIMIT %1").arg(MaxRowsRead)))
        return failed();
    q.bindValue(0, Name);
    q.bindValue(1, Utc(now.addMSecs(-FreshMs)));
    if (!q.exec())
        return failed();
    while (q.next())
        (*others)[q.value(0).toString()].insert(q.value(1).toString(), q.value(2).toString());
    return true;
}

void TPairCheck::Compare(const TFacts &ours, const TOthers &others)
{
    const auto shown = [](const QString &text) { return text.size() > MaxValueShown ? text.left(MaxValueShown) + QStringLiteral("…") : text; };
    QStringList diffs;
    // Only settings this machine publishes are looked at, so one that the other machine alone
    // publishes is never a difference.
    for (auto machine = others.cbegin(); machine != others.cend(); ++machine)
        for (auto fact = ours.cbegin(); fact != ours.cend(); ++fact) {
            const auto theirs = machine->constFind(fact.key());
            if (theirs == machine->cend() || *theirs == fact.value())
                continue; // a setting the other program does not publish is not a difference
            diffs << QStringLiteral("%1 本机为 %2，%3 为 %4").arg(fact.key(), shown(fact.value()), shown(machine.key()), shown(*theirs));
        }
    // Peers are updated on every comparison, but Changed is emitted only when the difference lines
    // change, and a changed non-empty list is logged whole.
    PeerNames = others.keys();
    if (diffs == Diffs)
        return;
    const QStringList before = std::exchange(Diffs, diffs);
    if (!Diffs.isEmpty())
        Log.Add({DiffersText() + Diffs.join(QStringLiteral("；")), TLogLevel::Warning});
    else if (!before.isEmpty())
        Log.Add({SameText(), TLogLevel::Notice});
    Q_EMIT Changed();
}
