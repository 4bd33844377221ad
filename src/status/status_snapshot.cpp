/*
 * Turns a status snapshot into JSON and reads one back, and decides from a snapshot whether this
 * machine should give up the service address. Times travel as ISO text with milliseconds, a time
 * of 0 or less becomes null, and anything unreadable comes back as 0. Counters travel as JSON
 * doubles, and negative or missing ones come back as 0. FromJson accepts missing keys: most fields
 * get empty or zero values, while a few get the value meaning "fine" (channel 0 enabled, store
 * reachable, last play ok) or -1 for the directory counts. Request kinds come back in the
 * program's fixed order, followed by any others.
 */
#include "status/status_snapshot.h"

#include <QDateTime>
#include <QJsonArray>

#include <algorithm>

namespace {

QJsonValue Time(qint64 ms)
{
    // A time of zero or less, meaning never, becomes null rather than a date near the epoch.
    return ms > 0 ? QJsonValue(QDateTime::fromMSecsSinceEpoch(ms).toString(Qt::ISODateWithMs)) : QJsonValue();
}

QJsonObject Link(const TStatusSnapshot::TLink &link)
{
    // These key names must match LinkFrom's; a key renamed in only one of the two is read back as
    // a default.
    return {{"bound", link.Bound},
            {"address", link.Address},
            {"port", link.Port},
            {"up", link.Up},
            {"peer", link.Peer},
            {"text", link.Text},
            {"received", double(link.Received)},
            {"sent", double(link.Sent)},
            {"last_received", Time(link.LastReceivedMs)},
            {"last_sent", Time(link.LastSentMs)},
            {"state", link.State},
            {"send_failures", double(link.SendFailures)},
            {"last_send_failure", Time(link.LastSendFailureMs)}};
}

// Null, missing or unparsable text gives 0, which is the value Time writes as null, so "never"
// survives a round trip.
qint64 Ms(const QJsonValue &value)
{
    const QDateTime time = QDateTime::fromString(value.toString(), Qt::ISODateWithMs);
    return time.isValid() ? time.toMSecsSinceEpoch() : 0;
}

quint64 Count(const QJsonValue &value)
{
    // Negative or non-numeric values clamp to 0 before the unsigned cast. Counts above 2^53 lose
    // precision as JSON doubles.
    return quint64(std::max(0.0, value.toDouble()));
}

TStatusSnapshot::TLink LinkFrom(const QJsonObject &o)
{
    // A missing key gives false, an empty string or 0 for its field.
    TStatusSnapshot::TLink link;
    link.Bound = o.value(QStringLiteral("bound")).toBool();
    link.Address = o.value(QStringLiteral("address")).toString();
    link.Port = o.value(QStringLiteral("port")).toInt();
    link.Up = o.value(QStringLiteral("up")).toBool();
    link.Peer = o.value(QStringLiteral("peer")).toString();
    link.Text = o.value(QStringLiteral("text")).toString();
    link.Received = Count(o.value(QStringLiteral("received")));
    link.Sent = Count(o.value(QStringLiteral("sent")));
    link.LastReceivedMs = Ms(o.value(QStringLiteral("last_received")));
    link.LastSentMs = Ms(o.value(QStringLiteral("last_sent")));
    link.State = o.value(QStringLiteral("state")).toString();
    link.SendFailures = Count(o.value(QStringLiteral("send_failures")));
    link.LastSendFailureMs = Ms(o.value(QStringLiteral("last_send_failure")));
    return link;
}

} // namespace

