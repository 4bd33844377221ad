/*
 * Gathers the program's state from each source that is set into one TStatusSnapshot on the main
 * thread, keeps it under a mutex for readers on any thread, and then compares its alarm path's
 * causes with the previous snapshot's. A single timer drives both the heartbeat (Beat) and
 * Refresh, while the sources' signals go through Changed, which folds a burst into one queued
 * Refresh. Start resets the remembered causes and turns announcing on, so the first snapshot after
 * it reports every cause as come, with first set. Snapshot and Problem read the stored copy and
 * the atomic heartbeat from any thread.
 */
#include "status/status_publisher.h"

#include "channels/play_channels.h"
#include "common/send_gate.h"
#include "directory/directory.h"
#include "history/history.h"
#include "host_link/host_link.h"
#include "platform_link/ldtx_frame.h"
#include "platform_link/platform_link.h"
#include "status/alarm_path.h"
#include "common/configuration.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QMutexLocker>

namespace {

// Any state byte outside the four listed reads as "unknown" rather than failing.
QString StateName(uint8_t state)
{
    switch (state) {
    case ChnIdle: return QStringLiteral("idle");
    case ChnBlocked: return QStringLiteral("blocked");
    case ChnOffHook: return QStringLiteral("offhook");
    case ChnDialing: return QStringLiteral("dialing");
    default: return QStringLiteral("unknown");
    }
}

// Address and port keep their defaults while the endpoint is not open. Each counter is a separate
// relaxed load, so the values together need not come from one single moment.
void ReadEndpoint(TStatusSnapshot::TLink &link, const TUdpEndpoint &endpoint)
{
    link.Bound = endpoint.IsOpen();
    if (link.Bound) {
        link.Address = TUdpEndpoint::DottedText(endpoint.LocalAddress());
        link.Port = endpoint.LocalPort();
    }
    const TLinkCounters &count = endpoint.Counters();
    link.Received = count.Received.load(std::memory_order_relaxed);
    link.Sent = count.Sent.load(std::memory_order_relaxed);
    link.LastReceivedMs = count.LastReceivedMs.load(std::memory_order_relaxed);
    link.LastSentMs = count.LastSentMs.load(std::memory_order_relaxed);
    link.SendFailures = count.SendFailures.load(std::memory_order_relaxed);
    link.LastSendFailureMs = count.LastSendFailureMs.load(std::memory_order_relaxed);
}

QString HealthName(TPlatformLink::THealth health)
{
    switch (health) {
    case TPlatformLink::THealth::NotHeard: return QStringLiteral("not_heard");
    case TPlatformLink::THealth::Up: return QStringLiteral("up");
    case TPlatformLink::THealth::Quiet: return QStringLiteral("quiet");
    case TPlatformLink::THealth::Wrong: return QStringLiteral("wrong");
    }
    // Reached only for a value outside the four enumerators.
    return QString();
}

// Matches by cause name only, so the same cause with a different text counts as present.
bool HasCause(const QList<TStatusSnapshot::TAlarmProblem> &problems, const QString &cause)
{
    return std::any_of(problems.cbegin(), problems.cend(), [&cause](const auto &p) { return p.Cause == cause; });
}

} // namespace

// StartedMs is wall-clock time for the snapshot. Clock is monotonic and measures only heartbeats
// and lag.
TStatusPublisher::TStatusPublisher(TStatusSources sources, QObject *parent)
    : QObject(parent), Sources(std::move(sources)), StartedMs(QDateTime::currentMSecsSinceEpoch())
{
    Clock.start();
    // Gives the first Beat (from Start) a starting point on the same clock.
    LastBeat.store(Clock.elapsed());
    // One timer for both, so that they wake the program once (a coarse 1 s timer, which Qt
    // lets fall together with the channels' tick).
    RefreshTimer.setInterval(RefreshMs);
    // Beat runs before Refresh, so the lag the snapshot carries is the one measured on this tick.
    connect(&RefreshTimer, &QTimer::timeout, this, [this] {
        Beat();
        Refresh();
    });
    // Every source is optional. Only the ones that are set get connected, and all of them go
    // through Changed rather than Refresh, so a burst costs one refresh.
    if (Sources.Channels) {
        connect(Sources.Channels, &TPlayChannels::DisplayChanged, this, &TStatusPublisher::Changed);
        // A request queued or joined changes no state, only what waits.
        connect(Sources.Channels, &TPlayChannels::DetailsChanged, this, &TStatusPublisher::Changed);
    }
    if (Sources.Platform)
        connect(Sources.Platform, &TPlatformLink::CommConectedIpChanged, this, &TStatusPublisher::Changed);
    if (Sources.Switch)
        connect(Sources.Switch, &THostLink::displayChanged, this, &TStatusPublisher::Changed);
}

