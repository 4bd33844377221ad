#include "app/varnex_core.h"
#include "channels/play_channels.h"
#include "common/send_gate.h"
#include "common/udp_endpoint.h"
#include "control/pair_check.h"
#include "history/history.h"
#include "platform_link/ldtx_frame.h"
#include "support/pg_server.h"
#include "support/test_support.h"

#include <QDateTime>
#include <QFile>
#include <QNetworkDatagram>
#include <QTemporaryDir>
#include <QTest>
#include <QUdpSocket>

namespace {

// A program core with key.dat, channel 0 enabled, group 5 with one extension that has a key,
// and stand-ins for the platform and the switch over loopback. The switch has spoken, so the
// program knows where key commands go.
struct TPairProgram
{
    QTemporaryDir Dir;
    QUdpSocket Platform;
    QUdpSocket Switch;
    TRecordingPlayer Player;
    std::unique_ptr<TVarnexCore> Core;

    explicit TPairProgram(const QStringList &lines, const QList<QPair<int, int32_t>> &keyPositions = {{3 * 1088 + 74, 2001}})
    {
        QFile keys(Dir.filePath(QStringLiteral("key.dat")));
        if (keys.open(QIODevice::WriteOnly))
            keys.write(TestSupport::KeyFile(keyPositions));
        keys.close();
        Platform.bind(QHostAddress(QStringLiteral("127.0.0.1")), 0);
        Switch.bind(QHostAddress(QStringLiteral("127.0.0.1")), 0);
        Core = TestSupport::StartCore(Dir,
                                      lines + QStringList{QStringLiteral("CommIpPort=%1").arg(Platform.localPort()),
                                                          QStringLiteral("IpPort=%1").arg(Switch.localPort()),
                                                          QStringLiteral("ifUse0=是")},
                                      &Player);
        Core->Directory().AddTelNumber(QStringLiteral("2001"), QStringLiteral("井口"), {}, {"5"}, QStringLiteral("0"), {});
        TestSupport::CopyCaughtUp(Core->Directory());
        Switch.writeDatagram(QByteArray("alive"), QHostAddress::LocalHost, quint16(Core->Config().RecIpPort));
        QTRY_VERIFY(Core->HostLink().IsUp() || Core->Gate().DroppedCount() > 0 || !Core->Gate().IsOpen());
    }
    int Voice(uint16_t id)
    {
        const QByteArray payload = QByteArray(1, char(0)) + LdtxFrame::Le32(5) + char(2) + QByteArray("撤离") + char(1);
        return TestSupport::Ask(Platform, Core->Config().CommRecIpPort, LdtxFrame::VoiceNotify, payload, id);
    }
    // Every channel tick of a whole notification, and what reached the switch meanwhile.
    int SwitchDatagramsAfterTicks(int ticks)
    {
        for (int i = 0; i < ticks; ++i)
            Core->Timer1Timer();
        QTest::qWait(100);
        int datagrams = 0;
        while (Switch.hasPendingDatagrams()) {
            Switch.receiveDatagram();
            ++datagrams;
        }
        return datagrams;
    }
    QStringList Rows(const QString &sql) { return TestSupport::PlaceRows(Core->History().Where(), sql); }
};

} // namespace