QJsonObject TStatusSnapshot::ToJson() const
{
    QJsonObject requests;
    // QJsonObject keeps its keys sorted, so the program's order of kinds is lost here and FromJson
    // restores it.
    for (const auto &[kind, count] : Requests)
        requests.insert(kind, double(count));
    QJsonArray outcomes;
    for (const TOutcome &o : Outcomes)
        outcomes.append(QJsonObject{{"kind", o.Kind}, {"outcome", o.Outcome}, {"count", double(o.Count)}});
    QJsonArray channels;
    for (const TChannel &c : Channels) {
        QJsonArray numbers;
        // Group numbers travel as plain JSON integers.
        for (qint32 n : c.Numbers)
            numbers.append(n);
        QJsonArray carried;
        for (const TCarried &r : c.Carried)
            carried.append(QJsonObject{{"kind", r.Kind}, {"target", r.Target}, {"text", r.Text}, {"keys_sent", r.KeysSent}});
        // The key "channel" carries the channel number used by the main window and the history.
        channels.append(QJsonObject{{"channel", c.Number},
                                    {"state", c.State},
                                    {"caption", c.Caption},
                                    {"text", c.Text},
                                    {"numbers", numbers},
                                    {"queued", c.Queued},
                                    {"carried", carried},
                                    {"carried_count", c.CarriedCount},
                                    {"waiting", c.Waiting},
                                    {"oldest_wait", Time(c.OldestWaitMs)}});
    }
    QJsonArray buckets;
    for (quint64 count : ReplyBuckets)
        buckets.append(double(count));
    QJsonArray keyWaits;
    for (quint64 count : KeyWaitBuckets)
        keyWaits.append(double(count));
    QJsonArray problems;
    // Each problem keeps its cause and text, which FromJson reads back in the same order.
    for (const TAlarmProblem &p : AlarmPath)
        problems.append(QJsonObject{{"cause", p.Cause}, {"text", p.Text}});
    // The alarm path's "ok" is true exactly when it lists no problems.
    return {{"version", Version},
            {"started", Time(StartedMs)},
            {"time", Time(TakenMs)},
            {"role", Role},
            {"role_text", RoleText},
            {"role_cause", RoleCause},
            {"role_since", Time(RoleSinceMs)},
            {"platform_link", Link(Platform)},
            {"switch_link", Link(Switch)},
            {"requests", requests},
            {"reply_buckets", buckets},
            {"reply_sum_ns", double(ReplySumNs)},
            {"key_wait_buckets", keyWaits},
            {"key_wait_sum_ms", double(KeyWaitSumMs)},
            {"check_failures", double(CheckFailures)},
            {"last_check_failure", Time(LastCheckFailureMs)},
            {"check_type", CheckType},
            {"wrong_address_requests", double(WrongAddressRequests)},
            {"last_wrong_address", LastWrongAddress},
            {"last_wrong_address_time", Time(LastWrongAddressMs)},
            {"silence_seconds", SilenceSeconds},
            {"platform_heard", Time(PlatformHeardMs)},
            {"dropped_requests", double(DroppedRequests)},
            {"held_sends", double(HeldSends)},
            {"channels", channels},
            {"channel0_enabled", Channel0Enabled},
            {"key_file_problem", KeyFileProblem},
            {"sound", QJsonObject{{"known", SoundKnown},
                                  {"device_found", Sound.DeviceFound},
                                  {"device", Sound.Device},
                                  {"last_play_ok", Sound.LastPlayOk},
                                  {"problem", Sound.Problem},
                                  {"last_play", Time(Sound.LastPlayMs)}}},
            {"directory", QJsonObject{{"groups", Groups}, {"extensions", Extensions}, {"source", DirectorySource}, {"read_from_server", Time(DirectoryReadMs)}}},
            {"store", QJsonObject{{"reachable", StoreReachable}, {"place", StorePlace}, {"failing_since", Time(StoreFailingSinceMs)}, {"history_pending", HistoryPending}, {"history_written", double(HistoryWritten)}, {"history_spooled", HistorySpooled}, {"history_spool_bytes", double(HistorySpoolBytes)}}},
            {"loop_lag_ms", double(LoopLagMs)},
            {"pair", QJsonObject{{"differences", QJsonArray::fromStringList(PairDifferences)}}},
            {"outcomes", outcomes},
            {"alarm_path", QJsonObject{{"ok", AlarmPath.isEmpty()}, {"problems", problems}}}};
}