void TStatusPublisher::Changed()
{
    // Changes come in bursts (a channel's every label): one refresh after them.
    if (!RefreshQueued) {
        // Refresh clears this flag first, so any change after a refresh has begun queues another
        // one.
        RefreshQueued = true;
        // A queued call runs once the current event is done. For example, five label signals
        // emitted in one event give a single Refresh.
        QMetaObject::invokeMethod(this, &TStatusPublisher::Refresh, Qt::QueuedConnection);
    }
}

void TStatusPublisher::Start()
{
    // The alarm path is read from the first snapshot of a running program on, not from the
    // ones a change asks for while it is still being put together.
    AlarmPathRead = false;
    AlarmPathBefore.clear();
    // Set before the first Refresh, so that refresh's comparison emits AlarmPathChanged with first
    // set.
    Announcing = true;
    Beat();
    Refresh();
    // The timer starts after the immediate refresh, so the next timed one comes about RefreshMs
    // later.
    RefreshTimer.start();
}

void TStatusPublisher::Stop()
{
    // Only the timer stops. Announcing stays set, so a refresh that Changed still queues is
    // compared and announced.
    RefreshTimer.stop();
}

void TStatusPublisher::Beat()
{
    const qint64 now = Clock.elapsed();
    // Stores this beat and returns the previous one in one atomic step, which a reader of
    // HeartbeatAgeMs on another thread can rely on.
    const qint64 last = LastBeat.exchange(now);
    // A coarse timer may come up to 5 % late without the loop being late.
    LagMs = std::max<qint64>(0, now - last - HeartbeatMs - HeartbeatMs / 20);
}

qint64 TStatusPublisher::HeartbeatAgeMs() const
{
    // Keeps growing while the main loop fails to run the timer, because LastBeat only moves in
    // Beat.
    return Clock.elapsed() - LastBeat.load();
}

