/*
 * Turns each frame the platform link delivers into work on play channel 0 and a reply to the
 * platform. Group and device listings are sent from cached payloads, rebuilt when the directory
 * copy's generation changes. Voice notifications and phone calls become TPlayRequest values: they
 * are recorded in the history under one reserved entry, offered or called on channel 0, and
 * answered through CommAnsBuf. That buffer is shared by every reply and emptied before each
 * request. Voice notifications wait in Held, in arrival order, while the directory copy is still
 * awaited. DropWaiting and Resume carry answered but undialled requests across a program stop.
 */
#include "platform_link/request_dispatcher.h"

#include "history/history.h"

#include "channels/play_channels.h"
#include "directory/directory.h"
#include "platform_link/ldtx_frame.h"
#include "platform_link/platform_link.h"
#include "common/configuration.h"
#include "common/line_log.h"
#include "common/trace_sink.h"
#include "common/traffic_log.h"

#include <QtEndian>

namespace {

const QString TooLong = QStringLiteral("分组数据太长，需要小于1460字节");

uint8_t At(QByteArrayView payload, qsizetype i)
{
    // Reads the byte as unsigned; each caller checks the payload's size first.
    return uint8_t(payload[i]);
}

// Names for the history, from the copy in memory: the file is never waited for.
QString PhoneName(const TDirectoryRows *rows, int32_t number)
{
    // The first matching number wins; null rows or no match give an empty name, and so does
    // GroupName.
    if (rows)
        for (const TDirectoryRows::TPhone &phone : rows->Phones)
            if (phone.Number == number)
                return phone.Name;
    return QString();
}

QString GroupName(const TDirectoryRows *rows, int32_t number)
{
    if (rows)
        for (const TDirectoryRows::TGroup &group : rows->Groups)
            if (group.Number == number)
                return group.Name;
    return QString();
}

} // namespace

TRequestDispatcher::TRequestDispatcher(const TConfiguration &config, TTrafficLog &traffic, TLineLog &systemLog,
                                       TPlatformLink &link, TDirectory &directory, TPlayChannels &channels,
                                       TTraceSink &trace, QObject *parent)
    : QObject(parent), Config(config), Traffic(traffic), SystemLog(systemLog), Link(link), Directory(directory),
      Channels(channels), Trace(trace)
{
    connect(&Channels, &TPlayChannels::RequestStarted, this, [this](int channel, const TPlayRequest &request) {
        // Only channel 0's starts are recorded here; the entry then shows its keys as waiting.
        if (channel == 0)
            Record(request, THistory::KeysWaiting());
    });
    // Held requests are looked at every 20 ms while any wait.
    HeldCheck.setInterval(20);
    connect(&HeldCheck, &QTimer::timeout, this, &TRequestDispatcher::CheckHeld);
    connect(&Channels, &TPlayChannels::RequestsDropped, this, [this](int channel, const QList<TPlayRequest> &requests) {
        if (channel != 0)
            return;
        // Each dropped request keeps its reserved entry, which is changed to disabled.
        for (const TPlayRequest &request : requests)
            Record(request, THistory::Disabled());
        SystemLog.Add(QStringLiteral("第0路已停用：%1 条未拨号的通知未执行。").arg(requests.size()));
    });
}

QString TRequestDispatcher::HeaderLine(uint16_t messageId, uint8_t direction, uint8_t type)
{
    // Made for every request: the part after the message ID is made once for each direction
    // below 4 and type below 8 (the named ones are among them), the rest put together here.
    // Called on the main thread only.
    static QString known[4][8];
    const bool named = direction < 4 && type < 8;
    QString made;
    // A made tail is never null, so a null slot means that pair has not been met yet. Pairs
    // outside the table are built anew on each call.
    if (!named || known[direction][type].isNull()) {
        const QString directionName = LdtxFrame::DirectionName(direction);
        const QString typeName = LdtxFrame::MessageTypeName(type);
        made = QStringLiteral("][消息方向:%1%2[消息类型:%3%4")
                   .arg(QString::number(direction),
                        directionName.isEmpty() ? QString() : QLatin1Char(' ') + directionName + QLatin1Char(']'),
                        QString::number(type), typeName.isEmpty() ? QString() : QLatin1Char(' ') + typeName + QLatin1Char(']'));
        if (named)
            known[direction][type] = made;
    }
    const QString &tail = named ? known[direction][type] : made;
    return QStringLiteral("[消息ID:") + QString::number(messageId) + tail;
}