TStatusSnapshot TStatusSnapshot::FromJson(const QJsonObject &json)
{
    TStatusSnapshot s;
    s.Version = json.value(QStringLiteral("version")).toString();
    s.StartedMs = Ms(json.value(QStringLiteral("started")));
    s.TakenMs = Ms(json.value(QStringLiteral("time")));
    s.Role = json.value(QStringLiteral("role")).toString();
    s.RoleText = json.value(QStringLiteral("role_text")).toString();
    s.RoleCause = json.value(QStringLiteral("role_cause")).toString();
    s.RoleSinceMs = Ms(json.value(QStringLiteral("role_since")));
    s.Platform = LinkFrom(json.value(QStringLiteral("platform_link")).toObject());
    s.Switch = LinkFrom(json.value(QStringLiteral("switch_link")).toObject());
    const QJsonObject requests = json.value(QStringLiteral("requests")).toObject();
    // In the order the program names them, which the metrics keep.
    for (const char *kind : {"group_list", "device_status", "voice_notify", "sms_notify", "phone_call", "other"})
        if (requests.contains(QLatin1String(kind)))
            s.Requests.append({QString::fromLatin1(kind), Count(requests.value(QLatin1String(kind)))});
    // Kinds not in the fixed list follow, in the object's sorted key order; a fixed kind is never
    // added twice.
    for (auto it = requests.begin(); it != requests.end(); ++it)
        if (std::none_of(s.Requests.cbegin(), s.Requests.cend(), [&](const auto &r) { return r.first == it.key(); }))
            s.Requests.append({it.key(), Count(it.value())});
    // The bucket count is whatever the JSON holds; nothing checks it against the program's number
    // of buckets.
    for (const QJsonValue &count : json.value(QStringLiteral("reply_buckets")).toArray())
        s.ReplyBuckets.append(Count(count));
    s.ReplySumNs = Count(json.value(QStringLiteral("reply_sum_ns")));
    for (const QJsonValue &count : json.value(QStringLiteral("key_wait_buckets")).toArray())
        s.KeyWaitBuckets.append(Count(count));
    s.KeyWaitSumMs = Count(json.value(QStringLiteral("key_wait_sum_ms")));
    s.CheckFailures = Count(json.value(QStringLiteral("check_failures")));
    s.LastCheckFailureMs = Ms(json.value(QStringLiteral("last_check_failure")));
    s.CheckType = json.value(QStringLiteral("check_type")).toString();
    s.WrongAddressRequests = Count(json.value(QStringLiteral("wrong_address_requests")));
    s.LastWrongAddress = json.value(QStringLiteral("last_wrong_address")).toString();
    s.LastWrongAddressMs = Ms(json.value(QStringLiteral("last_wrong_address_time")));
    // The check type and silence seconds are read back as given, with no range check.
    s.SilenceSeconds = json.value(QStringLiteral("silence_seconds")).toInt();
    s.PlatformHeardMs = Ms(json.value(QStringLiteral("platform_heard")));
    s.DroppedRequests = Count(json.value(QStringLiteral("dropped_requests")));
    s.HeldSends = Count(json.value(QStringLiteral("held_sends")));
    for (const QJsonValue &value : json.value(QStringLiteral("channels")).toArray()) {
        const QJsonObject o = value.toObject();
        TChannel c;
        c.Number = o.value(QStringLiteral("channel")).toInt();
        c.State = o.value(QStringLiteral("state")).toString();
        c.Caption = o.value(QStringLiteral("caption")).toString();
        c.Text = o.value(QStringLiteral("text")).toString();
        for (const QJsonValue &n : o.value(QStringLiteral("numbers")).toArray())
            c.Numbers.append(n.toInt());
        c.Queued = o.value(QStringLiteral("queued")).toInt();
        for (const QJsonValue &r : o.value(QStringLiteral("carried")).toArray()) {
            const QJsonObject carried = r.toObject();
            c.Carried.append({carried.value(QStringLiteral("kind")).toString(), carried.value(QStringLiteral("target")).toString(),
                              carried.value(QStringLiteral("text")).toString(), carried.value(QStringLiteral("keys_sent")).toBool()});
        }
        c.CarriedCount = o.value(QStringLiteral("carried_count")).toInt();
        c.Waiting = o.value(QStringLiteral("waiting")).toInt();
        c.OldestWaitMs = Ms(o.value(QStringLiteral("oldest_wait")));
        s.Channels.append(c);
    }
    // A missing key counts as enabled, so an older or partial snapshot does not report channel 0
    // as off.
    s.Channel0Enabled = json.value(QStringLiteral("channel0_enabled")).toBool(true);
    s.KeyFileProblem = json.value(QStringLiteral("key_file_problem")).toString();
    const QJsonObject sound = json.value(QStringLiteral("sound")).toObject();
    s.SoundKnown = sound.value(QStringLiteral("known")).toBool();
    s.Sound.DeviceFound = sound.value(QStringLiteral("device_found")).toBool();
    s.Sound.Device = sound.value(QStringLiteral("device")).toString();
    // A missing key counts as a successful last play.
    s.Sound.LastPlayOk = sound.value(QStringLiteral("last_play_ok")).toBool(true);
    s.Sound.Problem = sound.value(QStringLiteral("problem")).toString();
    s.Sound.LastPlayMs = Ms(sound.value(QStringLiteral("last_play")));
    const QJsonObject directory = json.value(QStringLiteral("directory")).toObject();
    // -1 tells "not reported" apart from an empty directory of 0 rows.
    s.Groups = directory.value(QStringLiteral("groups")).toInt(-1);
    s.Extensions = directory.value(QStringLiteral("extensions")).toInt(-1);
    s.DirectorySource = directory.value(QStringLiteral("source")).toString();
    s.DirectoryReadMs = Ms(directory.value(QStringLiteral("read_from_server")));
    const QJsonObject store = json.value(QStringLiteral("store")).toObject();
    // A missing key counts as reachable, so Problem does not give up the address over an absent
    // field.
    s.StoreReachable = store.value(QStringLiteral("reachable")).toBool(true);
    s.StorePlace = store.value(QStringLiteral("place")).toString();
    s.StoreFailingSinceMs = Ms(store.value(QStringLiteral("failing_since")));
    s.HistoryPending = store.value(QStringLiteral("history_pending")).toInt();
    s.HistoryWritten = Count(store.value(QStringLiteral("history_written")));
    s.HistorySpooled = store.value(QStringLiteral("history_spooled")).toInt();
    // Read with a plain cast rather than Count, so a negative value is kept as it is.
    s.HistorySpoolBytes = qint64(store.value(QStringLiteral("history_spool_bytes")).toDouble());
    s.LoopLagMs = qint64(json.value(QStringLiteral("loop_lag_ms")).toDouble());
    for (const QJsonValue &value : json.value(QStringLiteral("pair")).toObject().value(QStringLiteral("differences")).toArray())
        s.PairDifferences << value.toString();
    for (const QJsonValue &value : json.value(QStringLiteral("outcomes")).toArray()) {
        const QJsonObject o = value.toObject();
        s.Outcomes.append({o.value(QStringLiteral("kind")).toString(), o.value(QStringLiteral("outcome")).toString(),
                           Count(o.value(QStringLiteral("count")))});
    }
    for (const QJsonValue &value : json.value(QStringLiteral("alarm_path")).toObject().value(QStringLiteral("problems")).toArray()) {
        const QJsonObject o = value.toObject();
        // Read in the order written; a missing cause or text comes back empty.
        s.AlarmPath.append({o.value(QStringLiteral("cause")).toString(), o.value(QStringLiteral("text")).toString()});
    }
    return s;
}

QString TStatusSnapshot::Problem(qint64 heartbeatAgeMs, qint64 nowMs) const
{
    // The checks run in order, and the first one that fails is the reason given. A loop silent for
    // more than StalledMs comes first, with strictly greater than as the test.
    if (heartbeatAgeMs > StalledMs)
        return QStringLiteral("main loop stalled for %1 ms").arg(heartbeatAgeMs);
    // Without a bound platform endpoint, this machine cannot receive any alarm.
    if (!Platform.Bound)
        return QStringLiteral("platform endpoint not bound");
    // A store server away is away for both machines of a pair: with rows to answer from (the
    // copy read earlier) the address stays, or both would give it up and nobody would answer.
    if (!StoreReachable && StoreFailingSinceMs > 0 && nowMs - StoreFailingSinceMs > StoreGraceMs
        && DirectorySource != QLatin1String("last_copy"))
        return QStringLiteral("store unreachable for %1 s: %2").arg((nowMs - StoreFailingSinceMs) / 1000).arg(StorePlace);
    return QString();
}
