/*
 * Drives the core's request dispatcher the way the platform would. Each test builds a TPlatform,
 * fills its directory with groups and telephones, and hands a request's ID, direction, type and
 * payload straight to ExecOnCommCommand. The replies come back as datagrams on the test's own
 * socket, which the core takes as its platform. Payloads are compared byte for byte once the
 * frame's 10-byte head and 2-byte tail are cut off. Effects are read from the message lines, the
 * log and trace, channel 0's fields and the recording player. Timer1Timer is called by hand, so
 * the order of requests and ticks in a test is exactly what it checks.
 */
#include "platform_link/ldtx_frame.h"
#include "app/varnex_core.h"
#include "support/pg_server.h"
#include "support/test_support.h"

#include <QNetworkDatagram>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTest>
#include <QUdpSocket>
#include <QtEndian>

using TestSupport::Hex;

namespace {

// Four bytes of v, lowest byte first, as every number in the payloads is laid out: Le32(2001)
// gives D1 07 00 00.
QByteArray Le32(int32_t v)
{
    // Uninitialized is enough because qToLittleEndian then writes all four bytes.
    QByteArray b(4, Qt::Uninitialized);
    qToLittleEndian<int32_t>(v, b.data());
    return b;
}

// Lays out a voice notification as the dispatcher reads it: play type, 4-byte target (a group
// number or a telephone number), mode, the content's bytes, then the count of plays. With empty
// content this is 7 bytes, the shortest payload the tests expect to be served.
QByteArray VoicePayload(uint8_t playType, int32_t target, uint8_t mode, const QByteArray &content, uint8_t times)
{
    return QByteArray(1, char(playType)) + Le32(target) + char(mode) + content + char(times);
}

// A started core whose platform is a socket of this test, with a directory to fill.
struct TPlatform
{
    // Holds the core's data folder and lives as long as the core that writes to it.
    QTemporaryDir Dir;
    // Stands in for the platform: the core's CommIpPort points here, so every reply lands on this
    // socket.
    QUdpSocket Peer;
    TRecordingPlayer Player;
    std::unique_ptr<TVarnexCore> Core;
    // Every text the core sends to TraceSink, in order; tests compare it whole or look for one
    // message.
    QStringList Traced;

    explicit TPlatform(const QStringList &extra = {})
    {
        // Port 0 lets the system pick a free port, which is then written into the core's settings.
        Peer.bind(QHostAddress(QStringLiteral("127.0.0.1")), 0);
        // The extra settings come last, so a test's ifUse0=否 follows the default ifUse0=是 written
        // first.
        Core = TestSupport::StartCore(
            Dir, QStringList{QStringLiteral("CommIpPort=%1").arg(Peer.localPort()), QStringLiteral("ifUse0=是")} + extra,
            &Player);
        // Peer is the receiver object, so the connection ends with this struct.
        QObject::connect(&Core->TraceSink(), &TTraceSink::Traced, &Peer, [this](const QString &t) { Traced << t; });
    }

    void Group(int number, const QString &name)
    {
        // Shared by every TPlatform in the process, so each insert gets a distinct sequence. Group
        // 1 first gets 1 + 1000 = 1001, and larger group numbers get larger values.
        static int sequence = 0;
        Core->Directory().Query().Execute(
            QStringLiteral("insert into \"Group\"(GroupNum, sequence, GroupName) values (?, ?, ?)"),
            {number, ++sequence + number * 1000, name});
    }
    void Phone(int number, const QString &name, const QString &status = QString(), const QStringList &groups = {})
    {
        // AddTelNumber returns its problem as text; an empty string means the telephone was added.
        QVERIFY(Core->Directory().AddTelNumber(QString::number(number), name, QString(), groups, status, QString()).isEmpty());
    }

    // Serves one request and returns the replies' payloads (empty list: no reply).
    QList<QByteArray> Request(uint8_t type, const QByteArray &payload = QByteArray(), uint8_t direction = 0,
                              uint16_t id = 7)
    {
        // On a server the copy reads this test's writes a moment after them.
        TestSupport::CopyCaughtUp(Core->Directory());
        // Called directly, so the request never crosses the network; only the reply does.
        Core->Dispatcher().ExecOnCommCommand(id, direction, type, payload);
        QList<QByteArray> replies;
        // Leaves 30 ms for the reply datagrams to reach Peer before they are counted.
        QTest::qWait(30);
        while (Peer.hasPendingDatagrams()) {
            // The largest UDP payload fits in 70000 bytes, so no datagram is cut short.
            const QByteArray frame = Peer.receiveDatagram(70000).data();
            LastReply = frame;
            // Drops the 10-byte head and the 2-byte tail, leaving the payload. For a 13-byte frame
            // this keeps bytes 10 and 11 and 12 minus 12, so 1 byte.
            replies << frame.mid(10, frame.size() - 12);
        }
        return replies;
    }
    // The full last frame, head included, so tests can read the reply's type from byte 9.
    QByteArray LastReply;
    TPlayChn &Channel0() { return Core->Channels().Channel(0); }
    QStringList Lines() const { return Core->CommMsg().Lines(); }
};

} // namespace

