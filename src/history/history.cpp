/*
 * Keeps the notice history: builds TNotice records with ordered ids, tracks for each channel the
 * notices of its latest start, counts outcomes and key-wait times, and hands each record to a
 * THistoryWriter running on its own low-priority thread. Calls to the writer are queued onto that
 * thread through QMetaObject::invokeMethod, and its signals come back here to update the in-memory
 * state and emit Said messages about failures, stalls, drops and recovery. Post does nothing until
 * Open has made a writer, and Close stops the writer with a bounded wait and reports what stayed
 * unwritten. The daily purge and the one-second stall watch run only between Open and Close.
 */
#include "history/history.h"

#include "common/key_place.h"

#include "history/history_writer.h"
#include "common/configuration.h"
#include "keyboard/key_table.h"
#include "store/sql_engine.h"
#include "store/statement_deadline.h"

#include <QDir>
#include <QSemaphore>
#include <QSet>

#include <algorithm>

#include <memory>
#include <utility>

THistory::THistory(const TConfiguration &config, TKeyTable &keys, QObject *parent)
    : QObject(parent), Config(config), Keys(keys)
{
    // 24 × 60 × 60 × 1000 = 86,400,000 ms, one purge a day; HistoryDays is read at each tick, not
    // at Open.
    DailyPurge.setInterval(24 * 60 * 60 * 1000);
    connect(&DailyPurge, &QTimer::timeout, this, [this] {
        if (Writer)
            QMetaObject::invokeMethod(Writer, [w = Writer, days = Config.HistoryDays] { w->Purge(days); });
    });
    StallWatch.setInterval(1000);
    connect(&StallWatch, &QTimer::timeout, this, [this] { CheckStall(QDateTime::currentMSecsSinceEpoch()); });
}

THistory::~THistory()
{
    // Close waits for the writer's thread to finish before the QThread member is destroyed.
    Close();
}

void THistory::Open(const QString &folder, const TStoreUrl &server)
{
    // Reopening first closes any running writer, so only one writer exists at a time.
    Close();
    Place = TStorePlace{QDir(folder).filePath(FileName()), server};
    WriterFailing = Stalled = false;
    WaitingSince = 0;
    Writer = new THistoryWriter(Place);
    // The writer is moved before any call is queued, so every invokeMethod on it runs on the
    // history thread, and deleteLater on finished deletes it there.
    Writer->moveToThread(&Thread);
    connect(&Thread, &QThread::finished, Writer, &QObject::deleteLater);
    connect(Writer, &THistoryWriter::Failed, this,
            [this](const QString &why) {
                // FailingSince keeps the time of the first failure across repeated failures.
                if (FailingSince == 0)
                    FailingSince = QDateTime::currentMSecsSinceEpoch();
                // std::exchange returns the old flag, so only the first failure after a recovery
                // is said, and none at all when a stall was already said.
                const bool told = std::exchange(WriterFailing, true) || Stalled;
                if (!told)
                    Q_EMIT Said({TSqlEngine::WithReason(QStringLiteral("通知记录无法写入 %1（记录暂存，稍后重试）").arg(Path()), why),
                                 TLogLevel::Error});
            });
    // Any write that succeeds clears all failure and stall state; records dropped in between raise
    // the message to an error.
    connect(Writer, &THistoryWriter::Writable, this, [this](qint64 dropped) {
        FailingSince = 0;
        WriterFailing = Stalled = false;
        WaitingSince = 0;
        if (dropped == 0)
            Q_EMIT Said({QStringLiteral("通知记录可以写入了: %1").arg(Path()), TLogLevel::Notice});
        else
            Q_EMIT Said({QStringLiteral("通知记录可以写入了: %1（其间最早的 %2 条记录因积压过多已丢弃）").arg(Path(), QString::number(dropped)),
                         TLogLevel::Error});
    });
    connect(Writer, &THistoryWriter::Dropping, this, [this](qint64 limitBytes) {
        // The shift turns bytes into MB: 67,108,864 >> 20 = 64.
        Q_EMIT Said({QStringLiteral("通知记录积压超过 %1 MB，开始丢弃最早的记录（可以写入时说出丢弃了多少条）").arg(limitBytes >> 20),
                     TLogLevel::Error});
    });
    // Each written batch clears the stall wait, is forwarded through this object's own Written
    // signal, and then updates interrupted channel notices.
    connect(Writer, &THistoryWriter::Written, this, &THistory::Stored);
    connect(Writer, &THistoryWriter::Written, this, &THistory::Written);
    connect(Writer, &THistoryWriter::Written, this, &THistory::TakeMarks);
    connect(Writer, &THistoryWriter::Restored, this, &THistory::Restore);
    connect(Writer, &THistoryWriter::Found, this,
            [this](const QList<TNotice> &young, const QList<TNotice> &expired, const QMap<QString, int> &expiredByKind) {
                // Expired counts per kind are added to the outcome totals, and their sum is sent
                // with Found: {"A": 2, "B": 3} gives 5.
                int expiredCount = 0;
                for (auto it = expiredByKind.begin(); it != expiredByKind.end(); ++it) {
                    OutcomeCounts[it.key()][Expired()] += quint64(it.value());
                    expiredCount += it.value();
                }
                Q_EMIT Found(young, expired, expiredCount);
            });
    Thread.setObjectName(QStringLiteral("history"));
    // The thread starts before Open and Purge are queued; they run in order on its event loop,
    // with the days setting read at this moment.
    Thread.start(QThread::LowPriority);
    QMetaObject::invokeMethod(Writer, [w = Writer, days = Config.HistoryDays] {
        w->Open();
        w->Purge(days);
    });
    DailyPurge.start();
    StallWatch.start();
}

