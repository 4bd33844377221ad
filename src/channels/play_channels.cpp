/*
 * Runs a fixed number of play channels, each of which plays a notification sound in a loop and
 * then presses the keys of the numbers it carries on the switch through the host link. A request
 * offered to a channel either starts it, joins the start under way, waits for the current dialling
 * to end, or is refused. Each started channel goes from off-hook through dialling back to idle,
 * driven by PlayStart and by the 1 s PlayTick events passed to PlayManager. One sound player is
 * shared by all channels: PlayerTag names the channel that owns it, and its Finished signal
 * advances that channel's turn through the requests it carries. Every change to a channel's labels
 * or memos is announced with DisplayChanged or DetailsChanged so windows can redraw it.
 */
#include "channels/play_channels.h"

#include "channels/speech.h"

#include "channels/sound_player.h"
#include "host_link/host_link.h"
#include "keyboard/key_table.h"
#include "common/configuration.h"
#include "common/settings_store.h"

#include <QDateTime>

#include <algorithm>
#include <iterator>

TPlayChannels::TPlayChannels(const TConfiguration &config, THostLink &host, TKeyTable &keys, TSoundPlayer &player,
                             QObject *parent)
    : QObject(parent), Config(config), Host(host), Keys(keys), Player(player)
{
    // Each finished play is handed to playringNotify, which loops the sound or moves to the next
    // request's turn.
    connect(&Player, &TSoundPlayer::Finished, this, &TPlayChannels::playringNotify);
    // The pause between turns of different sounds fires once per start; its timeout replays only
    // while looping is on and a channel still owns the player.
    TurnPause.setSingleShot(true);
    connect(&TurnPause, &QTimer::timeout, this, [this] {
        if (LoopPlay && PlayerTag >= 0 && PlayerTag < Count)
            PlayTurn(PlayerTag);
    });
}

void TPlayChannels::ClearNumbers()
{
    // Only the keys still to press are forgotten; the start's own Numbers, which the total label
    // and the Dialed callback use, are kept.
    for (TPlayChn &chn : PlayChn) {
        chn.CalledNumbers.clear();
        chn.CalledSet.clear();
    }
}

void TPlayChannels::InitDisplays()
{
    for (int i = 0; i < Count; ++i) {
        TPlayChn &chn = PlayChn[size_t(i)];
        chn.CallerLabel.clear();
        chn.StartTimeLabel.clear();
        chn.CallTypeLabel.clear();
        // The counter labels show "0" rather than empty, and the status colour starts at the
        // blocked grey.
        for (QString *label : {&chn.PlayCountLabel, &chn.TotalLabel, &chn.RingLabel, &chn.OffHookLabel, &chn.HungUpLabel})
            *label = QStringLiteral("0");
        chn.StatusCaption.clear();
        chn.QueueLabel.clear();
        chn.StatusColor = 0x808080;
        chn.TextMemo.Clear();
        // Each memo starts with a heading line naming what it will show.
        chn.TextMemo.Add(QStringLiteral("播放的文字显示"));
        chn.NumberMemo.Clear();
        chn.NumberMemo.Add(QStringLiteral("播放的号码显示"));
        Q_EMIT DetailsChanged(i);
        Q_EMIT DisplayChanged(i);
    }
}

void TPlayChannels::ReadSettings(const TSettingsStore &store)
{
    for (int i = 0; i < Count; ++i) {
        TPlayChn &chn = PlayChn[size_t(i)];
        // Settings keys are numbered from 0, one per channel, and only the exact text "是" switches
        // a channel or its speech on; a missing or other value leaves it off, and an off channel
        // starts blocked.
        chn.IfUse = store.Read(QStringLiteral("ifUse%1").arg(i)) == QStringLiteral("是");
        chn.State = chn.IfUse ? ChnIdle : ChnBlocked;
        chn.CallerNumber = store.Read(QStringLiteral("CallerNumber%1").arg(i));
        chn.SpeakText = store.Read(QStringLiteral("SpeakText%1").arg(i)) == QStringLiteral("是");
        RefreshChnDsp(i);
    }
}

