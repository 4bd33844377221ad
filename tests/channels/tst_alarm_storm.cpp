// Channel 0 under the bursts an alarm brings, through the real links: the platform and the
// switch are sockets of this test, the keys are read back from the switch's datagrams.
#include "app/varnex_core.h"
#include "channels/play_channels.h"
#include "common/failure_digest.h"
#include "history/history.h"
#include "keyboard/key_table.h"
#include "platform_link/ldtx_frame.h"
#include "support/test_support.h"

#include <QFile>
#include <QNetworkDatagram>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUdpSocket>

namespace {

// The key of number n (3000 and up): keyboard 3 (the default), key 100 + n - 3000 (never
// module 0 column 0, the keys that open and close a sequence).
int KeyIndex(int32_t number)
{
    return 100 + number - 3000;
}

QByteArray KeyFrame(int key)
{
    return TestSupport::KeyFrame(3, key);
}

// A program core, the numbers 3000 to 3399 with keys, group g (1 to 20) holding 3000 + 10g to
// 3000 + 10g + 4, and stand-ins for the platform and the switch over loopback.
struct TSite
{
    QTemporaryDir Dir;
    QUdpSocket Platform;
    QUdpSocket Switch;
    TRecordingPlayer Player;
    std::unique_ptr<TVarnexCore> Core;
    QHash<QByteArray, int32_t> Numbers; // a key's frame → its number (-3, -2: the sequence's own keys)
    int FrameSize = 0;

    TSite()
    {
        QList<QPair<int, int32_t>> keys;
        for (int32_t n = 3000; n < 3400; ++n)
            keys.append({3 * TKeyTable::KeysPerKeyboard + KeyIndex(n), n});
        QFile file(Dir.filePath(QStringLiteral("key.dat")));
        if (file.open(QIODevice::WriteOnly))
            file.write(TestSupport::KeyFile(keys));
        file.close();
        Platform.bind(QHostAddress(QStringLiteral("127.0.0.1")), 0);
        Switch.bind(QHostAddress(QStringLiteral("127.0.0.1")), 0);
        Core = TestSupport::StartCore(Dir, {QStringLiteral("CommIpPort=%1").arg(Platform.localPort()),
                                            QStringLiteral("IpPort=%1").arg(Switch.localPort()), QStringLiteral("ifUse0=是")},
                                      &Player);
        Core->Channels().PauseMs = 0;
        for (int g = 1; g <= 20; ++g)
            for (int m = 0; m < 5; ++m)
                Core->Directory().AddTelNumber(QString::number(3000 + 10 * g + m), QString(), {}, {QString::number(g)},
                                               QStringLiteral("0"), {});
        TestSupport::CopyCaughtUp(Core->Directory());
        Switch.writeDatagram(QByteArray("alive"), QHostAddress::LocalHost, quint16(Core->Config().RecIpPort));
        QTRY_VERIFY(Core->HostLink().IsUp());
        for (int32_t n = 3000; n < 3400; ++n)
            Numbers.insert(KeyFrame(KeyIndex(n)), n);
        Numbers.insert(KeyFrame(3), -3);
        Numbers.insert(KeyFrame(2), -2);
        FrameSize = int(KeyFrame(3).size());
    }