void THistory::Close()
{
    DailyPurge.stop();
    StallWatch.stop();
    if (!Writer)
        return;
    // A stop never waits for a server that hangs: the writer gets a moment to store what
    // waits, then its statement is cut and what waits goes to the spool on the local disk.
    Writer->AskStop();
    // The semaphore is shared with the queued lambda, so both sides hold it for as long as either
    // needs it.
    auto done = std::make_shared<QSemaphore>();
    QMetaObject::invokeMethod(Writer, [w = Writer, done] {
        w->Close();
        done->release();
    });
    // Waits at most StopWaitMs; after that the writer's statement is interrupted by connection
    // name, and the wait goes on without limit until the writer's Close returns.
    if (!done->tryAcquire(1, StopWaitMs)) {
        TStatementDeadline::Interrupt(Writer->ConnectionName());
        done->acquire();
        TStatementDeadline::Resume(Writer->ConnectionName()); // the name is not used again
    }
    // The writer's thread waits now: what it could not write is said here, before the program ends.
    const int unwritten = Writer->Unwritten();
    const int spooled = Writer->Spooled();
    // Spooled records are a warning, since they are written later; unwritten or dropped ones are
    // an error.
    if (spooled > 0)
        Q_EMIT Said({QStringLiteral("通知记录 %1 在程序停止时无法写入：%2 条记录已暂存到 %3，可以写入时自动补写。")
                         .arg(Path(), QString::number(spooled), QDir::toNativeSeparators(Writer->SpoolPath())),
                     TLogLevel::Warning});
    if (unwritten > 0 || Writer->DroppedCount() > 0)
        Q_EMIT Said({QStringLiteral("通知记录 %1 在程序停止时仍无法写入：%2 条记录未写入，%3 条早先已因积压丢弃。")
                        .arg(Path(), QString::number(unwritten), QString::number(Writer->DroppedCount())), TLogLevel::Error});
    // The thread's end deletes the writer through the deleteLater connection made in Open.
    Thread.quit();
    Thread.wait();
    Writer = nullptr; // deleted on its thread's end
}

int THistory::Pending() const
{
    // Without a writer every count is 0.
    return Writer ? Writer->WaitingCount() : 0;
}

int THistory::SpoolEntries() const
{
    return Writer ? Writer->SpoolEntries() : 0;
}

qint64 THistory::SpoolBytes() const
{
    return Writer ? Writer->SpoolBytes() : 0;
}

