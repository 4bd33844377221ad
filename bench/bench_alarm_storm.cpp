// An alarm storm through the real links: 200 voice notifications to 20 groups and 50 phone calls
// within 60 s, arrival times random with a fixed seed, sent as datagrams to a core's platform
// port; a switch stand-in reads the keys back. The channels' seconds are compressed (each tick
// comes as soon as the last one's work is done) and each sound lasts a fixed number of them.
// Reports, per request: the wait from arrival to its keys leaving (longest, p99, median), the
// numbers it named that were dialled, the turns its words were heard in its window, and any
// request answered and not carried out.
#include "app/varnex_core.h"
#include "channels/play_channels.h"
#include "keyboard/key_table.h"
#include "platform_link/ldtx_frame.h"
#include "support/test_support.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QNetworkDatagram>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QUdpSocket>
#include <QtEndian>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <map>
#include <set>

namespace {

constexpr int Groups = 20;
constexpr int Members = 10;   // a group's members: 4000 + 10g + m
constexpr int Notifications = 200;
constexpr int StormCalls = 50; // to 4500 … 4599
constexpr double StormSeconds = 60;
constexpr int SoundTicks = 7; // a recording of 5–6 s and the pause after it

int KeyIndex(int32_t number)
{
    return 64 + (number - 4000); // module 1 on: never the sequence's own keys
}

QByteArray KeyFrame(int key)
{
    return TestSupport::KeyFrame(3, key);
}

void Pump(int ms)
{
    QElapsedTimer timer;
    timer.start();
    do
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    while (timer.elapsed() < ms);
}

struct TRequest
{
    double At = 0; // seconds into the storm
    bool IsCall = false;
    int Target = 0; // group or number
    uint16_t MessageId = 0;
    QList<int32_t> Numbers;
    bool Answered = false;
    qint64 Entry = 0;
    int DialTick = -1;
    int Missing = 0; // numbers it named whose key did not leave with its sequence
    int Turns = 0;
};

double Percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t at = std::min(values.size() - 1, size_t(p * double(values.size() - 1) + 0.5));
    return values[at];
}