void TRequestDispatcher::ExecOnCommCommand(uint16_t messageId, uint8_t direction, uint8_t type, QByteArrayView payload)
{
    // Every request is counted by type, including those with a wrong direction, which are logged
    // and left unanswered.
    Link.Requests().Count(type);
    const QString header = HeaderLine(messageId, direction, type);
    Traffic.Append(header);
    if (direction != LdtxFrame::MonitorRequest && direction != LdtxFrame::MonitorReply) {
        Traffic.Append(QStringLiteral("消息方向 ERROR"));
        return;
    }
    CommAnsBuf.resize(0); // keeps its room for the next reply
    switch (type) {
    case LdtxFrame::GroupListQuery: ListingReply(type, messageId, false); break;
    case LdtxFrame::DeviceStatusQuery: ListingReply(type, messageId, true); break;
    case LdtxFrame::VoiceNotify:
        if (!Hold(messageId, payload))
            VoiceNotify(messageId, payload);
        break;
    case LdtxFrame::PhoneCall: PhoneCall(messageId, payload, header); break;
    default: break; // logged only
    }
}

bool TRequestDispatcher::Hold(uint16_t messageId, QByteArrayView payload)
{
    // A group's members are not known before the directory is read: answering 无成员 then
    // would leave an alarm unheard. Those behind it wait too, so they keep their order.
    const bool needsRows = payload.size() >= 7 && At(payload, 0) == 0;
    if (Held.empty() && !(needsRows && Directory.Copy().Awaited()))
        return false;
    // The payload is copied because the view does not outlive the frame handler; each request gets
    // its own deadline of DirectoryWaitMs.
    Held.push_back({messageId, payload.toByteArray(), QDeadlineTimer(DirectoryWaitMs)});
    HeldCheck.start();
    return true;
}

void TRequestDispatcher::CheckHeld()
{
    Directory.Copy().Rows();
    // Once the directory is no longer awaited, every held request is carried out. Until then only
    // those at the front whose deadline has passed go, and each one behind waits for the one ahead
    // of it.
    while (!Held.empty() && (!Directory.Copy().Awaited() || Held.front().Until.hasExpired()))
        CarryOutFirstHeld();
    if (Held.empty())
        HeldCheck.stop();
}

void TRequestDispatcher::ReleaseHeld()
{
    // Carries out every held request at once, whether or not the directory has come.
    while (!Held.empty())
        CarryOutFirstHeld();
    HeldCheck.stop();
}

void TRequestDispatcher::CarryOutFirstHeld()
{
    THeld held = std::move(Held.front());
    Held.pop_front();
    // The buffer may still hold the reply to a later request that was handled meanwhile.
    CommAnsBuf.resize(0);
    VoiceNotify(held.MessageId, held.Payload);
}

bool TRequestDispatcher::AddRow(QByteArray &reply, const QByteArray &row)
{
    // The count byte says how many rows the reply carries, and the reply always fits one frame.
    const auto rows = uint8_t(reply[0]);
    // Refused rows leave the reply as it was. Example: a 41-byte reply counting 4 rows takes a
    // 5-byte row, grows to 46 bytes and counts 5.
    if (rows == MaxRows || reply.size() + row.size() > LdtxFrame::MaxSentPayload)
        return false;
    reply += row;
    reply[0] = char(rows + 1);
    return true;
}

