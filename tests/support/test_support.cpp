/*
 * Shared helpers for the tests. Path and environment helpers keep a started program's settings,
 * key file and runtime folder inside one temporary folder. StartCore builds a core whose links all
 * point at loopback ports probed free a moment before. The remaining helpers dump SQL rows as
 * text, build platform and switch byte frames, and wait for UDP or HTTP answers. Every wait goes
 * through QTest::qWait or qWaitFor, so the event loop keeps running and the program under test,
 * living in the same thread, can answer.
 */
#include "support/test_support.h"

#include "directory/directory.h"
#include "host_link/host_frame.h"
#include "support/pg_server.h"

#include <QDeadlineTimer>
#include <QSqlError>
#include <QTest>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTcpServer>
#include <QUdpSocket>

#include <memory>
#include <vector>

#include <QFileInfo>
#include <QSqlDatabase>
#include <QRegularExpression>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QtEndian>
#include <QNetworkDatagram>
#include <QTest>

#include "platform_link/ldtx_frame.h"

bool TRecordingPlayer::Open(const QString &path)
{
    // Each open is recorded with only the file name, before the outcome is decided, so a failed
    // open still shows in Calls.
    Calls << QStringLiteral("open ") + QFileInfo(path).fileName();
    // An open succeeds only while OpenSucceeds is set and the bare file name is not listed in
    // OpenFails; the folder part never matters.
    return OpenSucceeds && !OpenFails.contains(QFileInfo(path).fileName());
}

namespace TestSupport {

namespace {
// relative is the build's fixed path from the test program's folder. cleanPath folds the "..":
// with the program in /w/build/tests, relative "../.." and path "share/x" give /w/share/x.
QString FromTestFolder(const char *relative, const QString &path)
{
    return QDir::cleanPath(QCoreApplication::applicationDirPath() + QLatin1Char('/') + QLatin1String(relative)
                           + QLatin1Char('/') + path);
}
} // namespace

QString SourcePath(const QString &relative)
{
    return FromTestFolder(VARNEX_SOURCE_FROM_TESTS, relative);
}

QString BuildPath(const QString &relative)
{
    return FromTestFolder(VARNEX_BUILD_FROM_TESTS, relative);
}

QProcessEnvironment ProgramEnvironment(const QTemporaryDir &dir)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Display and service-manager variables are dropped, so a started program neither reaches the
    // runner's display nor reports to its notify socket or journal.
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "NOTIFY_SOCKET", "JOURNAL_STREAM"})
        env.remove(QString::fromLatin1(name));
    // Per XDG, the program looks for its settings below dir/config rather than the user's own
    // configuration.
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), RuntimeFolder(dir));
    return env;
}

TCoreOptions CoreOptions(const QTemporaryDir &dir, const QStringList &settingsLines, TSoundPlayer *player)
{
    TCoreOptions options;
    // The settings file is written now; the options carry only its path.
    options.SettingsPath = WriteSettings(dir, settingsLines);
    options.ProgramDir = dir.path();
    options.KeyFile = dir.filePath(QStringLiteral("key.dat"));
    options.Player = player;
    return options;
}

std::unique_ptr<TVarnexCore> StartCore(const QTemporaryDir &dir, const QStringList &settingsLines, TSoundPlayer *player)
{
    // Four ports are probed together, so they differ from each other; each is free only as of the
    // probe.
    const QList<int> ports = FreeUdpPorts(4);
    // The switch's CPUs on loopback too: a test that makes the switch link up and dials must not
    // send key commands to the plant's default addresses.
    const QStringList defaults{QStringLiteral("CommIpAddress=127.0.0.1"), QStringLiteral("CommIpPort=%1").arg(ports[0]),
                               QStringLiteral("CommRecIpPort=%1").arg(ports[1]),
                               QStringLiteral("RecIpPort=%1").arg(ports[2]),
                               QStringLiteral("IpAddress=127.0.0.1"), QStringLiteral("IpAddress1=127.0.0.1"),
                               QStringLiteral("IpPort=%1").arg(ports[3])};
    // A test's own line for a name replaces the default (the file gets each name once).
    QStringList lines = settingsLines;
    for (const QString &line : defaults) {
        const QString name = line.section(QLatin1Char('='), 0, 0) + QLatin1Char('=');
        // Names are escaped and matched case-insensitively at the start of a line, as the settings
        // names are written in any case by tests.
        if (lines.filter(QRegularExpression(QStringLiteral("^") + QRegularExpression::escape(name),
                                            QRegularExpression::CaseInsensitiveOption)).isEmpty())
            lines.append(line);
    }
    // A test program that runs on both stores starts its cores on a fresh database of the
    // server in its server row.
    if (OnServer() && lines.filter(QRegularExpression(QStringLiteral("^DatabaseUrl="), QRegularExpression::CaseInsensitiveOption)).isEmpty())
        lines.append(QStringLiteral("DatabaseUrl=") + StoreUrl());
    auto core = std::make_unique<TVarnexCore>(CoreOptions(dir, lines, player));
    // The core is returned already through FormCreate, so callers get a started core.
    core->FormCreate();
    return core;
}