void THistory::CheckStall(qint64 nowMs)
{
    if (!Writer)
        return;
    // Nothing waiting means no stall, and the wait start is cleared.
    if (Pending() == 0) {
        WaitingSince = 0;
        return;
    }
    // WaitingSince marks when records began to wait with nothing written since; Stored clears it
    // on each write.
    if (WaitingSince == 0)
        WaitingSince = nowMs;
    // A stall or failure already said is not said again; below StallMs nothing is said.
    if (Stalled || WriterFailing || nowMs - WaitingSince < StallMs)
        return;
    // No error, only no progress: a server that hangs.
    Stalled = true;
    // A stall counts as failing from when the waiting began, unless an earlier failure time is
    // kept.
    if (FailingSince == 0)
        FailingSince = WaitingSince;
    // With WaitingSince 10,000 and nowMs 40,000, the message says 30 秒.
    Q_EMIT Said({QStringLiteral("通知记录无法写入 %1: %2 秒没有写成，%3 条记录等待写入（记录暂存，稍后重试）")
                     .arg(Path(), QString::number((nowMs - WaitingSince) / 1000), QString::number(Pending())),
                 TLogLevel::Warning});
}

void THistory::Stored()
{
    WaitingSince = 0;
    // A stall the writer itself never took for a failure ends here; a failure ends with Writable.
    if (Stalled && !WriterFailing) {
        Stalled = false;
        FailingSince = 0;
        Q_EMIT Said({QStringLiteral("通知记录可以写入了: %1").arg(Path()), TLogLevel::Notice});
    }
}

qint64 THistory::NextId(const QDateTime &at)
{
    // Milliseconds since the epoch times 1000, plus this program's own last three digits:
    // ordered by time across restarts, unique within one, and apart from the ids of another
    // program writing the same shared history in the same millisecond (an entry is written
    // over by its id). Two entries in one millisecond here: the next one takes the next slot.
    qint64 id = at.toMSecsSinceEpoch() * 1000 + IdSlot;
    // At 5,000 ms with IdSlot 42, the id is 5,000,042; a second call in the same millisecond gives
    // 5,001,042, the same slot one millisecond on, and a clock moved back still gives ids that
    // rise.
    if (id <= LastId)
        id = LastId + 1000;
    LastId = id;
    return LastId;
}

void THistory::Post(const TNotice &notice)
{
    if (!Writer)
        return;
    Writer->Queue();
    // The notice is captured by value, so the caller's copy can change afterwards without touching
    // the posted one.
    QMetaObject::invokeMethod(Writer, [w = Writer, notice] { w->PutQueued(notice); });
}

QString THistory::KeyPosition(const QString &number)
{
    bool ok = false;
    const int value = number.toInt(&ok);
    // A number that is not an integer, or that has no key on the current keyboard, gets NoKeyText;
    // otherwise findkeycode leaves the position in Keys' Found fields.
    if (!ok || !Keys.findkeycode(value, Config.CurrentKeyboard))
        return TNotice::NoKeyText();
    return KeyPlaceText(Keys.FoundModule, Keys.FoundColumn, Keys.FoundRow);
}

qint64 THistory::Reserve(QDateTime *at)
{
    *at = QDateTime::currentDateTime();
    return NextId(*at);
}

const QList<qint64> &THistory::KeyWaitBoundsMs()
{
    // At once (joined a start under way), one off-hook time, a window and the off-hook time
    // after it (the longest a request should wait), and beyond.
    static const QList<qint64> bounds{1000, 2000, 4000, 8000, 9000, 10000, 20000, 60000, 120000, 188000, 196000, 240000, 300000};
    return bounds;
}

QStringList THistory::AllOutcomes()
{
    // All twelve outcome names, in a fixed order.
    return {Started(),    KeysWaiting(), Queued(),         QueueFull(), Disabled(),    NoMembers(), NoKeys(),
            BadPlayType(), TooShort(),   StoppedWaiting(), Expired(),   Interrupted()};
}