void TRequestDispatcher::ListingReply(uint8_t type, uint16_t messageId, bool devices)
{
    const TDirectoryRows *rows = Directory.Copy().Rows();
    // With no rows the listing counts 0 entries and carries generation 0.
    const int count = !rows ? 0 : int(devices ? rows->Phones.size() : rows->Groups.size());
    const QString summary = devices ? QStringLiteral("应答通信设备状态获取接口: 电话个数=%1").arg(count)
                                    : QStringLiteral("应答分组信息列表获取接口: 分组个数=%1").arg(count);
    TListing &listing = Listings[devices ? 1 : 0];
    // A built payload always holds at least its count byte, so an empty one means this kind has
    // never been built.
    if (listing.Payload.isEmpty() || listing.Generation != (rows ? rows->Generation : 0))
        BuildListing(listing, rows, devices);
    // A shortened listing is logged on every request that sends it, not only when it is built.
    if (listing.TooLong)
        Trace.LogMon(TooLong);
    Traffic.Append(summary);
    Link.sendComm(listing.Payload, type, LdtxFrame::DispatchReply, messageId, Config.CommIpAddress, Config.CommIpPort);
}

void TRequestDispatcher::BuildListing(TListing &listing, const TDirectoryRows *rows, bool devices)
{
    QByteArray &reply = listing.Payload;
    reply = QByteArray(1, char(0));
    reply.reserve(LdtxFrame::MaxSentPayload);
    // Adds the rows while they fit; false once one was left out or the reply is full.
    const auto addAll = [this, &reply](const auto &items) {
        for (const auto &item : items)
            if (!AddRow(reply, item.Row) || reply.size() > ReplyMark)
                return false;
        return true;
    };
    // With null rows the listing is the single count byte 0 and is not marked too long.
    listing.TooLong = rows && !(devices ? addAll(rows->Phones) : addAll(rows->Groups));
    listing.Generation = rows ? rows->Generation : 0;
}

