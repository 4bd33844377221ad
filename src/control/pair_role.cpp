#include "control/pair_role.h"

#include "channels/play_channels.h"
#include "common/send_gate.h"
#include "history/history.h"

#include <QDateTime>
#include <QMutexLocker>

TPairRole::TPairRole(TSendGate &gate, TPlayChannels &channels, THistory &history, QObject *parent)
    : QObject(parent), Gate(gate), Channels(channels), History(history)
{
}

void TPairRole::Start(bool pair)
{
    Pair.store(pair);
    Now.store(pair ? TRole::Backup : TRole::Single);
    Since.store(QDateTime::currentMSecsSinceEpoch());
    Gate.SetOpen(!pair);
    {
        QMutexLocker lock(&CauseGuard);
        LastCause = pair ? StartCause() : QString();
    }
    if (pair)
        Q_EMIT Changed(TRole::Backup, StartCause());
}

QString TPairRole::Cause() const
{
    QMutexLocker lock(&CauseGuard);
    return LastCause;
}

void TPairRole::Silence() const
{
    Gate.SetOpen(false);
}

qint64 TPairRole::RunningMs()
{
    // Dialling, and a tick or two of the 1 s timer coming late.
    return qint64(TPlayChannels::DialingTicks + 2) * TPlayChannels::TickMs;
}

QString TPairRole::EntryText(TRole role, const QString &cause)
{
    const QString text = Role::Text(role);
    return cause.trimmed().isEmpty() ? text : text + QStringLiteral("（") + cause.trimmed() + QStringLiteral("）");
}

QString TPairRole::Change(TRole role, const QString &cause)
{
    if (!Pair.load() || role == TRole::Single)
        return Pair.load() ? QStringLiteral("a program of a pair is master, backup or fault")
                           : QStringLiteral("this program runs alone (Role=single): it has no role to change");
    const TRole before = Now.load();
    const bool works = Role::Works(role);
    if (!works) {
        Gate.SetOpen(false);
        if (Role::Works(before) || Channels.IsBusy(0) || Channels.WaitingCount(0) > 0) {
            // What runs here stops now; the history says so for each whose keys left, by its
            // own entry. What had no keys yet keeps its entry as it is, for the program that
            // works next.
            QList<qint64> own;
            for (int channel = 0; channel < TPlayChannels::Count; ++channel)
                if (Channels.IsBusy(channel))
                    for (const TNotice &notice : History.StartOf(channel))
                        if (notice.Outcome == THistory::Started())
                            own.append(notice.Id);
            Channels.StopAll();
            History.MarkInterrupted(RunningMs(), own);
        }
    } else if (!Role::Works(before)) {
        // What the one that worked before was dialling is not dialled again; what it answered
        // and did not dial is carried out here.
        History.MarkInterrupted(RunningMs());
        History.FindUnfinished(ResumeWithinMs);
    }
    if (role == before && Gate.IsOpen() == works)
        return QString();
    {
        QMutexLocker lock(&CauseGuard);
        LastCause = cause.trimmed();
    }
    Now.store(role);
    Since.store(QDateTime::currentMSecsSinceEpoch());
    History.Event(THistory::RoleKind(), EntryText(role, cause));
    Gate.SetOpen(works);
    Q_EMIT Changed(role, cause.trimmed());
    return QString();
}