// Checks an operator's channel number, counted from 1: "0", a number above Count or text that is
// not an integer each give a message; empty means it can be used.
QString TPlayChannels::ChannelNumberProblem(const QString &channelNumberText)
{
    int number = 0;
    if (!ParseDecimalInt(channelNumberText, &number))
        return QStringLiteral("通道号 \"%1\" 不是整数。").arg(channelNumberText);
    if (number < 1 || number > Count)
        return QStringLiteral("没有通道 %1：通道号为 1 到 %2。").arg(number).arg(Count);
    return QString();
}

QString TPlayChannels::ApplySettings(const QString &channelNumberText, const QString &lineNumber,
                                     const QString &ifUseText, TSettingsStore &store, const QString &speakText)
{
    const QString problem = ChannelNumberProblem(channelNumberText);
    if (!problem.isEmpty())
        return problem + QStringLiteral("未保存。");
    int number = 0;
    ParseDecimalInt(channelNumberText, &number);
    // The operator's number 1 is index 0, so channel "2" is stored under "ifUse1" and
    // "CallerNumber1".
    const int i = number - 1;

    TPlayChn &chn = PlayChn[size_t(i)];
    chn.CallerNumber = lineNumber;
    chn.IfUse = ifUseText == QStringLiteral("是");
    // The new values take effect in memory before any write, so a failed save still leaves the
    // channel changed, as the returned message says.
    store.Open();
    QString error;
    bool stored = true;
    if (chn.IfUse) {
        stored = store.Write(QStringLiteral("ifUse%1").arg(i), QStringLiteral("是"), &error);
        // Switching a channel on only frees it from blocked; a call running on it keeps its state.
        if (chn.State == ChnBlocked)
            chn.State = ChnIdle;
    } else {
        stored = store.Write(QStringLiteral("ifUse%1").arg(i), QStringLiteral("否"), &error);
        // Switching a channel off drops what it had not dialled yet, ends its words and stops the
        // sound if it is this channel's.
        Disable(i);
    }
    // Each write runs only if the one before succeeded, so the error returned is the first
    // failure.
    if (stored)
        stored = store.Write(QStringLiteral("CallerNumber%1").arg(i), lineNumber, &error);
    // A null speakText leaves the speech setting alone; an empty but non-null text turns speech
    // off.
    if (!speakText.isNull()) {
        chn.SpeakText = speakText == QStringLiteral("是");
        if (stored)
            stored = store.Write(QStringLiteral("SpeakText%1").arg(i), chn.SpeakText ? QStringLiteral("是") : QStringLiteral("否"), &error);
    }
    RefreshChnDsp(i);
    return stored ? QString() : QStringLiteral("通道设置已生效，但未能保存: %1").arg(error);
}

QString TPlayChannels::SoundFileFor(const QString &playText)
{
    const QChar last = playText.isEmpty() ? QChar() : playText.back();
    // Only a last character 1 to 7 picks its own recording: "火警3" plays w3.wav, while an empty
    // text, "8" or a letter plays w0.wav.
    const int digit = last >= QLatin1Char('1') && last <= QLatin1Char('7') ? last.unicode() - u'0' : 0;
    return QStringLiteral("w%1.wav").arg(digit);
}

QString TPlayChannels::StateCaption(int state, int countdown)
{
    // The off-hook and dialling captions carry the ticks left in that state, so the display counts
    // down.
    switch (state) {
    case ChnIdle: return QStringLiteral("空闲");
    case ChnBlocked: return QStringLiteral("闭塞");
    case ChnOffHook: return QStringLiteral("摘机  %1").arg(countdown);
    case ChnDialing: return QStringLiteral("拨号  %1").arg(countdown);
    default: return QStringLiteral("未知状态:%1").arg(state);
    }
}

