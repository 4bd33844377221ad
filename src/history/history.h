#pragma once

#include "common/line_log.h"
#include "history/notice.h"
#include "store/store_place.h"

#include <QObject>
#include <QRandomGenerator>
#include <QStringList>
#include <QThread>
#include <QTimer>

#include <array>
#include <map>

struct TConfiguration;
class THistoryWriter;
class TKeyTable;

// What happened, when, and whether it reached anyone: notifications and calls with the numbers
// they resolved to and their key positions, when the keys left for the switch, link events,
// start and stop. Entries are made here at once and written by a writer on a thread of its own,
// so a reply or a key press never waits for the file. The last notice of every channel stays
// at hand for its 详情 window; at start the writer reads it back from the file, and a notice
// that starts before that arrives is not replaced by an older one.
class THistory : public QObject
{
    Q_OBJECT
public:
    static QString FileName() { return QStringLiteral("History.sqlite"); }
    // The keys of its numbers have left for the switch.
    static QString Started() { return QStringLiteral("已启动"); }
    static QString Busy() { return QStringLiteral("通道忙"); }
    static QString Disabled() { return QStringLiteral("通道闭塞，未执行"); }
    // Waits for the channel's next start (the channel dials another).
    static QString Queued() { return QStringLiteral("排队"); }
    // On the channel's start under way (off-hook, its words playing): its keys leave at the
    // start's eighth second.
    static QString KeysWaiting() { return QStringLiteral("等待按键"); }
    // Refused before it was answered: the channel holds as many waiting requests as it takes.
    static QString QueueFull() { return QStringLiteral("排队已满，未执行"); }
    static QString NoMembers() { return QStringLiteral("无成员"); }
    // Its start's key sequence left, but none of its numbers has a key on the current keyboard:
    // no extension was pressed for it.
    static QString NoKeys() { return QStringLiteral("无键位，未执行"); }
    // Refused by rule, never answered: a play type the platform does not define, too few bytes.
    static QString BadPlayType() { return QStringLiteral("播放类型错，未执行"); }
    static QString TooShort() { return QStringLiteral("数据不全，未执行"); }
    // The kind of a phone call's entry, whose target is the number called.
    static QString CallKind() { return QStringLiteral("电话拨打"); }
    static QString VoiceKind() { return QStringLiteral("语音通知"); }
    // Still without keys when the program stopped: carried out at the next start if young enough.
    static QString StoppedWaiting() { return QStringLiteral("程序停止，未执行"); }
    // Found without keys at a start (or a takeover) older than ResumeWithinSeconds: not carried out.
    static QString Expired() { return QStringLiteral("过时未执行"); }
    // A notification whose keys had left and whose window the pair's change cut short: it is
    // not dialled again.
    static QString Interrupted() { return QStringLiteral("主机切换中断"); }
    // Every outcome this program records, for counters that start at 0.
    static QStringList AllOutcomes();
    // Acknowledged, no keys yet: what a start or a takeover carries out when young enough.
    static QStringList Unfinished() { return {Queued(), KeysWaiting(), StoppedWaiting()}; }
    static QString RoleKind() { return QStringLiteral("主备切换"); }
    static constexpr int Channels = 8;

    THistory(const TConfiguration &config, TKeyTable &keys, QObject *parent = nullptr);
    ~THistory() override;

    // Opens (or creates) folder/History.sqlite, or the history's tables on the server of
    // `server`, on the writer's thread and removes entries older than HistoryDays, then again
    // once a day.
    void Open(const QString &folder, const TStoreUrl &server = TStoreUrl());
    // Writes what waits and stops the writer.
    void Close();
    bool IsOpen() const { return Writer != nullptr; }
    // Where the history is, as an operator is told.
    QString Path() const { return Place.Shown(); }
    const TStorePlace &Where() const { return Place; }
    // Since when its store could not be written (ms since the epoch), 0 while it can.
    qint64 FailingSinceMs() const { return FailingSince; }
    // Entries that wait to be stored: handed to the writer, or held by it.
    int Pending() const;
    // The platform's notifications and calls since start, by kind and outcome as recorded
    // ("语音通知" → "已启动" → count), whether or not the store has them yet.
    using TOutcomeCounts = std::map<QString, std::map<QString, quint64>>;
    const TOutcomeCounts &Outcomes() const { return OutcomeCounts; }
    // What the spool on this machine's disk holds while the store cannot be written.
    int SpoolEntries() const;
    qint64 SpoolBytes() const;
    // How long entries may wait unstored before the operator is told (a server that hangs
    // makes no error, only a wait), and how long a stop waits for the writer before it cuts a
    // write that hangs.
    static constexpr int StallMs = 10000;
    static constexpr int StopWaitMs = 1000;
    // The writer's entries are looked at this often for a stall (tests call CheckStall).
    void CheckStall(qint64 nowMs);
    // Entries written or rewritten in the store since start: a reader elsewhere (the web
    // process) reads the newest again when this moves.
    quint64 WrittenCount() const { return WrittenEntries; }