void TRequestDispatcher::VoiceNotify(uint16_t messageId, QByteArrayView payload)
{
    // Layout: byte 0 play type, bytes 1 to 4 the target as little-endian, byte 5 the play mode,
    // the last byte the play count, and the UTF-8 content in between. At exactly 7 bytes the
    // content is empty.
    if (payload.size() < 7) {
        Trace.LogMon(QStringLiteral("播放时数据长度小于10错"));
        RefuseShort(messageId, THistory::VoiceKind(), QStringLiteral("语音通知"), payload.size(), 7);
        return;
    }
    const uint8_t playType = At(payload, 0);
    const int32_t target = qFromLittleEndian<int32_t>(payload.data() + 1);
    const uint8_t mode = At(payload, 5);
    // Example: a 10-byte payload gives content bytes 6 to 8 and a play count from byte 9.
    const QString content = QString::fromUtf8(payload.sliced(6, payload.size() - 7));
    const int playCount = At(payload, payload.size() - 1);
    const QString modeText = ModeText(mode);

    TPlayRequest request;
    request.PlayText = content;
    request.TextMode = mode == PlayTextMode;
    request.PlayType = playType;
    request.PlayMode = mode;
    request.PlayCountLabel = QString::number(playCount);
    request.Kind = THistory::VoiceKind();
    request.MessageId = messageId;
    request.Target = QString::number(target);
    request.Content = content;
    request.PlayCount = playCount;
    if (playType != 0 && playType != 1) {
        Trace.LogMon(QStringLiteral("播放类型错:%1").arg(playType));
        // Not answered, as the platform's rule has it; but never unseen.
        Refuse(request, THistory::BadPlayType(),
               QStringLiteral("安检监控平台的语音通知 (消息ID:%1 目标:%2) 播放类型为 %3（只有 0 组呼、1 单呼），未执行，未应答。")
                   .arg(QString::number(messageId), request.Target, QString::number(playType)));
        return;
    }
    // A full channel is refused before any reply is built, so the platform gets no answer.
    if (Channels.IsFull(0)) {
        RefuseFull(request);
        return;
    }
    QString summary;
    if (playType == 0) {
        const TDirectoryRows *rows = Directory.Copy().Rows();
        // Null rows give no members, so the group is handled as one without members.
        const std::vector<const TDirectoryRows::TPhone *> members =
            rows ? rows->Members(QString::number(target)) : std::vector<const TDirectoryRows::TPhone *>();
        const int count = int(members.size());
        // One multi-argument arg: the platform's text is never read as a format.
        summary = QStringLiteral("应答语音通知接口: 组号=%1 电话个数=%2 播报内容=%3 播报次数=%4")
                      .arg(QString::number(target), QString::number(count), content, QString::number(playCount));
        request.NumberLines.append(summary);
        request.TargetName = GroupName(rows, target);
        request.TotalLabel = QString::number(count);
        request.CallTypeLabel = QStringLiteral("组号=%1").arg(target) + modeText;
        // The count byte starts at 0 and AddRow raises it for each member row: a 4-byte number and
        // a 0 byte.
        CommAnsBuf.append(char(0));
        for (const TDirectoryRows::TPhone *member : members) {
            if (!AddRow(CommAnsBuf, LdtxFrame::Le32(member->Number) + char(0))) {
                Trace.LogMon(TooLong);
                break;
            }
            request.NumberLines.append(member->Name + QLatin1Char(' ') + QString::number(member->Number));
            if (CommAnsBuf.size() > ReplyMark) {
                Trace.LogMon(TooLong);
                break;
            }
        }
        // The numbers dialled are capped by TPlayChn::MaxNumbers, apart from the rows the reply
        // has room for.
        for (const TDirectoryRows::TPhone *member : members) {
            if (request.Numbers.size() >= TPlayChn::MaxNumbers)
                break;
            request.Numbers.append(member->Number);
            request.Names.append(member->Name);
        }
        // A group without members is still answered, with a reply that counts 0 rows.
        if (count == 0)
            NoMembers(request);
        else
            Offer(request);
    } else {
        summary = QStringLiteral("应答语音通知接口: 指定号码=%1 播报内容=%2 播报次数=%3")
                      .arg(QString::number(target), content, QString::number(playCount));
        request.NumberLines = QStringList{summary, QString::number(target)};
        request.TotalLabel = QStringLiteral("1");
        request.CallTypeLabel = QStringLiteral("指定号码") + modeText;
        request.Numbers = {target};
        request.TargetName = PhoneName(Directory.Copy().Rows(), target);
        request.Names = {request.TargetName};
        // A single call writes its count of 1 at once, followed by the one row.
        CommAnsBuf.append(char(1));
        CommAnsBuf += LdtxFrame::Le32(target) + char(0);
        Offer(request);
    }
    Traffic.Append(summary);
    // The reply is sent whatever Offer did with the request (started, queued or blocked).
    SendAns(LdtxFrame::CallNotifyResult, messageId);
}

void TRequestDispatcher::NoMembers(const TPlayRequest &request)
{
    // Nothing to dial. An idle box shows what was asked; a running notification's box is left alone.
    const uint8_t state = Channels.Channel(0).State;
    // Only an idle or blocked channel's box is changed to show the request.
    if (state == ChnIdle || state == ChnBlocked)
        Channels.ShowRequest(0, request);
    Record(request, THistory::NoMembers());
    // Nobody is called: a directory or group that is not what the platform expects.
    SystemLog.Add(QStringLiteral("%1 (消息ID:%2 目标:%3) 未执行：无成员（电话号码库中没有该目标的号码）。")
                      .arg(request.Kind, QString::number(request.MessageId), request.Target));
}

