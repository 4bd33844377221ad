#pragma once

#include <functional>

#include "channels/play_request.h"
#include "common/line_log.h"

#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>
#include <array>
#include <cstdint>
#include <deque>
#include <vector>

struct TConfiguration;
class THostLink;
class TKeyTable;
class TSettingsStore;
class TSpeechCache;
class TSoundPlayer;

enum TChnState : uint8_t { ChnIdle = 0, ChnBlocked = 1, ChnOffHook = 2, ChnDialing = 3 };
enum TPlayEvent : int { PlayTick = 1, PlayStart = 2 };

// A request whose words a channel plays, in turn with the others it carries, until the window
// of the start that carried it would have ended (a call that starts anew does not cut it short).
struct THeardRequest
{
    QString PlayText;
    bool TextMode = false;
    QString Kind;   // for the status: what it is and whom it calls
    QString Target;
    qint64 HistoryId = 0;
    int TicksLeft = 0;
    bool KeysSent = false;
};

// One play channel: its state, the requests it carries and the texts of its box.
struct TPlayChn
{
    // A request's own numbers, as the platform's list is cut; also the members one key
    // sequence (row-3 key, members, row-2 key) carries, the most the console is known to take.
    static constexpr int MaxNumbers = 384;

    uint8_t State = ChnIdle;
    QString CallerNumber;
    bool IfUse = false;
    QString PlayText; // the newest request's text
    bool SpeakText = false; // the channel setting 播报文字内容
    bool TextMode = false;  // the newest request asked for its text to be played (播放文本)
    int Countdown = 0;
    // Dialled at the eighth tick: the start's members in arrival order, each number once.
    QList<int32_t> CalledNumbers;
    QSet<int32_t> CalledSet; // what CalledNumbers holds, to take each number once
    QList<int32_t> Numbers; // of the start under way, kept for the status
    // The labels of the start's requests, for 呼叫类型 and 播放次数 when it carries several.
    QStringList StartCallTypes;
    QStringList StartPlayCounts;
    int StartRequests = 0;

    // What the channel's box shows.
    QString CallerLabel;
    QString StartTimeLabel;
    QString CallTypeLabel;
    QString PlayCountLabel;
    QString TotalLabel;
    QString RingLabel;
    QString OffHookLabel;
    QString HungUpLabel;
    QString StatusCaption;
    uint32_t StatusColor = 0x808080; // RGB
    QString QueueLabel; // "排队 n" while requests wait for the next start, else empty
    TLineLog TextMemo;
    TLineLog NumberMemo;

    // The start under way: requests whose keys leave together at its eighth tick.
    std::vector<TPlayRequest> Undialled;
    // Arrived while the channel dialled: the next start carries them all, oldest first.
    std::deque<TPlayRequest> Waiting;
    // Whose words are played, in turn, in arrival order; requests whose words are the same
    // sound are heard in one turn.
    std::vector<THeardRequest> Heard;
    size_t Turn = 0; // the one of Heard playing now
    QSet<QString> Played; // sounds played in this round of turns
};

// The eight play channels and the state machine that carries requests through them: off-hook
// with their words at once, the called extensions' keys pressed on the eighth second, three
// minutes of dialling, then idle. A channel carries any number of requests in one start: those
// that arrive while it is off-hook join it, those that arrive while it dials start together
// when the window ends, and a call starts at once, taking everything that waits with it.
class TPlayChannels : public QObject
{
    Q_OBJECT
public:
    static constexpr int Count = 8;
    static constexpr int TickMs = 1000; // PlayManager's tick comes once a second
    static constexpr int OffHookTicks = 8;
    static constexpr int DialingTicks = 180;
    static constexpr int NoOwner = 255;
    // Requests waiting for a channel's next start. Far beyond a storm (a window is three
    // minutes; this is 27 new requests a second for all of it); one more is refused before it
    // is answered. At the most (384 members each) about 50 KB a request.
    static constexpr int MaxWaiting = 5000;
    // Silence between two requests' words, so a listener hears where one ends.
    static constexpr int TurnPauseMs = 1500;
    // The requests a box's 呼叫类型 and 播放次数 name before "…".
    static constexpr int ShownLabels = 4;

    enum class TOffer {
        Started, // an idle channel started with it
        Joined,  // the channel was off-hook: its keys leave with the start under way
        Queued,  // the channel dials: it starts with the next start
        Blocked, // the channel is switched off: not carried out
        Full     // MaxWaiting wait already: refused
    };

    TPlayChannels(const TConfiguration &config, THostLink &host, TKeyTable &keys, TSoundPlayer &player,
                  QObject *parent = nullptr);

