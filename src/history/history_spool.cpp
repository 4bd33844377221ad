/*
 * Keeps history entries in a file of JSON lines, one compact object per entry, for use while the
 * store cannot be written. Append adds entries behind the file's current size up to a byte limit
 * and forces them to disk. Read parses the lines back into a map keyed by id, so a later line for
 * the same id replaces an earlier one, and counts the lines it cannot parse. Remove deletes the
 * file once its entries are stored elsewhere.
 */
#include "history/history_spool.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <cstring>
#include <unistd.h>
#endif

namespace {
// Times as milliseconds since the epoch: exact, and free of the machine's time zone.
QJsonValue Time(const QDateTime &time)
{
    // An invalid time is written as JSON null, and reading anything that is not a number gives an
    // invalid time back.
    return time.isValid() ? QJsonValue(double(time.toMSecsSinceEpoch())) : QJsonValue();
}

QDateTime Time(const QJsonValue &value)
{
    return value.isDouble() ? QDateTime::fromMSecsSinceEpoch(qint64(value.toDouble())) : QDateTime();
}
} // namespace

bool THistorySpool::Exists() const
{
    return QFileInfo::exists(Path);
}

// Line and FromLine must use the same keys. Compact output holds no newline, so the '\n' added at
// the end makes each entry exactly one line.
QByteArray THistorySpool::Line(const TNotice &n)
{
    QJsonArray numbers;
    for (const TNotice::TNumber &number : n.Numbers)
        numbers.append(QJsonObject{{"number", number.Number}, {"name", number.Name}, {"key", number.KeyPosition},
                                   {"sentAt", Time(number.SentAt)}});
    // Ids are microseconds since the epoch: beyond a double's exact integers, so kept as text.
    const QJsonObject o{{"id", QString::number(n.Id)}, {"at", Time(n.At)}, {"kind", n.Kind}, {"messageId", n.MessageId},
                        {"target", n.Target}, {"targetName", n.TargetName}, {"content", n.Content},
                        {"playCount", n.PlayCount}, {"channel", n.Channel}, {"outcome", n.Outcome}, {"numbers", numbers},
                        {"sentAt", Time(n.SentAt)}, {"switchUp", n.SwitchUp}, {"latencyMs", double(n.LatencyMs)},
                        {"playType", n.PlayType}, {"playMode", n.PlayMode}};
    return QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n';
}

// Fails on bad JSON, on a non-object, and on an id that is missing, not numeric or not above 0.
// Missing fields get defaults: -1 for messageId, channel, latencyMs, playType and playMode, 0 for
// playCount, empty text, and invalid times.
bool THistorySpool::FromLine(const QByteArray &line, TNotice *n)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(line, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return false;
    const QJsonObject o = doc.object();
    bool ok = false;
    n->Id = o.value("id").toString().toLongLong(&ok);
    if (!ok || n->Id <= 0)
        return false;
    n->At = Time(o.value("at"));
    n->Kind = o.value("kind").toString();
    n->MessageId = o.value("messageId").toInt(-1);
    n->Target = o.value("target").toString();
    n->TargetName = o.value("targetName").toString();
    n->Content = o.value("content").toString();
    n->PlayCount = o.value("playCount").toInt();
    n->Channel = o.value("channel").toInt(-1);
    n->Outcome = o.value("outcome").toString();
    // Cleared first so that numbers already in n are not kept.
    n->Numbers.clear();
    for (const QJsonValue &value : o.value("numbers").toArray()) {
        const QJsonObject number = value.toObject();
        n->Numbers.append({number.value("number").toString(), number.value("name").toString(), number.value("key").toString(),
                           Time(number.value("sentAt"))});
    }
    n->SentAt = Time(o.value("sentAt"));
    n->SwitchUp = o.value("switchUp").toBool();
    n->LatencyMs = qint64(o.value("latencyMs").toDouble(-1));
    n->PlayType = o.value("playType").toInt(-1);
    n->PlayMode = o.value("playMode").toInt(-1);
    return true;
}

qint64 THistorySpool::Size() const
{
    const QFileInfo info(Path);
    return info.exists() ? info.size() : 0;
}

// Appends the longest leading run of entries that fits. With a limit of 1000, a size of 900 and
// lines of 60 and 60, the first line fits at 960 and the second would reach 1020. Append then
// writes one entry, sets appended to 1 and returns false with why. The file is not touched when
// nothing fits. size and appended change only after a successful write.
bool THistorySpool::Append(const QList<TNotice> &entries, qint64 limitBytes, qint64 *size, int *appended, QString *why)
{
    *size = Size();
    *appended = 0;
    QByteArray text;
    int fit = 0;
    for (const TNotice &notice : entries) {
        const QByteArray line = Line(notice);
        if (*size + text.size() + line.size() > limitBytes)
            break;
        text += line;
        ++fit;
    }
    const bool full = fit < entries.size();
    if (full)
        *why = QStringLiteral("暂存文件已满（上限 %1 KB）").arg(limitBytes >> 10);
    // An empty list writes nothing and returns true; when no entry fits, the result is false.
    if (text.isEmpty())
        return !full;
    QFile file(Path);
    // Unbuffered, then flushed to the disk: what Append said it kept survives a power cut.
    if (!file.open(QIODevice::Append | QIODevice::Unbuffered) || file.write(text) != text.size() || !file.flush()) {
        *why = file.errorString();
        return false;
    }
#ifdef Q_OS_UNIX
    // On Unix, fsync pushes the written data to the disk; elsewhere only the flush above is done.
    if (::fsync(file.handle()) != 0) {
        *why = QString::fromLocal8Bit(strerror(errno));
        return false;
    }
#endif
    *size += text.size();
    *appended = fit;
    return !full;
}

// A missing file gives an empty map, leaving why untouched. Within the map, entries come in id
// order.
std::map<qint64, TNotice> THistorySpool::Read(int *unreadable, QString *why) const
{
    std::map<qint64, TNotice> entries;
    *unreadable = 0;
    QFile file(Path);
    if (!file.exists())
        return entries;
    if (!file.open(QIODevice::ReadOnly)) {
        *why = file.errorString();
        return entries;
    }
    while (!file.atEnd()) {
        const QByteArray line = file.readLine().trimmed();
        if (line.isEmpty())
            continue;
        TNotice notice;
        if (FromLine(line, &notice))
            entries[notice.Id] = notice;
        else
            ++*unreadable; // a line cut short by a crash in the middle of its write
    }
    return entries;
}

bool THistorySpool::Remove(QString *why)
{
    QFile file(Path);
    // A file that is already gone counts as removed.
    if (!file.exists() || file.remove())
        return true;
    *why = file.errorString();
    return false;
}