void TRequestDispatcher::Offer(TPlayRequest request)
{
    // Requests put on a start are recorded as they are put there (RequestStarted), waiting
    // ones now: under one entry, which their start (or their drop) then changes.
    if (request.ArrivedMs == 0) // one carried out again keeps its first arrival
        request.ArrivedMs = QDateTime::currentMSecsSinceEpoch();
    // The entry is reserved only once, so a request carried out again keeps its entry.
    if (History && request.HistoryId == 0)
        request.HistoryId = History->Reserve(&request.HistoryAt);
    // Started and Joined need no record here; RequestStarted records them.
    switch (Channels.Offer(0, request)) {
    case TPlayChannels::TOffer::Started:
    case TPlayChannels::TOffer::Joined: break;
    case TPlayChannels::TOffer::Queued: Record(request, THistory::Queued()); break;
    case TPlayChannels::TOffer::Blocked:
        Record(request, THistory::Disabled());
        SystemLog.Add(QStringLiteral("%1 (消息ID:%2 目标:%3) 未执行：第0路通道闭塞（未启用）。")
                          .arg(request.Kind, QString::number(request.MessageId), request.Target));
        break;
    case TPlayChannels::TOffer::Full: // asked before the answer (and before carrying one out again)
        RefuseFull(request);
        break;
    }
}

void TRequestDispatcher::PhoneCall(uint16_t messageId, QByteArrayView payload, const QString &header)
{
    // A call with missing bytes would restart channel 0 and press the key of a made-up number.
    if (payload.size() < 8) {
        RefuseShort(messageId, THistory::CallKind(), QStringLiteral("电话呼叫"), payload.size(), 8);
        return;
    }
    // Caller and called are 16-bit little-endian numbers from bytes 0-1 and 4-5; bytes 2-3 and 6-7
    // are not read. Example: bytes 0x39 0x30 give 12345.
    const int caller = At(payload, 0) | At(payload, 1) << 8;
    const int called = At(payload, 4) | At(payload, 5) << 8;
    const QString line = header + QStringLiteral(" 电话呼叫 主叫：%1 被叫:%2").arg(QString::number(caller), QString::number(called));
    Traffic.Append(line);
    TPlayRequest request;
    request.IsCall = true;
    request.PlayText = QStringLiteral("1");
    request.Numbers = {called};
    request.TargetName = PhoneName(Directory.Copy().Rows(), called);
    request.Names = {request.TargetName};
    request.NumberLines = {line};
    request.PlayCountLabel = QStringLiteral("1");
    request.TotalLabel = QStringLiteral("1");
    request.CallTypeLabel = CallTypeOfCall(QString::number(called));
    request.Kind = THistory::CallKind();
    request.MessageId = messageId;
    request.Target = QString::number(called);
    request.Content = QStringLiteral("主叫%1").arg(caller);
    request.PlayCount = 1;
    if (Channels.IsFull(0)) {
        RefuseFull(request);
        return;
    }
    // One entry from its arrival on, as a notification's: a stop that comes before its keys
    // says so there, and a restart carries it out under it.
    request.ArrivedMs = QDateTime::currentMSecsSinceEpoch();
    // Reserved before the call, so a stop before the keys are pressed is written into this entry.
    if (History)
        request.HistoryId = History->Reserve(&request.HistoryAt);
    Channels.Call(0, std::move(request));

    // The call's reply is a single 0 byte.
    CommAnsBuf.append(char(0));
    SendAns(LdtxFrame::PhoneCall, messageId);
}

void TRequestDispatcher::DropWaiting()
{
    // Every undialled request on channel 0 is taken off it; each one with an entry is marked as
    // stopped while waiting.
    const QList<TPlayRequest> waiting = Channels.TakeUndialled(0);
    for (const TPlayRequest &request : waiting)
        if (request.HistoryId != 0) // every one has its entry; one without would be written anew
            Record(request, THistory::StoppedWaiting());
    if (!waiting.isEmpty())
        SystemLog.Add({QStringLiteral("程序停止：第0路 %1 条已应答的请求按键未发出，未执行；下次启动（或接替的主机）在收到后 %2 秒内补做。")
                           .arg(QString::number(waiting.size()), QString::number(Config.ResumeWithinSeconds)),
                       TLogLevel::Warning});
}

