/*
 * GUI-free tests of TPlayChannels, the per-channel state machine that plays a notification's
 * sound, counts an off-hook window and then a dialling window, and queues key frames for the
 * switch. The TChannels harness wires it to a real host link and key table and to a recording
 * player, then enables every channel. Tests feed it with Start or Offer/Call, advance it with
 * Tick, and read the host send ring through Queued without consuming it. Expected bytes are built
 * by Keys through the same HostFrame functions the link uses, so comparisons are frame for frame.
 * As the tests trace it, a start is off-hook for 8 ticks, dials for 180 more, and is idle on the
 * 188th tick.
 */
#include "channels/play_channels.h"
#include "host_link/host_frame.h"
#include "host_link/host_link.h"
#include "keyboard/key_table.h"
#include "common/configuration.h"
#include "common/settings_store.h"
#include "common/traffic_log.h"
#include "support/test_support.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using TestSupport::Hex;

namespace {

// The channels with a real host link and key table, and a recording player.
struct TChannels
{
    TConfiguration Config;
    TTrafficLog Traffic;
    // Declared after Config and Traffic, which it is built from; members are constructed in
    // declaration order, so moving these lines would hand it unbuilt objects.
    THostLink Host{Config, Traffic};
    TKeyTable Keys;
    TRecordingPlayer Player;
    // Last, since it is built from all four members above.
    TPlayChannels Channels{Config, Host, Keys, Player};

    TChannels()
    {
        Config.ProgramDir = Config.SoundDir = QStringLiteral("/opt/varnex/");
        Channels.InitDisplays();
        // The channels are also set idle, so a start begins at once instead of meeting a blocked
        // channel.
        for (TPlayChn &chn : Channels.PlayChn) { // every channel enabled
            chn.IfUse = true;
            chn.State = ChnIdle;
        }
    }

    // Numbers are appended, not replaced, so starting a busy channel again leaves both sets
    // queued, as busyAndBlockedChannels counts.
    void Start(int channel, const QString &text, const QList<int32_t> &numbers = {})
    {
        TPlayChn &chn = Channels.Channel(channel);
        chn.PlayText = text;
        chn.CalledNumbers += numbers;
        Channels.PlayManager(PlayStart, channel);
    }
    void Tick(int channel, int times = 1)
    {
        for (int i = 0; i < times; ++i)
            Channels.PlayManager(PlayTick, channel);
    }
    // Copies the unread bytes from Read onward without moving Read; tests that want only later
    // frames set Read to Write themselves.
    QByteArray Queued() const
    {
        QByteArray bytes;
        for (int i = 0; i < Host.HostSendRing.Count(); ++i)
            bytes += char(Host.HostSendRing.At(Host.HostSendRing.Read + i));
        return bytes;
    }
};

// A notification as the dispatcher makes it, with texts that tell it apart.
TPlayRequest Request(const QString &text, const QList<int32_t> &numbers)
{
    TPlayRequest request;
    request.PlayText = text;
    request.Numbers = numbers;
    // Labels are derived from the text so that each request can be told apart: "一号1" gives type
    // 一号类型, play count 1 and number line 一号行; the last character also picks the sound, w1.wav
    // here.
    request.CallTypeLabel = text.chopped(1) + QStringLiteral("类型");
    request.PlayCountLabel = text.right(1);
    request.NumberLines = {text.chopped(1) + QStringLiteral("行")};
    return request;
}

// Key command frames for module, column, row triples.
QByteArray Keys(const QList<std::array<int, 3>> &keys)
{
    TByteRing ring;
    // Each triple is framed the way the link frames a key command, into a ring of its own, and the
    // ring is then read back whole.
    for (const auto &[module, column, row] : keys) {
        const auto values = HostFrame::KeyCommandValues(0, module, column, row);
        HostFrame::SendDataNet(ring, values.data(), HostFrame::KeyCommand, int(values.size()) - 1);
    }
    QByteArray bytes;
    for (int i = 0; i < ring.Count(); ++i)
        bytes += char(ring.At(ring.Read + i));
    return bytes;
}

} // namespace