class TstPair : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase_data() { TestSupport::EnginesData(); }
    void init() { VARNEX_INIT_ENGINE(); }

    // Alone the program works as ever; of a pair only the master answers the platform and
    // presses keys, while a backup or faulty one sends nothing on either link, runs no channel,
    // and counts what it dropped and held back.
    void roleGate_data()
    {
        QTest::addColumn<QString>("roleSetting");
        QTest::addColumn<int>("told"); // -1: not told
        QTest::addColumn<bool>("works");
        QTest::newRow("single") << QString() << -1 << true;
        QTest::newRow("single by name") << QStringLiteral("single") << -1 << true;
        QTest::newRow("pair at start") << QStringLiteral("pair") << -1 << false;
        QTest::newRow("pair master") << QStringLiteral("pair") << int(TRole::Master) << true;
        QTest::newRow("pair backup") << QStringLiteral("pair") << int(TRole::Backup) << false;
        QTest::newRow("pair fault") << QStringLiteral("pair") << int(TRole::Fault) << false;
    }
    void roleGate()
    {
        VARNEX_NO_STORE();
        QFETCH(QString, roleSetting);
        QFETCH(int, told);
        QFETCH(bool, works);
        TPairProgram p(roleSetting.isEmpty() ? QStringList{} : QStringList{QStringLiteral("Role=") + roleSetting});
        if (told >= 0)
            QCOMPARE(p.Core->PairRole().Change(TRole(told), QStringLiteral("test")), QString());
        QCOMPARE(p.Voice(7), works ? int(LdtxFrame::CallNotifyResult) : -1);
        QCOMPARE(p.Core->Channels().IsBusy(0), works);
        // The keys of the notification, and a key pressed by hand from the key grid.
        p.Core->HostLink().SendData(1, 1, 2);
        const int datagrams = p.SwitchDatagramsAfterTicks(TPlayChannels::OffHookTicks);
        QVERIFY2(works ? datagrams > 0 : datagrams == 0, qPrintable(QString::number(datagrams)));
        QCOMPARE(p.Core->Gate().DroppedCount() > 0, !works);
        QCOMPARE(p.Core->Gate().HeldCount() > 0, !works);
        QCOMPARE(p.Core->PlatformLink().CommToMonitor().Counters().Sent.load() > 0, works);
        QCOMPARE(p.Core->HostLink().CommToPabx().Counters().Sent.load(), quint64(works ? datagrams : 0));
    }

    // With a service address both endpoints bind it alone, even one this machine does not hold
    // (as a backup binds the shared address before it takes it over); where a plain bind fails.
    void serviceAddressBinds_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("plainBinds");
        QTest::addColumn<bool>("binds");
        QTest::newRow("loopback") << "127.0.0.1" << true << true;
        QTest::newRow("not this machine's") << "10.255.255.1" << false << true;
        QTest::newRow("not an address") << "10.255.255" << false << false;
        QTest::newRow("IPv6") << "::1" << true << false;
    }
    void serviceAddressBinds()
    {
        VARNEX_NO_STORE();
        QFETCH(QString, address);
        QFETCH(bool, plainBinds);
        QFETCH(bool, binds);
        const int port = TestSupport::FreeUdpPort();
        {
            QUdpSocket plain;
            QCOMPARE(plain.bind(QHostAddress(address), quint16(port)), plainBinds);
        }
        TUdpEndpoint endpoint;
        QString why;
        QCOMPARE(endpoint.Open(port, &why, address), binds);
        QCOMPARE(endpoint.IsOpen(), binds);
        if (binds) {
            QCOMPARE(endpoint.LocalAddress(), QHostAddress(address));
            QCOMPARE(int(endpoint.LocalPort()), port);
        } else {
            QVERIFY(!why.isEmpty());
        }
    }

    // A program on a service address answers from it, on both links.
    void repliesLeaveFromTheServiceAddress()
    {
        VARNEX_NO_STORE();
        TPairProgram p({QStringLiteral("ServiceAddress=127.0.0.1")});
        QCOMPARE(p.Core->PlatformLink().CommToMonitor().LocalAddress(), QHostAddress(QStringLiteral("127.0.0.1")));
        QCOMPARE(p.Core->HostLink().CommToPabx().LocalAddress(), QHostAddress(QStringLiteral("127.0.0.1")));
        QCOMPARE(p.Voice(9), int(LdtxFrame::CallNotifyResult));
        QVERIFY(p.SwitchDatagramsAfterTicks(TPlayChannels::OffHookTicks) > 0);
    }

    // Each change is one history entry with its cause; telling the same role again is none.
    void roleChangesAreRecorded()
    {
        TPairProgram p({QStringLiteral("Role=pair")});
        QCOMPARE(p.Core->PairRole().Current(), TRole::Backup);
        QCOMPARE(p.Core->PairRole().Change(TRole::Master, QStringLiteral("keepalived")), QString());
        QCOMPARE(p.Core->PairRole().Change(TRole::Master, QStringLiteral("keepalived")), QString());
        QCOMPARE(p.Core->PairRole().Change(TRole::Fault, QStringLiteral("检查失败")), QString());
        QCOMPARE(p.Core->PairRole().Change(TRole::Backup, QString()), QString());
        p.Core->FormDestroy();
        QCOMPARE(p.Rows(QStringLiteral("SELECT Content FROM Entry WHERE Kind = '主备切换' ORDER BY Id")),
                 (QStringList{"主用（keepalived）", "故障（检查失败）", "备用"}));
    }

    // The switch link's comings and goings are recorded by the machine that works only: a
    // backup does not hear the switch by design, and the pair's history is shared.
    void switchLinkEventsFromTheWorkingMachineOnly_data()
    {
        QTest::addColumn<QString>("roleSetting");
        QTest::addColumn<int>("told"); // -1: not told
        QTest::addColumn<bool>("recorded");
        QTest::newRow("single") << QString() << -1 << true;
        QTest::newRow("pair master") << QStringLiteral("pair") << int(TRole::Master) << true;
        QTest::newRow("pair backup") << QStringLiteral("pair") << int(TRole::Backup) << false;
        QTest::newRow("pair fault") << QStringLiteral("pair") << int(TRole::Fault) << false;
    }
    void switchLinkEventsFromTheWorkingMachineOnly()
    {
        QFETCH(QString, roleSetting);
        QFETCH(int, told);
        QFETCH(bool, recorded);
        TPairProgram p(roleSetting.isEmpty() ? QStringList{} : QStringList{QStringLiteral("Role=") + roleSetting});
        if (told >= 0)
            QCOMPARE(p.Core->PairRole().Change(TRole(told), QStringLiteral("test")), QString());
        Q_EMIT p.Core->HostLink().LinkLost();
        Q_EMIT p.Core->HostLink().LinkUp(QStringLiteral("10.9.9.9"));
        p.Core->FormDestroy();
        const QStringList expected = recorded ? QStringList{"主机通讯中断", "主机通讯恢复"} : QStringList();
        QCOMPARE(p.Rows(QStringLiteral("SELECT Kind FROM Entry WHERE Kind = '主机通讯中断' OR Content = '10.9.9.9' ORDER BY Id")), expected);
    }

    // Two machines of a pair on one server compare what decides the keys pressed and where
    // commands go: a difference is said on both (memo, status), naming the setting or file.
    void pairSettingsAreCompared_data()
    {
        QTest::addColumn<bool>("otherKeys");
        QTest::addColumn<QString>("otherCheckType");
        QTest::addColumn<QStringList>("differing");
        QTest::newRow("the same") << false << QString() << QStringList{};
        QTest::newRow("key.dat") << true << QString() << QStringList{"key.dat"};
        QTest::newRow("key.dat and check code") << true << QStringLiteral("CRC-16/CCITT") << QStringList{"CheckType", "key.dat"};
    }
    void pairSettingsAreCompared()
    {
        if (!TestSupport::OnServer())
            QSKIP("a pair shares a server");
        QFETCH(bool, otherKeys);
        QFETCH(QString, otherCheckType);
        QFETCH(QStringList, differing);
        const QString url = TPgServer::Shared().NewDatabase();
        TPairProgram a({QStringLiteral("Role=pair"), QStringLiteral("DatabaseUrl=") + url});
        QStringList otherLines{QStringLiteral("Role=pair"), QStringLiteral("DatabaseUrl=") + url};
        if (!otherCheckType.isEmpty())
            otherLines << QStringLiteral("CheckType=") + otherCheckType;
        TPairProgram b(otherLines, otherKeys ? QList<QPair<int, int32_t>>{{3 * 1088 + 75, 2001}} : QList<QPair<int, int32_t>>{{3 * 1088 + 74, 2001}});
        QVERIFY(a.Core->PairCheck() && b.Core->PairCheck());
        QVERIFY(a.Core->PairCheck()->Machine() != b.Core->PairCheck()->Machine());
        // Each has published at its start; each looks again now rather than at its next round.
        const auto settings = [](TPairProgram &p) {
            p.Core->PairCheck()->Check();
            QStringList names;
            for (const QString &line : p.Core->PairCheck()->Differences())
                names << line.section(QLatin1Char(' '), 0, 0);
            return names;
        };
        for (TPairProgram *p : {&a, &b}) {
            // Compared with the other at last: "the same" is then a finding, not the start.
            QTRY_COMPARE((p->Core->PairCheck()->Check(), p->Core->PairCheck()->Peers().size()), qsizetype(1));
            QTRY_COMPARE(settings(*p), differing);
            const QStringList said = p->Core->LogMemo().Lines().filter(TPairCheck::DiffersText());
            QCOMPARE(said.size(), differing.isEmpty() ? 0 : 1);
            p->Core->Status().Refresh();
            QTRY_COMPARE(p->Core->Status().Snapshot().PairDifferences.size(), differing.size());
        }
    }

    // A program alone has no role to change, and records nothing.
    void singleRefusesRoles()
    {
        VARNEX_NO_STORE();
        TPairProgram p({});
        QVERIFY(!p.Core->PairRole().Change(TRole::Backup, QStringLiteral("x")).isEmpty());
        QCOMPARE(p.Core->PairRole().Current(), TRole::Single);
        QVERIFY(p.Core->Gate().IsOpen());
    }

    // The master told to step down stops at once, and no key command of it ever reaches the
    // switch. What had its keys sent is marked interrupted in its own entry (one per
    // notification, again when told twice); what had none keeps its entry as it was, for the
    // program that works next to carry out.
    void steppingDownLeavesWhatWasNotDialled_data()
    {
        QTest::addColumn<int>("ticks");
        QTest::addColumn<QStringList>("outcomes");
        QTest::newRow("off-hook, no keys") << 3 << QStringList{"11|等待按键", "12|等待按键"};
        QTest::newRow("keys sent") << TPlayChannels::OffHookTicks << QStringList{"11|主机切换中断", "12|主机切换中断"};
    }
    void steppingDownLeavesWhatWasNotDialled()
    {
        QFETCH(int, ticks);
        QFETCH(QStringList, outcomes);
        TPairProgram p({QStringLiteral("Role=pair")});
        QCOMPARE(p.Core->PairRole().Change(TRole::Master, QStringLiteral("keepalived")), QString());
        QCOMPARE(p.Voice(11), int(LdtxFrame::CallNotifyResult));
        QCOMPARE(p.Voice(12), int(LdtxFrame::CallNotifyResult)); // joins the first's start
        p.SwitchDatagramsAfterTicks(ticks);
        QCOMPARE(p.Core->PairRole().Change(TRole::Backup, QStringLiteral("keepalived")), QString());
        QVERIFY(!p.Core->Channels().IsBusy(0));
        QCOMPARE(p.Core->Channels().WaitingCount(0), 0);
        QCOMPARE(p.SwitchDatagramsAfterTicks(TPlayChannels::OffHookTicks + TPlayChannels::DialingTicks + 1), 0);
        QCOMPARE(p.Core->PairRole().Change(TRole::Fault, QStringLiteral("again")), QString());
        p.Core->FormDestroy();
        QCOMPARE(p.Rows(QStringLiteral("SELECT MessageId, Outcome FROM Entry WHERE MessageId IS NOT NULL ORDER BY Id")), outcomes);
    }

    // What the program that worked before left in the shared history: the new master marks the
    // notifications whose keys left and whose window may still run, in place, carries out what
    // was answered without keys lately, records what is too old for that, and leaves what
    // ended or was refused.
    void takingOverMarksAndCarriesOut_data()
    {
        // Each entry: seconds ago | outcome | message id | keys sent seconds ago ("-": none);
        // expected: outcomes after, and how many requests the channel carries now.
        QTest::addColumn<QStringList>("entries");
        QTest::addColumn<QStringList>("after");
        QTest::addColumn<int>("carried");
        QTest::newRow("running") << QStringList{"13|已启动|1|5"} << QStringList{"主机切换中断"} << 0;
        QTest::newRow("dialled 100 s ago") << QStringList{"108|已启动|1|100"} << QStringList{"主机切换中断"} << 0;
        QTest::newRow("ended long ago") << QStringList{"600|已启动|1|592"} << QStringList{"已启动"} << 0;
        QTest::newRow("cut off by a later start") << QStringList{"68|已启动|1|60", "38|已启动|2|30"}
                                                  << QStringList{"已启动", "主机切换中断"} << 0;
        QTest::newRow("one start, two requests") << QStringList{"40|已启动|1|30", "35|已启动|2|30"}
                                                 << QStringList{"主机切换中断", "主机切换中断"} << 0;
        QTest::newRow("waiting, young") << QStringList{"60|已启动|1|52", "30|排队|2|-"}
                                        << QStringList{"主机切换中断", "等待按键"} << 1;
        QTest::newRow("off-hook and stopped, young") << QStringList{"100|程序停止，未执行|1|-", "4|等待按键|2|-"}
                                                     << QStringList{"等待按键", "等待按键"} << 2;
        QTest::newRow("waiting, too old") << QStringList{"400|排队|1|-", "20|排队|2|-"}
                                          << QStringList{"过时未执行", "等待按键"} << 1;
        QTest::newRow("refused") << QStringList{"5|无成员|1|-", "5|排队已满，未执行|2|-"}
                                 << QStringList{"无成员", "排队已满，未执行"} << 0;
        QTest::newRow("marked before") << QStringList{"5|主机切换中断|1|-"} << QStringList{"主机切换中断"} << 0;
    }
    void takingOverMarksAndCarriesOut()
    {
        QFETCH(QStringList, entries);
        QFETCH(QStringList, after);
        QFETCH(int, carried);
        TPairProgram p({QStringLiteral("Role=pair")});
        QTRY_VERIFY(p.Rows(QStringLiteral("SELECT count(*) FROM Entry")).value(0).toInt() >= 1); // its tables are there
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        QList<qint64> ids;
        for (const QString &entry : entries) {
            const QStringList f = entry.split(QLatin1Char('|'));
            const qint64 id = (now - f[0].toLongLong() * 1000) * 1000 + ids.size();
            ids << id;
            const QString sent = f[3] == QStringLiteral("-") ? QString()
                                                             : TNotice::TimeText(QDateTime::fromMSecsSinceEpoch(now - f[3].toLongLong() * 1000));
            p.Rows(QStringLiteral("INSERT INTO Entry(Id, At, Kind, MessageId, Target, Content, PlayCount, Channel, Outcome, SentAt)"
                                  " VALUES (%1, '%2', '语音通知', %3, '5', 'x', 1, 0, '%4', '%5')")
                       .arg(QString::number(id), TNotice::TimeText(QDateTime::fromMSecsSinceEpoch(id / 1000)), f[2], f[1], sent));
        }
        QCOMPARE(p.Rows(QStringLiteral("SELECT count(*) FROM Entry WHERE MessageId IS NOT NULL")), QStringList{QString::number(ids.size())});
        QCOMPARE(p.Core->PairRole().Change(TRole::Master, QStringLiteral("keepalived")), QString());
        const auto outcomes = [&] {
            QStringList found;
            for (qint64 id : ids)
                found << p.Rows(QStringLiteral("SELECT Outcome FROM Entry WHERE Id = %1").arg(id));
            return found;
        };
        QTRY_COMPARE_WITH_TIMEOUT(outcomes(), after, 10000);
        QCOMPARE(p.Core->Channels().WaitingCount(0), carried);
        QCOMPARE(p.Rows(QStringLiteral("SELECT count(*) FROM Entry WHERE MessageId IS NOT NULL")), QStringList{QString::number(ids.size())});
    }
};

QTEST_GUILESS_MAIN(TstPair)
#include "tst_pair.moc"