TNotice THistory::Notice(const QString &kind, int messageId, const QString &target, const QString &content, int playCount,
                         int channel, const QString &outcome, const QList<TCalled> &numbers, const QString &targetName,
                         qint64 id, const QDateTime &at)
{
    TNotice notice;
    notice.Id = id;
    notice.At = at;
    notice.Kind = kind;
    notice.MessageId = messageId;
    notice.Target = target;
    notice.TargetName = targetName;
    notice.Content = content;
    notice.PlayCount = playCount;
    notice.Channel = channel;
    notice.Outcome = outcome;
    for (const TCalled &called : numbers)
        notice.Numbers.append({called.Number, called.Name, {}, {}});
    return Notice(std::move(notice));
}

TNotice THistory::Notice(TNotice notice)
{
    // Only a zero id gets a new id; a reserved id with a valid time keeps both, while an invalid
    // time is replaced by now.
    if (notice.Id == 0 || !notice.At.isValid())
        notice.At = QDateTime::currentDateTime();
    if (notice.Id == 0)
        notice.Id = NextId(notice.At);
    ++OutcomeCounts[notice.Kind][notice.Outcome];
    for (TNotice::TNumber &number : notice.Numbers)
        if (number.KeyPosition.isEmpty())
            number.KeyPosition = KeyPosition(number.Number);
    const int channel = notice.Channel;
    // Events, and channels outside Current, are counted and posted but not tracked per channel.
    if (channel >= 0 && channel < int(Current.size()) && !notice.IsEvent()) {
        QList<TNotice> &start = Current[size_t(channel)];
        const auto same = std::find_if(start.begin(), start.end(), [&](const TNotice &n) { return n.Id == notice.Id; });
        // A known id replaces the tracked notice; an unknown one is tracked only when it waits for
        // keys, and other outcomes are never added.
        if (same != start.end()) {
            *same = notice; // what became of one the start carries
            Q_EMIT ChannelNoticeChanged(channel);
        } else if (notice.Outcome == KeysWaiting()) {
            // The first of a new start when none of the last one still waits for its keys.
            if (std::none_of(start.begin(), start.end(), [](const TNotice &n) { return n.Outcome == KeysWaiting(); }))
                start.clear();
            start.append(notice);
            Q_EMIT ChannelNoticeChanged(channel);
        }
    }
    Post(notice);
    return notice;
}

void THistory::KeysSent(int channel, const QList<qint64> &entries, bool switchUp)
{
    // A channel outside Current is ignored.
    if (channel < 0 || channel >= int(Current.size()))
        return;
    const QDateTime now = QDateTime::currentDateTime();
    const QSet<qint64> sent(entries.begin(), entries.end());
    bool changed = false;
    for (TNotice &notice : Current[size_t(channel)]) {
        // Only what waits for these keys: an entry read back from the file, or one finished
        // otherwise, is not this start's.
        if (!sent.contains(notice.Id) || notice.SentAt.isValid() || notice.Outcome != KeysWaiting())
            continue;
        // A notice with no numbers counts as pressed; otherwise at least one number needs a key
        // position.
        const bool pressed = notice.Numbers.isEmpty()
            || std::any_of(notice.Numbers.begin(), notice.Numbers.end(),
                           [](const TNotice::TNumber &number) { return number.KeyPosition != TNotice::NoKeyText(); });
        if (!pressed) {
            // Only the sequence's own keys left: nobody was called, which must not read as done.
            notice.Outcome = NoKeys();
            notice.SwitchUp = switchUp;
            ++OutcomeCounts[notice.Kind][notice.Outcome];
            Post(notice);
            changed = true;
            Q_EMIT Said({QStringLiteral("%1 (消息ID:%2 目标:%3) 的号码在当前键盘上都没有键位，没有按下任何分机键（%4）。")
                             .arg(notice.Kind, QString::number(notice.MessageId), notice.Target, NoKeys()),
                         TLogLevel::Warning});
            Q_EMIT NoticeDone(notice);
            continue;
        }
        ++OutcomeCounts[notice.Kind][Started()];
        notice.Outcome = Started();
        notice.SentAt = now;
        notice.SwitchUp = switchUp;
        // Latency runs from the notice's creation time to now.
        notice.LatencyMs = notice.At.msecsTo(notice.SentAt);
        const QList<qint64> &bounds = KeyWaitBoundsMs();
        // lower_bound picks the first bound not below the latency: 3,500 ms goes to index 2
        // (4000), exactly 300,000 to index 12, and anything above it to index 13, the slot past
        // the last bound.
        const auto bucket = std::lower_bound(bounds.begin(), bounds.end(), notice.LatencyMs) - bounds.begin();
        ++KeyWaits[bucket];
        // A negative latency, from a clock set back, adds 0 to the sum.
        KeyWaitSum += quint64(std::max<qint64>(notice.LatencyMs, 0));
        // A number gets its own sent time only when it has a key and switchUp is set.
        for (TNotice::TNumber &number : notice.Numbers)
            if (number.KeyPosition != TNotice::NoKeyText() && switchUp)
                number.SentAt = notice.SentAt;
        Post(notice);
        changed = true;
        Q_EMIT NoticeDone(notice);
    }
    // One change signal for the whole call, however many notices changed.
    if (changed)
        Q_EMIT ChannelNoticeChanged(channel);
}