uint32_t TPlayChannels::StateColor(int state)
{
    switch (state) {
    case ChnIdle: return 0x008000;
    case ChnBlocked: return 0x808080;
    case ChnOffHook:
    case ChnDialing: return 0xFF0000;
    default: return 0xFFFFFF;
    }
}

// An index outside the channels is ignored, as in the other public entry points.
void TPlayChannels::RefreshChnDsp(int channel)
{
    if (channel < 0 || channel >= Count)
        return;
    TPlayChn &chn = PlayChn[size_t(channel)];
    chn.CallerLabel = chn.CallerNumber;
    chn.StatusCaption = StateCaption(chn.State, chn.Countdown);
    chn.StatusColor = StateColor(chn.State);
    Q_EMIT DisplayChanged(channel);
}

// Resets every channel to idle or blocked as its switch says, throws away all requests, words and
// pending keys without emitting RequestsDropped, and stops the player whoever owns it.
void TPlayChannels::StopAll()
{
    for (int i = 0; i < Count; ++i) {
        TakeUndialled(i);
        TPlayChn &chn = PlayChn[size_t(i)];
        chn.Heard.clear();
        chn.CalledNumbers.clear();
        chn.CalledSet.clear();
        chn.Numbers.clear();
        chn.Countdown = 0;
        chn.State = chn.IfUse ? ChnIdle : ChnBlocked;
        RefreshChnDsp(i);
    }
    LoopPlay = false;
    TurnPause.stop();
    Player.Stop();
    PlayerTag = NoOwner;
}

QList<TPlayRequest> TPlayChannels::TakeUndialled(int channel)
{
    if (channel < 0 || channel >= Count)
        return {};
    // Requests are moved out of both lists; the lists are cleared afterwards because the
    // moved-from entries stay behind until then.
    TPlayChn &chn = PlayChn[size_t(channel)];
    QList<TPlayRequest> taken;
    for (TPlayRequest &request : chn.Undialled)
        taken.append(std::move(request));
    for (TPlayRequest &request : chn.Waiting)
        taken.append(std::move(request));
    chn.Undialled.clear();
    chn.Waiting.clear();
    // Their keys will not leave from here: the eighth tick finds nothing to press.
    chn.CalledNumbers.clear();
    chn.CalledSet.clear();
    ShowQueue(channel);
    return taken;
}

bool TPlayChannels::IsBusy(int channel) const
{
    if (channel < 0 || channel >= Count)
        return false;
    // Only a running start counts as busy; an idle or blocked channel is not.
    const uint8_t state = PlayChn[size_t(channel)].State;
    return state == ChnOffHook || state == ChnDialing;
}

int TPlayChannels::WaitingCount(int channel) const
{
    if (channel < 0 || channel >= Count)
        return 0;
    const TPlayChn &chn = PlayChn[size_t(channel)];
    // Both not-yet-dialled and waiting requests count towards MaxWaiting.
    return int(chn.Undialled.size() + chn.Waiting.size());
}

qint64 TPlayChannels::OldestWaitingMs(int channel) const
{
    if (channel < 0 || channel >= Count)
        return 0;
    const TPlayChn &chn = PlayChn[size_t(channel)];
    // A request with no arrival time is skipped; 0 means nothing on the channel has one.
    qint64 oldest = 0;
    const auto see = [&oldest](const TPlayRequest &request) {
        if (request.ArrivedMs > 0 && (oldest == 0 || request.ArrivedMs < oldest))
            oldest = request.ArrivedMs;
    };
    for (const TPlayRequest &request : chn.Undialled)
        see(request);
    // Waiting requests are in arrival order: the first is the oldest of them.
    if (!chn.Waiting.empty())
        see(chn.Waiting.front());
    return oldest;
}

bool TPlayChannels::Holds(int channel, qint64 historyId) const
{
    // A history id of 0 is never held, so requests without a history entry cannot match each
    // other.
    if (channel < 0 || channel >= Count || historyId == 0)
        return false;
    const TPlayChn &chn = PlayChn[size_t(channel)];
    const auto same = [historyId](const auto &item) { return item.HistoryId == historyId; };
    return std::any_of(chn.Undialled.begin(), chn.Undialled.end(), same)
        || std::any_of(chn.Waiting.begin(), chn.Waiting.end(), same)
        || std::any_of(chn.Heard.begin(), chn.Heard.end(), same);
}