void TRequestDispatcher::Resume(const QList<TNotice> &young, const QList<TNotice> &expired, int expiredCount)
{
    for (const TNotice &entry : expired) {
        // An entry without a valid time shows an age of -1.
        const qint64 age = entry.At.isValid() ? entry.At.secsTo(QDateTime::currentDateTime()) : -1;
        SystemLog.Add({QStringLiteral("%1 (消息ID:%2 目标:%3) 收到于 %4，已过 %5 秒，超过 %6 秒，不再执行（%7）。")
                           .arg(entry.Kind, QString::number(entry.MessageId), entry.Target, TNotice::TimeText(entry.At),
                                QString::number(age), QString::number(Config.ResumeWithinSeconds), THistory::Expired()),
                       TLogLevel::Warning});
    }
    // A history of an older program may hold thousands that never ended: named a few, counted.
    if (expiredCount > expired.size())
        SystemLog.Add({QStringLiteral("另有 %1 条更早的已应答而按键未发出的请求，不再执行（%2），见通知记录。")
                           .arg(QString::number(expiredCount - expired.size()), THistory::Expired()),
                       TLogLevel::Warning});
    int resumed = 0;
    // Young entries are rebuilt and carried out again under their own history entries, calls
    // through Call and notifications through Offer.
    for (const TNotice &entry : young) {
        // Already here (this run's own): carried out once.
        if (Channels.Holds(0, entry.Id))
            continue;
        // Rebuilt keeps the entry's Id as HistoryId, so Offer reserves no new entry.
        TPlayRequest request = Rebuilt(entry);
        // Answered long ago, but a channel that is full takes no more now either: its entry and a
        // warning say so.
        if (Channels.IsFull(0))
            Refuse(request, THistory::QueueFull(),
                   QStringLiteral("%1 (消息ID:%2 目标:%3) 已应答，补做时第0路已有 %4 条请求在等待按键，未执行。")
                       .arg(request.Kind, QString::number(request.MessageId), request.Target,
                            QString::number(TPlayChannels::MaxWaiting)));
        else if (request.IsCall)
            Channels.Call(0, std::move(request));
        else
            Offer(std::move(request));
        // Refused ones are counted as resumed too.
        ++resumed;
    }
    if (resumed > 0)
        SystemLog.Add({QStringLiteral("第0路补做 %1 条已应答而按键未发出的请求（程序停止或主机切换前收到）。").arg(resumed),
                       TLogLevel::Notice});
}

QString TRequestDispatcher::ModeText(int mode)
{
    static const QStringList Modes{QStringLiteral("播放文件"), QStringLiteral("播放预案"), QStringLiteral("播放文本")};
    // Modes 0 to 2 are named; any other value gets the error text.
    return mode >= 0 && mode < Modes.size() ? Modes[mode] : QStringLiteral("播放类型错");
}

QString TRequestDispatcher::CallTypeOfCall(const QString &called)
{
    return QStringLiteral("单呼号码=%1播放文本").arg(called);
}