void THistory::Event(const QString &kind, const QString &text)
{
    // Events get an id and time but no outcome count and no channel tracking.
    TNotice event;
    event.At = QDateTime::currentDateTime();
    event.Id = NextId(event.At);
    event.Kind = kind;
    event.Content = text;
    Post(event);
}

void THistory::MarkInterrupted(qint64 runningMs, const QList<qint64> &own)
{
    THistoryWriter::TInterruption mark;
    const QDateTime now = QDateTime::currentDateTime();
    // Before is a fresh id, so the writer's mark covers the entries older than now; SentFrom is
    // runningMs before now.
    mark.Before = NextId(now);
    mark.SentFrom = TNotice::TimeText(now.addMSecs(-runningMs));
    mark.Own = own;
    if (Writer)
        QMetaObject::invokeMethod(Writer, [w = Writer, mark] { w->MarkInterrupted(mark); });
}

void THistory::FindUnfinished(qint64 youngMs)
{
    THistoryWriter::TResumption find;
    const QDateTime now = QDateTime::currentDateTime();
    find.Before = NextId(now);
    // YoungFrom is in id units (ms × 1000): at 10,000 ms with youngMs 4,000 it is 6,000,000.
    find.YoungFrom = (now.toMSecsSinceEpoch() - youngMs) * 1000;
    if (Writer)
        QMetaObject::invokeMethod(Writer, [w = Writer, find] { w->FindUnfinished(find); });
}

void THistory::TakeMarks(const QList<TNotice> &written)
{
    WrittenEntries += quint64(written.size());
    // The 详情 window shows what became of a channel's notices.
    for (const TNotice &entry : written) {
        // Only entries written as interrupted change the tracked notices.
        if (entry.Outcome != Interrupted())
            continue;
        for (size_t channel = 0; channel < Current.size(); ++channel)
            for (TNotice &notice : Current[channel])
                if (notice.Id == entry.Id && notice.Outcome != entry.Outcome) {
                    notice.Outcome = entry.Outcome;
                    Q_EMIT ChannelNoticeChanged(int(channel));
                }
    }
}

const TNotice *THistory::LastOf(int channel) const
{
    // The pointer stays valid only until that channel's list next changes.
    return channel >= 0 && channel < int(Current.size()) && !Current[size_t(channel)].isEmpty()
        ? &Current[size_t(channel)].last()
        : nullptr;
}

QList<TNotice> THistory::StartOf(int channel) const
{
    // A copy is returned, so later changes do not reach the caller's list.
    return channel >= 0 && channel < int(Current.size()) ? Current[size_t(channel)] : QList<TNotice>();
}

void THistory::Restore(const QList<TNotice> &last)
{
    for (const TNotice &notice : last) {
        const int channel = notice.Channel;
        // Restored notices fill only empty channels; a channel already tracking a start keeps it.
        if (channel < 0 || channel >= int(Current.size()) || !Current[size_t(channel)].isEmpty())
            continue;
        Current[size_t(channel)] = {notice};
        Q_EMIT ChannelNoticeChanged(channel);
    }
}