void TStatusPublisher::Refresh()
{
    // Cleared first, so a Changed arriving after this point queues a new refresh instead of being
    // lost.
    RefreshQueued = false;
    TStatusSnapshot s;
    // An empty version from the sources falls back to the application's own version.
    s.Version = Sources.Version.isEmpty() ? QCoreApplication::applicationVersion() : Sources.Version;
    s.StartedMs = StartedMs;
    s.TakenMs = QDateTime::currentMSecsSinceEpoch();
    // A source left unset leaves its fields at the snapshot's defaults.
    if (Sources.Role) {
        const TStatusSources::TRoleState role = Sources.Role();
        s.Role = role.Name;
        s.RoleText = role.Text;
        s.RoleCause = role.Cause;
        s.RoleSinceMs = role.SinceMs;
    }
    if (TPlatformLink *platform = Sources.Platform) {
        ReadEndpoint(s.Platform, platform->CommToMonitor());
        // Only Up counts as up. Quiet and Wrong are named in State but leave Up false.
        s.Platform.Up = platform->Health() == TPlatformLink::THealth::Up;
        s.Platform.State = HealthName(platform->Health());
        s.Platform.Text = platform->CommConectedIp();
        // The address itself: the text ends in it only while 连上 (quiet, it ends in "秒").
        s.Platform.Peer = platform->IsUp() ? platform->PeerAddress() : QString();
        // The request types that get their own name; the order here is the order they are appended
        // in.
        static const struct
        {
            const char *Name;
            int Type;
        } kinds[] = {{"group_list", LdtxFrame::GroupListQuery}, {"device_status", LdtxFrame::DeviceStatusQuery},
                     {"voice_notify", LdtxFrame::VoiceNotify},  {"sms_notify", LdtxFrame::SmsNotify},
                     {"phone_call", LdtxFrame::PhoneCall}};
        quint64 other = 0;
        // Every type below TRequestCounters::Types is counted exactly once, either under its name
        // or added into "other", so the per-kind counts always add up to the total.
        for (int type = 0; type < TRequestCounters::Types; ++type) {
            bool named = false;
            for (const auto &kind : kinds)
                if (kind.Type == type) {
                    s.Requests.append({QString::fromLatin1(kind.Name), platform->Requests().Of(type)});
                    named = true;
                }
            if (!named)
                other += platform->Requests().Of(type);
        }
        s.Requests.append({QStringLiteral("other"), other});
        const TReplyTimes &times = platform->ReplyTimes();
        // One entry per reply-time bucket, kept in bucket order.
        for (const auto &count : times.Counts)
            s.ReplyBuckets.append(count.load(std::memory_order_relaxed));
        s.ReplySumNs = times.SumNs.load(std::memory_order_relaxed);
        s.CheckFailures = platform->CheckFailures();
        s.PlatformHeardMs = platform->LastHeardEpochMs();
        s.LastCheckFailureMs = platform->LastCheckFailureMs();
        s.WrongAddressRequests = platform->WrongAddressRequests();
        s.LastWrongAddress = platform->LastWrongAddress();
        s.LastWrongAddressMs = platform->LastWrongAddressMs();
    }
    if (THostLink *host = Sources.Switch) {
        ReadEndpoint(s.Switch, host->CommToPabx());
        s.Switch.Up = host->IsUp();
        // The switch link has only two states here, unlike the platform's four.
        s.Switch.State = host->IsUp() ? QStringLiteral("up") : QStringLiteral("not_heard");
        s.Switch.Peer = host->IsUp() ? host->CurrentHost() : QString();
        s.Switch.Text = host->display();
    }
    if (TSendGate *gate = Sources.Gate) {
        s.DroppedRequests = gate->DroppedCount();
        s.HeldSends = gate->HeldCount();
    }
    if (const TConfiguration *config = Sources.Config) {
        s.CheckType = config->CheckType;
        s.SilenceSeconds = config->CommSilenceSeconds;
    }
    if (Sources.Sound) {
        s.Sound = Sources.Sound();
        // A player that never said anything of its device (a test's) cannot tell.
        s.SoundKnown = s.Sound.DeviceFound || !s.Sound.Problem.isEmpty() || s.Sound.LastPlayMs > 0;
    }
    if (Sources.KeyFileProblem)
        s.KeyFileProblem = Sources.KeyFileProblem();
    if (TPlayChannels *channels = Sources.Channels) {
        // Taken from channel 0 alone, before the per-channel loop.
        s.Channel0Enabled = channels->Channel(0).IfUse;
        for (int i = 0; i < TPlayChannels::Count; ++i) {
            const TPlayChn &chn = channels->Channel(i);
            TStatusSnapshot::TChannel c;
            c.Number = i; // as the main window (第0路) and the history number them
            c.State = StateName(chn.State);
            c.Caption = chn.StatusCaption;
            // Text, numbers and carried requests are filled in only for a busy channel. The
            // waiting counts below are filled in for every channel.
            if (channels->IsBusy(i)) {
                c.Text = chn.PlayText;
                c.Numbers = chn.Numbers;
                // The first few: a start may carry thousands, and the status goes out every second.
                for (const THeardRequest &heard : chn.Heard) {
                    // Stops at ShownCarried entries, while CarriedCount still gives the full
                    // number.
                    if (c.Carried.size() == TStatusSnapshot::ShownCarried)
                        break;
                    c.Carried.append({heard.Kind, heard.Target, heard.PlayText, heard.KeysSent});
                }
                c.CarriedCount = int(chn.Heard.size());
            }
            c.Queued = int(chn.Waiting.size());
            c.Waiting = channels->WaitingCount(i);
            c.OldestWaitMs = channels->OldestWaitingMs(i);
            s.Channels.append(c);
        }
    }
    if (TDirectory *directory = Sources.Directory) {
        // With no rows read yet, the group and extension counts keep their defaults.
        if (const TDirectoryRows *rows = directory->Copy().Latest()) {
            s.Groups = int(rows->Groups.size());
            s.Extensions = int(rows->Phones.size());
        }
        s.DirectorySource = TDirectoryCopy::SourceName(directory->Copy().Source());
        const QDateTime read = directory->Copy().ReadFromServerAt();
        // An invalid time becomes 0, which the JSON then writes as null.
        s.DirectoryReadMs = read.isValid() ? read.toMSecsSinceEpoch() : 0;
    }
    // The store is unreachable since the earlier of the directory's copy (which asks a server
    // every second, busy or idle) and the history's writer noticing it.
    const auto earliest = [&s](qint64 since) {
        if (since > 0 && (s.StoreFailingSinceMs == 0 || since < s.StoreFailingSinceMs))
            s.StoreFailingSinceMs = since;
    };
    if (TDirectory *directory = Sources.Directory)
        earliest(directory->Copy().FailingSinceMs());
    if (THistory *history = Sources.History) {
        s.StorePlace = history->Path();
        earliest(history->FailingSinceMs());
        s.HistoryPending = history->Pending();
        s.HistoryWritten = history->WrittenCount();
        s.HistorySpooled = history->SpoolEntries();
        s.HistorySpoolBytes = history->SpoolBytes();
        s.KeyWaitBuckets = history->KeyWaitCounts();
        s.KeyWaitSumMs = history->KeyWaitSumMs();
        for (const auto &[kind, outcomes] : history->Outcomes())
            for (const auto &[outcome, count] : outcomes)
                s.Outcomes.append({kind, outcome, count});
    }
    // The store counts as reachable only when neither the directory nor the history reports a
    // failure.
    s.StoreReachable = s.StoreFailingSinceMs == 0;
    if (Sources.PairDifferences)
        s.PairDifferences = Sources.PairDifferences();
    s.LoopLagMs = LagMs;
    // Read from the finished snapshot and at its own TakenMs, so the causes match the fields
    // beside them.
    s.AlarmPath = TAlarmPath::Read(s, s.TakenMs);
    // Copied out because s is moved into Current on the next lines.
    const QList<TStatusSnapshot::TAlarmProblem> path = s.AlarmPath;
    {
        // Only the swap happens under the lock, and Snapshot copies under the same lock, so a
        // reader gets either the old snapshot or the new one, never a mix.
        QMutexLocker lock(&Guard);
        Current = std::move(s);
    }
    // Emitted after the store, so a handler calling Snapshot sees this refresh.
    Q_EMIT Refreshed();
    CompareAlarmPath(path);
}