    int Ask(uint8_t type, const QByteArray &payload, uint16_t id)
    {
        return TestSupport::Ask(Platform, Core->Config().CommRecIpPort, type, payload, id);
    }
    static QByteArray Voice(uint8_t playType, int32_t target, const QString &text)
    {
        return QByteArray(1, char(playType)) + LdtxFrame::Le32(target) + char(2) + text.toUtf8() + char(1);
    }
    // Seconds pass; the keys that reached the switch meanwhile, as numbers (-3 and -2 open and
    // close a key sequence, 0 is a key of no number here).
    QList<int32_t> Tick(int seconds = 1)
    {
        for (int i = 0; i < seconds; ++i) {
            // The switch speaks every second, as a real one does, or the link counts as lost.
            Switch.writeDatagram(QByteArray("alive"), QHostAddress::LocalHost, quint16(Core->Config().RecIpPort));
            QTest::qWait(2);
            Core->Timer1Timer();
        }
        QTest::qWait(20);
        QList<int32_t> keys;
        while (Switch.hasPendingDatagrams()) {
            const QByteArray datagram = Switch.receiveDatagram().data();
            for (qsizetype at = 0; at + FrameSize <= datagram.size(); at += FrameSize)
                keys.append(Numbers.value(datagram.mid(at, FrameSize), 0));
        }
        return keys;
    }
    // The words each request's entry had played (every turn counted).
    QHash<qint64, int> Turns(const QSignalSpy &spy) const
    {
        QHash<qint64, int> turns;
        for (const QList<QVariant> &turn : spy)
            ++turns[turn.at(1).toLongLong()];
        return turns;
    }
    QStringList Rows(const QString &sql) { return TestSupport::PlaceRows(Core->History().Where(), sql); }
};

QList<int32_t> Sequence(const QList<int32_t> &members)
{
    return QList<int32_t>{-3} + members + QList<int32_t>{-2};
}

} // namespace

