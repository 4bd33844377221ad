/*
 * Starts TVarnexCore in temporary folders with chosen setting lines and checks what start-up does.
 * It covers which values are accepted or replaced by fallbacks, and which faults become start-up
 * errors or memo lines. It shows how repeated faults are folded by TFailureDigest into one line
 * and a later count. It also checks that both UDP endpoints open, receive, answer and release
 * their ports. TStartedCore starts a core in one line; tests that must act before FormCreate build
 * TVarnexCore from TestSupport::CoreOptions and call FormCreate themselves. Memo checks take the
 * line count first and look only at lines added after it.
 */
#include "app/varnex_core.h"
#include "support/other_program.h"
#include "support/test_support.h"

#include <QDir>
#include <QNetworkDatagram>
#include <QSqlDatabase>
#include <QTemporaryDir>

#ifdef Q_OS_UNIX
#include <sys/socket.h>
#endif
#include <QTest>
#include <QUdpSocket>

using TestSupport::Hex;

namespace {
// Member order matters. Dir and Player are constructed before Core, which StartCore builds from
// them, and are destroyed after it. PlatformPort and HostPort come after Core, so their
// initializers can read its configuration.
struct TStartedCore
{
    QTemporaryDir Dir;
    TRecordingPlayer Player;
    std::unique_ptr<TVarnexCore> Core;
    // The ports the configuration chose, kept to compare with the endpoints and to bind again
    // after shutdown.
    int PlatformPort = 0;
    int HostPort = 0;

    explicit TStartedCore(const QStringList &settings = {})
        : Core(TestSupport::StartCore(Dir, settings, &Player)), PlatformPort(Core->Config().CommRecIpPort),
          HostPort(Core->Config().RecIpPort)
    {
    }
};
} // namespace