    // A request's arrival to its keys leaving, since start: counts per upper bound (ms) of
    // KeyWaitBoundsMs and one more for the rest, and their sum.
    static const QList<qint64> &KeyWaitBoundsMs();
    const QList<quint64> &KeyWaitCounts() const { return KeyWaits; }
    quint64 KeyWaitSumMs() const { return KeyWaitSum; }

    struct TCalled
    {
        QString Number;
        QString Name;
    };
    // A notification or call as it arrives: numbers get their key positions on the current
    // keyboard; the notice becomes the channel's last when it started there. targetName is the
    // group's or extension's name in the directory.
    // An entry given id (from Reserve) is written over that entry, keeping its time.
    TNotice Notice(const QString &kind, int messageId, const QString &target, const QString &content, int playCount,
                   int channel, const QString &outcome, const QList<TCalled> &numbers,
                   const QString &targetName = QString(), qint64 id = 0, const QDateTime &at = QDateTime());
    // An entry as the caller filled it (kind, message, target, content, play count, channel,
    // outcome, numbers with their names, play type and mode; id and time from Reserve or none):
    // numbers get their key positions, the entry its id and time, and it is written.
    TNotice Notice(TNotice notice);
    // An entry's number and time taken now, for what may be written more than once as it goes on.
    qint64 Reserve(QDateTime *at);
    // The channel's key commands have just been queued for the switch, for the requests with
    // these entries: each is 已启动 from now on.
    void KeysSent(int channel, const QList<qint64> &entries, bool switchUp);
    // A link event, start or stop.
    void Event(const QString &kind, const QString &text = QString());

    // Marks, in place, every notification entry made before now whose window may still run as
    // Interrupted(): started within runningMs and not followed by another start on its channel,
    // and those of own (this program's own running ones). Idempotent; written with the entries
    // that wait.
    void MarkInterrupted(qint64 runningMs, const QList<qint64> &own = {});
    // Finds, once the store is written, channel 0's entries acknowledged and without keys
    // (Unfinished()): those that arrived within youngMs come back by Found to be carried out,
    // the older ones are recorded Expired() and come back too.
    void FindUnfinished(qint64 youngMs);
    // The channel's last notice (the newest of its start).
    const TNotice *LastOf(int channel) const;
    // Every notice of the channel's current start, in arrival order.
    QList<TNotice> StartOf(int channel) const;

Q_SIGNALS:
    // A line for the system message memo (the file cannot be written, or can again).
    void Said(const TLogLine &line);
    // A notification's keys have left: it is complete, latency included.
    void NoticeDone(const TNotice &notice);
    void ChannelNoticeChanged(int channel);
    // Entries are in the file now, as they stand there (a notice again once its keys left).
    void Written(const QList<TNotice> &entries);
    // What FindUnfinished found: young ones to carry out (their entries as stored, numbers
    // with names), and those recorded Expired(): the first few read, all of them counted.
    void Found(const QList<TNotice> &young, const QList<TNotice> &expired, int expiredCount);

private:
    qint64 NextId(const QDateTime &at);
    void Post(const TNotice &notice);
    QString KeyPosition(const QString &number);

    const TConfiguration &Config;
    TKeyTable &Keys;
    QThread Thread;
    THistoryWriter *Writer = nullptr;
    TStorePlace Place;
    QTimer DailyPurge;
    qint64 LastId = 0;
    // The last three digits of every id this program makes, drawn at start.
    const qint64 IdSlot = qint64(QRandomGenerator::system()->bounded(1000));
    qint64 FailingSince = 0;
    // Told already: the writer failed, or entries have waited StallMs.
    bool WriterFailing = false;
    bool Stalled = false;
    qint64 WaitingSince = 0; // entries wait, unstored, since then (ms since the epoch)
    QTimer StallWatch;
    void Stored();
    quint64 WrittenEntries = 0;
    void Restore(const QList<TNotice> &last);
    void TakeMarks(const QList<TNotice> &written);

    TOutcomeCounts OutcomeCounts;
    QList<quint64> KeyWaits = QList<quint64>(KeyWaitBoundsMs().size() + 1, 0);
    quint64 KeyWaitSum = 0;
    // Each channel's current start (read back from the file at first: its last started notice).
    std::array<QList<TNotice>, Channels> Current;
};