class TstDispatcher : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Every test runs once for each row EnginesData adds; init applies that row before the test.
    void initTestCase_data() { TestSupport::EnginesData(); }
    void init() { VARNEX_INIT_ENGINE(); }

    // The expected lines show the format: a known direction or type gets its name and a closing
    // bracket, an unknown one is printed bare. Two ID-only variants check that nothing of an
    // earlier call leaks into the next.
    void headerLine_data()
    {
        QTest::addColumn<int>("id");
        QTest::addColumn<int>("direction");
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("line");
        QTest::newRow("group list") << 5 << 0 << 0 << "[消息ID:5][消息方向:0 安全监控系统发起][消息类型:0 分组信息列表获取接口]";
        QTest::newRow("same kind, other ID") << 65535 << 0 << 0
                                             << "[消息ID:65535][消息方向:0 安全监控系统发起][消息类型:0 分组信息列表获取接口]";
        QTest::newRow("direction 2") << 0 << 2 << 1 << "[消息ID:0][消息方向:2 调度通信系统发起][消息类型:1 通信设备状态获取接口]";
        QTest::newRow("unknown type") << 10 << 1 << 7 << "[消息ID:10][消息方向:1 调度通信系统回复][消息类型:7";
        QTest::newRow("unknown both") << 5 << 7 << 9 << "[消息ID:5][消息方向:7[消息类型:9";
        QTest::newRow("unknown both, again") << 6 << 7 << 9 << "[消息ID:6][消息方向:7[消息类型:9";
    }
    void headerLine()
    {
        QFETCH(int, id);
        QFETCH(int, direction);
        QFETCH(int, type);
        QFETCH(QString, line);
        QCOMPARE(TRequestDispatcher::HeaderLine(uint16_t(id), uint8_t(direction), uint8_t(type)), line);
    }

    void groupList()
    {
        TPlatform p;
        // An empty directory is answered with a single count byte of zero.
        QCOMPARE(p.Request(0), QList<QByteArray>{Hex("00")});
        QCOMPARE(p.Lines().mid(1, 2), (QStringList{"[消息ID:7][消息方向:0 安全监控系统发起][消息类型:0 分组信息列表获取接口]",
                                                   "应答分组信息列表获取接口: 分组个数=0"}));
        // Bytes 6–7 carry the request's ID 7, low byte first, byte 8 the direction 1 of a reply,
        // and byte 9 the type 0.
        QCOMPARE(p.LastReply.mid(0, 10), Hex("4C4454580500 0700 01 00"));

        p.Group(1, QStringLiteral("1组"));
        p.Group(2, QString(20, QChar(u'瓦'))); // 60 UTF-8 bytes: cut to 16 whole characters
        const QByteArray cut = QString(16, QChar(u'瓦')).toUtf8();
        // Each group row is a 4-byte number, a length byte and the name's UTF-8. "1组" is 4 bytes,
        // and the cut name is 16 × 3 = 48 bytes. The FFFF payload of the request does not change
        // the answer.
        QCOMPARE(p.Request(0, Hex("FFFF")), QList<QByteArray>{Hex("02") + Le32(1) + char(4) + QStringLiteral("1组").toUtf8()
                                                               + Le32(2) + char(cut.size()) + cut});
    }

    // Another program (another machine's, on a server) adds a group: the platform's next
    // group lists carry it, without this program writing or being told.
    void anotherProgramsGroupIsAnswered()
    {
        TPlatform p;
        const int port = p.Core->Config().CommRecIpPort;
        // Before the other connection writes, the platform's ask on the program's port reports no
        // groups.
        QCOMPARE(TestSupport::AskCount(p.Peer, port, 0), 0);
        {
            // A second connection of its own stands for another machine's program writing to the
            // same store.
            QSqlDatabase other = p.Core->DirectoryStore().AddConnection(QStringLiteral("other"), QStringLiteral("test"), false);
            QVERIFY(other.open());
            QSqlQuery insert(other);
            QVERIFY(insert.exec(QStringLiteral("insert into \"Group\"(GroupNum, sequence, GroupName) values (9, 1, '九采区')")));
            other.close();
        }
        // Removed only after the scope above ends, since Qt warns when a connection still in use
        // is removed.
        QSqlDatabase::removeDatabase(QStringLiteral("other"));
        // Polls with PollAskMs until the new group shows up, giving the program up to 3 s to pick
        // it up unprompted.
        QTRY_COMPARE_WITH_TIMEOUT(TestSupport::AskCount(p.Peer, port, 0, TestSupport::PollAskMs), 1, 3000);
    }

    void deviceStatus()
    {
        TPlatform p;
        p.Phone(2001, QStringLiteral("井口"), QStringLiteral("1"));
        p.Phone(2002, QStringLiteral("b"), QStringLiteral("256"));
        p.Phone(2003, QString());
        // Each device row is a 4-byte number, a name length, the name's bytes and one status byte.
        // Status "1" gives 1, "256" gives 0, and an empty name and empty status give 0 and 0.
        QCOMPARE(p.Request(1), QList<QByteArray>{Hex("03") + Le32(2001) + char(6) + QStringLiteral("井口").toUtf8() + char(1)
                                                  + Le32(2002) + char(1) + 'b' + char(0) + Le32(2003) + char(0) + char(0)});
        // The logged send line shows the reply frame's head, with type 01 answering request type
        // 1.
        QVERIFY(p.Lines().last().startsWith(QStringLiteral("发送:4C 44 54 58 1E 00 07 00 01 01 03 ")));
    }

    void repliesCarryWhatTheyCount()
    {
        // 40 telephones with 50-byte names: rows of 56 bytes; the 25th crosses 1400 and is the last.
        TPlatform p;
        for (int i = 0; i < 40; ++i)
            p.Phone(3000 + i, QString(50, QLatin1Char('n')));
        const QList<QByteArray> devices = p.Request(1);
        QCOMPARE(devices.size(), 1);
        // Each row is 4 + 1 + 50 + 1 = 56 bytes, and 1 + 25 × 56 = 1401 is what is sent. The count
        // byte matches the rows actually carried, not the 40 in the directory.
        QCOMPARE(devices[0].size(), 1 + 25 * 56);
        QCOMPARE(uint8_t(devices[0][0]), uint8_t(25));
        QVERIFY(p.Traced.contains(QStringLiteral("分组数据太长，需要小于1460字节")));

        // Groups adding up to exactly 1400 bytes: the next 55-byte row would not fit one frame,
        // so it is left out and the reply is still sent.
        for (int g = 1; g <= 25; ++g)
            p.Group(g, QString(50, QLatin1Char('g')));
        // 25 rows of 55 bytes plus the count byte make 1376; a 19-byte name adds 4 + 1 + 19 = 24
        // to reach 1400. Group 27's 55 bytes would push it to 1455.
        p.Group(26, QString(19, QLatin1Char('h')));
        p.Group(27, QString(50, QLatin1Char('i')));
        const QList<QByteArray> groups = p.Request(0);
        QCOMPARE(groups.size(), 1);
        QCOMPARE(groups[0].size(), 1400);
        QCOMPARE(uint8_t(groups[0][0]), uint8_t(26));
    }

    void voiceNotifyGroup()
    {
        TPlatform p;
        // 2003's group is "03", not "3": the dispatcher must treat it as a different group, so
        // 2003 must not be called.
        p.Phone(2001, QStringLiteral("井口"), {}, {"3"});
        p.Phone(2002, QStringLiteral("绞车"), {}, {"1", "3"});
        p.Phone(2003, QStringLiteral("泵房"), {}, {"03"});
        const QList<QByteArray> replies = p.Request(2, VoicePayload(0, 3, 2, QStringLiteral("撤离2").toUtf8(), 2));
        // The reply lists each called telephone as its 4-byte number and a 0 byte, after a count
        // of 2.
        QCOMPARE(replies, QList<QByteArray>{Hex("02") + Le32(2001) + char(0) + Le32(2002) + char(0)});
        // A voice notification (request type 2) is answered with reply type 4.
        QCOMPARE(uint8_t(p.LastReply[9]), uint8_t(4));
        TPlayChn &chn = p.Channel0();
        const QString summary = QStringLiteral("应答语音通知接口: 组号=3 电话个数=2 播报内容=撤离2 播报次数=2");
        // The first line is the memo's own heading; then come the reply's summary and one "name
        // number" line per called member.
        QCOMPARE(chn.NumberMemo.Lines(), (QStringList{"播放的号码显示", summary, "井口 2001", "绞车 2002"}));
        // Mode 2 is labelled as text play; the busy-channel test shows mode 0 labelled as file
        // play.
        QCOMPARE(chn.CallTypeLabel, QStringLiteral("组号=3播放文本"));
        QCOMPARE(chn.TotalLabel, QStringLiteral("2"));
        QCOMPARE(chn.PlayCountLabel, QStringLiteral("2"));
        QVERIFY(QDateTime::fromString(chn.StartTimeLabel, QStringLiteral("yyyy-MM-dd HH:mm:ss")).isValid());
        QCOMPARE(chn.PlayText, QStringLiteral("撤离2"));
        QCOMPARE(chn.CalledNumbers.size(), qsizetype(2));
        QCOMPARE(chn.State, uint8_t(ChnOffHook));
        QCOMPARE(p.Player.Calls.first(), QStringLiteral("open w2.wav"));
        QVERIFY(p.Lines().contains(summary));
    }

    // A member is found whichever of its eight group slots names the group.
    void memberInEverySlot_data()
    {
        QTest::addColumn<int>("slot");
        for (int slot = 1; slot <= 8; ++slot)
            QTest::newRow(qPrintable(QStringLiteral("GroupNo%1").arg(slot))) << slot;
    }
    // Fills the slots before the tested one with groups 91 and up, so "7" sits in exactly the slot
    // under test. 2002 belongs only to 91 and must be left out.
    void memberInEverySlot()
    {
        QFETCH(int, slot);
        TPlatform p;
        QStringList groups;
        for (int other = 1; other < slot; ++other)
            groups << QString::number(90 + other);
        groups << QStringLiteral("7");
        p.Phone(2001, QStringLiteral("井口"), {}, groups);
        p.Phone(2002, QStringLiteral("绞车"), {}, {"91"});
        QCOMPARE(p.Request(2, VoicePayload(0, 7, 0, "x", 1)), QList<QByteArray>{Hex("01") + Le32(2001) + char(0)});
        QCOMPARE(p.Channel0().CalledNumbers.size(), qsizetype(1));
        QCOMPARE(p.Channel0().CalledNumbers[0], 2001);
    }

    void voiceNotifyLargeGroup()
    {
        TPlatform p;
        for (int i = 0; i < 500; ++i)
            p.Phone(10000 + i, QString(), {}, {"9"});
        const QList<QByteArray> replies = p.Request(2, VoicePayload(0, 9, 0, QByteArray(), 1));
        QCOMPARE(replies.size(), 1);
        // The count byte stops at 255, and the reply carries 255 rows of 5 bytes. Meanwhile the
        // channel dials the first 384 members (10000 to 10383), and the total label still counts
        // all 500.
        QCOMPARE(uint8_t(replies[0][0]), uint8_t(255));
        QCOMPARE(replies[0].size(), 1 + 255 * 5);
        QCOMPARE(p.Channel0().CalledNumbers.size(), qsizetype(384));
        QCOMPARE(p.Channel0().CalledNumbers[383], 10383);
        QCOMPARE(p.Channel0().TotalLabel, QStringLiteral("500"));
    }

    void voiceNotifyOneNumber()
    {
        // With play type 1, the target is the telephone number itself and no group is looked up.
        TPlatform p;
        TPlayChn &chn = p.Channel0();
        // 7 bytes: an empty content is served.
        QCOMPARE(p.Request(2, VoicePayload(1, 2005, 1, QByteArray(), 1)), QList<QByteArray>{Hex("01") + Le32(2005) + char(0)});
        QCOMPARE(chn.CalledNumbers.size(), qsizetype(1));
        QCOMPARE(chn.CalledNumbers[0], 2005);
        QCOMPARE(chn.CallTypeLabel, QStringLiteral("指定号码播放预案"));
        QCOMPARE(chn.TotalLabel, QStringLiteral("1"));
        QCOMPARE(chn.State, uint8_t(ChnOffHook));
        QCOMPARE(chn.NumberMemo.Lines().mid(1),
                 (QStringList{"应答语音通知接口: 指定号码=2005 播报内容= 播报次数=1", "2005"}));
    }

    // Notifications that arrive while channel 0 is off-hook join its start: answered as usual,
    // their members dialled in the same key sequence, their words heard in turn. One that
    // arrives while it dials waits for the window's end, when it starts with its own box.
    void busyChannelCarriesWhatArrives()
    {
        TPlatform p;
        p.Phone(2001, QStringLiteral("井口"), {}, {"4"});
        p.Phone(2002, QStringLiteral("绞车"), {}, {"5", "4"});
        TPlayChn &chn = p.Channel0();
        // The third argument is the direction and the fourth the ID, so each request here is told
        // apart by ID 1, 2 and 3.
        QCOMPARE(p.Request(2, VoicePayload(0, 4, 0, QStringLiteral("撤离1").toUtf8(), 3), 0, 1).size(), 1);
        const QString startTime = chn.StartTimeLabel;
        QCOMPARE(p.Request(2, VoicePayload(0, 5, 2, QStringLiteral("瓦斯2").toUtf8(), 2), 0, 2),
                 QList<QByteArray>{Hex("01") + Le32(2002) + char(0)});
        // The second notification's reply names only its own member, while the channel merges it
        // into the running start without a second 2002.
        QCOMPARE(chn.CalledNumbers, (QList<int32_t>{2001, 2002})); // 2002 once, though both name it
        QCOMPARE(chn.CallTypeLabel, QStringLiteral("2 条：组号=4播放文件；组号=5播放文本"));
        // Play counts of both notifications, in arrival order.
        QCOMPARE(chn.PlayCountLabel, QStringLiteral("3/2"));
        QCOMPARE(chn.TotalLabel, QStringLiteral("2"));
        QCOMPARE(chn.StartTimeLabel, startTime);
        QCOMPARE(chn.TextMemo.Lines(), (QStringList{"撤离1", "瓦斯2"}));
        QCOMPARE(chn.NumberMemo.Lines().last(), QStringLiteral("绞车 2002"));
        QCOMPARE(chn.QueueLabel, QString());

        // After the off-hook window the channel dials and clears its called numbers, so a request
        // now cannot join and must wait.
        for (int tick = 0; tick < TPlayChannels::OffHookTicks; ++tick)
            p.Core->Timer1Timer();
        QCOMPARE(chn.State, uint8_t(ChnDialing));
        QVERIFY(chn.CalledNumbers.isEmpty());
        QCOMPARE(p.Request(2, VoicePayload(1, 2003, 1, QStringLiteral("注意5").toUtf8(), 1), 0, 3),
                 QList<QByteArray>{Hex("01") + Le32(2003) + char(0)});
        // The waiting request is answered at once but only shown as queued; the running labels and
        // texts stay as they were.
        QCOMPARE(chn.QueueLabel, QStringLiteral("排队 1"));
        QCOMPARE(chn.CallTypeLabel, QStringLiteral("2 条：组号=4播放文件；组号=5播放文本"));
        QCOMPARE(chn.TextMemo.Lines(), (QStringList{"撤离1", "瓦斯2"}));
        // When the dialling window ends, the queued request starts on its own, replacing the
        // labels, numbers and texts of the start before it.
        for (int tick = 0; tick < TPlayChannels::DialingTicks; ++tick)
            p.Core->Timer1Timer();
        QCOMPARE(chn.State, uint8_t(ChnOffHook));
        QCOMPARE(chn.PlayText, QStringLiteral("注意5"));
        QCOMPARE(chn.CallTypeLabel, QStringLiteral("指定号码播放预案"));
        QCOMPARE(chn.CalledNumbers, QList<int32_t>{2003});
        QCOMPARE(chn.TextMemo.Lines(), QStringList{"注意5"});
        QCOMPARE(chn.QueueLabel, QString());
        QCOMPARE(p.Player.Calls.mid(p.Player.Calls.size() - 2), (QStringList{"open w5.wav", "play"}));
    }

    // A voice notification on a switched-off channel 0 is answered, not kept for later, and said.
    void disabledChannelTakesNoNotification()
    {
        // ifUse0=否 switches channel 0 off, which leaves it blocked from the start.
        TPlatform p({QStringLiteral("ifUse0=否")});
        p.Phone(2001, QStringLiteral("a"), {}, {"4"});
        TPlayChn &chn = p.Channel0();
        // The log's size is read first, so exactly one new line can be required.
        const int memo = int(p.Core->LogMemo().Lines().size());
        QCOMPARE(p.Request(2, VoicePayload(0, 4, 2, "x", 1), 0, 77), QList<QByteArray>{Hex("01") + Le32(2001) + char(0)});
        QCOMPARE(chn.State, uint8_t(ChnBlocked));
        QCOMPARE(chn.CalledNumbers.size(), qsizetype(0));
        QCOMPARE(chn.Waiting.size(), size_t(0));
        QCOMPARE(p.Core->LogMemo().Lines().size(), memo + 1);
        QVERIFY2(p.Core->LogMemo().Lines().last().contains(QStringLiteral("通道闭塞")), qPrintable(p.Core->LogMemo().Lines().last()));
        // Turning the channel back on and letting 200 ticks pass shows that nothing was kept: the
        // channel goes idle and the player is never called.
        QVERIFY(p.Core->Channels().ApplySettings(QStringLiteral("1"), QString(), QStringLiteral("是"), p.Core->Settings()).isEmpty());
        for (int tick = 0; tick < 200; ++tick)
            p.Core->Timer1Timer();
        QCOMPARE(chn.State, uint8_t(ChnIdle));
        QCOMPARE(p.Player.Calls, QStringList{});
    }

    void voiceNotifyRefused_data()
    {
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<QString>("traced");
        // Six bytes are below the 7 a voice payload needs, and play type 2 is neither group (0)
        // nor number (1). Each case leaves one trace line and no reply.
        QTest::newRow("6 bytes") << Hex("000100000002") << "播放时数据长度小于10错";
        QTest::newRow("play type 2") << VoicePayload(2, 1, 2, "x", 1) << "播放类型错:2";
    }
    void voiceNotifyRefused()
    {
        QFETCH(QByteArray, payload);
        QFETCH(QString, traced);
        TPlatform p;
        QCOMPARE(p.Request(2, payload), QList<QByteArray>{});
        QCOMPARE(p.Traced, QStringList{traced});
        QCOMPARE(p.Channel0().NumberMemo.Lines(), QStringList{"播放的号码显示"});
    }

    // A request without the bytes it needs is not carried out: one line names it, no reply,
    // channel 0 goes on with what it was doing.
    void shortRequestsAreRefused_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<QString>("named");
        QTest::newRow("voice, 6 bytes") << 2 << Hex("000100000002") << "语音通知";
        QTest::newRow("call, no bytes") << 6 << QByteArray() << "电话呼叫";
        QTest::newRow("call, 4 bytes") << 6 << Le32(2001) << "电话呼叫";
        QTest::newRow("call, 7 bytes") << 6 << (Le32(2001) + Hex("D20700")) << "电话呼叫";
    }
    void shortRequestsAreRefused()
    {
        QFETCH(int, type);
        QFETCH(QByteArray, payload);
        QFETCH(QString, named);
        TPlatform p;
        TPlayChn &chn = p.Channel0();
        // The channel is put into a running state by hand, so any change a refused request makes
        // would show.
        chn.State = ChnOffHook; // a notification in progress
        chn.Countdown = 5;
        const QStringList memo = p.Core->LogMemo().Lines();
        QCOMPARE(p.Request(uint8_t(type), payload, 0, 4321), QList<QByteArray>{});
        QCOMPARE(chn.State, uint8_t(ChnOffHook));
        QCOMPARE(chn.Countdown, 5);
        QCOMPARE(chn.CalledNumbers.size(), qsizetype(0));
        QCOMPARE(chn.NumberMemo.Lines(), QStringList{"播放的号码显示"});
        const QStringList lines = p.Core->LogMemo().Lines();
        QCOMPARE(lines.size(), memo.size() + 1);
        // The log line must name the request's kind, its ID 4321 and the payload's length. A call
        // needs two 4-byte numbers, so 0, 4 and 7 bytes are all short.
        QVERIFY2(lines.last().contains(named) && lines.last().contains(QStringLiteral("4321"))
                     && lines.last().contains(QString::number(payload.size())),
                 qPrintable(lines.last()));
    }

    // The platform's text is shown as it came, never read as a format.
    void contentIsShownAsItCame_data()
    {
        QTest::addColumn<int>("playType");
        QTest::addColumn<QString>("summary");
        QTest::newRow("group") << 0 << "应答语音通知接口: 组号=4 电话个数=1 播报内容=%1%2 撤离 100% %3 播报次数=2";
        QTest::newRow("number") << 1 << "应答语音通知接口: 指定号码=4 播报内容=%1%2 撤离 100% %3 播报次数=2";
    }
    void contentIsShownAsItCame()
    {
        QFETCH(int, playType);
        QFETCH(QString, summary);
        TPlatform p;
        p.Phone(2001, QStringLiteral("a"), {}, {"4"});
        // The %-signs are the test: if the text were passed through a format call such as
        // QString::arg, %1 and %2 would be replaced and the comparisons below would fail.
        QCOMPARE(p.Request(2, VoicePayload(uint8_t(playType), 4, 2, QStringLiteral("%1%2 撤离 100% %3").toUtf8(), 2)).size(), 1);
        QVERIFY2(p.Lines().contains(summary), qPrintable(p.Lines().join(QLatin1Char('\n'))));
        QCOMPARE(p.Channel0().NumberMemo.Lines().value(1), summary);
        QCOMPARE(p.Channel0().PlayText, QStringLiteral("%1%2 撤离 100% %3"));
    }

    void phoneCall_data()
    {
        QTest::addColumn<int>("called");
        QTest::addColumn<int>("dialled");
        QTest::newRow("2005") << 2005 << 2005;
        // Only the low 16 bits of the called number are dialled: 70000 − 65536 = 4464.
        QTest::newRow("70000 keeps its low 16 bits") << 70000 << 4464;
    }
    void phoneCall()
    {
        QFETCH(int, called);
        QFETCH(int, dialled);
        TPlatform p;
        // The channel starts out blocked to show that a call takes it off-hook regardless.
        p.Channel0().State = ChnBlocked; // a call always starts the channel
        // A call is answered with a single 0 byte, in a frame whose byte 9 is reply type 6.
        QCOMPARE(p.Request(6, Le32(2001) + Le32(called)), QList<QByteArray>{Hex("00")});
        QCOMPARE(uint8_t(p.LastReply[9]), uint8_t(6));
        TPlayChn &chn = p.Channel0();
        QCOMPARE(chn.CallTypeLabel, QStringLiteral("单呼号码=%1播放文本").arg(dialled));
        // A call's play text is the literal "1", which is also what the call adds to TextMemo in
        // callNeverPushesBackAnEarlierRequest.
        QCOMPARE(chn.PlayText, QStringLiteral("1"));
        QCOMPARE(chn.CalledNumbers[0], dialled);
        QCOMPARE(chn.State, uint8_t(ChnOffHook));
        QVERIFY(p.Lines().contains(QStringLiteral("[消息ID:7][消息方向:0 安全监控系统发起][消息类型:6 电话呼叫接口] 电话呼叫 主叫：2001 被叫:%1").arg(dialled)));
    }

    // A call keeps its urgency without pushing back what came before it: while channel 0 is
    // off-hook it joins the start under way; while it dials the call starts anew at once, and
    // the notification waiting for the window's end starts with it, before it.
    void callNeverPushesBackAnEarlierRequest()
    {
        TPlatform p;
        p.Phone(2001, QStringLiteral("井口"), {}, {"4"});
        p.Phone(2002, QStringLiteral("绞车"), {}, {"5"});
        TPlayChn &chn = p.Channel0();
        QCOMPARE(p.Request(2, VoicePayload(0, 4, 0, QStringLiteral("撤离3").toUtf8(), 1), 0, 1).size(), 1);
        // One tick spends one count of the off-hook window, so a call that joins instead of
        // restarting leaves Countdown at OffHookTicks − 1.
        p.Core->Timer1Timer();
        QCOMPARE(p.Request(6, Le32(2009) + Le32(2005), 0, 2), QList<QByteArray>{Hex("00")});
        QCOMPARE(chn.CalledNumbers, (QList<int32_t>{2001, 2005}));
        QCOMPARE(chn.Countdown, TPlayChannels::OffHookTicks - 1);
        QCOMPARE(chn.QueueLabel, QString());

        // The extra 20 ticks carry the channel past the off-hook window into dialling, where the
        // next notification can only queue.
        for (int tick = 0; tick < TPlayChannels::OffHookTicks + 20; ++tick)
            p.Core->Timer1Timer();
        QCOMPARE(p.Request(2, VoicePayload(0, 5, 0, QStringLiteral("瓦斯2").toUtf8(), 1), 0, 3).size(), 1);
        QCOMPARE(chn.QueueLabel, QStringLiteral("排队 1"));
        QCOMPARE(p.Request(6, Le32(2009) + Le32(2006), 0, 4), QList<QByteArray>{Hex("00")});
        QCOMPARE(chn.State, uint8_t(ChnOffHook));
        // The call restarts the window in full, and the queued notification's member 2002 comes
        // before the call's 2006.
        QCOMPARE(chn.Countdown, TPlayChannels::OffHookTicks);
        QCOMPARE(chn.CalledNumbers, (QList<int32_t>{2002, 2006}));
        QCOMPARE(chn.QueueLabel, QString());
        // The window the call cut short keeps its words in turn until it would have ended.
        QCOMPARE(chn.TextMemo.Lines(), (QStringList{"撤离3", "1", "瓦斯2", "1"}));
    }

    // The platform's call is carried out on a disabled channel 0, which is disabled again after.
    void aCallOnADisabledChannel()
    {
        TPlatform p({QStringLiteral("ifUse0=否")});
        TPlayChn &chn = p.Channel0();
        QCOMPARE(chn.State, uint8_t(ChnBlocked));
        // The call is served even though the channel is switched off, and takes it off-hook.
        QCOMPARE(p.Request(6, Le32(2001) + Le32(2005)).size(), 1);
        QCOMPARE(chn.State, uint8_t(ChnOffHook));
        // One off-hook window plus one dialling window brings the channel back to blocked.
        for (int tick = 0; tick < TPlayChannels::OffHookTicks + TPlayChannels::DialingTicks; ++tick)
            p.Core->Timer1Timer();
        QCOMPARE(chn.State, uint8_t(ChnBlocked));
        QCOMPARE(chn.StatusCaption, QStringLiteral("闭塞"));

        p.Phone(2001, QStringLiteral("a"), {}, {"4"});
        const int opened = int(p.Player.Calls.size());
        QCOMPARE(p.Request(2, VoicePayload(0, 4, 2, "x", 1)).size(), 1);
        QCOMPARE(chn.State, uint8_t(ChnBlocked));
        // A notification afterwards is still answered, but leaves the channel blocked and opens no
        // file in the player.
        QCOMPARE(int(p.Player.Calls.size()), opened);
    }

    void notServed_data()
    {
        QTest::addColumn<int>("direction");
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("lastLine");
        QTest::newRow("direction 1") << 1 << 0 << "消息方向 ERROR";
        QTest::newRow("direction 2") << 2 << 0 << "消息方向 ERROR";
        QTest::newRow("type 3") << 0 << 3 << "[消息ID:7][消息方向:0 安全监控系统发起][消息类型:3 短信通知接口]";
        // Direction 3 passes the direction check, so the last line is the header with its unknown
        // type 9 printed bare.
        QTest::newRow("type 9") << 3 << 9 << "[消息ID:7][消息方向:3 安全监控系统回复][消息类型:9";
    }
    void notServed()
    {
        QFETCH(int, direction);
        QFETCH(int, type);
        QFETCH(QString, lastLine);
        TPlatform p;
        // None of these gets a reply; what tells the cases apart is the last message line.
        QCOMPARE(p.Request(uint8_t(type), QByteArray(), uint8_t(direction)), QList<QByteArray>{});
        QCOMPARE(p.Lines().last(), lastLine);
    }

    void anyRequestIsSafe()
    {
        TPlatform p;
        // Message display is switched off before the 300 requests below.
        p.Core->CommMsg().SetShown(false);
        for (int i = 0; i < 60; ++i)
            p.Phone(2000 + i, QString(40, QChar(u'井')), QString::number(i), {"1", "2"});
        p.Group(1, QStringLiteral("一组"));
        // The fixed seed 7 makes every run send the same 300 requests.
        QRandomGenerator random(7);
        int replies = 0;
        for (int i = 0; i < 300; ++i) {
            // Payload sizes run from 0 to 1455 bytes, with random directions 0–4 and types 0–9.
            QByteArray payload(int(random.bounded(1456)), Qt::Uninitialized);
            for (char &c : payload)
                c = char(random.bounded(256));
            if (i % 4 == 0 && payload.size() >= 7)
                payload[0] = char(i % 8 == 0 ? 0 : 1); // reach both play types, with any target
            p.Core->Dispatcher().ExecOnCommCommand(uint16_t(i), uint8_t(random.bounded(5)), uint8_t(random.bounded(10)), payload);
            QTest::qWait(0);
            while (p.Peer.hasPendingDatagrams()) {
                // No reply frame may exceed 1461 bytes.
                QVERIFY(p.Peer.receiveDatagram(70000).data().size() <= 1461);
                ++replies;
            }
        }
        QVERIFY(replies > 0);
        // After all the requests the directory still holds 60 telephones and 1 group.
        QCOMPARE(p.Core->Directory().ListTelNumbers(), 60);
        QCOMPARE(p.Core->Directory().ListGroups(), 1);
    }
};

QTEST_GUILESS_MAIN(TstDispatcher)
#include "tst_dispatcher.moc"