class TstStartup : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // A name given twice in the settings file: the last line counts, and one line says so.
    void repeatedSettingIsSaid()
    {
        // The two names differ only in case and the later value 2 wins, so the same setting is
        // recognised whatever its case.
        TStartedCore s({QStringLiteral("CurrentKeyboard=1"), QStringLiteral("currentkeyboard=2")});
        QCOMPARE(s.Core->Config().CurrentKeyboard, 2);
        const QStringList said = s.Core->LogMemo().Lines().filter(QStringLiteral("出现了不止一次"));
        QCOMPARE(said.size(), 1);
        QVERIFY2(said[0].contains(QStringLiteral("CurrentKeyboard")), qPrintable(said[0]));
    }

    // A sound fault is said once while it lasts, however many plays fail, and its end once; a
    // device missing at the start is said with the start's lines.
    void soundFaultsAreSaidOnce()
    {
        TStartedCore s;
        const auto said = [&s] { return s.Core->LogMemo().Lines().filter(QStringLiteral("声音")); };
        QCOMPARE(said(), QStringList());
        // Three failing states follow each other: the first, the same with a later LastPlayMs,
        // then a different Problem. They stay one fault, so one line is said, and it names the
        // first file, w1.wav.
        TSoundState failing{true, QStringLiteral("扬声器"), false, QStringLiteral("声音文件 w1.wav 无法播放（x）"), 1000};
        s.Player.SetState(failing);
        failing.LastPlayMs = 2000;
        s.Player.SetState(failing);
        failing.Problem = QStringLiteral("声音文件 w2.wav 无法播放（y）");
        s.Player.SetState(failing);
        QCOMPARE(said().size(), 1);
        QVERIFY2(said()[0].contains(QStringLiteral("放音失败")) && said()[0].contains(QStringLiteral("w1.wav")), qPrintable(said()[0]));
        // Two healthy states after the fault give one recovery line, not two.
        s.Player.SetState({true, QStringLiteral("扬声器"), true, QString(), 3000});
        s.Player.SetState({true, QStringLiteral("扬声器"), true, QString(), 4000});
        QCOMPARE(said().size(), 2);
        QVERIFY2(said()[1].contains(QStringLiteral("声音恢复正常")), qPrintable(said()[1]));
        // A lost device is a new fault and is said at once as a third line, carrying the problem
        // text.
        s.Player.SetState({false, QString(), true, QStringLiteral("没有找到声音输出设备"), 4000});
        QCOMPARE(said().size(), 3);
        QVERIFY2(said()[2].contains(QStringLiteral("声音设备不可用（没有找到声音输出设备）")), qPrintable(said()[2]));

        QTemporaryDir dir;
        TRecordingPlayer silent;
        silent.SetState({false, QString(), true, QStringLiteral("没有找到声音输出设备"), 0});
        // This player reports no device before the core starts, so the line must come out during
        // start-up itself.
        const auto core = TestSupport::StartCore(dir, {}, &silent);
        QCOMPARE(core->LogMemo().Lines().filter(QStringLiteral("声音设备不可用")).size(), 1);
    }

    void cleanStart()
    {
        TStartedCore s;
        QCOMPARE(s.Core->StartupErrors(), QStringList());
        QVERIFY(s.Core->PlatformLink().CommToMonitor().IsOpen());
        QCOMPARE(int(s.Core->PlatformLink().CommToMonitor().LocalPort()), s.PlatformPort);
        QVERIFY(s.Core->HostLink().CommToPabx().IsOpen());
        QCOMPARE(int(s.Core->HostLink().CommToPabx().LocalPort()), s.HostPort);
#ifdef Q_OS_UNIX
        // Reads the options straight from each endpoint's descriptor with getsockopt. Both
        // endpoints must allow broadcast.
        for (const TUdpEndpoint *endpoint :
             {&s.Core->PlatformLink().CommToMonitor(), &s.Core->HostLink().CommToPabx()}) {
            int broadcast = 0;
            socklen_t size = sizeof broadcast;
            QCOMPARE(getsockopt(int(endpoint->Descriptor()), SOL_SOCKET, SO_BROADCAST, &broadcast, &size), 0);
            QVERIFY(broadcast);
            // A burst waits in the socket, not lost: more than the system's default room.
            int room = 0;
            size = sizeof room;
            QCOMPARE(getsockopt(int(endpoint->Descriptor()), SOL_SOCKET, SO_RCVBUF, &room, &size), 0);
            // getsockopt reports the buffer size as the kernel keeps it, which on Linux is double
            // the requested size. Either bound passes.
            QVERIFY2(room > 212992 * 2 || room >= TUdpEndpoint::ReceiveBufferBytes, qPrintable(QString::number(room)));
        }
#endif
        // ProgramDir is the temporary folder with a trailing separator, in the platform's native
        // separators.
        QCOMPARE(s.Core->Config().ProgramDir, QDir::toNativeSeparators(s.Dir.path() + QLatin1Char('/')));
        // Nothing has been received yet, so both status texts show the link as down.
        QCOMPARE(s.Core->PlatformLink().CommConectedIp(), QStringLiteral("安检监控平台通讯状态:通讯中断"));
        QCOMPARE(s.Core->HostLink().display(), QStringLiteral("调度主机通讯状态:通讯中断"));
    }

    void failedStepsAreReportedAndTheRestRuns()
    {
        QUdpSocket squatter; // another program already holds the platform port
        // Holding this port makes it unusable for the platform endpoint, whose receive port is set
        // to it below.
        QVERIFY(squatter.bind(QHostAddress::AnyIPv4, 0));
        QTemporaryDir dir;
        const int hostPort = TestSupport::FreeUdpPort();
        TRecordingPlayer player;
        // Built from CoreOptions rather than StartCore so this test calls FormCreate itself and
        // then reads the errors it collected.
        TVarnexCore core(TestSupport::CoreOptions(
            dir,
            {QStringLiteral("IpPort=18x"), QStringLiteral("CommRecIpPort=%1").arg(squatter.localPort()),
             QStringLiteral("RecIpPort=%1").arg(hostPort), QStringLiteral("CurrentKeyboard=5"),
             QStringLiteral("CheckType=CRC-16/IBM")},
            &player));
        core.FormCreate();

        const QStringList errors = core.StartupErrors();
        // Two errors in step order: the unparsable IpPort value first, then the port that could
        // not be opened. Each must name its value.
        QCOMPARE(errors.size(), 2);
        QVERIFY2(errors[0].contains(QStringLiteral("IpPort")) && errors[0].contains(QStringLiteral("18x")),
                 qPrintable(errors[0]));
        QVERIFY2(errors[1].contains(QString::number(squatter.localPort())), qPrintable(errors[1]));
        // "18x" is refused, and IpPort takes the fallback 18196.
        QCOMPARE(core.Config().IpPort, 18196);
        QVERIFY(!core.PlatformLink().CommToMonitor().IsOpen());
        QCOMPARE(core.PlatformLink().CommConectedIp(),
                 QStringLiteral("安检监控平台通讯状态:端口%1无法打开").arg(squatter.localPort()));
        // Every later step still ran.
        QVERIFY(core.HostLink().CommToPabx().IsOpen());
        // Later steps still applied their settings: the CheckType and keyboard 5, which becomes
        // StartKeyboard.
        QCOMPARE(core.Config().CheckType, QStringLiteral("CRC-16/IBM"));
        QCOMPARE(core.Config().StartKeyboard, 5);
    }

    // Every line the operator reads, on the memo or in the start-up box, is Chinese; the words
    // of what failed (the system's, Qt's) may follow in brackets.
    void faultLinesAreChinese_data()
    {
        QTest::addColumn<QString>("fault");
        // fault picks the failure to cause; said is text that failure's own line must contain.
        QTest::addColumn<QString>("said"); // what the fault's own line says
        QTest::newRow("platform port taken") << "port" << "安检侧接收端口";
        QTest::newRow("control socket not opened") << "control" << "控制接口";
        QTest::newRow("send to an address that is none") << "send" << "发送到安检监控平台";
    }
    void faultLinesAreChinese()
    {
        QFETCH(QString, fault);
        QFETCH(QString, said);
        QUdpSocket squatter;
        QVERIFY(squatter.bind(QHostAddress::AnyIPv4, 0));
        QTemporaryDir dir;
        // RecIpPort is always free. CommRecIpPort is the held port only in the "port" row.
        QStringList settings{QStringLiteral("RecIpPort=%1").arg(TestSupport::FreeUdpPort()),
                             QStringLiteral("CommRecIpPort=%1").arg(fault == QLatin1String("port") ? squatter.localPort()
                                                                                                    : TestSupport::FreeUdpPort())};
        if (fault == QLatin1String("send"))
            settings << QStringLiteral("CommIpAddress=300.1.1.1");
        TRecordingPlayer player;
        TVarnexCore core(TestSupport::CoreOptions(dir, settings, &player));
        if (fault == QLatin1String("control"))
            core.SetControlSocket(dir.filePath(QStringLiteral("no/such/varnex.ctl")), QStringLiteral("No such file or directory"));
        core.FormCreate();
        if (fault == QLatin1String("send"))
            core.Dispatcher().ExecOnCommCommand(1, 0, 0, {});

        const QStringList lines = core.LogMemo().Lines() + core.StartupErrors();
        QVERIFY2(!lines.filter(said).isEmpty(), qPrintable(lines.join(QLatin1Char('\n'))));
        static const QRegularExpression brackets(QStringLiteral("（[^（）]*）|\\([^()]*\\)"));
        static const QRegularExpression paths(QStringLiteral("\\S*[/\\\\]\\S*"));
        static const QRegularExpression quoted(QStringLiteral("\"[^\"]*\""));
        static const QRegularExpression words(QStringLiteral("[A-Za-z]{2,}\\s+[A-Za-z]{2,}"));
        for (const QString &line : lines) {
            QString outside = line;
            // Brackets are removed innermost first until none remain. For example, "a（b（c）d）"
            // becomes "a（bd）" and then "a".
            while (outside.contains(brackets))
                outside.remove(brackets);
            outside.remove(paths).remove(quoted);
            // What remains after removing brackets, path-like tokens and quoted text must hold no
            // two Latin words of two or more letters in a row. Single names such as CommIpAddress
            // pass.
            QVERIFY2(!outside.contains(words), qPrintable(line));
        }
    }

    // A port that nothing could ever be sent to is refused like any bad value.
    void badSendPortsAreRefused_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("value");
        QTest::addColumn<int>("fallback");
        // 70000 is above the highest UDP port, and 0 and -1 are below the lowest usable one.
        // CommIpPort falls back to 20011 and IpPort to 18196.
        QTest::newRow("CommIpPort 70000") << "CommIpPort" << "70000" << 20011;
        QTest::newRow("CommIpPort 0") << "CommIpPort" << "0" << 20011;
        QTest::newRow("IpPort 70000") << "IpPort" << "70000" << 18196;
        QTest::newRow("IpPort -1") << "IpPort" << "-1" << 18196;
    }
    void badSendPortsAreRefused()
    {
        QFETCH(QString, name);
        QFETCH(QString, value);
        QFETCH(int, fallback);
        TStartedCore s({name + QLatin1Char('=') + value});
        const QStringList errors = s.Core->StartupErrors();
        QCOMPARE(errors.size(), 1);
        // The one error names the setting, the refused value and the fallback used instead.
        QVERIFY2(errors[0].contains(name) && errors[0].contains(value) && errors[0].contains(QString::number(fallback)),
                 qPrintable(errors[0]));
        QCOMPARE(name == QLatin1String("IpPort") ? s.Core->Config().IpPort : s.Core->Config().CommIpPort, fallback);
    }

    // Sends that fail are said on the system message memo: the first at once, repeats once a
    // minute as a count, and after a quiet minute the next one at once again.
    void failedSendsAreSaidWithoutFlooding()
    {
        TStartedCore s({QStringLiteral("CommIpAddress=300.1.1.1")});
        TVarnexCore &core = *s.Core;
        const qsizetype before = core.LogMemo().Lines().size();
        // Five failing sends of one kind: only the first is said now.
        for (int i = 0; i < 5; ++i)
            core.Dispatcher().ExecOnCommCommand(uint16_t(i), 0, 0, {});
        QStringList said = core.LogMemo().Lines().mid(before);
        QCOMPARE(said.size(), 1);
        QVERIFY2(said[0].startsWith(QStringLiteral("发送到安检监控平台 300.1.1.1:")), qPrintable(said[0]));

        // One second short of the window nothing is added. At WindowMs the summary says 4, the
        // repeats after the first line.
        core.SendFailures().Tick(core.Now() + TFailureDigest::WindowMs - 1000);
        QCOMPARE(core.LogMemo().Lines().size(), before + 1);
        core.SendFailures().Tick(core.Now() + TFailureDigest::WindowMs);
        said = core.LogMemo().Lines().mid(before);
        QCOMPARE(said.size(), 2);
        QCOMPARE(said[1], TFailureDigest::SummaryText(said[0], 4));

        // A quiet minute: the kind is forgotten, and the next failure is said at once.
        core.SendFailures().Tick(core.Now() + 2 * TFailureDigest::WindowMs + 1);
        QCOMPARE(core.LogMemo().Lines().size(), before + 2);
        core.Dispatcher().ExecOnCommCommand(9, 0, 0, {});
        QCOMPARE(core.LogMemo().Lines().size(), before + 3);
        QCOMPARE(core.LogMemo().Lines().last(), said[0]);
    }

    // What the platform link drops unanswered is said, as failed sends are: a sender that is not
    // CommIpAddress (with its address), and a frame whose check code is wrong (with CheckType).
    void droppedDatagramsAreSaid_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QByteArray>("datagram");
        QTest::addColumn<QString>("said");
        // from is the address the sender binds. The second row sends from CommIpAddress a datagram
        // the link refuses on its check code.
        QTest::newRow("another sender") << "127.0.0.2" << QByteArray::fromHex("4c4454580400000000006d61")
                                        << "安检侧收到来自 127.0.0.2 的数据，不是设置的平台地址 CommIpAddress = 127.0.0.1";
        QTest::newRow("wrong check code") << "127.0.0.1" << QByteArray::fromHex("4c4454580400000000006d62")
                                          << "安检侧收到的帧校验码不对（按 CheckType = CRC-16/MODBUS 计算），来自 127.0.0.1";
    }
    void droppedDatagramsAreSaid()
    {
        QFETCH(QString, from);
        QFETCH(QByteArray, datagram);
        QFETCH(QString, said);
        TStartedCore s;
        TVarnexCore &core = *s.Core;
        const qsizetype before = core.LogMemo().Lines().size();
        QUdpSocket sender;
        // Any 127.x.x.x address can be bound on Linux, since that whole range is loopback.
        QVERIFY(sender.bind(QHostAddress(from), 0));
        for (int i = 0; i < 3; ++i)
            QCOMPARE(sender.writeDatagram(datagram, QHostAddress::LocalHost, quint16(s.PlatformPort)), datagram.size());
        QTRY_VERIFY(core.LogMemo().Lines().size() > before);
        // Waits so the other two datagrams are counted before the lines are read. The later
        // summary must therefore say 2.
        QTest::qWait(200); // the other two arrive and are counted, not said
        QStringList lines = core.LogMemo().Lines().mid(before);
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines[0].contains(said), qPrintable(lines[0]));
        core.SendFailures().Tick(core.Now() + TFailureDigest::WindowMs);
        lines = core.LogMemo().Lines().mid(before);
        QCOMPARE(lines.size(), 2);
        QCOMPARE(lines[1], TFailureDigest::SummaryText(lines[0], 2));
    }

    // Senders from many addresses (a misrouted network, a scan) are said one by one only up to a
    // bound; the rest are counted, so neither the memo nor the memory grows with them.
    void droppedFromManyAddressesAreBounded()
    {
        TStartedCore s;
        TVarnexCore &core = *s.Core;
        const qsizetype before = core.LogMemo().Lines().size();
        const QByteArray datagram = QByteArray::fromHex("4c4454580400000000006d61");
        // Each sender binds its own address 127.0.1.(i+1), so MostKinds + 20 must stay at or below
        // 255. With N for MostKinds, N lines are said, then one overflow line, and the summary
        // counts the remaining 19.
        constexpr int Senders = TFailureDigest::MostKinds + 20;
        for (int i = 0; i < Senders; ++i) {
            QUdpSocket sender;
            QVERIFY(sender.bind(QHostAddress(QStringLiteral("127.0.1.%1").arg(i + 1)), 0));
            QCOMPARE(sender.writeDatagram(datagram, QHostAddress::LocalHost, quint16(s.PlatformPort)), datagram.size());
        }
        // WrongAddressRequests counts every refused datagram, whether said or not.
        QTRY_COMPARE(core.PlatformLink().WrongAddressRequests(), quint64(Senders));
        QStringList lines = core.LogMemo().Lines().mid(before);
        QCOMPARE(lines.size(), TFailureDigest::MostKinds + 1);
        QCOMPARE(lines.last(), TFailureDigest::OverflowText(TFailureDigest::MostKinds));
        core.SendFailures().Tick(core.Now() + TFailureDigest::WindowMs);
        lines = core.LogMemo().Lines().mid(before);
        QCOMPARE(lines.last(), TFailureDigest::OverflowSummaryText(Senders - TFailureDigest::MostKinds - 1));
    }

    void keyboardsOutsideTheTableAreSaid_data()
    {
        QTest::addColumn<QString>("keyboard");
        QTest::addColumn<bool>("said");
        // 8 and -1 lie outside the keyboard table and are said. 0 and 7 are its edges and are not.
        QTest::newRow("8") << "8" << true;
        QTest::newRow("-1") << "-1" << true;
        QTest::newRow("0") << "0" << false;
        QTest::newRow("7") << "7" << false;
    }
    void keyboardsOutsideTheTableAreSaid()
    {
        QFETCH(QString, keyboard);
        QFETCH(bool, said);
        TStartedCore s({QStringLiteral("CurrentKeyboard=") + keyboard});
        QStringList lines;
        for (const QString &line : s.Core->LogMemo().Lines())
            if (line.startsWith(QStringLiteral("当前键盘号")))
                lines << line;
        QCOMPARE(lines.size(), said ? 1 : 0);
        if (said)
            QVERIFY2(lines[0].contains(keyboard), qPrintable(lines[0]));
    }

    // A directory made before the number index existed gets it at start; one that another
    // program is writing to is used without it, and the operator is told once.
    void olderDirectoriesGetTheNumberIndex_data()
    {
        QTest::addColumn<bool>("locked");
        QTest::newRow("free") << false;
        QTest::newRow("another program writing") << true;
    }
    void olderDirectoriesGetTheNumberIndex()
    {
        QFETCH(bool, locked);
        QTemporaryDir dir;
        QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("DATA"))));
        const QString file = dir.filePath(QStringLiteral("DATA/ChaDB.sqlite"));
        {
            // Writes a file with the number and group tables and one number but no index on
            // TelNumber. The scope closes that connection before the core starts.
            TOtherProgram older(file, {TDM::CreateTelNumber(), TDM::CreateGroup(),
                                       QStringLiteral("INSERT INTO TelNumber(TelNum, sequence) VALUES (2001, 1)")});
            QVERIFY(older.Ok);
        }
        std::unique_ptr<TOtherProgram> writer;
        if (locked) {
            // BEGIN IMMEDIATE takes SQLite's write lock and keeps it while writer lives, so the
            // core cannot add the index.
            writer = std::make_unique<TOtherProgram>(file, QStringList{QStringLiteral("BEGIN IMMEDIATE")});
            QVERIFY(writer->Ok);
        }
        TRecordingPlayer player;
        const auto core = TestSupport::StartCore(dir, {}, &player);
        QStringList said;
        for (const QString &line : core->LogMemo().Lines())
            if (line.contains(QStringLiteral("索引")))
                said << line;
        // One memo line about the index, only when the file was locked. The number is listed in
        // either case.
        QCOMPARE(said.size(), locked ? 1 : 0);
        QCOMPARE(core->Directory().ListTelNumbers(), 1);
        // Releases the lock so the file can be inspected.
        writer.reset();
        {
            // A separate named connection. It is closed by leaving the scope before
            // removeDatabase, which Qt expects so that no handle still uses it.
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("look"));
            db.setDatabaseName(file);
            QVERIFY(db.open());
            QCOMPARE(TestSupport::SqlRows(QStringLiteral("look"),
                                          QStringLiteral("select count(*) from sqlite_master where name = 'TelNumberByTelNum'")),
                     QStringList{locked ? "0" : "1"});
        }
        QSqlDatabase::removeDatabase(QStringLiteral("look"));
    }

    void platformDatagramsOverRealSockets()
    {
        QUdpSocket platform;
        QVERIFY(platform.bind(QHostAddress(QStringLiteral("127.0.0.1")), 0));
        // The platform socket's port becomes CommIpPort, so the answer is sent back to it.
        TStartedCore s({QStringLiteral("CommIpPort=%1").arg(platform.localPort())});
        TVarnexCore &core = *s.Core;
        // Without the running timers no received frame would be scanned, and no answer would come.
        core.StartTimers();

        platform.writeDatagram(Hex("4C445458040000000000 6D61"), QHostAddress::LocalHost, quint16(s.PlatformPort));
        const QString received = QStringLiteral("收到:4C.44.54.58.04.00.00.00.00.00.6D.61.对方IP:127.0.0.1");
        QTRY_VERIFY(core.CommMsg().Lines().contains(received));
        QCOMPARE(core.PlatformLink().CommConectedIp(), QStringLiteral("安检监控平台通讯状态:连上 127.0.0.1"));
        // The running 1 ms timer scanned the frame and the group list was answered.
        QTRY_VERIFY(platform.hasPendingDatagrams());
        // The answer is compared byte for byte.
        QCOMPARE(platform.receiveDatagram().data(), Hex("4C445458050000000100 00 E1ED"));
        // The check code of the received frame is shown in hex and in decimal; 0x616D is 24941.
        QCOMPARE(core.PlatformLink().RecCrcText(), QStringLiteral("0X616D/24941"));

        const int lines = int(core.CommMsg().Lines().size());
        QUdpSocket stranger;
        QVERIFY(stranger.bind(QHostAddress(QStringLiteral("127.0.0.2")), 0));
        // The same frame from a sender that is not CommIpAddress: the status names it, and it is
        // neither logged nor stored.
        stranger.writeDatagram(Hex("4C445458040000000000 6D61"), QHostAddress::LocalHost, quint16(s.PlatformPort));
        QTRY_COMPARE(core.PlatformLink().CommConectedIp(), QStringLiteral("安检监控平台通讯状态:不正确IP 127.0.0.2"));
        QCOMPARE(int(core.CommMsg().Lines().size()), lines);
        // The receive write position stays at 12, the length of the first frame alone.
        QCOMPARE(core.PlatformLink().Receiver().CommRecWrite(), 12);
    }

    void shutdownReleasesBothPorts()
    {
        TStartedCore s;
        // FormDestroy must close both endpoints. Binding both ports again from a new socket shows
        // the system has released them.
        s.Core->FormDestroy();
        QVERIFY(!s.Core->HostLink().CommToPabx().IsOpen());
        QVERIFY(!s.Core->PlatformLink().CommToMonitor().IsOpen());
        QUdpSocket again;
        QVERIFY(again.bind(QHostAddress::AnyIPv4, quint16(s.PlatformPort)));
        again.close();
        QVERIFY(again.bind(QHostAddress::AnyIPv4, quint16(s.HostPort)));
    }
};

// Runs the test under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TstStartup)
#include "tst_startup.moc"