TPlayRequest TRequestDispatcher::Rebuilt(const TNotice &entry)
{
    TPlayRequest request;
    request.Kind = entry.Kind;
    request.MessageId = entry.MessageId;
    request.Target = entry.Target;
    request.TargetName = entry.TargetName;
    request.Content = entry.Content;
    request.PlayCount = entry.PlayCount;
    request.HistoryId = entry.Id;
    request.HistoryAt = entry.At;
    // ArrivedMs comes from the entry's time, so Offer keeps the first arrival; with no valid time
    // it is 0, and Offer then stamps the current time.
    request.ArrivedMs = entry.At.isValid() ? entry.At.toMSecsSinceEpoch() : 0;
    for (const TNotice::TNumber &number : entry.Numbers) {
        // A number that does not parse becomes 0.
        request.Numbers.append(number.Number.toInt());
        request.Names.append(number.Name);
    }
    request.PlayCountLabel = QString::number(entry.PlayCount);
    request.TotalLabel = QString::number(entry.Numbers.size());
    const QString again = QStringLiteral("（补做，收到于 %1）").arg(TNotice::TimeText(entry.At));
    // A call's box gets only its label line; a notification also lists each number with its name.
    if (entry.Kind == THistory::CallKind()) {
        request.IsCall = true;
        request.PlayText = QStringLiteral("1");
        request.CallTypeLabel = CallTypeOfCall(entry.Target);
        request.NumberLines = {request.CallTypeLabel + again};
        return request;
    }
    // A negative PlayMode gives no mode text.
    const QString modeText = entry.PlayMode >= 0 ? ModeText(entry.PlayMode) : QString();
    request.PlayText = entry.Content;
    request.PlayType = entry.PlayType;
    request.PlayMode = entry.PlayMode;
    request.TextMode = entry.PlayMode == PlayTextMode;
    request.CallTypeLabel = (entry.PlayType == 1 ? QStringLiteral("指定号码") : QStringLiteral("组号=%1").arg(entry.Target)) + modeText;
    request.NumberLines.append(request.CallTypeLabel + again);
    for (qsizetype i = 0; i < request.Numbers.size(); ++i)
        request.NumberLines.append(request.Names.value(i) + QLatin1Char(' ') + QString::number(request.Numbers[i]));
    return request;
}

void TRequestDispatcher::Record(const TPlayRequest &request, const QString &outcome)
{
    // Without a history nothing is written, and Refuse still emits its line.
    if (!History)
        return;
    TNotice notice;
    notice.Id = request.HistoryId;
    notice.At = request.HistoryAt;
    notice.Kind = request.Kind;
    notice.MessageId = request.MessageId;
    notice.Target = request.Target;
    notice.TargetName = request.TargetName;
    notice.Content = request.Content;
    notice.PlayCount = request.PlayCount;
    notice.Channel = 0;
    notice.Outcome = outcome;
    notice.PlayType = request.PlayType;
    notice.PlayMode = request.PlayMode;
    // Names are paired with numbers by index; a missing name is empty.
    for (qsizetype i = 0; i < request.Numbers.size(); ++i)
        notice.Numbers.append({QString::number(request.Numbers[i]), request.Names.value(i), {}, {}});
    History->Notice(std::move(notice));
}

void TRequestDispatcher::Refuse(const TPlayRequest &request, const QString &outcome, const QString &line)
{
    Record(request, outcome);
    // A flood of them is summed up, not a line each (the entries keep every one).
    Q_EMIT Refused(line);
}

void TRequestDispatcher::RefuseFull(const TPlayRequest &request)
{
    // Refused before it is answered, never after: the platform hears nothing rather than a
    // promise that would not be kept.
    Refuse(request, THistory::QueueFull(),
           QStringLiteral("%1 (消息ID:%2 目标:%3) 未执行，未应答：第0路已有 %4 条请求在等待按键。")
               .arg(request.Kind, QString::number(request.MessageId), request.Target, QString::number(TPlayChannels::MaxWaiting)));
}

void TRequestDispatcher::RefuseShort(uint16_t messageId, const QString &kind, const QString &request, qsizetype size, int needed)
{
    // The refused request carries only its kind, ID and a note of its size; it has no history
    // entry reserved.
    TPlayRequest refused;
    refused.Kind = kind;
    refused.MessageId = messageId;
    refused.Content = QStringLiteral("%1 字节数据").arg(size);
    Refuse(refused, THistory::TooShort(),
           QStringLiteral("安检监控平台的%1请求 (消息ID:%2) 只有 %3 字节数据，少于 %4 字节，未执行，未应答。")
               .arg(request, QString::number(messageId), QString::number(size), QString::number(needed)));
}

void TRequestDispatcher::SendAns(uint8_t type, uint16_t messageId)
{
    // Every reply goes to the configured platform address and port, not to the datagram's sender.
    Link.sendComm(CommAnsBuf, type, LdtxFrame::DispatchReply, messageId, Config.CommIpAddress, Config.CommIpPort);
}