void TStatusPublisher::CompareAlarmPath(const QList<TStatusSnapshot::TAlarmProblem> &now)
{
    // Before Start, nothing is compared or remembered.
    if (!Announcing)
        return;
    // Causes, not texts, come and go: a count or a number of seconds in a text is no news.
    QList<TStatusSnapshot::TAlarmProblem> came, went;
    // For example, before {a, b} and now {b, c} gives came {c} and went {a}.
    for (const auto &p : now)
        if (!HasCause(AlarmPathBefore, p.Cause))
            came.append(p);
    for (const auto &p : AlarmPathBefore)
        if (!HasCause(now, p.Cause))
            went.append(p);
    const bool first = !AlarmPathRead;
    AlarmPathRead = true;
    AlarmPathBefore = now;
    // The first comparison always emits, even with no causes; after that it emits only when the
    // set of causes changes.
    if (first || !came.isEmpty() || !went.isEmpty())
        Q_EMIT AlarmPathChanged(came, went, first);
}

TStatusSnapshot TStatusPublisher::Snapshot() const
{
    QMutexLocker lock(&Guard);
    // Returns a copy, so the caller keeps it after the lock is released.
    return Current;
}

QString TStatusPublisher::Problem() const
{
    // Pairs the stored snapshot with the live heartbeat age, so a stalled loop is reported even
    // though the snapshot itself has stopped updating.
    return Snapshot().Problem(HeartbeatAgeMs(), QDateTime::currentMSecsSinceEpoch());
}
