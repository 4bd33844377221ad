/*
 * Tests what a running core reports about itself: the status it publishes and serves over its
 * local control socket, the `check`, `watch` and `role` commands, and the alarm-path causes read
 * from a status snapshot. TServedProgram builds each program in a fresh temporary folder, with a
 * UDP socket the test uses as the platform and a recording player. It fills the directory, starts
 * status and listens on a control socket in that folder. Its Ask sends a request from a worker
 * thread while this thread keeps its event loop turning. The At helper picks one field out of a
 * status reply by a slash path. alarmPathReading builds snapshots by hand. The other tests send
 * real frames and read the answers over the socket.
 */
#include "control/control_client.h"
#include "control/control_server.h"
#include "app/varnex_core.h"
#include "platform_link/ldtx_frame.h"
#include "status/alarm_path.h"
#include "status/status_snapshot.h"
#include "web/metrics_text.h"
#include "support/pg_server.h"
#include "support/test_support.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalSocket>
#include <QScopeGuard>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QUdpSocket>

#include <algorithm>
#include <atomic>
#include <future>

namespace {

// A core with channel 0 enabled, one extension in group 5, a platform socket of the test, and
// its status published and served on a control socket in the test's folder.
struct TServedProgram
{
    // Holds key.dat, the core's files and the control socket, and is removed with everything in it
    // when the fixture goes out of scope.
    QTemporaryDir Dir;
    // Bound to a system-chosen loopback port whose number becomes CommIpPort, so the core's
    // replies to the platform come back to this socket.
    QUdpSocket Platform;
    // Handed to the core as its player; tests change what it reports through SetState to make
    // sound problems appear.
    TRecordingPlayer Player;
    std::unique_ptr<TVarnexCore> Core;
    // Declared after Core, so it is destroyed first; it was built on Core's status and pair role,
    // and must not outlive them.
    std::unique_ptr<TControlServer> Control;
    // Filled with the control socket's file inside Dir; every Ask and second server uses it.
    QString Path;

    // extension: whether 2001 is put in the directory; keys: key.dat's bytes (null: none).
    explicit TServedProgram(const QStringList &lines = {}, bool extension = true,
                            const QByteArray &keys = TestSupport::KeyFile({{3 * TKeyTable::KeysPerKeyboard, 2001}}))
    {
        // Must be bound before the settings are made, because its local port is read into them
        // just below; port 0 lets the system choose a free one.
        Platform.bind(QHostAddress(QStringLiteral("127.0.0.1")), 0);
        // A null array means no key.dat at all (the "no key.dat" row). A non-null array is written
        // as given, even one of the wrong size.
        if (!keys.isNull()) {
            QFile file(Dir.filePath(QStringLiteral("key.dat")));
            // If the file cannot be opened, nothing is written and the core starts without it.
            if (file.open(QIODevice::WriteOnly))
                file.write(keys);
        }
        // The caller's lines come first; the platform port is always appended, so no test has to
        // know it in advance.
        QStringList settings = lines + QStringList{QStringLiteral("CommIpPort=%1").arg(Platform.localPort())};
        // filter matches on a substring. Any caller line naming ifUse0 keeps its own value, e.g.
        // the "ifUse0=yes" row, and only otherwise is channel 0 switched on.
        if (lines.filter(QStringLiteral("ifUse0=")).isEmpty())
            settings << QStringLiteral("ifUse0=是");
        Core = TestSupport::StartCore(Dir, settings, &Player);
        // With extension false, neither the extension nor group 5 is added, which is how the
        // "empty directory" row gets directory_empty.
        if (extension) {
            // Extension 2001 is put in group 5; the group row itself is then inserted straight
            // into the store with SQL.
            Core->Directory().AddTelNumber(QStringLiteral("2001"), QStringLiteral("井口"), {}, {"5"}, QStringLiteral("0"), {});
            Core->Directory().Query().Execute(QStringLiteral("insert into \"Group\"(GroupNum, sequence, GroupName) values (5, 1, '一采区')"));
        }
        // Done after the directory changes and before status starts, as the "groups deleted" case
        // does again after its own statement.
        TestSupport::CopyCaughtUp(Core->Directory());
        // Status is started before the control server is built on it, so the first request already
        // has something to answer from.
        Core->Status().Start();
        Control = std::make_unique<TControlServer>(Core->Status(), Core->PairRole());
        Path = Dir.filePath(QStringLiteral("varnex.ctl"));
        QString why;
        // Recorded rather than asserted: QVERIFY cannot be used inside a constructor. Each test
        // checks Listening and prints ListenProblem when it is false.
        Listening = Control->Listen(Path, &why) == TControlServer::TListen::Listening;
        ListenProblem = why;
    }
    // A request asked from another thread while this one keeps its event loop running, as a
    // keepalived script asks a running program.
    TControlClient::TAnswer Ask(const QJsonObject &request, int delayMs = 0)
    {
        // Runs on its own thread, so a blocking client call cannot hold up this thread's loop;
        // delayMs lets a caller time the request.
        auto answer = std::async(std::launch::async, [this, request, delayMs] {
            QThread::msleep(delayMs);
            return TControlClient::Ask(Path, request);
        });
        (void)QTest::qWaitFor([&] { return answer.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready; }, 10000);
        // Blocks until the worker's answer is there, even past the 10 s wait above.
        return answer.get();
    }
    bool Listening = false;
    QString ListenProblem;
};

// Walks a path such as "channels/0/state". A step that parses as an integer indexes an array; any
// other step is an object key, so a key made only of digits cannot be reached. A missing key or an
// index past the end gives an undefined value, which statusFields prints as null (the "channels/8"
// row).
QJsonValue At(const QJsonObject &object, const QString &path)
{
    QJsonValue value = object;
    for (const QString &step : path.split(QLatin1Char('/'))) {
        bool index = false;
        const int i = step.toInt(&index);
        value = index ? value.toArray().at(i) : value.toObject().value(step);
    }
    return value;
}

} // namespace