class TstAlarmStorm : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // A call 3 s after a notification leaves with it, at the notification's eighth second, in
    // one key sequence; both are heard in turn.
    void callAfterANotificationLeavesWithIt()
    {
        TSite site;
        QSignalSpy turns(&site.Core->Channels(), &TPlayChannels::TurnPlayed);
        QCOMPARE(site.Ask(LdtxFrame::VoiceNotify, TSite::Voice(0, 1, QStringLiteral("瓦斯超限3")), 1), int(LdtxFrame::CallNotifyResult));
        QCOMPARE(site.Tick(3), QList<int32_t>{});
        QCOMPARE(site.Ask(LdtxFrame::PhoneCall, TestSupport::Call(2009, 3005), 2), int(LdtxFrame::PhoneCall));
        QCOMPARE(site.Tick(4), QList<int32_t>{});
        QCOMPARE(site.Tick(), Sequence({3010, 3011, 3012, 3013, 3014, 3005}));
        Q_EMIT site.Player.Finished();
        Q_EMIT site.Player.Finished();
        const QList<TNotice> start = site.Core->History().StartOf(0);
        QCOMPARE(start.size(), 2);
        const QHash<qint64, int> heard = site.Turns(turns);
        for (const TNotice &notice : start) {
            QCOMPARE(notice.Outcome, THistory::Started());
            QVERIFY(heard.value(notice.Id) >= 1);
        }
        QCOMPARE(site.Player.Calls.mid(0, 4), (QStringList{"open w3.wav", "play", "open w1.wav", "play"}));
    }

    // Calls faster than the off-hook seconds: each joins the start under way or starts anew at
    // once; what waits stays small, every number's key leaves once, and nothing is recorded
    // 已启动 without its keys.
    void callsFasterThanOffHookStayBounded()
    {
        TSite site;
        QList<int32_t> sent;
        int mostWaiting = 0;
        for (int i = 0; i < 60; ++i) {
            QCOMPARE(site.Ask(LdtxFrame::PhoneCall, TestSupport::Call(2009, 3100 + i), uint16_t(100 + i)), int(LdtxFrame::PhoneCall));
            mostWaiting = qMax(mostWaiting, site.Core->Channels().WaitingCount(0));
            sent += site.Tick(3);
        }
        sent += site.Tick(TPlayChannels::OffHookTicks);
        QVERIFY2(mostWaiting <= 3, qPrintable(QString::number(mostWaiting)));
        QList<int32_t> numbers;
        for (int32_t key : std::as_const(sent))
            if (key > 0)
                numbers.append(key);
        QList<int32_t> expected;
        for (int i = 0; i < 60; ++i)
            expected.append(3100 + i);
        QCOMPARE(numbers, expected);
        QCOMPARE(site.Core->Channels().WaitingCount(0), 0);
        site.Core->FormDestroy();
        QCOMPARE(site.Rows(QStringLiteral("SELECT count(*) FROM Entry WHERE Kind = '电话拨打' AND Outcome = '已启动' AND coalesce(SentAt, '') <> ''")),
                 QStringList{"60"});
        QCOMPARE(site.Rows(QStringLiteral("SELECT count(*) FROM Entry WHERE Outcome = '已启动' AND coalesce(SentAt, '') = ''")),
                 QStringList{"0"});
    }

    // Twenty notifications while the channel dials: all answered, all started together when
    // the window ends, one key sequence with every member once, every text heard in turn.
    void notificationsWhileDiallingStartTogether()
    {
        TSite site;
        QCOMPARE(site.Ask(LdtxFrame::VoiceNotify, TSite::Voice(0, 1, QStringLiteral("先")), 1), int(LdtxFrame::CallNotifyResult));
        QCOMPARE(site.Tick(TPlayChannels::OffHookTicks), Sequence({3010, 3011, 3012, 3013, 3014}));
        for (int g = 1; g <= 20; ++g)
            QCOMPARE(site.Ask(LdtxFrame::VoiceNotify, TSite::Voice(0, g, QStringLiteral("第%1组撤离%2").arg(g).arg(g % 8)), uint16_t(10 + g)),
                     int(LdtxFrame::CallNotifyResult));
        QCOMPARE(site.Core->Channels().WaitingCount(0), 20);
        QCOMPARE(site.Core->Channels().Channel(0).QueueLabel, QStringLiteral("排队 20"));
        QCOMPARE(site.Tick(TPlayChannels::DialingTicks - 1), QList<int32_t>{});
        QSignalSpy turns(&site.Core->Channels(), &TPlayChannels::TurnPlayed);
        QCOMPARE(site.Tick(), QList<int32_t>{}); // the window ends: the next start goes off-hook
        QCOMPARE(site.Core->Channels().Channel(0).TextMemo.Lines().size(), 20);
        for (int turn = 1; turn < 20; ++turn)
            Q_EMIT site.Player.Finished();
        QList<int32_t> members;
        for (int g = 1; g <= 20; ++g)
            for (int m = 0; m < 5; ++m)
                members.append(3000 + 10 * g + m);
        QCOMPARE(site.Tick(TPlayChannels::OffHookTicks), Sequence(members));
        const QList<TNotice> start = site.Core->History().StartOf(0);
        QCOMPARE(start.size(), 20);
        const QHash<qint64, int> heard = site.Turns(turns);
        for (const TNotice &notice : start) {
            QCOMPARE(notice.Outcome, THistory::Started());
            QVERIFY(heard.value(notice.Id) >= 1);
        }
    }

    // A call to a number the keyboard has no key for: only the sequence's own keys leave, and
    // its entry says nobody was called instead of 已启动; the notification beside it is started.
    void aRequestWithoutKeysIsNotStarted()
    {
        TSite site;
        QCOMPARE(site.Ask(LdtxFrame::VoiceNotify, TSite::Voice(0, 1, QStringLiteral("撤离")), 1), int(LdtxFrame::CallNotifyResult));
        QCOMPARE(site.Ask(LdtxFrame::PhoneCall, TestSupport::Call(2009, 2999), 2), int(LdtxFrame::PhoneCall));
        QCOMPARE(site.Tick(TPlayChannels::OffHookTicks), Sequence({3010, 3011, 3012, 3013, 3014}));
        QVERIFY(site.Core->LogMemo().Lines().join(u'\n').contains(QStringLiteral("(消息ID:2 目标:2999) 的号码在当前键盘上都没有键位")));
        site.Core->FormDestroy();
        QCOMPARE(site.Rows(QStringLiteral("SELECT MessageId, Outcome, coalesce(SentAt, '') <> '' FROM Entry WHERE MessageId IS NOT NULL ORDER BY Id")),
                 (QStringList{"1|已启动|1", "2|无键位，未执行|0"}));
    }

    // A request refused by rule gets no reply, as the platform's rule has it, but never
    // vanishes: an entry with the reason, a warning, a counter.
    void refusedByRuleIsSeen_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("outcome");
        QTest::newRow("play type 2") << int(LdtxFrame::VoiceNotify) << TSite::Voice(2, 1, QStringLiteral("x")) << "语音通知"
                                     << "播放类型错，未执行";
        QTest::newRow("play type 255") << int(LdtxFrame::VoiceNotify) << TSite::Voice(255, 1, QStringLiteral("x")) << "语音通知"
                                       << "播放类型错，未执行";
        QTest::newRow("voice, 6 bytes") << int(LdtxFrame::VoiceNotify) << QByteArray(6, 0) << "语音通知" << "数据不全，未执行";
        QTest::newRow("call, 7 bytes") << int(LdtxFrame::PhoneCall) << QByteArray(7, 0) << "电话拨打" << "数据不全，未执行";
    }
    void refusedByRuleIsSeen()
    {
        QFETCH(int, type);
        QFETCH(QByteArray, payload);
        QFETCH(QString, kind);
        QFETCH(QString, outcome);
        TSite site;
        QCOMPARE(site.Ask(uint8_t(type), payload, 77), -1);
        QCOMPARE(site.Core->History().Outcomes().at(kind).at(outcome), quint64(1));
        const TLogLine &line = site.Core->LogMemo().Items().back();
        QCOMPARE(line.Level(), TLogLevel::Warning);
        QVERIFY2(line.Text().contains(QStringLiteral("77")) && line.Text().contains(QStringLiteral("未应答")), qPrintable(line.Text()));
        QVERIFY(!site.Core->Channels().IsBusy(0));
        site.Core->FormDestroy();
        QCOMPARE(site.Rows(QStringLiteral("SELECT Kind, Outcome FROM Entry WHERE MessageId = 77")), QStringList{kind + u'|' + outcome});
    }

    // A flood of refusals: every one counted and recorded, the memo summing them up instead of
    // a line each.
    void aFloodOfRefusalsIsSummedUp()
    {
        TSite site;
        site.Core->CommMsg().SetShown(false);
        const qsizetype before = site.Core->LogMemo().Lines().size();
        for (int i = 0; i < 200; ++i)
            site.Core->Dispatcher().ExecOnCommCommand(uint16_t(1000 + i), 0, LdtxFrame::VoiceNotify, TSite::Voice(9, 1, QStringLiteral("x")));
        QCOMPARE(site.Core->History().Outcomes().at(QStringLiteral("语音通知")).at(THistory::BadPlayType()), quint64(200));
        const qsizetype said = site.Core->LogMemo().Lines().size() - before;
        QVERIFY2(said > 0 && said <= TFailureDigest::MostKinds + 1, qPrintable(QString::number(said)));
        site.Core->FormDestroy();
        QCOMPARE(site.Rows(QStringLiteral("SELECT count(*) FROM Entry WHERE Outcome = '播放类型错，未执行'")), QStringList{"200"});
    }

    // Beyond what a storm brings: the next notification is refused before it is answered,
    // never answered and dropped.
    void fullIsRefusedBeforeTheAnswer()
    {
        TSite site;
        QCOMPARE(site.Ask(LdtxFrame::VoiceNotify, TSite::Voice(0, 1, QStringLiteral("先")), 1), int(LdtxFrame::CallNotifyResult));
        site.Tick(TPlayChannels::OffHookTicks);
        site.Core->CommMsg().SetShown(false);
        for (int i = 0; i < TPlayChannels::MaxWaiting; ++i)
            site.Core->Dispatcher().ExecOnCommCommand(uint16_t(i), 0, LdtxFrame::VoiceNotify, TSite::Voice(1, 3001, QStringLiteral("x")));
        QVERIFY(site.Core->Channels().IsFull(0));
        QCOMPARE(site.Ask(LdtxFrame::VoiceNotify, TSite::Voice(1, 3002, QStringLiteral("y")), 60000), -1);
        QVERIFY(site.Core->LogMemo().Lines().last().contains(QStringLiteral("未执行，未应答：第0路已有 5000 条请求在等待")));
        QCOMPARE(site.Core->History().Outcomes().at(QStringLiteral("语音通知")).at(THistory::QueueFull()), quint64(1));
        QCOMPARE(site.Core->Channels().WaitingCount(0), TPlayChannels::MaxWaiting);
    }
};

QTEST_GUILESS_MAIN(TstAlarmStorm)
#include "tst_alarm_storm.moc"