// One storm on a fresh core; true when every request answered was carried out, with all its
// numbers, and heard.
bool Storm(quint32 seed, int Calls)
{
    QTemporaryDir dir;
    QList<QPair<int, int32_t>> keys;
    for (int32_t n = 4000; n < 4000 + 10 * Groups; ++n)
        keys.append({3 * TKeyTable::KeysPerKeyboard + KeyIndex(n), n});
    for (int32_t n = 4500; n < 4600; ++n)
        keys.append({3 * TKeyTable::KeysPerKeyboard + KeyIndex(n), n});
    QFile keyFile(dir.filePath(QStringLiteral("key.dat")));
    keyFile.open(QIODevice::WriteOnly);
    keyFile.write(TestSupport::KeyFile(keys));
    keyFile.close();

    QUdpSocket platform, stand;
    platform.bind(QHostAddress::LocalHost, 0);
    stand.bind(QHostAddress::LocalHost, 0);
    TRecordingPlayer player;
    std::unique_ptr<TVarnexCore> core = TestSupport::StartCore(
        dir, {QStringLiteral("CommIpPort=%1").arg(platform.localPort()), QStringLiteral("IpPort=%1").arg(stand.localPort()),
              QStringLiteral("ifUse0=是")},
        &player);
    core->CommMsg().SetShown(false);
    TPlayChannels &channels = core->Channels();
    channels.PauseMs = 0; // the pause is in SoundTicks
    for (int g = 0; g < Groups; ++g)
        for (int m = 0; m < Members; ++m)
            core->Directory().AddTelNumber(QString::number(4000 + 10 * g + m), QString(), {}, {QString::number(g + 1)},
                                           QStringLiteral("0"), {});
    TestSupport::CopyCaughtUp(core->Directory());
    const quint16 switchPort = quint16(core->Config().RecIpPort);
    const quint16 platformPort = quint16(core->Config().CommRecIpPort);

    // The storm.
    QRandomGenerator random(seed);
    std::vector<TRequest> requests;
    for (int i = 0; i < Notifications + Calls; ++i) {
        TRequest r;
        r.At = random.bounded(StormSeconds);
        r.IsCall = i >= Notifications;
        if (r.IsCall) {
            r.Target = 4500 + int(random.bounded(100));
            r.Numbers = {r.Target};
        } else {
            r.Target = 1 + int(random.bounded(Groups));
            for (int m = 0; m < Members; ++m)
                r.Numbers.append(4000 + 10 * (r.Target - 1) + m);
        }
        requests.push_back(r);
    }
    std::sort(requests.begin(), requests.end(), [](const TRequest &a, const TRequest &b) { return a.At < b.At; });
    std::map<uint16_t, size_t> byMessage;
    for (size_t i = 0; i < requests.size(); ++i) {
        requests[i].MessageId = uint16_t(i + 1);
        byMessage[requests[i].MessageId] = i;
    }

    std::map<qint64, size_t> byEntry;
    QObject::connect(&channels, &TPlayChannels::RequestStarted, [&](int, const TPlayRequest &request) {
        if (const auto it = byMessage.find(uint16_t(request.MessageId)); it != byMessage.end()) {
            requests[it->second].Entry = request.HistoryId;
            byEntry[request.HistoryId] = it->second;
        }
    });
    QObject::connect(&channels, &TPlayChannels::TurnPlayed, [&](int, qint64 entry) {
        if (const auto it = byEntry.find(entry); it != byEntry.end())
            ++requests[it->second].Turns;
    });
    int tick = 0;
    std::map<int, std::vector<qint64>> dialledAt; // tick → entries whose keys left then
    const auto dialled = channels.Dialed;
    channels.Dialed = [&](int channel, const QList<qint64> &entries) {
        dialled(channel, entries);
        for (qint64 entry : entries)
            dialledAt[tick].push_back(entry);
    };

    QHash<QByteArray, int32_t> numberOfFrame;
    for (const auto &key : keys)
        numberOfFrame.insert(KeyFrame(KeyIndex(key.second)), key.second);
    const int frameSize = int(KeyFrame(3).size());
    std::map<int, std::set<int32_t>> keysAt; // tick → numbers whose keys reached the switch
    const auto readSwitch = [&] {
        while (stand.hasPendingDatagrams()) {
            const QByteArray datagram = stand.receiveDatagram().data();
            for (qsizetype at = 0; at + frameSize <= datagram.size(); at += frameSize)
                if (const auto it = numberOfFrame.constFind(datagram.mid(at, frameSize)); it != numberOfFrame.constEnd())
                    keysAt[tick].insert(*it);
        }
    };
    const auto readReplies = [&] {
        while (platform.hasPendingDatagrams()) {
            const QByteArray reply = platform.receiveDatagram().data();
            if (reply.size() > 9)
                if (const auto it = byMessage.find(qFromLittleEndian<uint16_t>(reply.constData() + 6)); it != byMessage.end())
                    requests[it->second].Answered = true;
        }
    };

    stand.writeDatagram(QByteArray("alive"), QHostAddress::LocalHost, switchPort);
    Pump(50);
    size_t next = 0;
    int lastSound = 0;
    QElapsedTimer wall;
    wall.start();
    const int lastTick = int(StormSeconds) + 2 * (TPlayChannels::OffHookTicks + TPlayChannels::DialingTicks) + 10;
    for (tick = 0; tick <= lastTick; ++tick) {
        // What arrives during second tick - 1 is there before the tick.
        for (; next < requests.size() && requests[next].At < tick; ++next) {
            const TRequest &r = requests[next];
            const QByteArray payload = r.IsCall ? TestSupport::Call(2009, r.Target)
                                                : TestSupport::VoiceToGroup(r.Target, QStringLiteral("第%1区瓦斯超限%2").arg(r.Target).arg(r.Target % 8), 1);
            platform.writeDatagram(LdtxFrame::Build(payload, r.IsCall ? LdtxFrame::PhoneCall : LdtxFrame::VoiceNotify, 0,
                                                    r.MessageId, QStringLiteral("CRC-16/MODBUS"))->Bytes,
                                   QHostAddress::LocalHost, platformPort);
            Pump(2);
        }
        // The switch speaks every second.
        stand.writeDatagram(QByteArray("alive"), QHostAddress::LocalHost, switchPort);
        Pump(3);
        core->Timer1Timer();
        if (tick - lastSound >= SoundTicks && channels.LoopPlay) {
            Q_EMIT player.Finished();
            lastSound = tick;
        }
        Pump(3);
        readSwitch();
        readReplies();
    }
    const double seconds = double(wall.elapsed()) / 1000;

    std::vector<double> waits;
    int answered = 0, notCarried = 0, missingNumbers = 0, unheard = 0, minTurns = INT_MAX, numbers = 0;
    for (auto &[at, entries] : dialledAt)
        for (qint64 entry : entries)
            if (const auto it = byEntry.find(entry); it != byEntry.end())
                requests[it->second].DialTick = at;
    for (TRequest &r : requests) {
        answered += r.Answered ? 1 : 0;
        if (r.Answered && r.DialTick < 0) {
            ++notCarried;
            continue;
        }
        if (r.DialTick < 0)
            continue;
        waits.push_back(double(r.DialTick) - r.At);
        for (int32_t n : r.Numbers)
            if (!keysAt[r.DialTick].count(n))
                ++r.Missing;
        missingNumbers += r.Missing;
        numbers += int(r.Numbers.size()) - r.Missing;
        unheard += r.Turns == 0 ? 1 : 0;
        minTurns = std::min(minTurns, r.Turns);
    }
    std::printf("\nalarm storm (seed %u): %d notifications to %d groups and %d calls within %.0f s, %d ticks in %.1f s\n", seed,
                Notifications, Groups, Calls, StormSeconds, lastTick + 1, seconds);
    std::printf("answered %d of %zu; answered and not carried out: %d\n", answered, requests.size(), notCarried);
    std::printf("arrival to keys: longest %.1f s, p99 %.1f s, median %.1f s (goal: at most %d s)\n",
                Percentile(waits, 1.0), Percentile(waits, 0.99), Percentile(waits, 0.5),
                TPlayChannels::OffHookTicks + TPlayChannels::DialingTicks + TPlayChannels::OffHookTicks);
    std::printf("numbers named and dialled: %d (%.1f per request), named and not dialled: %d\n", numbers,
                waits.empty() ? 0.0 : double(numbers) / double(waits.size()), missingNumbers);
    std::printf("words heard per request in its window: at least %d turns, requests never heard: %d\n",
                minTurns == INT_MAX ? 0 : minTurns, unheard);
    std::printf("key sequences: %zu starts\n", dialledAt.size());
    core->FormDestroy();
    return notCarried == 0 && missingNumbers == 0 && unheard == 0;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const quint32 seed = argc > 1 ? quint32(atoi(argv[1])) : 20261213u;
    // The storm as an alarm brings it, then the same notifications without calls: a call
    // starts anew at once and takes what waits with it, so only without calls does a request
    // wait for a whole dialling window.
    const bool mixed = Storm(seed, StormCalls);
    const bool notificationsOnly = Storm(seed, 0);
    return mixed && notificationsOnly ? 0 : 1;
}