void TPlayChannels::PlayManager(int event, int channel)
{
    if (channel < 0 || channel >= Count)
        return;
    TPlayChn &chn = PlayChn[size_t(channel)];
    // Events that do not fit the channel's state are ignored, except that a non-tick event while
    // dialling still refreshes the display.
    switch (chn.State) {
    case ChnIdle:
        if (event != PlayStart)
            return;
        // With words carried over from a call cut short, the memo lists them all; otherwise it
        // shows the one text being played.
        if (chn.Heard.empty()) {
            chn.TextMemo.Clear();
            chn.TextMemo.Add(chn.PlayText);
        } else {
            ShowHeard(channel);
        }
        PlayTurn(channel);
        // The state is set after the first turn starts playing, so PlayTurn always runs with the
        // channel still idle.
        chn.State = ChnOffHook;
        chn.Countdown = OffHookTicks;
        RefreshChnDsp(channel);
        return;
    case ChnOffHook:
        if (event != PlayTick)
            return;
        AgeHeard(channel);
        // Words are aged before the countdown drops, so a request carried with OffHookTicks plus
        // DialingTicks ticks ends on the same tick as the dialling.
        --chn.Countdown;
        RefreshChnDsp(channel);
        if (chn.Countdown == 0) {
            chn.State = ChnDialing;
            chn.Countdown = DialingTicks;
            // The history ids of the requests dialled now go to the Dialed callback, which also
            // runs when only numbers and no ids were carried.
            QList<qint64> entries;
            for (const TPlayRequest &request : chn.Undialled)
                entries.append(request.HistoryId);
            chn.Undialled.clear();
            for (THeardRequest &heard : chn.Heard)
                heard.KeysSent = true;
            if (!chn.CalledNumbers.isEmpty())
                Dial(channel);
            if (Dialed && (!entries.isEmpty() || !chn.Numbers.isEmpty()))
                Dialed(channel, entries);
            Q_EMIT DetailsChanged(channel);
        }
        return;
    case ChnDialing:
        if (event != PlayTick) {
            RefreshChnDsp(channel);
            return;
        }
        AgeHeard(channel);
        if (--chn.Countdown == 0) {
            // A call may run on a channel the operator switched off; afterwards it is off again.
            chn.State = chn.IfUse ? ChnIdle : ChnBlocked;
            chn.Numbers.clear();
            chn.Heard.clear();
            // A channel switched off during the call goes back to blocked and keeps no waiting
            // start.
            if (chn.Waiting.empty() || chn.State != ChnIdle) {
                StopOwnSound(channel);
                RefreshChnDsp(channel);
                return;
            }
            // Whatever waited starts now, together: one start, one key sequence.
            std::vector<TPlayRequest> next(std::make_move_iterator(chn.Waiting.begin()),
                                           std::make_move_iterator(chn.Waiting.end()));
            chn.Waiting.clear();
            ShowQueue(channel);
            Begin(channel, std::move(next));
            return;
        }
        RefreshChnDsp(channel);
        return;
    default: // blocked or unknown: nothing
        return;
    }
}

