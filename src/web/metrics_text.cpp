#include "web/metrics_text.h"

#include "channels/play_channels.h"
#include "common/link_counters.h"
#include "history/history.h"
#include "history/history_writer.h"
#include "status/alarm_path.h"

#include <map>

namespace {

// A label value as the format wants it: backslash, quote and line break escaped.
QByteArray Label(const QString &value)
{
    QByteArray out;
    for (char c : value.toUtf8()) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '"')
            out += "\\\"";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

void Family(QByteArray &out, const char *name, const char *type, const char *help)
{
    out += QByteArray("# HELP ") + name + ' ' + help + '\n';
    out += QByteArray("# TYPE ") + name + ' ' + type + '\n';
}

QByteArray Number(double value)
{
    return QByteArray::number(value, 'g', 15);
}

QByteArray Number(quint64 value)
{
    return QByteArray::number(value);
}

} // namespace

namespace TMetricsText {

QByteArray Make(const TStatusSnapshot &s)
{
    QByteArray out;
    out.reserve(4096);

    Family(out, "varnex_platform_requests_total", "counter", "Requests from the monitoring platform, by kind.");
    for (const auto &[kind, count] : s.Requests)
        out += "varnex_platform_requests_total{kind=\"" + Label(kind) + "\"} " + Number(count) + '\n';

    Family(out, "varnex_platform_reply_seconds", "histogram",
           "Time from a platform request's datagram to its reply leaving.");
    quint64 cumulative = 0;
    for (qsizetype i = 0; i < s.ReplyBuckets.size(); ++i) {
        cumulative += s.ReplyBuckets[i];
        const QByteArray le = size_t(i) < TReplyTimes::BoundsNs.size()
            ? Number(double(TReplyTimes::BoundsNs[size_t(i)]) / 1e9)
            : QByteArray("+Inf");
        out += "varnex_platform_reply_seconds_bucket{le=\"" + le + "\"} " + Number(cumulative) + '\n';
    }
    if (s.ReplyBuckets.isEmpty())
        out += "varnex_platform_reply_seconds_bucket{le=\"+Inf\"} 0\n";
    out += "varnex_platform_reply_seconds_sum " + Number(double(s.ReplySumNs) / 1e9) + '\n';
    out += "varnex_platform_reply_seconds_count " + Number(cumulative) + '\n';

    Family(out, "varnex_platform_check_failures_total", "counter", "Platform frames whose check code was wrong.");
    out += "varnex_platform_check_failures_total " + Number(s.CheckFailures) + '\n';

    Family(out, "varnex_platform_wrong_address_total", "counter",
           "Datagrams dropped because they came from another address than the platform's (CommIpAddress).");
    out += "varnex_platform_wrong_address_total " + Number(s.WrongAddressRequests) + '\n';

    Family(out, "varnex_link_send_failures_total", "counter", "Datagrams that could not be sent, by link.");
    out += "varnex_link_send_failures_total{link=\"platform\"} " + Number(s.Platform.SendFailures) + '\n';
    out += "varnex_link_send_failures_total{link=\"switch\"} " + Number(s.Switch.SendFailures) + '\n';

    Family(out, "varnex_link_up", "gauge", "1 while the link is heard from, else 0.");
    out += "varnex_link_up{link=\"platform\"} " + Number(quint64(s.Platform.Up)) + '\n';
    out += "varnex_link_up{link=\"switch\"} " + Number(quint64(s.Switch.Up)) + '\n';

    Family(out, "varnex_channel_state", "gauge", "1 for the state each play channel is in (idle, blocked, offhook, dialing), 0 for the others.");
    static const char *const states[] = {"idle", "blocked", "offhook", "dialing"};
    for (const TStatusSnapshot::TChannel &c : s.Channels)
        for (const char *state : states)
            out += "varnex_channel_state{channel=\"" + Number(quint64(c.Number)) + "\",state=\"" + state + "\"} "
                + (c.State == QLatin1String(state) ? "1" : "0") + '\n';

    Family(out, "varnex_notifications_total", "counter",
           "The platform's voice notifications and phone calls since start, by outcome as the history records it"
           " (a request waits 排队, is put on a start 等待按键, then 已启动 when its keys leave: each step counts).");
    // Every outcome of both kinds from the start, at 0 until it first happens: a rate over the
    // first one sees it.
    std::map<std::pair<QByteArray, QString>, quint64> outcomes;
    for (const char *kind : {"voice_notify", "phone_call"})
        for (const QString &outcome : THistory::AllOutcomes())
            outcomes[{QByteArray(kind), outcome}] = 0;
    for (const TStatusSnapshot::TOutcome &o : s.Outcomes) {
        const char *kind = o.Kind == THistory::VoiceKind() ? "voice_notify" : o.Kind == THistory::CallKind() ? "phone_call" : "other";
        outcomes[{QByteArray(kind), o.Outcome}] += o.Count;
    }
    for (const auto &[key, count] : outcomes)
        out += "varnex_notifications_total{kind=\"" + key.first + "\",outcome=\"" + Label(key.second) + "\"} " + Number(count) + '\n';

    Family(out, "varnex_channel_queued", "gauge", "Requests waiting for each play channel's next start (the channel dials another).");
    for (const TStatusSnapshot::TChannel &c : s.Channels)
        out += "varnex_channel_queued{channel=\"" + Number(quint64(c.Number)) + "\"} " + Number(quint64(std::max(c.Queued, 0))) + '\n';
    Family(out, "varnex_channel_queue_limit", "gauge",
           "How many requests may wait for a play channel's next start; one more is refused before it is answered (排队已满).");
    out += "varnex_channel_queue_limit " + Number(quint64(TPlayChannels::MaxWaiting)) + '\n';
    Family(out, "varnex_channel_waiting", "gauge", "Requests answered whose keys have not left yet, by play channel.");
    for (const TStatusSnapshot::TChannel &c : s.Channels)
        out += "varnex_channel_waiting{channel=\"" + Number(quint64(c.Number)) + "\"} " + Number(quint64(std::max(c.Waiting, 0))) + '\n';
    Family(out, "varnex_channel_oldest_wait_seconds", "gauge",
           "How long the oldest request answered without keys has waited, by play channel; 0 when none waits.");
    for (const TStatusSnapshot::TChannel &c : s.Channels) {
        const qint64 age = c.OldestWaitMs > 0 && s.TakenMs > c.OldestWaitMs ? s.TakenMs - c.OldestWaitMs : 0;
        out += "varnex_channel_oldest_wait_seconds{channel=\"" + Number(quint64(c.Number)) + "\"} " + Number(double(age) / 1000) + '\n';
    }

    Family(out, "varnex_keys_wait_seconds", "histogram", "Time from a platform request's arrival to its keys leaving for the switch.");
    {
        const QList<qint64> &bounds = THistory::KeyWaitBoundsMs();
        quint64 keys = 0;
        for (qsizetype i = 0; i <= bounds.size(); ++i) {
            keys += s.KeyWaitBuckets.value(i);
            const QByteArray le = i < bounds.size() ? Number(double(bounds[i]) / 1000) : QByteArray("+Inf");
            out += "varnex_keys_wait_seconds_bucket{le=\"" + le + "\"} " + Number(keys) + '\n';
        }
        out += "varnex_keys_wait_seconds_sum " + Number(double(s.KeyWaitSumMs) / 1000) + '\n';
        out += "varnex_keys_wait_seconds_count " + Number(keys) + '\n';
    }

    Family(out, "varnex_role", "gauge", "1 for the part this program plays (single, master, backup, fault), 0 for the others.");
    for (const char *role : {"single", "master", "backup", "fault"})
        out += "varnex_role{role=\"" + QByteArray(role) + "\"} " + (s.Role == QLatin1String(role) ? "1" : "0") + '\n';

    Family(out, "varnex_channel_enabled", "gauge", "1 while channel 0, which carries the platform's notifications, is enabled (ifUse0).");
    out += "varnex_channel_enabled{channel=\"0\"} " + Number(quint64(s.Channel0Enabled)) + '\n';

    Family(out, "varnex_key_file_ok", "gauge", "1 while key.dat is whole and the keyboard in use has keys.");
    out += "varnex_key_file_ok " + Number(quint64(s.KeyFileProblem.isEmpty())) + '\n';

    if (s.SoundKnown) {
        Family(out, "varnex_sound_up", "gauge", "1 while a sound device is there and the last play did not fail.");
        out += "varnex_sound_up " + Number(quint64(s.Sound.DeviceFound && s.Sound.LastPlayOk)) + '\n';
    }

    Family(out, "varnex_directory_read", "gauge", "1 once the directory the platform is answered from has been read.");
    out += "varnex_directory_read " + Number(quint64(s.Groups >= 0)) + '\n';
    Family(out, "varnex_directory_entries", "gauge", "Groups and extensions in the directory the platform is answered from.");
    out += "varnex_directory_entries{kind=\"group\"} " + Number(quint64(std::max(s.Groups, 0))) + '\n';
    out += "varnex_directory_entries{kind=\"extension\"} " + Number(quint64(std::max(s.Extensions, 0))) + '\n';

    Family(out, "varnex_directory_from_last_copy", "gauge",
           "1 while the platform is answered from rows read from the store server earlier (the server cannot be reached).");
    out += "varnex_directory_from_last_copy " + Number(quint64(s.DirectorySource == QLatin1String("last_copy"))) + '\n';
    Family(out, "varnex_directory_read_from_server_timestamp_seconds", "gauge",
           "When the rows the platform is answered from were read from the store server (0: not from a server).");
    out += "varnex_directory_read_from_server_timestamp_seconds " + Number(double(s.DirectoryReadMs) / 1000.0) + '\n';

    Family(out, "varnex_alarm_path_ok", "gauge", "1 while nothing known keeps a notification from reaching a phone.");
    out += "varnex_alarm_path_ok " + Number(quint64(s.AlarmPath.isEmpty())) + '\n';
    Family(out, "varnex_alarm_path_problem", "gauge", "1 for each cause that keeps a notification from reaching a phone now.");
    for (const QString &cause : TAlarmPath::Causes()) {
        const bool on = std::any_of(s.AlarmPath.cbegin(), s.AlarmPath.cend(), [&cause](const auto &p) { return p.Cause == cause; });
        out += "varnex_alarm_path_problem{cause=\"" + Label(cause) + "\"} " + (on ? "1" : "0") + '\n';
    }

    Family(out, "varnex_history_pending", "gauge", "History entries not yet written to the store.");
    out += "varnex_history_pending " + Number(quint64(std::max(s.HistoryPending, 0))) + '\n';

    Family(out, "varnex_history_spooled", "gauge", "History entries kept in the spool on this machine's disk until the store can be written.");
    out += "varnex_history_spooled " + Number(quint64(std::max(s.HistorySpooled, 0))) + '\n';
    Family(out, "varnex_history_spool_bytes", "gauge", "Size of the history's spool file in bytes.");
    out += "varnex_history_spool_bytes " + Number(quint64(std::max<qint64>(s.HistorySpoolBytes, 0))) + '\n';
    Family(out, "varnex_history_spool_limit_bytes", "gauge", "The spool's bound in bytes: past it entries wait in memory only.");
    out += "varnex_history_spool_limit_bytes " + Number(quint64(THistoryWriter::MaxSpoolBytes)) + '\n';

    Family(out, "varnex_pair_settings_differ", "gauge", "Settings (or key.dat) that differ from the other machine of the pair.");
    out += "varnex_pair_settings_differ " + Number(quint64(s.PairDifferences.size())) + '\n';

    Family(out, "varnex_store_up", "gauge", "1 while the history store can be written, else 0.");
    out += "varnex_store_up " + Number(quint64(s.StoreReachable)) + '\n';

    Family(out, "process_start_time_seconds", "gauge", "Start time of the process since the Unix epoch in seconds.");
    out += "process_start_time_seconds " + Number(double(s.StartedMs) / 1000.0) + '\n';
    return out;
}

} // namespace TMetricsText