// Each private slot is one test; a slot ending in _data supplies the rows its twin runs once per
// row.
class TstStatus : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // What a running program says of itself over its control socket, field by field, after a
    // group-list query and a voice notification have come in.
    void statusFields_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("expected"); // as compact JSON
        // The fixture gives no Role line, and its program reports itself as single.
        QTest::newRow("role") << "role" << R"("single")";
        QTest::newRow("role text") << "role_text" << R"("单机")";
        QTest::newRow("platform bound") << "platform_link/bound" << "true";
        QTest::newRow("platform up") << "platform_link/up" << "true";
        // Two frames come in, the group-list query and the voice notification, and each is
        // answered once, hence 2 and 2.
        QTest::newRow("platform received") << "platform_link/received" << "2";
        QTest::newRow("platform sent") << "platform_link/sent" << "2";
        QTest::newRow("switch bound") << "switch_link/bound" << "true";
        // Nothing in this test talks to the switch, so its endpoint is bound but never comes up.
        QTest::newRow("switch up") << "switch_link/up" << "false";
        QTest::newRow("group lists") << "requests/group_list" << "1";
        QTest::newRow("voice notifications") << "requests/voice_notify" << "1";
        QTest::newRow("calls") << "requests/phone_call" << "0";
        // The voice notification goes to group 5, where extension 2001 is, so channel 0 goes
        // off-hook carrying that number and the notification's text.
        QTest::newRow("channel 1 state") << "channels/0/state" << R"("offhook")";
        QTest::newRow("channel 1 text") << "channels/0/text" << R"("撤离")";
        QTest::newRow("channel 1 numbers") << "channels/0/numbers" << "[2001]";
        // Only channel 0 is switched on by the fixture; the next channel shows as blocked.
        QTest::newRow("channel 2 state") << "channels/1/state" << R"("blocked")";
        // An index past the last channel reads as null rather than failing.
        QTest::newRow("channels") << "channels/8" << "null";
        QTest::newRow("extensions") << "directory/extensions" << "1";
        QTest::newRow("store reachable") << "store/reachable" << "true";
        QTest::newRow("held sends") << "held_sends" << "0";
        QTest::newRow("dropped requests") << "dropped_requests" << "0";
    }
    // Each row builds its own program and sends the same two frames, so rows do not depend on one
    // another's counters.
    void statusFields()
    {
        QFETCH(QString, path);
        QFETCH(QString, expected);
        TServedProgram p;
        QVERIFY2(p.Listening, qPrintable(p.ListenProblem));
        const int port = p.Core->Config().CommRecIpPort;
        // Sent from the platform socket to the core's receive port; the core's reply goes back to
        // that socket.
        QCOMPARE(TestSupport::AskCount(p.Platform, port, LdtxFrame::GroupListQuery), 1); // group 5
        // The payload is a zero byte, Le32(5) for the extension's group, a byte 2, the UTF-8 text
        // and a byte 1.
        const QByteArray voice = QByteArray(1, char(0)) + LdtxFrame::Le32(5) + char(2) + QByteArray("撤离") + char(1);
        QCOMPARE(TestSupport::Ask(p.Platform, port, LdtxFrame::VoiceNotify, voice, 3), int(LdtxFrame::CallNotifyResult));
        // Refreshed by hand so the snapshot served below already counts both frames, not the one
        // made before them.
        p.Core->Status().Refresh();
        const TControlClient::TAnswer answer = p.Ask({{"command", "status"}});
        QVERIFY2(answer.Reached, qPrintable(answer.Why));
        QVERIFY(answer.Reply.value(QStringLiteral("ok")).toBool());
        const QJsonValue value = At(answer.Reply.value(QStringLiteral("status")).toObject(), path);
        // Wrapping the value in a one-element array lets Compact write any JSON value, scalars and
        // null included; the brackets are then cut off, e.g. [true] becomes true and ["single"]
        // becomes "single".
        const QString shown = QString::fromUtf8(QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact)).mid(1).chopped(1);
        QCOMPARE(shown, expected);
    }

    // `check` fails, with its reason, while the main loop is stuck past 2 s (the socket still
    // answers from its own thread), and passes once the loop runs again.
    void checkFailsWhileMainLoopIsStuck()
    {
        TServedProgram p;
        QVERIFY2(p.Listening, qPrintable(p.ListenProblem));
        // A first check while the loop runs freely, so a later failure can only come from the
        // stall.
        QCOMPARE(p.Ask({{"command", "check"}}).Reply.value(QStringLiteral("ok")).toBool(), true);
        // The worker waits 2400 ms, so its check arrives while the main loop has been stuck for
        // more than 2 s of its 3 s.
        auto stuck = std::async(std::launch::async, [&p] {
            QThread::msleep(2400);
            return TControlClient::Ask(p.Path, {{"command", "check"}});
        });
        // Queued onto the thread the core lives in. The sleep starts when this thread next
        // processes events, which the short qWait below does, and it blocks that loop for 3000 ms.
        QMetaObject::invokeMethod(p.Core.get(), [] { QThread::msleep(3000); }, Qt::QueuedConnection);
        QTest::qWait(50);
        // By the time the sleep ends, the worker's check has already been answered from the
        // control socket's own thread, so get() returns at once.
        const TControlClient::TAnswer answer = stuck.get();
        QVERIFY2(answer.Reached, qPrintable(answer.Why));
        QCOMPARE(answer.Reply.value(QStringLiteral("ok")).toBool(), false);
        QVERIFY2(answer.Reply.value(QStringLiteral("message")).toString().startsWith(QStringLiteral("main loop stalled")),
                 qPrintable(answer.Reply.value(QStringLiteral("message")).toString()));
        // Gives the freed loop time to run again before the last check, which must then pass.
        QTest::qWait(300);
        QCOMPARE(p.Ask({{"command", "check"}}).Reply.value(QStringLiteral("ok")).toBool(), true);
    }

    // `watch` is served from the control thread: while the main loop is stuck its watchers still
    // get a line every second (the status as last made, so `varnex web` does not give up on a
    // live program), and a change made once the loop runs again reaches them.
    void watchGoesOnWhileMainLoopIsStuck()
    {
        // The fixture starts the program, and watching begins at once so lines before, during and
        // after the stall are all recorded.
        TServedProgram p;
        QVERIFY2(p.Listening, qPrintable(p.ListenProblem));
        QElapsedTimer clock;
        clock.start();
        // Shared with the reader thread and set by this one to end its loop.
        std::atomic<bool> done{false};
        auto watched = std::async(std::launch::async, [&p, &clock, &done] {
            // Arrival time (ms on clock) of each line.
            QList<std::pair<qint64, QByteArray>> lines;
            // Created and used only on the worker thread, with blocking waits in place of an event
            // loop.
            QLocalSocket socket;
            socket.connectToServer(p.Path);
            if (!socket.waitForConnected(3000))
                return lines;
            socket.write(R"({"command":"watch"})" "\n");
            // The 100 ms read timeout bounds how long the reader takes to notice done or a dropped
            // connection.
            while (!done && socket.state() == QLocalSocket::ConnectedState)
                if (socket.waitForReadyRead(100))
                    while (socket.canReadLine())
                        lines.append({clock.elapsed(), socket.readLine()});
            return lines;
        });
        // Lets the first lines arrive while the loop still runs.
        QTest::qWait(300);
        // Taken before the stall is queued, so the window starts no later than the stall.
        const qint64 stuckFrom = clock.elapsed();
        QMetaObject::invokeMethod(p.Core.get(), [] { QThread::msleep(3000); }, Qt::QueuedConnection);
        QTest::qWait(50);
        // Taken after qWait returns, which is only once the 3000 ms sleep has ended, so
        // [stuckFrom, stuckUntil] covers the whole stall.
        const qint64 stuckUntil = clock.elapsed();
        const int port = p.Core->Config().CommRecIpPort;
        const QByteArray voice = QByteArray(1, char(0)) + LdtxFrame::Le32(5) + char(2) + QByteArray("撤离") + char(1);
        // The change is made once the loop runs again; it must then reach the watcher.
        QCOMPARE(TestSupport::Ask(p.Platform, port, LdtxFrame::VoiceNotify, voice, 3), int(LdtxFrame::CallNotifyResult));
        // Half a second leaves room for at least one more watch line after the change.
        QTest::qWait(500);
        done = true;
        const QList<std::pair<qint64, QByteArray>> lines = watched.get();
        QVERIFY(!lines.isEmpty());
        // A line must come in the stuck seconds after the first (which a refresh just before
        // them may still have started).
        const bool whileStuck = std::any_of(lines.begin(), lines.end(), [&](const auto &line) {
            // The first 1200 ms are skipped because a line begun just before the stall may still
            // land there. E.g. stuckFrom 300 gives a window from 1500 ms to about 3350 ms.
            return line.first > stuckFrom + 1200 && line.first < stuckUntil;
        });
        QVERIFY2(whileStuck, qPrintable(QStringLiteral("%1 lines, none between %2 and %3 ms").arg(lines.size()).arg(stuckFrom + 1200).arg(stuckUntil)));
        const bool changeSeen = std::any_of(lines.begin(), lines.end(), [&](const auto &line) {
            const QJsonObject status = QJsonDocument::fromJson(line.second).object().value(QStringLiteral("status")).toObject();
            // Only a line after the stall counts, and it must show channel 0 off-hook from the
            // voice notification.
            return line.first >= stuckUntil && At(status, QStringLiteral("channels/0/state")).toString() == QLatin1String("offhook");
        });
        QVERIFY(changeSeen);
    }

    // A program whose platform port is taken should not hold the service address.
    // A shared server that goes away under a program with nothing to write is seen in the
    // status at once (the directory's copy asks it every second); past the grace `check` gives
    // the address away only when there are no rows to answer from.
    void storeAwayWhileIdle()
    {
        // Without a shared Postgres the test is skipped, unless the environment variable requires
        // it, in which case it fails with the server's problem.
        if (const QString problem = TPgServer::Shared().Problem(); !problem.isEmpty()) {
            if (qEnvironmentVariableIsSet("VARNEX_REQUIRE_POSTGRES"))
                QFAIL(qPrintable(problem));
            QSKIP(qPrintable(problem));
        }
        // A new database on the shared server, so no rows are left from another test.
        TServedProgram p({QStringLiteral("DatabaseUrl=") + TPgServer::Shared().NewDatabase()});
        QVERIFY(p.Core->Status().Snapshot().StoreReachable);
        // Restarts the shared server when the test leaves, even through a failed QVERIFY, so later
        // tests find it running.
        const auto restart = qScopeGuard([] { TPgServer::Shared().Start(); });
        QVERIFY(TPgServer::Shared().Kill());
        // The directory's copy polls the store every second, so losing it should show within the
        // timeout.
        QTRY_VERIFY_WITH_TIMEOUT(!p.Core->Status().Snapshot().StoreReachable, 10000);
        // After losing the store, the directory reports it answers from the rows it last read.
        QTRY_COMPARE_WITH_TIMEOUT(p.Core->Status().Snapshot().DirectorySource, QStringLiteral("last_copy"), 5000);
        TStatusSnapshot s = p.Core->Status().Snapshot();
        // The rows read before answer on: the server is away for the other machine too, and
        // both giving the address up would leave the platform unanswered.
        QVERIFY(s.Problem(0, s.StoreFailingSinceMs + TStatusSnapshot::StoreGraceMs + 1000).isEmpty());
        // Nothing to answer from: past the grace the address goes.
        s.DirectorySource = QStringLiteral("none");
        // Still inside the grace, by 1000 ms, so there is no problem yet.
        QVERIFY(s.Problem(0, s.StoreFailingSinceMs + TStatusSnapshot::StoreGraceMs - 1000).isEmpty());
        QVERIFY2(s.Problem(0, s.StoreFailingSinceMs + TStatusSnapshot::StoreGraceMs + 1000).startsWith(QStringLiteral("store unreachable")),
                 qPrintable(s.Problem(0, s.StoreFailingSinceMs + TStatusSnapshot::StoreGraceMs + 1000)));
    }

    // holder takes a free port first and the program is told to receive on it, so the program's
    // own bind fails while holder stays alive through the check.
    void checkFailsWithoutThePlatformPort()
    {
        QUdpSocket holder;
        QVERIFY(holder.bind(QHostAddress::AnyIPv4, 0));
        TServedProgram p({QStringLiteral("CommRecIpPort=%1").arg(holder.localPort())});
        QVERIFY2(p.Listening, qPrintable(p.ListenProblem));
        const TControlClient::TAnswer answer = p.Ask({{"command", "check"}});
        // check reports failure for an unbound platform port with this exact message.
        QCOMPARE(answer.Reply.value(QStringLiteral("ok")).toBool(), false);
        QCOMPARE(answer.Reply.value(QStringLiteral("message")).toString(),
                 QStringLiteral("platform endpoint not bound"));
    }

    // Told over the socket, the program changes its role and says the new one; its status
    // shows it, and a program alone refuses.
    void roleRoundTrip_data()
    {
        QTest::addColumn<QString>("setting");
        QTest::addColumn<QString>("role");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("shownRole");
        // A pair program accepts master and fault and shows whichever it was told.
        QTest::newRow("pair to master") << "Role=pair" << "master" << true << "master";
        QTest::newRow("pair to fault") << "Role=pair" << "fault" << true << "fault";
        // An unknown role is refused, and the program stays backup, the role a pair program shows
        // here before being told anything.
        QTest::newRow("pair to nonsense") << "Role=pair" << "boss" << false << "backup";
        // A single program refuses any role and goes on showing single.
        QTest::newRow("alone") << "Role=single" << "master" << false << "single";
    }
    void roleRoundTrip()
    {
        QFETCH(QString, setting);
        QFETCH(QString, role);
        QFETCH(bool, ok);
        QFETCH(QString, shownRole);
        TServedProgram p({setting});
        QVERIFY2(p.Listening, qPrintable(p.ListenProblem));
        // cause is sent along and, when the change is accepted, comes back as role_cause.
        const TControlClient::TAnswer answer = p.Ask({{"command", "role"}, {"role", role}, {"cause", "keepalived"}});
        QVERIFY2(answer.Reached, qPrintable(answer.Why));
        QCOMPARE(answer.Reply.value(QStringLiteral("ok")).toBool(), ok);
        // A short wait lets the main loop run before status is asked.
        QTest::qWait(10);
        const QJsonObject status = p.Ask({{"command", "status"}}).Reply.value(QStringLiteral("status")).toObject();
        QCOMPARE(status.value(QStringLiteral("role")).toString(), shownRole);
        // The gate is open exactly when the shown role is master or single, so a refused or fault
        // role leaves it matching what status shows.
        QCOMPARE(p.Core->Gate().IsOpen(), shownRole == QLatin1String("master") || shownRole == QLatin1String("single"));
        // role_cause is only checked when the change was accepted.
        if (ok)
            QCOMPARE(status.value(QStringLiteral("role_cause")).toString(), QStringLiteral("keepalived"));
    }

    // What keeps an alarm from a phone, read from a snapshot: each cause alone, the ones that
    // are no fault (a backup's silence, a switch not yet heard right after start, a failure
    // long past), and the same reading in the JSON the web face gets and in its metrics.
    void alarmPathReading_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QStringList>("causes");
        // An empty change leaves the baseline snapshot, which must read as all well.
        QTest::newRow("all well") << "" << QStringList{};
        QTest::newRow("platform port") << "platform unbound" << QStringList{"platform_port"};
        QTest::newRow("platform quiet") << "platform quiet" << QStringList{"platform_quiet"};
        QTest::newRow("never heard past the silence") << "platform never heard, 61 s" << QStringList{"platform_quiet"};
        // Started 30 s ago against 60 s of silence, so never hearing the platform is not yet a
        // fault.
        QTest::newRow("never heard, silence not over") << "platform never heard, 30 s" << QStringList{};
        QTest::newRow("only a stranger heard, long ago") << "only a stranger heard" << QStringList{"platform_quiet"};
        QTest::newRow("silence not watched") << "platform never heard, 61 s, silence 0" << QStringList{};
        QTest::newRow("backup hears nothing") << "backup" << QStringList{};
        QTest::newRow("wrong address just now") << "wrong address 1 s ago" << QStringList{"wrong_address"};
        // A wrong address 61 s ago no longer counts, while one 1 s ago does.
        QTest::newRow("wrong address long ago") << "wrong address 61 s ago" << QStringList{};
        QTest::newRow("check code") << "check code 1 s ago" << QStringList{"check_code"};
        QTest::newRow("replies failing") << "platform send failed" << QStringList{"platform_send"};
        QTest::newRow("directory unread") << "directory unread" << QStringList{"directory_unread"};
        QTest::newRow("directory empty") << "directory empty" << QStringList{"directory_empty"};
        QTest::newRow("no groups") << "no groups" << QStringList{"directory_no_groups"};
        // No groups and no extensions together give only directory_empty, not both causes.
        QTest::newRow("nothing at all") << "no groups+directory empty" << QStringList{"directory_empty"};
        QTest::newRow("channel 0 off") << "channel 0 off" << QStringList{"channel0_disabled"};
        QTest::newRow("key file") << "key file" << QStringList{"key_file"};
        QTest::newRow("switch silent") << "switch silent" << QStringList{"switch_quiet"};
        QTest::newRow("switch silent right after start") << "switch silent, 5 s" << QStringList{};
        QTest::newRow("switch port") << "switch unbound" << QStringList{"switch_quiet"};
        QTest::newRow("key sends failing") << "switch send failed" << QStringList{"switch_send"};
        QTest::newRow("no sound device") << "no sound device" << QStringList{"sound"};
        QTest::newRow("last play failed") << "play failed" << QStringList{"sound"};
        // A player that cannot say how it is doing gives no sound cause.
        QTest::newRow("player that cannot tell") << "sound unknown" << QStringList{};
        QTest::newRow("store away") << "store away" << QStringList{"store"};
        // Causes are compared as an ordered list; directory_empty comes before channel0_disabled.
        QTest::newRow("two at once") << "directory empty+channel 0 off" << QStringList{"directory_empty", "channel0_disabled"};
        // One window and the off-hook seconds is the longest a request should wait for its keys.
        QTest::newRow("a request waited 200 s") << "waited 200 s" << QStringList{"alarm_waiting"};
        QTest::newRow("a request waited 187 s") << "waited 187 s" << QStringList{};
        // Only a request waiting on channel 0 raises alarm_waiting; the same wait on channel 1
        // does not.
        QTest::newRow("one on channel 1 waited 200 s") << "channel 1 waited 200 s" << QStringList{};
    }
    void alarmPathReading()
    {
        QFETCH(QString, change);
        QFETCH(QStringList, causes);
        // One moment shared by every time in the snapshot and by the reading, so ages are exact,
        // e.g. now - 61000 is 61 s old.
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        TStatusSnapshot s;
        s.Role = QStringLiteral("single");
        // Started an hour ago, so no start-up allowance still applies in the baseline.
        s.StartedMs = now - 3600 * 1000;
        s.TakenMs = now;
        s.SilenceSeconds = 60;
        s.Platform.Bound = s.Platform.Up = true;
        s.Platform.State = QStringLiteral("up");
        // Heard 1 s ago against 60 s of silence, so the baseline platform is not quiet.
        s.Platform.LastReceivedMs = s.PlatformHeardMs = now - 1000;
        s.Switch.Bound = s.Switch.Up = true;
        s.Groups = 1;
        s.Extensions = 1;
        s.SoundKnown = s.Sound.DeviceFound = true;
        // Changes are joined by '+'. SkipEmptyParts turns the empty "all well" change into no
        // steps at all.
        for (const QString &step : change.split(QLatin1Char('+'), Qt::SkipEmptyParts)) {
            if (step == QLatin1String("platform unbound"))
                s.Platform.Bound = false;
            else if (step == QLatin1String("platform quiet")) {
                s.Platform.State = QStringLiteral("quiet");
                // 61 s without a word is past the 60 s silence.
                s.Platform.LastReceivedMs = s.PlatformHeardMs = now - 61000;
            } else if (step == QLatin1String("only a stranger heard")) {
                // The platform never spoke; another address did, long ago.
                s.Platform.State = QStringLiteral("wrong");
                s.PlatformHeardMs = 0;
                s.Platform.LastReceivedMs = s.LastWrongAddressMs = now - 61000;
                s.WrongAddressRequests = 1;
                // Started two minutes ago, so a platform never heard is past its silence too.
                s.StartedMs = now - 120000;
            }
            else if (step.startsWith(QLatin1String("platform never heard"))) {
                s.Platform.State = QStringLiteral("not_heard");
                s.Platform.LastReceivedMs = s.PlatformHeardMs = 0;
                // 61 s since start is past the 60 s silence, and 30 s is not; a trailing "silence
                // 0" then turns the silence check off.
                s.StartedMs = now - (step.contains(QLatin1String("61 s")) ? 61000 : 30000);
                if (step.endsWith(QLatin1String("silence 0")))
                    s.SilenceSeconds = 0;
            } else if (step == QLatin1String("backup")) {
                s.Role = QStringLiteral("backup");
                s.Platform.State = QStringLiteral("not_heard");
                s.Platform.LastReceivedMs = s.PlatformHeardMs = 0;
                s.Switch.Up = false;
            } else if (step.startsWith(QLatin1String("wrong address"))) {
                s.WrongAddressRequests = 3;
                s.LastWrongAddress = QStringLiteral("10.0.0.9");
                // The same counts with a last time of 61 s or 1 s decide whether the wrong address
                // still counts.
                s.LastWrongAddressMs = now - (step.contains(QLatin1String("61 s")) ? 61000 : 1000);
            } else if (step.startsWith(QLatin1String("check code"))) {
                s.CheckFailures = 2;
                s.LastCheckFailureMs = now - 1000;
            } else if (step == QLatin1String("platform send failed"))
                s.Platform.LastSendFailureMs = now - 1000;
            else if (step == QLatin1String("directory unread"))
                s.Groups = s.Extensions = -1;
            else if (step == QLatin1String("directory empty"))
                s.Extensions = 0;
            else if (step == QLatin1String("no groups"))
                s.Groups = 0;
            else if (step == QLatin1String("channel 0 off"))
                s.Channel0Enabled = false;
            else if (step == QLatin1String("key file"))
                s.KeyFileProblem = QStringLiteral("键位数据 key.dat 有 1000 字节");
            else if (step.startsWith(QLatin1String("switch silent"))) {
                s.Switch.Up = false;
                if (step.endsWith(QLatin1String("5 s")))
                    s.StartedMs = now - 5000;
            } else if (step == QLatin1String("switch unbound"))
                s.Switch = {};
            else if (step == QLatin1String("switch send failed"))
                s.Switch.LastSendFailureMs = now - 1000;
            else if (step == QLatin1String("no sound device"))
                s.Sound.DeviceFound = false;
            else if (step == QLatin1String("play failed")) {
                s.Sound.LastPlayOk = false;
                s.Sound.Problem = QStringLiteral("格式不对");
            } else if (step == QLatin1String("sound unknown"))
                s.SoundKnown = false;
            else if (step.contains(QLatin1String("waited"))) {
                TStatusSnapshot::TChannel c;
                // The channel number comes from the change's wording: "channel 1 ..." puts the
                // wait there, anything else on channel 0.
                c.Number = step.startsWith(QLatin1String("channel 1")) ? 1 : 0;
                c.State = QStringLiteral("dialing");
                c.Queued = 2;
                c.Waiting = 3;
                // A wait of 200 s or 187 s, on either side of what the row comments treat as the
                // longest a request should wait.
                c.OldestWaitMs = now - (step.contains(QLatin1String("200 s")) ? 200000 : 187000);
                c.Carried = {{QStringLiteral("语音通知"), QStringLiteral("5"), QStringLiteral("撤离"), true}};
                c.CarriedCount = 30;
                s.Channels.append(c);
            } else if (step == QLatin1String("store away")) {
                s.StoreReachable = false;
                s.StoreFailingSinceMs = now - 1000;
            } else
                QFAIL(qPrintable(QStringLiteral("no such change: ") + step));
        }
        // The reading is stored in the snapshot so the JSON and metrics below carry it.
        s.AlarmPath = TAlarmPath::Read(s, now);
        QStringList read;
        for (const auto &p : s.AlarmPath) {
            read << p.Cause;
            // Every cause must come with a text.
            QVERIFY2(!p.Text.isEmpty(), qPrintable(p.Cause));
        }
        QCOMPARE(read, causes);

        // Round-tripped through JSON as the web face gets it; the alarm path and each channel's
        // wait fields must survive unchanged.
        const TStatusSnapshot back = TStatusSnapshot::FromJson(s.ToJson());
        QCOMPARE(back.AlarmPath, s.AlarmPath);
        QCOMPARE(back.Channels.size(), s.Channels.size());
        for (qsizetype i = 0; i < s.Channels.size(); ++i) {
            QCOMPARE(back.Channels[i].Carried, s.Channels[i].Carried);
            QCOMPARE(back.Channels[i].CarriedCount, s.Channels[i].CarriedCount);
            QCOMPARE(back.Channels[i].Waiting, s.Channels[i].Waiting);
            QCOMPARE(back.Channels[i].OldestWaitMs, s.Channels[i].OldestWaitMs);
        }
        // Made from the round-tripped snapshot, so the metrics show what the web face would show.
        const QByteArray metrics = TMetricsText::Make(back);
        // The ok gauge is 1 exactly when the row expects no causes.
        QVERIFY(metrics.contains("varnex_alarm_path_ok " + QByteArray(causes.isEmpty() ? "1" : "0") + '\n'));
        // Every known cause has its own gauge line: 1 if the row expects it, 0 otherwise.
        for (const QString &cause : TAlarmPath::Causes())
            QVERIFY2(metrics.contains("varnex_alarm_path_problem{cause=\"" + cause.toLatin1() + "\"} "
                                      + (causes.contains(cause) ? "1" : "0") + '\n'),
                     qPrintable(cause));
        QCOMPARE(metrics.contains("varnex_sound_up "), s.SoundKnown); // a player that cannot tell says nothing
        // When sound is known, the gauge is 1 only with a device found and the last play having
        // succeeded.
        if (s.SoundKnown)
            QVERIFY(metrics.contains("varnex_sound_up " + QByteArray(s.Sound.DeviceFound && s.Sound.LastPlayOk ? "1" : "0") + '\n'));
    }

    // A platform heard, then quiet: still named by its address (not by the last word of 无数据 N 秒).
    void quietPlatformKeepsItsAddress()
    {
        // A one-second silence lets the link turn quiet within the polling below.
        TServedProgram p({QStringLiteral("CommSilenceSeconds=1")}, true, TestSupport::KeyFile({{3 * TKeyTable::KeysPerKeyboard, 2001}}));
        QVERIFY2(p.Listening, qPrintable(p.ListenProblem));
        // Timers are not running until started, and the link's supervision is what finds it quiet.
        p.Core->StartTimers(); // the link's supervision, which finds it quiet
        // One frame from the platform socket, so the link has heard a peer before going quiet.
        p.Platform.writeDatagram(QByteArray::fromHex("4c4454580400000000006d61"), QHostAddress::LocalHost, quint16(p.Core->Config().CommRecIpPort));
        QJsonObject link;
        // The comma expression refreshes, asks, keeps the link object and tests its state, all
        // retried until the link shows quiet or 5 s pass.
        QTRY_VERIFY_WITH_TIMEOUT((p.Core->Status().Refresh(),
                                  link = p.Ask({{"command", "status"}}).Reply.value(QStringLiteral("status")).toObject().value(QStringLiteral("platform_link")).toObject(),
                                  link.value(QStringLiteral("state")).toString() == QStringLiteral("quiet")),
                                 5000);
        // Once quiet, the link still names the peer it last heard.
        QCOMPARE(link.value(QStringLiteral("peer")).toString(), QStringLiteral("127.0.0.1"));
    }

    // A running program's misconfigurations and what arrives wrong, each seen in the status
    // over the control socket and said once on the memo (and so in the journal) as it comes.
    void alarmPathOfARunningProgram_data()
    {
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<bool>("extension");
        QTest::addColumn<QByteArray>("keys");
        QTest::addColumn<QString>("arrives");
        QTest::addColumn<QString>("cause");
        const QByteArray keys = TestSupport::KeyFile({{3 * TKeyTable::KeysPerKeyboard, 2001}});
        QTest::newRow("all well") << QStringList{} << true << keys << "" << "";
        // "yes" is not the enabling value the fixture uses, so channel 0 is off.
        QTest::newRow("channel 0 off") << QStringList{"ifUse0=yes"} << true << keys << "" << "channel0_disabled";
        // A key.dat of the wrong size, 1000 bytes of 0x01.
        QTest::newRow("key.dat of 1,000 bytes") << QStringList{} << true << QByteArray(1000, '\1') << "" << "key_file";
        // A null array, so the fixture writes no key.dat.
        QTest::newRow("no key.dat") << QStringList{} << true << QByteArray() << "" << "key_file";
        QTest::newRow("keyboard without keys") << QStringList{"CurrentKeyboard=2"} << true << keys << "" << "key_file";
        QTest::newRow("switched to a keyboard without keys") << QStringList{} << true << keys << "keyboard 2" << "key_file";
        // extension false leaves the directory without the extension and group 5.
        QTest::newRow("empty directory") << QStringList{} << false << keys << "" << "directory_empty";
        QTest::newRow("groups emptied from outside") << QStringList{} << true << keys << "groups deleted" << "directory_no_groups";
        QTest::newRow("request from another address") << QStringList{} << true << keys << "from 127.0.0.2" << "wrong_address";
        QTest::newRow("wrong check code") << QStringList{} << true << keys << "bad check code" << "check_code";
        // With this check type even a correct frame fails its check.
        QTest::newRow("unknown check type") << QStringList{"CheckType=CRC16"} << true << keys << "group list" << "check_code";
        QTest::newRow("no sound device") << QStringList{} << true << keys << "sound device gone" << "sound";
        QTest::newRow("a sound that failed") << QStringList{} << true << keys << "play failed" << "sound";
        // One second of silence and a wait of 1.5 s make the platform quiet.
        QTest::newRow("platform silent") << QStringList{"CommSilenceSeconds=1"} << true << keys << "wait 1.5 s" << "platform_quiet";
    }
    void alarmPathOfARunningProgram()
    {
        QFETCH(QStringList, lines);
        QFETCH(bool, extension);
        QFETCH(QByteArray, keys);
        QFETCH(QString, arrives);
        QFETCH(QString, cause);
        TServedProgram p(lines, extension, keys);
        QVERIFY2(p.Listening, qPrintable(p.ListenProblem));
        const int port = p.Core->Config().CommRecIpPort;
        // The same frame the quiet-platform test sends, used here as a correct group-list query.
        const QByteArray groupList = QByteArray::fromHex("4c4454580400000000006d61");
        if (arrives == QLatin1String("from 127.0.0.2")) {
            QUdpSocket other;
            // A second loopback address, so the request reaches the core's port from somewhere
            // other than the platform socket.
            QVERIFY(other.bind(QHostAddress(QStringLiteral("127.0.0.2")), 0));
            other.writeDatagram(groupList, QHostAddress::LocalHost, quint16(port));
            QTest::qWait(200);
        } else if (arrives == QLatin1String("bad check code")) {
            // The same frame with its last two bytes zeroed, which the core rejects on its check
            // code.
            p.Platform.writeDatagram(groupList.chopped(2) + QByteArray(2, '\0'), QHostAddress::LocalHost, quint16(port));
            QTest::qWait(200);
        } else if (arrives == QLatin1String("group list")) {
            p.Platform.writeDatagram(groupList, QHostAddress::LocalHost, quint16(port));
            QTest::qWait(200);
        } else if (arrives == QLatin1String("keyboard 2")) {
            // Changed in the running config only, as a dialog would, with no restart.
            p.Core->Config().CurrentKeyboard = 2; // as the 键盘号 dialog sets it
        } else if (arrives == QLatin1String("sound device gone")) {
            TSoundState gone;
            gone.Problem = QStringLiteral("没有找到声音输出设备");
            // The recording player now reports a sound state whose only field set is a problem
            // text.
            p.Player.SetState(gone);
        } else if (arrives == QLatin1String("play failed")) {
            TSoundState failed;
            failed.DeviceFound = true;
            failed.Device = QStringLiteral("default");
            failed.LastPlayOk = false;
            failed.Problem = QStringLiteral("w0.wav: 格式不对");
            failed.LastPlayMs = QDateTime::currentMSecsSinceEpoch();
            // A failed play just now, on a device that was found.
            p.Player.SetState(failed);
        } else if (arrives == QLatin1String("wait 1.5 s")) {
            QTest::qWait(1500);
        } else if (arrives == QLatin1String("groups deleted")) {
            // As someone else's program would: the store's own statement, not this program's window.
            p.Core->Directory().Query().Execute(QStringLiteral("delete from \"Group\""));
            // Brings the directory's copy up to date with the deleted groups before status is
            // read.
            TestSupport::CopyCaughtUp(p.Core->Directory());
        }
        // Refreshed so the snapshot served next already holds what just arrived.
        p.Core->Status().Refresh();
        const QJsonObject status = p.Ask({{"command", "status"}}).Reply.value(QStringLiteral("status")).toObject();
        const QJsonObject path = status.value(QStringLiteral("alarm_path")).toObject();
        QStringList causes;
        for (const QJsonValue &problem : path.value(QStringLiteral("problems")).toArray())
            causes << problem.toObject().value(QStringLiteral("cause")).toString();
        // An all-well row must read ok and leave the "normal" line on the memo.
        if (cause.isEmpty()) {
            QVERIFY2(path.value(QStringLiteral("ok")).toBool(), qPrintable(causes.join(u' ')));
            QVERIFY(p.Core->LogMemo().Lines().join(u'\n').contains(QStringLiteral("报警通路检查：正常")));
            return;
        }
        // Other causes may come too; only the row's own cause must be among them.
        QVERIFY2(causes.contains(cause), qPrintable(causes.join(u' ')));
        QVERIFY(!path.value(QStringLiteral("ok")).toBool());
        // Said on the memo: at the first reading among the start's problems, or as it came.
        const QString memo = p.Core->LogMemo().Lines().join(u'\n');
        // The memo must hold an alarm-path check line for this problem.
        QVERIFY2(memo.contains(QStringLiteral("报警通路检查：")) && memo.contains(QStringLiteral("报警通路")), qPrintable(memo));
        // What arrives wrong is said where it is dropped, once, not again by the alarm path.
        if (TAlarmPath::SaidWhereItHappens(cause))
            QVERIFY2(!memo.contains(QStringLiteral("报警通路问题：")), qPrintable(memo));
        else if (arrives == QLatin1String("wait 1.5 s"))
            QVERIFY2(memo.contains(QStringLiteral("报警通路问题：")), qPrintable(memo));
    }

    // A second program is not allowed to take the first one's socket.
    void socketInUseIsRefused()
    {
        TServedProgram p;
        QVERIFY2(p.Listening, qPrintable(p.ListenProblem));
        // Built on the same status and role as the first, it tries the path that is already
        // served.
        TControlServer second(p.Core->Status(), p.Core->PairRole());
        QString why;
        // The second listen is refused as taken, with a reason naming another program, and the
        // first server still answers.
        QCOMPARE(second.Listen(p.Path, &why), TControlServer::TListen::Taken);
        QVERIFY2(why.contains(QStringLiteral("另一个程序")), qPrintable(why));
        QCOMPARE(p.Ask({{"command", "check"}}).Reached, true);
    }
};

// Runs the tests with a core application only, with no GUI.
QTEST_GUILESS_MAIN(TstStatus)
#include "tst_status.moc"