    // Empties every channel's number list.
    void ClearNumbers();
    // The boxes' texts before the settings are read.
    void InitDisplays();
    // ifUse<n> and CallerNumber<n> for every channel, then every box redrawn.
    void ReadSettings(const TSettingsStore &store);
    // Why a channel number as typed names no channel (1 to Count), or nothing when it does.
    static QString ChannelNumberProblem(const QString &channelNumberText);
    // The channel-settings answer: channel number text 1 to 8, line number, "是" to enable.
    // Stores both values; returns an operator-readable error, empty when all went well (nothing
    // is changed when the number names no channel).
    // speakText "是"/"否" sets 播报文字内容 too (a null text leaves it as it is).
    QString ApplySettings(const QString &channelNumberText, const QString &lineNumber, const QString &ifUseText,
                          TSettingsStore &store, const QString &speakText = QString());
    // Texts of notifications in 播放文本 mode are spoken from here on channels that say so.
    void SetSpeech(TSpeechCache *speech) { Speech = speech; }

    // A notification: starts an idle channel, joins an off-hook one's start, waits for a
    // dialling one's next start; a disabled channel does not take it.
    TOffer Offer(int channel, TPlayRequest request);
    // Whether a request would be refused for want of room (asked before it is answered):
    // MaxWaiting wait for their keys already.
    bool IsFull(int channel) const;
    // A call: joins an off-hook channel's start; on a dialling channel it starts anew at once,
    // with everything waiting; otherwise it starts the channel, a disabled one too. The caller
    // asks IsFull first: a call is refused as a notification is.
    TOffer Call(int channel, TPlayRequest request);
    // The request's texts in the channel's box, 启动时间 now (also for one that is not carried out).
    void ShowRequest(int channel, const TPlayRequest &request);
    // Date and time as channel boxes show them.
    static QString StartTimeText();

    // Every channel stopped at once, without a key press: this program no longer works (a
    // backup). What had not been dialled is dropped here; its entries stay as they are, for
    // the machine that answers now.
    void StopAll();
    // The requests of a channel whose keys have not left (off-hook or waiting), taken off it:
    // the program stops and will not carry them out.
    QList<TPlayRequest> TakeUndialled(int channel);
    // Carrying a notification or call (off-hook or dialling).
    bool IsBusy(int channel) const;
    // Requests on the channel whose keys have not left, and when the oldest arrived (ms since
    // the epoch, 0 when none).
    int WaitingCount(int channel) const;
    qint64 OldestWaitingMs(int channel) const;
    // Whether a request's entry is the channel's (carried, heard or waiting).
    bool Holds(int channel, qint64 historyId) const;

    void PlayManager(int event, int channel);
    void RefreshChnDsp(int channel);
    // The player's end-of-sound event.
    void playringNotify();

    // w0.wav … w7.wav by the last character of the text.
    static QString SoundFileFor(const QString &playText);
    static QString StateCaption(int state, int countdown);
    static uint32_t StateColor(int state);

    TPlayChn &Channel(int index) { return PlayChn[size_t(index)]; }
    const TPlayChn &Channel(int index) const { return PlayChn[size_t(index)]; }
    std::array<TPlayChn, Count> PlayChn;
    bool LoopPlay = false;
    int PlayerTag = 0;
    TSpeechCache *Speech = nullptr;
    QString PlayingFile;
    // Tests shorten the silence between two requests' words.
    int PauseMs = TurnPauseMs;

    // Told of every channel whose key commands were just queued for the switch, with the
    // history entries of the requests they carry.
    std::function<void(int channel, const QList<qint64> &entries)> Dialed;

Q_SIGNALS:
    // The status panel or caller label of a channel changed.
    void DisplayChanged(int channel);
    // Any other label of a channel changed.
    void DetailsChanged(int channel);
    // A request has just been put on the channel's start (its box shows it, its words play);
    // its keys leave at the start's eighth tick.
    void RequestStarted(int channel, const TPlayRequest &request);
    // Waiting requests thrown away because the channel was disabled.
    void RequestsDropped(int channel, const QList<TPlayRequest> &requests);
    // A request's words have just begun to play (entry 0: a start without requests).
    void TurnPlayed(int channel, qint64 historyId);

private:
    void Begin(int channel, std::vector<TPlayRequest> requests);
    void Join(int channel, TPlayRequest request);
    void Carry(int channel, TPlayRequest request, int ticksLeft);
    void ShowStart(int channel);
    void ShowQueue(int channel);
    void ShowHeard(int channel);
    void AgeHeard(int channel);
    void Disable(int channel);
    void StopOwnSound(int channel);
    void PlayTurn(int channel);
    // Moves the turn to the next request whose sound this round has not played; a new round
    // when every one has.
    void NextTurn(int channel);
    // The sounds the channel's heard requests play, each once.
    int DistinctSounds(const TPlayChn &chn) const;
    void Dial(int channel);
    QString FileFor(const QString &playText, bool textMode, bool speak) const;

    const TConfiguration &Config;
    THostLink &Host;
    TKeyTable &Keys;
    TSoundPlayer &Player;
    QTimer TurnPause;
};