bool CopyCaughtUp(TDirectory &directory, int timeoutMs)
{
    // timeoutMs counts from here. Each round reads the copy's rows, asks IsCurrent, and sleeps 5
    // ms with the event loop running.
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        // The rows are read and discarded before IsCurrent is asked.
        directory.Copy().Rows();
        if (directory.Copy().IsCurrent())
            return true;
        QTest::qWait(5);
    }
    return false;
}

QStringList PlaceRows(const TStorePlace &place, const QString &statement)
{
    // A fixed connection name, so calls made one after another reuse and then remove the same
    // slot.
    const QString name = QStringLiteral("test-place-rows");
    QStringList rows;
    {
        // The handle lives only inside this block. removeDatabase below is called after every
        // QSqlDatabase copy of the connection is gone, as Qt requires.
        QSqlDatabase db = place.Add(name, QStringLiteral("test"), false, 1000);
        if (!db.open())
            return {db.lastError().text()};
        rows = SqlRows(name, statement);
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return rows;
}

QStringList SqlRows(const QString &connection, const QString &statement)
{
    QSqlQuery q(QSqlDatabase::database(connection));
    // A statement that fails yields no rows, since next() is then false.
    q.exec(statement);
    QStringList rows;
    while (q.next()) {
        QStringList values;
        for (int i = 0; i < q.record().count(); ++i)
            values << (q.value(i).isNull() ? QStringLiteral("NULL") : q.value(i).toString());
        rows << values.join(QLatin1Char('|'));
    }
    return rows;
}

QByteArray KeyFrame(int keyboard, int key)
{
    TByteRing ring;
    // The key index is split into module, column and row: key 75 gives 75/64 = 1, 75/8%8 = 1 and
    // 75%8 = 3.
    const auto values = HostFrame::KeyCommandValues(keyboard, key / 64, key / 8 % 8, key % 8);
    HostFrame::SendDataNet(ring, values.data(), HostFrame::KeyCommand, int(values.size()) - 1);
    QByteArray bytes;
    // Count() bytes are copied from the ring, starting at its Read position.
    for (int i = 0; i < ring.Count(); ++i)
        bytes += char(ring.At(ring.Read + i));
    return bytes;
}

QByteArray KeyFile(const QList<QPair<int, int32_t>> &keys)
{
    // The image has the key table's full size and starts all zero.
    QByteArray bytes(TKeyTable::FileSize, 0);
    for (const auto &key : keys)
        qToLittleEndian<int32_t>(key.second, bytes.data() + key.first * 4);
    return bytes;
}

int AskCount(QUdpSocket &platform, int port, uint8_t type, int waitMs)
{
    // Datagrams left over from earlier exchanges are drained first, so the reply read below
    // answers this request.
    while (platform.hasPendingDatagrams())
        platform.receiveDatagram();
    // The request has an empty payload and message id 1.
    platform.writeDatagram(LdtxFrame::Build({}, type, 0, 1, QStringLiteral("CRC-16/MODBUS"))->Bytes, QHostAddress::LocalHost,
                           quint16(port));
    if (!QTest::qWaitFor([&] { return platform.hasPendingDatagrams(); }, waitMs))
        return -1;
    const QByteArray reply = platform.receiveDatagram().data();
    // Only the first datagram is read. One of ten bytes or fewer gives -1, like no answer.
    return reply.size() > 10 ? uint8_t(reply[10]) : -1;
}

int Ask(QUdpSocket &platform, int port, uint8_t type, const QByteArray &payload, uint16_t id)
{
    // Stale datagrams are dropped, as in AskCount.
    while (platform.hasPendingDatagrams())
        platform.receiveDatagram();
    platform.writeDatagram(LdtxFrame::Build(payload, type, 0, id, QStringLiteral("CRC-16/MODBUS"))->Bytes, QHostAddress::LocalHost,
                           quint16(port));
    int replyType = -1;
    (void)QTest::qWaitFor([&] {
        while (platform.hasPendingDatagrams()) {
            const QByteArray reply = platform.receiveDatagram().data();
            if (reply.size() > 9)
                replyType = uint8_t(reply[9]);
        }
        return replyType >= 0;
    }, 3000);
    return replyType;
}

int FreeUdpPort()
{
    QUdpSocket probe;
    // Port 0 lets the system choose a port. The probe socket closes on return, which frees the
    // port; a failed bind gives 0.
    if (!probe.bind(QHostAddress::AnyIPv4, 0))
        return 0;
    return probe.localPort();
}

QByteArray THttpAnswer::Header(const QByteArray &name) const
{
    // The first header whose name matches, ignoring case, wins. An empty array means no such
    // header.
    for (const auto &[key, value] : Headers)
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    return QByteArray();
}

THttpAnswer Http(const QByteArray &method, const QString &url, const QList<QPair<QByteArray, QByteArray>> &headers,
                 const QByteArray &body)
{
    // A manager of its own per call, so the helper also works on a thread that has none.
    QNetworkAccessManager manager;
    QNetworkRequest request{QUrl(url)};
    for (const auto &[name, value] : headers)
        request.setRawHeader(name, value);
    // HEAD goes through head(); every other method, GET included, is sent as a custom request
    // carrying body.
    QNetworkReply *reply = method == "HEAD" ? manager.head(request) : manager.sendCustomRequest(request, method, body);
    THttpAnswer answer;
    // When no answer comes within 10 s, the reply is aborted and deleted, and the answer keeps
    // Status 0 and no body.
    if (!QTest::qWaitFor([reply] { return reply->isFinished(); }, 10000)) {
        reply->abort();
        delete reply;
        return answer;
    }
    // With no HTTP status, as when a connection is refused, the invalid attribute converts to 0.
    answer.Status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    answer.Body = reply->readAll();
    answer.Headers = reply->rawHeaderPairs();
    // The reply is deleted before the manager that made it goes out of scope.
    delete reply;
    return answer;
}

int FreeTcpPort()
{
    QTcpServer probe;
    // Only loopback is probed, unlike the UDP probes, which bind every IPv4 address.
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    return probe.serverPort();
}

QList<int> FreeUdpPorts(int n)
{
    // All probes stay bound until return, so the system cannot hand out the same port twice. A
    // single failed bind returns an empty list.
    std::vector<std::unique_ptr<QUdpSocket>> probes;
    QList<int> ports;
    for (int i = 0; i < n; ++i) {
        probes.push_back(std::make_unique<QUdpSocket>());
        if (!probes.back()->bind(QHostAddress::AnyIPv4, 0))
            return {};
        ports << probes.back()->localPort();
    }
    return ports;
}

QByteArray Hex(const char *text)
{
    // fromHex skips characters that are not hex digits, so the spaces in "4C 44 54 58" are
    // ignored.
    return QByteArray::fromHex(QByteArray(text));
}

QString WriteSettings(const QTemporaryDir &dir, const QStringList &lines)
{
    // The file name is fixed, and an existing file is truncated. The path is returned even when
    // the file could not be opened.
    const QString path = dir.filePath(QStringLiteral("Zelvane.conf"));
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write((lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8());
    return path;
}

QString RuntimeFolder(const QTemporaryDir &dir)
{
    const QString folder = dir.filePath(QStringLiteral("runtime"));
    // mkpath succeeds on a folder that already exists, so calling this twice on one dir is
    // harmless.
    QDir().mkpath(folder);
    // The folder is made owner-only (read, write, search), as a runtime folder must be.
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return folder;
}

QByteArray VoiceToGroup(int group, const QString &text, int count)
{
    // Layout: a zero byte, the group from LdtxFrame::Le32, the byte 2, the UTF-8 text, then count
    // as a single byte, so a count above 255 keeps only its low byte.
    return QByteArray(1, char(0)) + LdtxFrame::Le32(group) + char(2) + text.toUtf8() + char(count);
}

QByteArray Call(int caller, int called)
{
    // Eight zero bytes. Only 0, 1, 4 and 5 are set, so bytes 2, 3, 6 and 7 stay 0.
    QByteArray p(8, 0);
    // Numbers are written low byte first: caller 2001 (0x07D1) gives 0xD1 then 0x07.
    p[0] = char(caller & 0xFF);
    p[1] = char(caller >> 8);
    p[4] = char(called & 0xFF);
    p[5] = char(called >> 8);
    return p;
}

} // namespace TestSupport