QString TPlayChannels::StartTimeText()
{
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// Out-of-range channels are never full; Offer refuses them as blocked anyway.
bool TPlayChannels::IsFull(int channel) const
{
    if (channel < 0 || channel >= Count)
        return false;
    return WaitingCount(channel) >= MaxWaiting;
}

TPlayChannels::TOffer TPlayChannels::Offer(int channel, TPlayRequest request)
{
    if (channel < 0 || channel >= Count)
        return TOffer::Blocked;
    // An arrival time is stamped only if the caller left it at 0, so a request re-offered keeps
    // its first one.
    if (request.ArrivedMs == 0)
        request.ArrivedMs = QDateTime::currentMSecsSinceEpoch();
    TPlayChn &chn = PlayChn[size_t(channel)];
    // Switched off, even while a call runs on it: nothing is kept for later.
    if (!chn.IfUse)
        return TOffer::Blocked;
    switch (chn.State) {
    case ChnIdle: {
        std::vector<TPlayRequest> start;
        start.push_back(std::move(request));
        Begin(channel, std::move(start));
        return TOffer::Started;
    }
    case ChnOffHook:
        // During off-hook and dialling a full channel refuses with Full; an idle channel always
        // takes the request, since nothing waits there.
        if (IsFull(channel))
            return TOffer::Full;
        Join(channel, std::move(request));
        return TOffer::Joined;
    case ChnDialing:
        if (IsFull(channel))
            return TOffer::Full;
        chn.Waiting.push_back(std::move(request));
        ShowQueue(channel);
        return TOffer::Queued;
    default: // disabled: nothing is kept for later
        return TOffer::Blocked;
    }
}

// Unlike Offer, a call neither checks whether the channel is switched on nor whether it is full,
// and it does not wait for the dialling to end.
TPlayChannels::TOffer TPlayChannels::Call(int channel, TPlayRequest request)
{
    if (channel < 0 || channel >= Count)
        return TOffer::Blocked;
    if (request.ArrivedMs == 0)
        request.ArrivedMs = QDateTime::currentMSecsSinceEpoch();
    TPlayChn &chn = PlayChn[size_t(channel)];
    if (chn.State == ChnOffHook) {
        // Its keys leave with the start under way, sooner than a start of its own would send them.
        Join(channel, std::move(request));
        return TOffer::Joined;
    }
    // A dialling channel starts anew at once; what waited arrived before the call and goes first.
    std::vector<TPlayRequest> start(std::make_move_iterator(chn.Waiting.begin()), std::make_move_iterator(chn.Waiting.end()));
    chn.Waiting.clear();
    start.push_back(std::move(request));
    ShowQueue(channel);
    // Forcing idle lets the PlayStart inside Begin be accepted, whether the channel was dialling,
    // blocked or idle.
    chn.State = ChnIdle;
    Begin(channel, std::move(start));
    return TOffer::Started;
}

// Every request given here becomes part of one start: their numbers are merged into one key
// sequence and each is heard until the start's dialling ends.
void TPlayChannels::Begin(int channel, std::vector<TPlayRequest> requests)
{
    TPlayChn &chn = PlayChn[size_t(channel)];
    chn.CalledNumbers.clear();
    chn.CalledSet.clear();
    chn.Numbers.clear();
    chn.Undialled.clear();
    chn.StartCallTypes.clear();
    chn.StartPlayCounts.clear();
    chn.StartRequests = 0;
    chn.StartTimeLabel = StartTimeText();
    // The new start's words come first; what a call cut short follows in its turn.
    chn.Turn = chn.Heard.size();
    chn.Played.clear();
    for (TPlayRequest &request : requests)
        Carry(channel, std::move(request), OffHookTicks + DialingTicks);
    // The caller must have left the channel idle; PlayManager ignores PlayStart in any other
    // state.
    PlayManager(PlayStart, channel);
}

void TPlayChannels::Join(int channel, TPlayRequest request)
{
    TPlayChn &chn = PlayChn[size_t(channel)];
    chn.TextMemo.Add(request.PlayText); // one more line, not the whole list again: a flood joins one by one
    // A joined request is heard for the off-hook ticks still left plus the dialling, so its words
    // end with the start it joined.
    Carry(channel, std::move(request), chn.Countdown + DialingTicks);
}

void TPlayChannels::Carry(int channel, TPlayRequest request, int ticksLeft)
{
    TPlayChn &chn = PlayChn[size_t(channel)];
    // The channel's current text and mode become those of the last request carried.
    chn.PlayText = request.PlayText;
    chn.TextMode = request.TextMode;
    // CalledSet keeps each number once per start: a number carried by two requests is pressed once
    // and counted once in the total.
    for (int32_t number : request.Numbers) {
        if (chn.CalledSet.contains(number))
            continue;
        chn.CalledSet.insert(number);
        chn.CalledNumbers.append(number);
        chn.Numbers.append(number);
    }
    for (const QString &line : request.NumberLines)
        chn.NumberMemo.Add(line);
    ++chn.StartRequests;
    // The labels name the first few: a start may carry thousands.
    if (chn.StartCallTypes.size() < ShownLabels) {
        chn.StartCallTypes.append(request.CallTypeLabel);
        chn.StartPlayCounts.append(request.PlayCountLabel);
    }
    // One request shows its own labels; with more, the type label reads for example "3 条："
    // followed by the first types and "…" once more requests were carried than are named.
    if (chn.StartRequests == 1) {
        chn.CallTypeLabel = request.CallTypeLabel;
        chn.PlayCountLabel = request.PlayCountLabel;
        chn.TotalLabel = request.TotalLabel;
    } else {
        const bool more = chn.StartRequests > chn.StartCallTypes.size();
        chn.CallTypeLabel = QStringLiteral("%1 条：").arg(chn.StartRequests) + chn.StartCallTypes.join(QStringLiteral("；"))
            + (more ? QStringLiteral("…") : QString());
        chn.PlayCountLabel = chn.StartPlayCounts.join(QLatin1Char('/')) + (more ? QStringLiteral("…") : QString());
        // With several requests the total is the count of distinct numbers merged so far, not the
        // sum of their own totals.
        chn.TotalLabel = QString::number(chn.Numbers.size());
    }
    THeardRequest heard;
    heard.PlayText = request.PlayText;
    heard.TextMode = request.TextMode;
    heard.Kind = request.Kind;
    heard.Target = request.Target;
    heard.HistoryId = request.HistoryId;
    heard.TicksLeft = ticksLeft;
    chn.Heard.push_back(std::move(heard));
    Q_EMIT DetailsChanged(channel);
    // RequestStarted is emitted before the request is moved into Undialled, while its fields are
    // still whole.
    Q_EMIT RequestStarted(channel, request);
    chn.Undialled.push_back(std::move(request));
}

// Shows a request's numbers and labels on the channel without carrying it or changing the
// channel's state.
void TPlayChannels::ShowRequest(int channel, const TPlayRequest &request)
{
    if (channel < 0 || channel >= Count)
        return;
    TPlayChn &chn = PlayChn[size_t(channel)];
    for (const QString &line : request.NumberLines)
        chn.NumberMemo.Add(line);
    chn.StartTimeLabel = StartTimeText();
    chn.CallTypeLabel = request.CallTypeLabel;
    chn.PlayCountLabel = request.PlayCountLabel;
    chn.TotalLabel = request.TotalLabel;
    Q_EMIT DetailsChanged(channel);
}

void TPlayChannels::ShowQueue(int channel)
{
    TPlayChn &chn = PlayChn[size_t(channel)];
    // The queue label is empty while nothing waits, else it shows the count of waiting requests.
    chn.QueueLabel = chn.Waiting.empty() ? QString() : QStringLiteral("排队 %1").arg(chn.Waiting.size());
    Q_EMIT DetailsChanged(channel);
}

void TPlayChannels::ShowHeard(int channel)
{
    TPlayChn &chn = PlayChn[size_t(channel)];
    chn.TextMemo.Clear();
    for (const THeardRequest &heard : chn.Heard)
        chn.TextMemo.Add(heard.PlayText);
    Q_EMIT DetailsChanged(channel);
}

void TPlayChannels::AgeHeard(int channel)
{
    TPlayChn &chn = PlayChn[size_t(channel)];
    const size_t before = chn.Heard.size();
    size_t kept = 0;
    // Heard entries are compacted in place: each surviving one moves down over those that ran out.
    for (size_t i = 0; i < chn.Heard.size(); ++i) {
        THeardRequest &heard = chn.Heard[i];
        if (--heard.TicksLeft > 0) {
            if (kept != i)
                chn.Heard[kept] = std::move(heard);
            ++kept;
        } else if (i < chn.Turn) {
            // When the request at Turn itself runs out, Turn is left alone and so points at the
            // one that followed it.
            --chn.Turn; // the turn stays on the same request
        }
    }
    chn.Heard.resize(kept);
    // With all words gone, or the turn past the end, the next turn starts from the first entry.
    if (chn.Turn >= chn.Heard.size())
        chn.Turn = 0;
    // The box keeps the last words it showed once the channel goes quiet.
    if (kept != before && kept > 0)
        ShowHeard(channel);
}

void TPlayChannels::Disable(int channel)
{
    TPlayChn &chn = PlayChn[size_t(channel)];
    // What was not dialled yet will not be: the history says so rather than losing it quietly.
    const QList<TPlayRequest> dropped = TakeUndialled(channel);
    chn.Heard.clear();
    chn.State = ChnBlocked;
    StopOwnSound(channel);
    if (!dropped.isEmpty())
        Q_EMIT RequestsDropped(channel, dropped);
}

void TPlayChannels::StopOwnSound(int channel)
{
    // A sound that another channel has started since is left playing.
    if (PlayerTag != channel)
        return;
    LoopPlay = false;
    TurnPause.stop();
    Player.Stop();
    PlayerTag = NoOwner;
}

QString TPlayChannels::FileFor(const QString &playText, bool textMode, bool speak) const
{
    // Speech is used only when a speech cache exists, the channel speaks texts and the request is
    // a text; otherwise the recording chosen by the text's last character plays.
    if (Speech && speak && textMode) {
        if (Speech->IsReady(playText))
            return Speech->PathFor(playText);
        // The recording chosen by the text plays until the spoken text is ready (or for good
        // when it cannot be made).
        Speech->Request(playText);
    }
    // Config.SoundDir is joined to the file name as it stands, so it needs its own trailing
    // separator.
    return Config.SoundDir + SoundFileFor(playText);
}

void TPlayChannels::PlayTurn(int channel)
{
    TurnPause.stop();
    // Looping is switched on before the sound opens, so a failed open still leaves it on.
    LoopPlay = true;
    TPlayChn &chn = PlayChn[size_t(channel)];
    // A start without requests plays the channel's own text and reports history id 0.
    if (chn.Heard.empty()) { // started without requests: the channel's own text
        PlayingFile = FileFor(chn.PlayText, chn.TextMode, chn.SpeakText);
        if (!Player.Open(PlayingFile))
            return;
        Player.Play();
        PlayerTag = channel;
        Q_EMIT TurnPlayed(channel, 0);
        return;
    }
    // A request whose sound cannot be opened gives its turn to the next.
    for (size_t tried = 0; tried < chn.Heard.size(); ++tried) {
        if (chn.Turn >= chn.Heard.size())
            chn.Turn = 0;
        const THeardRequest &heard = chn.Heard[chn.Turn];
        PlayingFile = FileFor(heard.PlayText, heard.TextMode, chn.SpeakText);
        chn.Played.insert(PlayingFile);
        if (Player.Open(PlayingFile)) {
            Player.Play();
            PlayerTag = channel;
            // Everyone whose words are this sound hears them now.
            for (const THeardRequest &same : chn.Heard)
                if (FileFor(same.PlayText, same.TextMode, chn.SpeakText) == PlayingFile)
                    Q_EMIT TurnPlayed(channel, same.HistoryId);
            return;
        }
        NextTurn(channel);
    }
}

void TPlayChannels::NextTurn(int channel)
{
    TPlayChn &chn = PlayChn[size_t(channel)];
    const size_t count = chn.Heard.size();
    for (size_t step = 1; step <= count; ++step) {
        const size_t next = (chn.Turn + step) % count;
        const THeardRequest &heard = chn.Heard[next];
        // Skips to the next request whose sound has not played this round; requests sharing one
        // sound get one turn between them. With A and B on w1 and C on w2, Turn on A and w1
        // played, the turn moves to C.
        if (!chn.Played.contains(FileFor(heard.PlayText, heard.TextMode, chn.SpeakText))) {
            chn.Turn = next;
            return;
        }
    }
    // When every sound has played, a new round begins at the first request; an empty list also
    // lands here, since the loop does not run.
    chn.Played.clear();
    chn.Turn = 0;
}

// Requests that resolve to the same file count once, so two texts ending in "3" give one sound.
int TPlayChannels::DistinctSounds(const TPlayChn &chn) const
{
    QSet<QString> sounds;
    for (const THeardRequest &heard : chn.Heard)
        sounds.insert(FileFor(heard.PlayText, heard.TextMode, chn.SpeakText));
    return int(sounds.size());
}

void TPlayChannels::Dial(int channel)
{
    TPlayChn &chn = PlayChn[size_t(channel)];
    struct TKey
    {
        int Module, Column, Row;
    };
    QList<TKey> keys;
    // Numbers the current keyboard has no key for are left out of the key list.
    for (int32_t number : std::as_const(chn.CalledNumbers))
        if (Keys.findkeycode(number, Config.CurrentKeyboard))
            keys.append({Keys.FoundModule, Keys.FoundColumn, Keys.FoundRow});
    // One key sequence per MaxNumbers members, the most one is known to carry. Each number is
    // once in the list and has one key, so a start presses at most a keyboard's keys: with
    // the sequences' own keys that fits the send ring whole.
    qsizetype next = 0;
    do {
        // Each sequence opens with key (0,0,3) and closes with (0,0,2); with keys for
        // 2×MaxNumbers+1 numbers three sequences are sent.
        Host.SendData(0, 0, 3);
        const qsizetype end = qMin(next + TPlayChn::MaxNumbers, keys.size());
        for (; next < end; ++next)
            Host.SendData(keys[next].Module, keys[next].Column, keys[next].Row);
        Host.SendData(0, 0, 2);
    } while (next < keys.size());
    chn.CalledNumbers.clear();
    chn.CalledSet.clear();
}

void TPlayChannels::playringNotify()
{
    // A Finished that arrives after looping was stopped is ignored, so StopAll and StopOwnSound
    // end the loop for good.
    if (!LoopPlay)
        return;
    // With no channel owning the player, the last sound simply plays again.
    if (PlayerTag < 0 || PlayerTag >= Count) {
        Player.Rewind();
        Player.Play();
        return;
    }
    const int channel = PlayerTag;
    TPlayChn &chn = PlayChn[size_t(channel)];
    // Several requests with the same sound are one turn: it loops without the pause, and every
    // request on the channel is reported as heard each round.
    if (chn.Heard.size() <= 1 || DistinctSounds(chn) <= 1) {
        // One sound for all: it starts again at once.
        const QString text = chn.Heard.empty() ? chn.PlayText : chn.Heard.front().PlayText;
        const bool textMode = chn.Heard.empty() ? chn.TextMode : chn.Heard.front().TextMode;
        // The spoken text became ready while the recording played: the next round speaks it.
        const QString spoken = Speech && chn.SpeakText && textMode && Speech->IsReady(text) ? Speech->PathFor(text) : QString();
        if (!spoken.isEmpty() && spoken != PlayingFile) {
            PlayingFile = spoken;
            if (Player.Open(spoken))
                Player.Play();
        } else {
            Player.Rewind();
            Player.Play();
        }
        if (chn.Heard.empty())
            Q_EMIT TurnPlayed(channel, 0);
        for (const THeardRequest &heard : chn.Heard)
            Q_EMIT TurnPlayed(channel, heard.HistoryId);
        return;
    }
    // With several sounds the turn moves on and the next sound plays at once, or after PauseMs
    // through the single-shot pause.
    NextTurn(channel);
    if (PauseMs <= 0)
        PlayTurn(channel);
    else
        TurnPause.start(PauseMs);
}