class TstPlayChannels : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void notificationRunsItsCourse()
    {
        TChannels c;
        TPlayChn &chn = c.Channels.Channel(0);
        // A text ending in 3 opens w3.wav and loops it; PlayerTag names channel 0 as the player's
        // owner.
        c.Start(0, QStringLiteral("紧急撤离3"));
        QCOMPARE(chn.TextMemo.Lines(), QStringList{"紧急撤离3"});
        QCOMPARE(c.Player.Calls, (QStringList{"open w3.wav", "play"}));
        QCOMPARE(c.Channels.PlayerTag, 0);
        QVERIFY(c.Channels.LoopPlay);
        QCOMPARE(chn.StatusCaption, QStringLiteral("摘机  8"));
        QCOMPARE(chn.StatusColor, 0xFF0000u);

        // Ticks 1 to 7 count the caption down from 7 to 1.
        for (int left = 7; left >= 1; --left) {
            c.Tick(0);
            QCOMPARE(chn.StatusCaption, QStringLiteral("摘机  %1").arg(left));
        }
        c.Tick(0); // the eighth tick: dialling starts, the panel still shows 0
        QCOMPARE(chn.State, uint8_t(ChnDialing));
        QCOMPARE(chn.StatusCaption, QStringLiteral("摘机  0"));
        QCOMPARE(c.Queued(), QByteArray()); // no numbers, no keys
        c.Tick(0);
        // The dialling window counts down from 179; 1 + 178 + 1 ticks reach idle, which is 188
        // ticks after the start in all.
        QCOMPARE(chn.StatusCaption, QStringLiteral("拨号  179"));
        c.Tick(0, 178);
        QCOMPARE(chn.StatusCaption, QStringLiteral("拨号  1"));
        QCOMPARE(c.Player.Calls.size(), 2);
        c.Tick(0);
        // On the 188th tick the channel is idle and green, the sound is stopped, and PlayerTag 255
        // marks the player free.
        QCOMPARE(chn.State, uint8_t(ChnIdle));
        QCOMPARE(chn.StatusCaption, QStringLiteral("空闲"));
        QCOMPARE(chn.StatusColor, 0x008000u);
        QCOMPARE(c.Player.Calls.last(), QStringLiteral("stop"));
        QCOMPARE(c.Channels.PlayerTag, 255);
        QVERIFY(!c.Channels.LoopPlay);
    }

    void dialSequence()
    {
        TChannels c;
        // 8001 is placed on keyboard 2, the CurrentKeyboard, at 2 * 1088 + 1 * 64 + 2 * 8 + 3 =
        // 2259; only it yields a key frame.
        c.Config.StartKeyboard = 3;
        c.Config.CurrentKeyboard = 2;
        c.Keys.KeyTable[2 * 1088 + 1 * 64 + 2 * 8 + 3] = 8001; // module 1, column 2, row 3
        c.Keys.KeyTable[3 * 1088 + 5] = 8002;                  // only on a keyboard not searched
        c.Host.CommToPabxUDPRead(QByteArray("alive"), c.Config.IpAddress); // the switch is there
        c.Start(0, QStringLiteral("x"), {8001, 8002});
        // Nothing is queued during the first 7 ticks; the 8th starts dialling and queues the whole
        // sequence at once.
        c.Tick(0, 7);
        QCOMPARE(c.Queued(), QByteArray());
        c.Tick(0);
        // Three frames: the opening key, the one key found, and the closing key.
        QCOMPARE(c.Queued().toHex(' '),
                 Hex("A5A5A5000C03 03FE000303FF  A5A5A5000C03 03FE012324FF  A5A5A5000C03 03FE000202FF").toHex(' '));
        // Numbers handed to the switch are cleared from the channel.
        QVERIFY(c.Channels.Channel(0).CalledNumbers.isEmpty());
        QCOMPARE(c.Host.RecCommandShow(), QStringLiteral("发送:3     组0 行2 列0"));
    }

    void soundFile_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("file");
        // Only a final digit from 1 to 7 picks its own file; 8, 0, a letter, Chinese text, empty
        // text and the fullwidth ３ all fall back to w0.wav.
        QTest::newRow("3") << "通知3" << "w3.wav";
        QTest::newRow("1") << "1" << "w1.wav";
        QTest::newRow("7") << "abc7" << "w7.wav";
        QTest::newRow("8") << "通知8" << "w0.wav";
        QTest::newRow("0") << "通知0" << "w0.wav";
        QTest::newRow("letter") << "a" << "w0.wav";
        QTest::newRow("Chinese") << "撤离" << "w0.wav";
        QTest::newRow("empty") << "" << "w0.wav";
        QTest::newRow("fullwidth 3") << "３" << "w0.wav";
    }
    void soundFile()
    {
        QFETCH(QString, text);
        QFETCH(QString, file);
        QCOMPARE(TPlayChannels::SoundFileFor(text), file);
    }

    void twoChannelsShareThePlayer()
    {
        TChannels c;
        // Channel 1 plays a1 first; after 3 ticks, channel 2 starts b2 and takes the player over.
        c.Start(1, QStringLiteral("a1"));
        c.Tick(1, 3);
        c.Start(2, QStringLiteral("b2"));
        QCOMPARE(c.Channels.PlayerTag, 2);
        QCOMPARE(c.Player.Calls, (QStringList{"open w1.wav", "play", "open w2.wav", "play"}));
        // 3 + 185 = 188 ticks end channel 1, but the player now belongs to channel 2, so nothing
        // is stopped.
        c.Tick(1, 185); // channel 1 goes idle; channel 2's sound goes on
        QCOMPARE(c.Channels.Channel(1).State, uint8_t(ChnIdle));
        QCOMPARE(c.Player.Calls.size(), 4);
        QVERIFY(c.Channels.LoopPlay);
        // 188 ticks of its own end channel 2, which stops the player and frees it.
        c.Tick(2, 188);
        QCOMPARE(c.Player.Calls.last(), QStringLiteral("stop"));
        QCOMPARE(c.Channels.PlayerTag, 255);
    }

    void loopingUntilStopped()
    {
        TChannels c;
        c.Start(0, QStringLiteral("x"));
        // Finished while the channel runs rewinds the same sound and plays it again.
        Q_EMIT c.Player.Finished();
        QCOMPARE(c.Player.Calls.mid(2), (QStringList{"rewind", "play"}));
        c.Tick(0, 188);
        const qsizetype calls = c.Player.Calls.size();
        // Once the channel is idle, Finished makes no further player calls.
        Q_EMIT c.Player.Finished();
        QCOMPARE(c.Player.Calls.size(), calls);
    }

    void missingSoundStillRunsTheChannel()
    {
        TChannels c;
        // Open fails, so no play follows, yet the channel still goes off-hook.
        c.Player.OpenSucceeds = false;
        c.Start(4, QStringLiteral("x"));
        QCOMPARE(c.Player.Calls, QStringList{"open w0.wav"});
        QCOMPARE(c.Channels.PlayerTag, 0); // not taken over
        QCOMPARE(c.Channels.Channel(4).State, uint8_t(ChnOffHook));
    }

    void busyAndBlockedChannels()
    {
        TChannels c;
        TPlayChn &chn = c.Channels.Channel(0);
        // The second start meets an off-hook channel: the countdown stays at 8 and no sound opens
        // again, but Start's append leaves two numbers queued.
        c.Start(0, QStringLiteral("x"), {8001});
        c.Start(0, QStringLiteral("y"), {8002}); // off-hook: ignored, the number stays queued
        QCOMPARE(chn.Countdown, 8);
        QCOMPARE(chn.CalledNumbers.size(), qsizetype(2));
        QCOMPARE(c.Player.Calls.size(), 2);
        // 9 ticks are 8 to reach dialling and 1 more to bring the countdown to 179, which a
        // further start leaves unchanged.
        c.Tick(0, 9);
        c.Channels.PlayManager(PlayStart, 0); // dialling: only redrawn
        QCOMPARE(chn.State, uint8_t(ChnDialing));
        QCOMPARE(chn.Countdown, 179);

        TPlayChn &blocked = c.Channels.Channel(5);
        // A blocked channel ignores starts and ticks and shows 闭塞 in grey.
        blocked.State = ChnBlocked;
        c.Channels.RefreshChnDsp(5);
        c.Start(5, QStringLiteral("x"));
        c.Tick(5, 20);
        QCOMPARE(blocked.State, uint8_t(ChnBlocked));
        QCOMPARE(blocked.StatusCaption, QStringLiteral("闭塞"));
        QCOMPARE(blocked.StatusColor, 0x808080u);

        TPlayChn &odd = c.Channels.Channel(6);
        // A state outside the known ones is shown by its number, on white.
        odd.State = 9;
        c.Channels.RefreshChnDsp(6);
        QCOMPARE(odd.StatusCaption, QStringLiteral("未知状态:9"));
        QCOMPARE(odd.StatusColor, 0xFFFFFFu);
        // Channels 8, -1 and 99 lie outside the eight, and these calls must return without effect.
        c.Channels.PlayManager(PlayStart, 8); // out of range: nothing
        c.Channels.PlayManager(PlayTick, -1);
        c.Channels.RefreshChnDsp(99);
    }

    void settingsAtStart()
    {
        QTemporaryDir dir;
        // Only ifUse2=是 enables a channel: 否 and yes both leave theirs blocked, as does a missing
        // key.
        TSettingsStore store(TestSupport::WriteSettings(dir, {"ifUse2=是", "CallerNumber2=2003", "ifUse3=否", "ifUse4=yes"}));
        store.Open();
        TChannels c;
        c.Channels.ReadSettings(store);
        for (int i = 0; i < 8; ++i) {
            const TPlayChn &chn = c.Channels.Channel(i);
            QCOMPARE(chn.State, uint8_t(i == 2 ? ChnIdle : ChnBlocked));
            QCOMPARE(chn.StatusCaption, i == 2 ? QStringLiteral("空闲") : QStringLiteral("闭塞"));
            QCOMPARE(chn.CallerLabel, i == 2 ? QStringLiteral("2003") : QString());
        }
    }

    void applySettings_data()
    {
        QTest::addColumn<int>("stateBefore");
        QTest::addColumn<QString>("channelText");
        QTest::addColumn<QString>("ifUse");
        QTest::addColumn<int>("stateAfter");
        QTest::addColumn<QStringList>("stored");
        QTest::addColumn<bool>("error");
        // Enabling a blocked channel makes it idle, enabling a dialling one leaves it dialling,
        // and disabling blocks it; spaces around the channel number are accepted, and any ifUse
        // other than 是 disables.
        QTest::newRow("enable a blocked channel") << int(ChnBlocked) << "1" << "是" << int(ChnIdle)
                                                  << QStringList{"ifUse0=是", "CallerNumber0=2001"} << false;
        QTest::newRow("enable a dialling channel") << int(ChnDialing) << "1" << "是" << int(ChnDialing)
                                                   << QStringList{"ifUse0=是", "CallerNumber0=2001"} << false;
        QTest::newRow("disable an off-hook channel") << int(ChnOffHook) << "1" << "否" << int(ChnBlocked)
                                                     << QStringList{"ifUse0=否", "CallerNumber0=2001"} << false;
        QTest::newRow("any other text disables") << int(ChnIdle) << " 1 " << "yes" << int(ChnBlocked)
                                                 << QStringList{"ifUse0=否", "CallerNumber0=2001"} << false;
        // Channel texts that name no channel from 1 to 8 return a message and write nothing.
        QTest::newRow("channel 9: nothing, said") << int(ChnIdle) << "9" << "是" << int(ChnIdle) << QStringList{} << true;
        QTest::newRow("channel 0: nothing, said") << int(ChnIdle) << "0" << "否" << int(ChnIdle) << QStringList{} << true;
        QTest::newRow("not a number") << int(ChnIdle) << "abc" << "否" << int(ChnIdle) << QStringList{} << true;
    }
    void applySettings()
    {
        QFETCH(int, stateBefore);
        QFETCH(QString, channelText);
        QFETCH(QString, ifUse);
        QFETCH(int, stateAfter);
        QFETCH(QStringList, stored);
        QFETCH(bool, error);
        QTemporaryDir dir;
        // An empty settings file, so afterwards the file holds only what ApplySettings wrote.
        const QString path = TestSupport::WriteSettings(dir, {});
        TSettingsStore store(path);
        store.Open();
        TChannels c;
        c.Channels.Channel(0).State = uint8_t(stateBefore);
        const QString message = c.Channels.ApplySettings(channelText, QStringLiteral("2001"), ifUse, store);
        QCOMPARE(!message.isEmpty(), error);
        QCOMPARE(int(c.Channels.Channel(0).State), stateAfter);
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        // Each stored key=value is one line of the file, in the order listed.
        QCOMPARE(QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts), stored);
        if (!stored.isEmpty()) {
            QCOMPARE(c.Channels.Channel(0).CallerLabel, QStringLiteral("2001"));
            // The caption matches StateCaption for the new state and the current countdown.
            QCOMPARE(c.Channels.Channel(0).StatusCaption, TPlayChannels::StateCaption(stateAfter, c.Channels.Channel(0).Countdown));
        }
    }

    // Switching a channel off ends what it does: no keys later, its sound stopped, and what
    // had not been dialled yet is handed back as dropped.
    void disablingEndsTheChannel_data()
    {
        QTest::addColumn<int>("ticks");
        QTest::addColumn<int>("dropped");
        QTest::addColumn<int>("offer"); // what became of the second
        // After 3 ticks the second offer joins the start that has not dialled yet, so both are
        // dropped; after 20 ticks the first start's keys have left and the second waits, so only
        // it is dropped.
        QTest::newRow("off-hook, keys not sent") << 3 << 2 << int(TPlayChannels::TOffer::Joined);
        QTest::newRow("dialling, keys sent") << 20 << 1 << int(TPlayChannels::TOffer::Queued);
    }
    void disablingEndsTheChannel()
    {
        QFETCH(int, ticks);
        QFETCH(int, dropped);
        QFETCH(int, offer);
        QTemporaryDir dir;
        TSettingsStore store(TestSupport::WriteSettings(dir, {}));
        store.Open();
        TChannels c;
        c.Keys.KeyTable[3 * 64 + 4] = 8001;
        c.Host.CommToPabxUDPRead(QByteArray("alive"), c.Config.IpAddress);
        QCOMPARE(c.Channels.Offer(0, Request(QStringLiteral("a"), {8001})), TPlayChannels::TOffer::Started);
        c.Tick(0, ticks);
        QCOMPARE(int(c.Channels.Offer(0, Request(QStringLiteral("b"), {8001}))), offer);
        // Frames queued so far; disabling must add none, even 400 ticks later.
        const QByteArray keysBefore = c.Queued();
        QSignalSpy droppedSpy(&c.Channels, &TPlayChannels::RequestsDropped);
        // Channel text 1 is index 0, switched off here with an empty line number.
        c.Channels.ApplySettings(QStringLiteral("1"), QString(), QStringLiteral("否"), store);
        // Text a ends in no digit, hence w0.wav; disabling stops it.
        QCOMPARE(c.Player.Calls, (QStringList{"open w0.wav", "play", "stop"}));
        QVERIFY(!c.Channels.LoopPlay);
        QCOMPARE(droppedSpy.size(), 1);
        // The second signal argument carries the dropped requests.
        QCOMPARE(droppedSpy[0][1].value<QList<TPlayRequest>>().size(), dropped);
        QCOMPARE(c.Channels.Channel(0).QueueLabel, QString());
        c.Tick(0, 400);
        QCOMPARE(c.Queued(), keysBefore);
        QCOMPARE(c.Channels.Offer(0, Request(QStringLiteral("c"), {8001})), TPlayChannels::TOffer::Blocked);
        QCOMPARE(c.Player.Calls.size(), 3);
    }

    // Requests that arrive while the channel is off-hook join its start; those that arrive while
    // it dials wait, and all of them start together when the window ends: one start, one key
    // sequence with every member once, in arrival order, and each request's words in turn.
    void waitingRequestsStartTogether()
    {
        TChannels c;
        // No pause between turns, so each Finished moves on at once without a timer.
        c.Channels.PauseMs = 0;
        c.Config.StartKeyboard = c.Config.CurrentKeyboard = 0;
        // Keyboard 0 at index module * 64 + column * 8 + row: 8001 at (1, 1, 1), 8002 at (2, 2,
        // 2), 8003 at (3, 3, 3).
        c.Keys.KeyTable[1 * 64 + 1 * 8 + 1] = 8001;
        c.Keys.KeyTable[2 * 64 + 2 * 8 + 2] = 8002;
        c.Keys.KeyTable[3 * 64 + 3 * 8 + 3] = 8003;
        c.Host.CommToPabxUDPRead(QByteArray("alive"), c.Config.IpAddress);
        TPlayChn &chn = c.Channels.Channel(0);
        QSignalSpy started(&c.Channels, &TPlayChannels::RequestStarted);
        QCOMPARE(c.Channels.Offer(0, Request(QStringLiteral("一号1"), {8001})), TPlayChannels::TOffer::Started);
        c.Tick(0, 3);
        // During the off-hook window the second request joins; 8001, listed again, is dialled only
        // once.
        QCOMPARE(c.Channels.Offer(0, Request(QStringLiteral("二号2"), {8002, 8001})), TPlayChannels::TOffer::Joined);
        QCOMPARE(chn.TextMemo.Lines(), (QStringList{"一号1", "二号2"}));
        c.Tick(0, 5);
        // 3 + 5 = 8 ticks give one sequence, 8001 then 8002 in arrival order, between the opening
        // and closing keys; RequestStarted has fired once per request.
        QCOMPARE(c.Queued(), Keys({{0, 0, 3}, {1, 1, 1}, {2, 2, 2}, {0, 0, 2}}));
        QCOMPARE(started.size(), 2);

        // Marks everything queued so far as read, so the next comparison sees only later frames.
        c.Host.HostSendRing.Read = c.Host.HostSendRing.Write; // what the switch got so far
        QCOMPARE(c.Channels.Offer(0, Request(QStringLiteral("三号3"), {8003, 8001})), TPlayChannels::TOffer::Queued);
        QCOMPARE(c.Channels.Offer(0, Request(QStringLiteral("四号4"), {8002})), TPlayChannels::TOffer::Queued);
        QCOMPARE(chn.QueueLabel, QStringLiteral("排队 2"));
        QCOMPARE(c.Channels.WaitingCount(0), 2);
        // The type label still describes the running start, not the waiting requests.
        QCOMPARE(chn.CallTypeLabel, QStringLiteral("2 条：一号类型；二号类型"));
        // 179 dialling ticks keep the window open; the 180th starts the two waiting requests as
        // one new off-hook start.
        c.Tick(0, 179);
        QCOMPARE(chn.State, uint8_t(ChnDialing));
        c.Tick(0); // the window ends, what waited starts at once
        QCOMPARE(started.size(), 4);
        QCOMPARE(chn.State, uint8_t(ChnOffHook));
        QCOMPARE(chn.QueueLabel, QString());
        QCOMPARE(chn.TextMemo.Lines(), (QStringList{"三号3", "四号4"}));
        QCOMPARE(chn.CallTypeLabel, QStringLiteral("2 条：三号类型；四号类型"));
        QCOMPARE(chn.NumberMemo.Lines().mid(chn.NumberMemo.Lines().size() - 2), (QStringList{"三号行", "四号行"}));
        c.Tick(0, 8);
        // 8003 comes first as the third request's new number, 8001 is dialled again for this new
        // start, and 8002 follows from the fourth.
        QCOMPARE(c.Queued(), Keys({{0, 0, 3}, {3, 3, 3}, {1, 1, 1}, {2, 2, 2}, {0, 0, 2}}));
        // 8 + 180 = 188 ticks after this start, with nothing waiting, the channel is idle.
        c.Tick(0, 180);
        QCOMPARE(chn.State, uint8_t(ChnIdle));
    }

    // The words of every request the start carries play in turn, each from its own sound (or
    // spoken text), a pause between them; one that cannot be opened gives its turn away.
    void everyRequestIsHeardInTurn()
    {
        TChannels c;
        TPlayChn &chn = c.Channels.Channel(0);
        c.Channels.PauseMs = 0;
        // TurnPlayed's second argument is the HistoryId of the request whose words play.
        QSignalSpy turns(&c.Channels, &TPlayChannels::TurnPlayed);
        TPlayRequest first = Request(QStringLiteral("一号1"), {8001});
        first.HistoryId = 11;
        TPlayRequest second = Request(QStringLiteral("二号2"), {8002});
        second.HistoryId = 12;
        TPlayRequest third = Request(QStringLiteral("三号3"), {8003});
        third.HistoryId = 13;
        c.Channels.Offer(0, first);
        c.Channels.Offer(0, second);
        c.Channels.Offer(0, third);
        // Only the first had started when the other two joined, so the sound opened is the first's
        // w1.wav.
        QCOMPARE(c.Player.Calls, (QStringList{"open w1.wav", "play"}));
        // Four finishes go round the three requests: to 2, 3, back to 1, then 2, each opening its
        // own file; with the first turn this makes five turns, 11, 12, 13, 11, 12.
        for (int i = 0; i < 4; ++i)
            Q_EMIT c.Player.Finished();
        QCOMPARE(c.Player.Calls.mid(2), (QStringList{"open w2.wav", "play", "open w3.wav", "play", "open w1.wav", "play",
                                                     "open w2.wav", "play"}));
        QList<qint64> heard;
        for (const QList<QVariant> &turn : turns)
            heard << turn.at(1).toLongLong();
        QCOMPARE(heard, (QList<qint64>{11, 12, 13, 11, 12}));

        // w3.wav fails to open, so its turn passes straight to the first request's w1.wav.
        c.Player.OpenFails = QStringList{"w3.wav"};
        Q_EMIT c.Player.Finished();
        QCOMPARE(c.Player.Calls.mid(c.Player.Calls.size() - 3), (QStringList{"open w3.wav", "open w1.wav", "play"}));

        // With a pause, the next words wait for it.
        c.Channels.PauseMs = 50;
        const qsizetype calls = c.Player.Calls.size();
        // With a 50 ms pause nothing happens at once; QTRY waits for the delayed open and play.
        Q_EMIT c.Player.Finished();
        QCOMPARE(c.Player.Calls.size(), calls);
        QTRY_COMPARE(c.Player.Calls.size(), calls + 2);
        QCOMPARE(c.Player.Calls.last(), QStringLiteral("play"));
        // Ending the window stops the sound and leaves Heard empty.
        c.Tick(0, 188);
        QCOMPARE(c.Player.Calls.last(), QStringLiteral("stop"));
        QVERIFY(chn.Heard.empty());
    }

    // Requests whose words are the same sound are heard in one turn: a round plays each sound
    // once, however many requests a start carries.
    void sameWordsShareATurn()
    {
        TChannels c;
        c.Channels.PauseMs = 0;
        QSignalSpy turns(&c.Channels, &TPlayChannels::TurnPlayed);
        // The texts end in 1, 2, 1, 2, 1, so the five requests use only w1.wav and w2.wav.
        for (const auto &[text, entry] : {std::pair{"甲1", 1}, {"乙2", 2}, {"丙1", 3}, {"丁2", 4}, {"戊1", 5}}) {
            TPlayRequest request = Request(QString::fromUtf8(text), {8000 + entry});
            request.HistoryId = entry;
            c.Channels.Offer(0, request);
        }
        Q_EMIT c.Player.Finished();
        Q_EMIT c.Player.Finished();
        // The first turn had entry 1 alone, played before the rest joined; the next round plays w2
        // once for entries 2 and 4 and w1 once for 1, 3 and 5, with one TurnPlayed per request.
        QCOMPARE(c.Player.Calls, (QStringList{"open w1.wav", "play", "open w2.wav", "play", "open w1.wav", "play"}));
        QList<qint64> heard;
        for (const QList<QVariant> &turn : turns)
            heard << turn.at(1).toLongLong();
        QCOMPARE(heard, (QList<qint64>{1, 2, 4, 1, 3, 5})); // 1 started alone, the others joined
    }

    void waitingIsBoundedFarBeyondAStorm()
    {
        TChannels c;
        // Started, then 8 ticks into dialling, so further offers wait.
        QCOMPARE(c.Channels.Offer(0, Request(QStringLiteral("x"), {1})), TPlayChannels::TOffer::Started);
        c.Tick(0, 8);
        for (int i = 0; i < TPlayChannels::MaxWaiting; ++i)
            QCOMPARE(c.Channels.Offer(0, Request(QStringLiteral("x"), {1})), TPlayChannels::TOffer::Queued);
        // MaxWaiting requests fill the channel; one more is refused as Full.
        QVERIFY(c.Channels.IsFull(0));
        QCOMPARE(c.Channels.Offer(0, Request(QStringLiteral("x"), {1})), TPlayChannels::TOffer::Full);
        QCOMPARE(c.Channels.Channel(0).QueueLabel, QStringLiteral("排队 %1").arg(TPlayChannels::MaxWaiting));
        // 180 ticks end the window; the waiting requests start together and still count as
        // waiting, so offers stay refused.
        c.Tick(0, 180); // all of them start together; none more joins them
        QCOMPARE(c.Channels.WaitingCount(0), TPlayChannels::MaxWaiting);
        QCOMPARE(c.Channels.Offer(0, Request(QStringLiteral("x"), {1})), TPlayChannels::TOffer::Full);
        // x without its last character is empty, so each type reads 类型; the label gives the count
        // 5000, which is MaxWaiting, and four types before the ellipsis.
        QCOMPARE(c.Channels.Channel(0).CallTypeLabel, QStringLiteral("5000 条：类型；类型；类型；类型…"));
        // 8 ticks into the new start its keys leave and the count drops to 0, so offers queue
        // again.
        c.Tick(0, 8);
        QCOMPARE(c.Channels.WaitingCount(0), 0);
        QCOMPARE(c.Channels.Offer(0, Request(QStringLiteral("x"), {1})), TPlayChannels::TOffer::Queued);
    }

    // A call joins an off-hook channel's start (its keys leave at that start's eighth tick); on
    // a dialling channel it starts anew at once, what waited going first, and the words of the
    // window it cut short stay in turn until that window would have ended.
    void callKeepsItsUrgency_data()
    {
        QTest::addColumn<int>("ticks");
        QTest::addColumn<int>("keysAfter"); // ticks from the call to its keys
        // Off-hook at tick 3, the call joins and its keys leave 5 ticks later, at the start's 8th
        // tick; dialling at tick 30, it starts anew and needs 8 ticks of its own.
        QTest::newRow("off-hook") << 3 << 5;
        QTest::newRow("dialling") << 30 << 8;
    }
    void callKeepsItsUrgency()
    {
        QFETCH(int, ticks);
        QFETCH(int, keysAfter);
        TChannels c;
        c.Config.StartKeyboard = c.Config.CurrentKeyboard = 0;
        c.Keys.KeyTable[1 * 64 + 1 * 8 + 1] = 8001;
        c.Keys.KeyTable[2 * 64 + 2 * 8 + 2] = 2005;
        c.Keys.KeyTable[3 * 64 + 3 * 8 + 3] = 8003;
        c.Host.CommToPabxUDPRead(QByteArray("alive"), c.Config.IpAddress);
        TPlayChn &chn = c.Channels.Channel(0);
        c.Channels.Offer(0, Request(QStringLiteral("通知"), {8001}));
        c.Tick(0, ticks);
        const bool dialling = chn.State == ChnDialing;
        // A request waits only in the dialling case, to show that it goes before the call.
        if (dialling)
            QCOMPARE(c.Channels.Offer(0, Request(QStringLiteral("等待3"), {8003})), TPlayChannels::TOffer::Queued);
        // Forgets the frames queued so far, including the first start's keys in the dialling case.
        c.Host.HostSendRing.Read = c.Host.HostSendRing.Write;
        TPlayRequest call = Request(QStringLiteral("1"), {2005});
        call.IsCall = true;
        QCOMPARE(c.Channels.Call(0, call), dialling ? TPlayChannels::TOffer::Started : TPlayChannels::TOffer::Joined);
        // Either way the channel is off-hook afterwards, with any waiting request taken into the
        // call's start.
        QCOMPARE(chn.State, uint8_t(ChnOffHook));
        QCOMPARE(chn.QueueLabel, QString());
        c.Tick(0, keysAfter - 1);
        QCOMPARE(c.Queued(), QByteArray());
        c.Tick(0);
        // Dialling: 8003 from the waiting request, then the call's 2005, since 8001 was already
        // dialled. Off-hook: 8001 and 2005 leave together.
        QCOMPARE(c.Queued(), dialling ? Keys({{0, 0, 3}, {3, 3, 3}, {2, 2, 2}, {0, 0, 2}})
                                      : Keys({{0, 0, 3}, {1, 1, 1}, {2, 2, 2}, {0, 0, 2}}));
        QCOMPARE(chn.TextMemo.Lines(), (dialling ? QStringList{"通知", "等待3", "1"} : QStringList{"通知", "1"}));
        if (dialling) {
            // The first notification's window would have ended 188 ticks after its start.
            c.Tick(0, 188 - ticks - keysAfter - 1);
            QCOMPARE(chn.Heard.size(), size_t(3));
            c.Tick(0);
            QCOMPARE(chn.TextMemo.Lines(), (QStringList{"等待3", "1"}));
        }
    }

    // More members than one key sequence carries: sequences of at most MaxNumbers each, every
    // key once, all in the send ring at once.
    void manyMembersInSeveralSequences()
    {
        TChannels c;
        c.Config.StartKeyboard = c.Config.CurrentKeyboard = 0;
        QList<int32_t> first, second;
        // Keys 0 to 999 of keyboard 0 hold the numbers 10000 to 10999; the first request has the
        // lower 500 and the second the upper 500.
        for (int key = 0; key < 1000; ++key) {
            c.Keys.KeyTable[size_t(key)] = 10000 + key;
            (key < 500 ? first : second).append(10000 + key);
        }
        c.Host.CommToPabxUDPRead(QByteArray("alive"), c.Config.IpAddress);
        c.Channels.Offer(0, Request(QStringLiteral("a"), first));
        // The second request also repeats 100 of the first's numbers, which are dialled only once.
        c.Channels.Offer(0, Request(QStringLiteral("b"), second + first.mid(0, 100)));
        c.Tick(0, 8);
        QList<std::array<int, 3>> keys;
        int next = 0;
        // The 1000 distinct keys split into 384 + 384 + 232, each sequence between the opening and
        // closing keys; key k is (k / 64, k / 8 % 8, k % 8), so key 75 is (1, 1, 3).
        for (int sequence : {384, 384, 232}) {
            keys.append({0, 0, 3});
            for (int i = 0; i < sequence; ++i, ++next)
                keys.append({next / 64, next / 8 % 8, next % 8});
            keys.append({0, 0, 2});
        }
        // Sizes are compared first, so a wrong count fails with a short message before the byte
        // comparison.
        QCOMPARE(c.Queued().size(), Keys(keys).size());
        QCOMPARE(c.Queued(), Keys(keys));
    }
};

QTEST_GUILESS_MAIN(TstPlayChannels)
#include "tst_play_channels.moc"
