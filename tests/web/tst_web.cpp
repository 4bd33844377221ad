/*
 * End-to-end tests of the web face. Each test builds a TProgram: a core on a temporary folder, its
 * control server, and a TWebFace that learns the program's state through the control socket and
 * reads history from the core's store. Tests then talk to it over loopback with Qt's HTTP client,
 * QWebSocket or raw TCP bytes. The raw helpers RawAnswer, Upgrade, ClientFrame and ServerFrames
 * send what an ordinary client never would, and read status lines, headers and WebSocket frames
 * byte for byte. Most slots come in pairs: a _data table of rows, and a slot QTest runs once per
 * row, each on a fresh TProgram.
 */
#include "control/control_server.h"
#include "app/varnex_core.h"
#include "directory/directory.h"
#include "history/history.h"
#include "history/history_query.h"
#include "history/history_writer.h"
#include "platform_link/ldtx_frame.h"
#include "support/pg_server.h"
#include "support/test_support.h"
#include "web/web_face.h"
#include "web/web_rules.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QSqlDatabase>
#include <QScopeGuard>
#include <QThread>
#include <QFile>
#include <QJsonParseError>
#include <QRegularExpression>
#include <QUdpSocket>
#include <QWebSocket>

#include <algorithm>
#include <cstring>

namespace {

// A program core with its control socket, and the web face (the library `varnex web` runs) fed
// by that socket on a free loopback port or the address a test gives; a platform socket of this
// test.
struct TProgram
{
    // The temporary folder holds the settings, key file, runtime folder and control socket. It is
    // declared first so it is destroyed last, after everything that uses its files.
    QTemporaryDir Dir;
    // Stands for the platform. Its port becomes the core's CommIpPort, so whatever the core sends
    // to the platform arrives here.
    QUdpSocket Platform;
    // Declared before Core, so it outlives the core that was given its address.
    TRecordingPlayer Player;
    std::unique_ptr<TVarnexCore> Core;
    std::unique_ptr<TControlServer> Control;
    // Members are destroyed in reverse order: the web face goes first, then the control server,
    // then the core it reads from.
    std::unique_ptr<TWebFace> Web;

    // With serveControl false, the control server is built but does not listen, so the web face
    // starts with no program to hear.
    explicit TProgram(bool serveControl = true)
    {
        // Bound before StartCore, because its port is written into the core's settings.
        Platform.bind(QHostAddress(QStringLiteral("127.0.0.1")), 0);
        // This CommIpPort line replaces StartCore's default for the same name.
        Core = TestSupport::StartCore(Dir, QStringList{QStringLiteral("CommIpPort=%1").arg(Platform.localPort()),
                                                       QStringLiteral("ifUse0=是")},
                                      &Player);
        // Group 5 with one extension, so a notification to it starts on 第0路.
        Core->Directory().AddTelNumber(QStringLiteral("2001"), QStringLiteral("井口"), {}, {"5"}, QStringLiteral("0"), {});
        // The group row goes in by SQL, next to the extension added above that lists group 5.
        Core->Directory().Query().Execute(QStringLiteral("insert into \"Group\"(GroupNum, sequence, GroupName) values (5, 1, '一采区')"));
        // Both directory writes should be in the copy before the status starts; the helper's
        // result is not checked.
        TestSupport::CopyCaughtUp(Core->Directory());
        Core->Status().Start();
        // The history's file holds its first entry (启动) before anyone reads it: its writer makes
        // the tables on a thread of its own, which a loaded machine may not have run yet.
        (void)QTest::qWaitFor([this] { return TestSupport::PlaceRows(Core->History().Where(), QStringLiteral("SELECT count(*) FROM Entry")).value(0).toInt() > 0; },
                        10000);
        // The control server serves the status and pair role of this core.
        Control = std::make_unique<TControlServer>(Core->Status(), Core->PairRole());
        if (serveControl)
            Control->Listen(ControlPath());
        // The web face is built whether or not the control socket listens, so a test can start it
        // before a program appears.
        Web = std::make_unique<TWebFace>(ControlPath(), Core->History().Where(), true);
    }
    QString ControlPath() const { return Dir.filePath(QStringLiteral("varnex.ctl")); }
    // By default the face listens on loopback, on a port the system picks, with no token and no
    // extra Host names.
    bool Listen(const QString &address = QStringLiteral("127.0.0.1:0"), const QString &token = QString(),
                const QStringList &names = {})
    {
        QString why;
        // A refused address leaves why in the test log, and Listen reports false.
        if (!Web->Listen(address, token, names, &why)) {
            qWarning() << why;
            return false;
        }
        // An empty Control->Path() means the control server is not listening, and then there is
        // nothing to wait for. Otherwise, true only once the face hears the program within 5 s.
        return !Control->Path().isEmpty() ? QTest::qWaitFor([this] { return Web->Hears(); }, 5000) : true;
    }
    quint16 Port() const { return Web->Port(); }
    // Valid only after Listen, since Port() is the port actually bound.
    QString Url(const QString &path) const { return QStringLiteral("http://127.0.0.1:%1%2").arg(Port()).arg(path); }
    QString Origin() const { return QStringLiteral("http://127.0.0.1:%1").arg(Port()); }
    TestSupport::THttpAnswer Get(const QString &path, const QList<QPair<QByteArray, QByteArray>> &headers = {})
    {
        return TestSupport::Http("GET", Url(path), headers);
    }
    // A body that is not a JSON object gives an empty object, so a field read from it is undefined
    // rather than a crash.
    QJsonObject Json(const QString &path) { return QJsonDocument::fromJson(Get(path).Body).object(); }
    int Ask(uint8_t type, const QByteArray &payload, uint16_t id)
    {
        // Sent to the core's CommRecIpPort, the port it receives platform requests on.
        return TestSupport::Ask(Platform, Core->Config().CommRecIpPort, type, payload, id);
    }
    // The page's live feed opened on socket: the messages it has sent so far.
    const QList<QJsonObject> &Follow(QWebSocket &socket)
    {
        // The socket is the connection's context, so the handler goes when the socket does. A
        // message that is not JSON is appended as an empty object.
        QObject::connect(&socket, &QWebSocket::textMessageReceived, &socket,
                         [this](const QString &m) { Messages << QJsonDocument::fromJson(m.toUtf8()).object(); });
        socket.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/events").arg(Port())));
        // Messages keeps filling in after the return; the reference stays valid as long as the
        // TProgram.
        return Messages;
    }
    QList<QJsonObject> Messages;
};

using TestSupport::VoiceToGroup;

// What a raw socket gets back for bytes it sends: everything up to the end of the head (and
// whatever came with it), or empty when the connection was closed without an answer.
QByteArray RawAnswer(quint16 port, const QByteArray &bytes, QTcpSocket *keep = nullptr)
{
    QTcpSocket own;
    // With keep, the caller's socket stays connected after the head, so it can read or send more;
    // otherwise the local socket closes on return.
    QTcpSocket &socket = keep ? *keep : own;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(3000))
        return "no connection";
    socket.write(bytes);
    QByteArray got;
    (void)QTest::qWaitFor([&] {
        got += socket.readAll();
        return got.contains("\r\n\r\n") || socket.state() != QAbstractSocket::ConnectedState;
    }, 5000);
    // Bytes that arrived after the last check are picked up, so part of a body may follow the
    // head.
    got += socket.readAll();
    return got;
}

QByteArray StatusLine(const QByteArray &answer)
{
    return answer.left(answer.indexOf("\r\n"));
}

QByteArray HeaderOf(const QByteArray &answer, const QByteArray &name)
{
    // Only the head is searched. Lines are split at '\n' and keep their '\r', which trimmed()
    // removes. A header matches only when its name, in any case, is followed right away by ':'.
    for (const QByteArray &line : answer.left(answer.indexOf("\r\n\r\n")).split('\n'))
        if (line.toLower().startsWith(name.toLower() + ':'))
            return line.mid(name.size() + 1).trimmed();
    return QByteArray();
}

QByteArray Upgrade(quint16 port, const QByteArray &origin, const QByteArray &host = QByteArray())
{
    // Host defaults to the bound address and port. The Sec-WebSocket-Key is a fixed sample, so the
    // expected accept value is fixed as well.
    QByteArray request = "GET /events HTTP/1.1\r\nHost: " + (host.isEmpty() ? "127.0.0.1:" + QByteArray::number(port) : host)
        + "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
          "Sec-WebSocket-Version: 13\r\n";
    // A null origin sends no Origin header at all. An empty but non-null one would still send
    // "Origin: ".
    if (!origin.isNull())
        request += "Origin: " + origin + "\r\n";
    return request + "\r\n";
}

// A client's frame, masked as a client must (or not, to see it refused).
QByteArray ClientFrame(int opcode, const QByteArray &payload, bool masked = true)
{
    // The first byte sets the final-frame bit plus the opcode.
    QByteArray frame(1, char(0x80 | opcode));
    // The length goes into the second byte's seven low bits, so only payloads under 126 bytes are
    // framed correctly; every caller sends short ones.
    frame += char((masked ? 0x80 : 0) | payload.size());
    const QByteArray mask("\x12\x34\x56\x78", 4);
    if (masked)
        frame += mask;
    for (qsizetype i = 0; i < payload.size(); ++i)
        frame += masked ? char(payload[i] ^ mask[i % 4]) : payload[i];
    return frame;
}

// The frames a server sent, as (opcode, payload).
QList<QPair<int, QByteArray>> ServerFrames(QByteArray bytes)
{
    QList<QPair<int, QByteArray>> frames;
    while (bytes.size() >= 2) {
        qsizetype header = 2;
        // Server frames are unmasked, so no mask key is read. A 7-bit length of 126 means a 16-bit
        // length follows, 127 means a 64-bit one, both big-endian.
        quint64 size = uchar(bytes[1]) & 0x7f;
        if (size == 126) {
            size = (quint64(uchar(bytes[2])) << 8) | uchar(bytes[3]);
            header = 4;
        } else if (size == 127) {
            size = 0;
            for (int i = 0; i < 8; ++i)
                size = (size << 8) | uchar(bytes[2 + i]);
            header = 10;
        }
        // A frame not wholly received ends the parse and is left out, so callers append more bytes
        // and parse again until it shows.
        if (bytes.size() < header + qsizetype(size))
            break;
        // Only the low four bits of the first byte, the opcode, are kept.
        frames.append({uchar(bytes[0]) & 0x0f, bytes.mid(header, qsizetype(size))});
        bytes.remove(0, header + qsizetype(size));
    }
    return frames;
}

// Every GET path the access rules cover; the token, Host and method tests try each one.
const QStringList Paths{QStringLiteral("/"), QStringLiteral("/api/status"), QStringLiteral("/api/history"), QStringLiteral("/api/changes"),
                        QStringLiteral("/metrics")};

} // namespace

class TstWeb : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // The whole token or nothing: a prefix, a longer text or another case is refused.
    void tokenCompare_data()
    {
        QTest::addColumn<QByteArray>("given");
        QTest::addColumn<bool>("admitted");
        QTest::newRow("same") << QByteArray("s3cret-Token") << true;
        QTest::newRow("a prefix") << QByteArray("s3cret") << false;
        QTest::newRow("one byte short") << QByteArray("s3cret-Toke") << false;
        QTest::newRow("longer") << QByteArray("s3cret-Token!") << false;
        QTest::newRow("other case") << QByteArray("S3CRET-TOKEN") << false;
        QTest::newRow("last byte differs") << QByteArray("s3cret-Tokem") << false;
        QTest::newRow("empty") << QByteArray() << false;
    }
    void tokenCompare()
    {
        QFETCH(QByteArray, given);
        QFETCH(bool, admitted);
        // Only the exact token is admitted: a prefix, a longer text or another case is refused.
        QCOMPARE(TWebRules::TokenMatches(given, "s3cret-Token"), admitted);
        // No token set admits nobody, an empty one given neither.
        QVERIFY(!TWebRules::TokenMatches(given, QByteArray()));
    }

    // Beyond loopback every path asks for the token, in the header or the address; on loopback
    // nothing is asked.
    void tokenRule_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("token");
        QTest::addColumn<QByteArray>("authorization");
        QTest::addColumn<QString>("query");
        QTest::addColumn<int>("status");
        QTest::newRow("loopback, nothing given") << "127.0.0.1:0" << "" << QByteArray() << "" << 200;
        QTest::newRow("loopback with a token set, nothing given") << "127.0.0.1:0" << "s3cret" << QByteArray() << "" << 200;
        QTest::newRow("every address, nothing given") << "0.0.0.0:0" << "s3cret" << QByteArray() << "" << 401;
        QTest::newRow("every address, header") << "0.0.0.0:0" << "s3cret" << QByteArray("Bearer s3cret") << "" << 200;
        QTest::newRow("every address, query") << "0.0.0.0:0" << "s3cret" << QByteArray() << "token=s3cret" << 200;
        QTest::newRow("every address, a prefix in the header") << "0.0.0.0:0" << "s3cret" << QByteArray("Bearer s3cre") << "" << 401;
        QTest::newRow("every address, a prefix in the query") << "0.0.0.0:0" << "s3cret" << QByteArray() << "token=s3c" << 401;
        QTest::newRow("every address, longer header") << "0.0.0.0:0" << "s3cret" << QByteArray("Bearer s3crett") << "" << 401;
        QTest::newRow("every address, not bearer") << "0.0.0.0:0" << "s3cret" << QByteArray("Basic s3cret") << "" << 401;
        QTest::newRow("every address, wrong query") << "0.0.0.0:0" << "s3cret" << QByteArray() << "token=S3CRET" << 401;
        QTest::newRow("every address, empty query") << "0.0.0.0:0" << "s3cret" << QByteArray() << "token=" << 401;
        // Wrong only at the end, at the token's own length: a compare of the first bytes passes it.
        QTest::newRow("every address, last byte wrong in the header") << "0.0.0.0:0" << "s3cret" << QByteArray("Bearer s3crez") << "" << 401;
        QTest::newRow("every address, last byte wrong in the query") << "0.0.0.0:0" << "s3cret" << QByteArray() << "token=s3creT" << 401;
    }
    void tokenRule()
    {
        QFETCH(QString, address);
        QFETCH(QString, token);
        QFETCH(QByteArray, authorization);
        QFETCH(QString, query);
        QFETCH(int, status);
        // A fresh program per row, so no earlier connection or token carries over.
        TProgram p;
        QVERIFY(p.Listen(address, token));
        QList<QPair<QByteArray, QByteArray>> headers;
        if (!authorization.isEmpty())
            headers.append({"Authorization", authorization});
        for (const QString &path : Paths) {
            const auto answer = p.Get(query.isEmpty() ? path : path + QLatin1Char('?') + query, headers);
            QVERIFY2(answer.Status == status, qPrintable(path + QStringLiteral(": %1 ").arg(answer.Status) + answer.Body));
            // A refusal names the scheme it expects.
            if (status == 401)
                QCOMPARE(answer.Header("WWW-Authenticate"), QByteArray("Bearer"));
        }
        // The page's live feed follows the same rule.
        QWebSocket socket(p.Origin());
        // The feed takes the token by query as the HTTP paths do, and by header below.
        QNetworkRequest request(QUrl(QStringLiteral("ws://127.0.0.1:%1/events%2").arg(p.Port()).arg(query.isEmpty() ? QString() : QLatin1Char('?') + query)));
        if (!authorization.isEmpty())
            request.setRawHeader("Authorization", authorization);
        QStringList messages;
        connect(&socket, &QWebSocket::textMessageReceived, &socket, [&](const QString &m) { messages << m; });
        socket.open(request);
        if (status == 200) {
            QTRY_COMPARE_WITH_TIMEOUT(messages.size(), 1, 5000);
            // The first message is the unasked snapshot with all eight channels.
            QCOMPARE(QJsonDocument::fromJson(messages[0].toUtf8()).object()[QStringLiteral("channels")].toArray().size(), 8);
        } else {
            // A refused feed ends unconnected, without a single message.
            QTRY_COMPARE_WITH_TIMEOUT(socket.state(), QAbstractSocket::UnconnectedState, 5000);
            QVERIFY(messages.isEmpty());
        }
    }

    // A request must name this server in its Host: a name that a foreign site points at this
    // address (DNS rebinding) is refused on every path.
    void hostRule_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QByteArray>("host"); // %P: the port served on
        QTest::addColumn<QByteArray>("answer");
        const QStringList none;
        QTest::newRow("the bound address") << "127.0.0.1:0" << none << QByteArray("127.0.0.1:%P") << QByteArray("HTTP/1.1 200");
        QTest::newRow("localhost on loopback") << "127.0.0.1:0" << none << QByteArray("localhost:%P") << QByteArray("HTTP/1.1 200");
        QTest::newRow("LOCALHOST") << "127.0.0.1:0" << none << QByteArray("LOCALHOST:%P") << QByteArray("HTTP/1.1 200");
        QTest::newRow("IPv6 loopback") << "127.0.0.1:0" << none << QByteArray("[::1]:%P") << QByteArray("HTTP/1.1 200");
        QTest::newRow("a foreign name") << "127.0.0.1:0" << none << QByteArray("evil.example:%P") << QByteArray("HTTP/1.1 421");
        QTest::newRow("a foreign name, no port") << "127.0.0.1:0" << none << QByteArray("evil.example") << QByteArray("HTTP/1.1 421");
        QTest::newRow("another port") << "127.0.0.1:0" << none << QByteArray("127.0.0.1:1") << QByteArray("HTTP/1.1 421");
        QTest::newRow("no port (80)") << "127.0.0.1:0" << none << QByteArray("127.0.0.1") << QByteArray("HTTP/1.1 421");
        QTest::newRow("name with the address as prefix") << "127.0.0.1:0" << none << QByteArray("127.0.0.1.evil.example:%P") << QByteArray("HTTP/1.1 421");
        QTest::newRow("a name of HttpNames") << "127.0.0.1:0" << QStringList{"varnex.mine"} << QByteArray("Varnex.Mine:%P") << QByteArray("HTTP/1.1 200");
        QTest::newRow("every address, an address") << "0.0.0.0:0" << none << QByteArray("127.0.0.1:%P") << QByteArray("HTTP/1.1 200");
        QTest::newRow("every address, a foreign name") << "0.0.0.0:0" << none << QByteArray("evil.example:%P") << QByteArray("HTTP/1.1 421");
    }
    void hostRule()
    {
        QFETCH(QString, address);
        QFETCH(QStringList, names);
        QFETCH(QByteArray, host);
        QFETCH(QByteArray, answer);
        TProgram p;
        // The token "tok" is set and sent in every query, so on every address only the Host
        // decides the answer.
        QVERIFY(p.Listen(address, QStringLiteral("tok"), names));
        // %P becomes the port actually bound, so the default-port rows differ from the matching
        // ones only in what they leave out.
        host.replace("%P", QByteArray::number(p.Port()));
        for (const QString &path : Paths) {
            const QByteArray got = StatusLine(RawAnswer(p.Port(), "GET " + path.toUtf8() + "?token=tok HTTP/1.1\r\nHost: " + host
                                                                     + "\r\nConnection: close\r\n\r\n"));
            QVERIFY2(got.startsWith(answer), qPrintable(path + QStringLiteral(": ") + got));
        }
        // HTTP/1.0 without a Host names nothing.
        QVERIFY(StatusLine(RawAnswer(p.Port(), "GET /api/status?token=tok HTTP/1.0\r\n\r\n")).startsWith("HTTP/1.1 400"));
    }

    // The live feed opens only for the page's own Origin: another site's page cannot read it
    // with its visitor's browser.
    void originRule_data()
    {
        QTest::addColumn<QByteArray>("origin"); // %P: the port served on; null: no Origin
        QTest::addColumn<QByteArray>("answer");
        QTest::newRow("the page's own") << QByteArray("http://127.0.0.1:%P") << QByteArray("HTTP/1.1 101");
        QTest::newRow("another site") << QByteArray("http://evil.example") << QByteArray("HTTP/1.1 403");
        QTest::newRow("another port") << QByteArray("http://127.0.0.1:1") << QByteArray("HTTP/1.1 403");
        QTest::newRow("https") << QByteArray("https://127.0.0.1:%P") << QByteArray("HTTP/1.1 403");
        QTest::newRow("localhost, while the Host is the address") << QByteArray("http://localhost:%P") << QByteArray("HTTP/1.1 403");
        QTest::newRow("null") << QByteArray("null") << QByteArray("HTTP/1.1 403");
        QTest::newRow("none") << QByteArray() << QByteArray("HTTP/1.1 403");
    }
    void originRule()
    {
        QFETCH(QByteArray, origin);
        QFETCH(QByteArray, answer);
        TProgram p;
        QVERIFY(p.Listen());
        // The fetched origin is a copy, so replacing %P changes only this row's value. The "none"
        // row's null array sends no Origin.
        const QByteArray got = RawAnswer(p.Port(), Upgrade(p.Port(), origin.replace("%P", QByteArray::number(p.Port()))));
        QVERIFY2(StatusLine(got).startsWith(answer), got.left(300).constData());
        if (answer.endsWith("101"))
            QCOMPARE(HeaderOf(got, "Sec-WebSocket-Accept"), QByteArray("s3pPLMBiTxaQ9kYGzzhZRbK+xOo="));
    }

    // Only GET is served; every other method, and a method in another case, is told so.
    void onlyGet_data()
    {
        QTest::addColumn<QByteArray>("method");
        // Lower- and mixed-case spellings of GET count as other methods.
        for (const char *method : {"POST", "PUT", "DELETE", "PATCH", "OPTIONS", "HEAD", "TRACE", "get", "Get", "FOO"})
            QTest::newRow(method) << QByteArray(method);
    }
    void onlyGet()
    {
        QFETCH(QByteArray, method);
        TProgram p;
        QVERIFY(p.Listen());
        // "/nothing" is included, so 405 comes before any lookup of the path.
        for (const QString &path : Paths + QStringList{QStringLiteral("/nothing")}) {
            // A small body with its Content-Length, so the method alone, not a missing body,
            // decides.
            const QByteArray got = RawAnswer(p.Port(), method + ' ' + path.toUtf8() + " HTTP/1.1\r\nHost: 127.0.0.1:"
                                                          + QByteArray::number(p.Port()) + "\r\nContent-Length: 3\r\n\r\nx=1");
            QVERIFY2(StatusLine(got).startsWith("HTTP/1.1 405"), qPrintable(path + QStringLiteral(": ") + StatusLine(got)));
            // Every 405 names GET as the only method allowed.
            QCOMPARE(HeaderOf(got, "Allow"), QByteArray("GET"));
        }
    }

    // A connection that asks to be closed is closed after its answer; one that does not stays
    // open for the next request.
    void connectionClose_data()
    {
        QTest::addColumn<QByteArray>("version");
        QTest::addColumn<QByteArray>("connection");
        QTest::addColumn<bool>("closed");
        QTest::newRow("1.1 close") << QByteArray("HTTP/1.1") << QByteArray("close") << true;
        QTest::newRow("1.1 Close") << QByteArray("HTTP/1.1") << QByteArray("Close") << true;
        QTest::newRow("1.1 kept") << QByteArray("HTTP/1.1") << QByteArray() << false;
        QTest::newRow("1.0") << QByteArray("HTTP/1.0") << QByteArray() << true;
    }
    void connectionClose()
    {
        QFETCH(QByteArray, version);
        QFETCH(QByteArray, connection);
        QFETCH(bool, closed);
        TProgram p;
        QVERIFY(p.Listen());
        QTcpSocket socket;
        // The Connection header is sent only when the row gives one; HTTP/1.0 without it counts as
        // a close.
        const QByteArray request = "GET /api/status " + version + "\r\nHost: 127.0.0.1:" + QByteArray::number(p.Port()) + "\r\n"
            + (connection.isEmpty() ? QByteArray() : "Connection: " + connection + "\r\n") + "\r\n";
        // The caller's socket is kept, so its state can be watched after the answer.
        QVERIFY(StatusLine(RawAnswer(p.Port(), request, &socket)).contains(" 200 "));
        if (closed) {
            QTRY_COMPARE_WITH_TIMEOUT(socket.state(), QAbstractSocket::UnconnectedState, 3000);
            return;
        }
        // The server gets 300 ms to close the connection; one that is still connected after that
        // counts as kept.
        QTest::qWait(300);
        QCOMPARE(socket.state(), QAbstractSocket::ConnectedState);
        // Whatever is left of the first answer's body is drained, so the next read starts at the
        // second answer.
        socket.readAll();
        // A second request on the same connection must be answered too.
        socket.write("GET /metrics HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(p.Port()) + "\r\n\r\n");
        QByteArray again;
        QTRY_VERIFY_WITH_TIMEOUT((again += socket.readAll()).startsWith("HTTP/1.1 200"), 3000);
    }

    // A connection silent too long is closed, and so is one whose head is not whole in time
    // however steadily it dribbles; an answered request's keep-alive connection waits for the
    // next as long, and an open live feed is never cut.
    void timeouts_data()
    {
        // Seconds a connection may stay silent, including between requests on a kept-alive
        // connection.
        QTest::addColumn<unsigned>("idle");
        // Seconds within which a request's head must be whole, however many bytes keep coming.
        QTest::addColumn<unsigned>("head");
        QTest::addColumn<QString>("client");
        QTest::addColumn<bool>("closed");
        QTest::newRow("silent") << 1u << 30u << "silent" << true;
        // Only the head limit can close this one: a byte every 200 ms never leaves it silent for a
        // second.
        QTest::newRow("dribbling a head") << 30u << 1u << "dribble" << true;
        QTest::newRow("kept alive, then silent") << 1u << 30u << "request" << true;
        // The kept connection's second request dribbles in, so the head limit also counts for
        // requests after the first.
        QTest::newRow("kept alive, then dribbling") << 30u << 1u << "request, dribble" << true;
        QTest::newRow("dribbling within the limits") << 30u << 30u << "dribble" << false;
        // Both limits are 1 s, yet an open feed must outlive the 4 s loop.
        QTest::newRow("live feed") << 1u << 1u << "feed" << false;
    }
    void timeouts()
    {
        QFETCH(unsigned, idle);
        QFETCH(unsigned, head);
        QFETCH(QString, client);
        QFETCH(bool, closed);
        TProgram p;
        // The options overload takes the limits directly, unlike the Listen used elsewhere.
        THttpServer::TOptions options;
        options.IdleSeconds = idle;
        options.HeadSeconds = head;
        QString why;
        QVERIFY2(p.Web->Listen(options, &why), qPrintable(why));
        // This Listen does not wait for the program, so the wait is done here.
        QTRY_VERIFY_WITH_TIMEOUT(p.Web->Hears(), 5000);
        QTcpSocket socket;
        const QByteArray host = "Host: 127.0.0.1:" + QByteArray::number(p.Port()) + "\r\n";
        if (client.startsWith(QLatin1String("request")))
            QVERIFY(StatusLine(RawAnswer(p.Port(), "GET /metrics HTTP/1.1\r\n" + host + "\r\n", &socket)).startsWith("HTTP/1.1 200"));
        else if (client == QLatin1String("feed"))
            QVERIFY(StatusLine(RawAnswer(p.Port(), Upgrade(p.Port(), p.Origin().toUtf8()), &socket)).startsWith("HTTP/1.1 101"));
        else
            socket.connectToHost(QHostAddress::LocalHost, p.Port());
        // Already true for the request and feed rows, whose socket RawAnswer connected.
        QVERIFY(socket.waitForConnected(3000));
        // The head has no blank line and is longer than 4 s of dribbling can send (20 bytes), so
        // it is never whole.
        const QByteArray dribble = "GET / HTTP/1.1\r\n" + host + "X-Slow: " + QByteArray(200, 'a');
        QElapsedTimer clock;
        clock.start();
        qsizetype at = 0;
        // Well past both limits, sending a byte every 200 ms where the client dribbles.
        while (clock.elapsed() < 4000 && socket.state() == QAbstractSocket::ConnectedState) {
            if (client.endsWith(QLatin1String("dribble")) && at < dribble.size())
                socket.write(dribble.mid(at++, 1));
            QTest::qWait(200);
        }
        // The row's outcome is whether the server ended the connection within those 4 s.
        QCOMPARE(socket.state() != QAbstractSocket::ConnectedState, closed);
    }

    // An address the web face cannot or must not serve on: nothing is served, and why is one line.
    void refusedAddress_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("said");
        QTest::newRow("beyond loopback without a token") << "0.0.0.0:%1" << "" << "没有设置 HttpToken";
        QTest::newRow("port taken") << "127.0.0.1:%2" << "" << "无法打开";
        QTest::newRow("no port") << "127.0.0.1" << "" << "不是 地址:端口";
        QTest::newRow("a name, not an address") << "mine.example:%1" << "" << "不是 IP 地址";
        QTest::newRow("port out of range") << "127.0.0.1:70000" << "" << "不是 地址:端口";
    }
    void refusedAddress()
    {
        QFETCH(QString, address);
        QFETCH(QString, token);
        QFETCH(QString, said);
        // Holds a loopback port for the "port taken" row.
        QTcpServer taken;
        QVERIFY(taken.listen(QHostAddress::LocalHost, 0));
        TProgram p;
        // %1 becomes a free port, so only the reason named in the row can refuse the address.
        const QString given = QString(address).replace(QStringLiteral("%1"), QString::number(TestSupport::FreeTcpPort()))
                                  .replace(QStringLiteral("%2"), QString::number(taken.serverPort()));
        QString why;
        QVERIFY(!p.Web->Listen(given, token, {}, &why));
        // Port 0: nothing was bound.
        QCOMPARE(p.Web->Port(), quint16(0));
        QVERIFY2(why.contains(said), qPrintable(why));
        // The reason must fit on one line.
        QVERIFY(!why.contains(QLatin1Char('\n')));
    }

    // localhost is served, on the IPv4 loopback, by that name and by the address.
    void localhostServed()
    {
        TProgram p;
        // A fixed free port rather than port 0, so the same port can be asked for by name below.
        const int port = TestSupport::FreeTcpPort();
        QVERIFY(p.Listen(QStringLiteral("localhost:%1").arg(port)));
        QCOMPARE(int(p.Port()), port);
        QCOMPARE(p.Get(QStringLiteral("/api/status")).Status, 200);
        // The name, and not only the address, reaches the server.
        QCOMPARE(TestSupport::Http("GET", QStringLiteral("http://localhost:%1/api/status").arg(port)).Status, 200);
    }

    // Requests that are not HTTP, too long or carry what a GET does not get a 4xx or a closed
    // connection, never an answer of 2xx; the web face answers after.
    void badRequests_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QByteArray>("answer"); // the status line's start; empty: closed or any 4xx
        QTest::newRow("not http") << QByteArray("HELLO THERE\r\n\r\n") << QByteArray("");
        // The explicit length keeps the bytes after the leading zero, which the plain constructor
        // would drop.
        QTest::newRow("binary") << QByteArray("\x00\x01\x02\xff\r\n\r\n", 8) << QByteArray("");
        // These rows carry %P, so the Host is valid and only the length decides the answer.
        QTest::newRow("long address") << "GET /api/status?" + QByteArray(20000, 'a') + " HTTP/1.1\r\nHost: 127.0.0.1:%P\r\n\r\n"
                                      << QByteArray("HTTP/1.1 414");
        QTest::newRow("long path") << "GET /" + QByteArray(5000, 'a') + " HTTP/1.1\r\nHost: 127.0.0.1:%P\r\n\r\n"
                                   << QByteArray("HTTP/1.1 414");
        QTest::newRow("long request line") << "GET /" + QByteArray(40000, 'a') + " HTTP/1.1\r\nHost: 127.0.0.1:%P\r\n\r\n"
                                           << QByteArray("HTTP/1.1 4");
        QTest::newRow("many header lines") << "GET /api/status HTTP/1.1\r\nHost: 127.0.0.1:%P\r\n" + QByteArray("X-A: b\r\n").repeated(100) + "\r\n"
                                           << QByteArray("HTTP/1.1 431");
        QTest::newRow("a long header") << "GET /api/status HTTP/1.1\r\nHost: 127.0.0.1:%P\r\nX-Long: " + QByteArray(40000, 'a') + "\r\n\r\n"
                                       << QByteArray("HTTP/1.1 431");
        QTest::newRow("GET with a body") << QByteArray("GET /api/status HTTP/1.1\r\nHost: 127.0.0.1:%P\r\nContent-Length: 5\r\n\r\nhello")
                                         << QByteArray("HTTP/1.1 400");
        QTest::newRow("unknown path") << QByteArray("GET /etc/passwd HTTP/1.1\r\nHost: 127.0.0.1:%P\r\n\r\n") << QByteArray("HTTP/1.1 404");
        // Any 4xx: the ".." path must not be resolved to /metrics.
        QTest::newRow("dots") << QByteArray("GET /../../metrics HTTP/1.1\r\nHost: 127.0.0.1:%P\r\n\r\n") << QByteArray("HTTP/1.1 4");
        QTest::newRow("events without upgrade") << QByteArray("GET /events HTTP/1.1\r\nHost: 127.0.0.1:%P\r\n\r\n") << QByteArray("HTTP/1.1 400");
    }
    void badRequests()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QByteArray, answer);
        TProgram p;
        QVERIFY(p.Listen());
        // bytes is this row's copy, so the port is put in only here.
        const QByteArray got = StatusLine(RawAnswer(p.Port(), bytes.replace("%P", QByteArray::number(p.Port()))));
        // An empty expectation accepts a closed connection or any 4xx.
        if (answer.isEmpty())
            QVERIFY2(got.isEmpty() || got.startsWith("HTTP/1.1 4"), got.constData());
        else
            QVERIFY2(got.startsWith(answer), got.constData());
        QVERIFY2(!got.startsWith("HTTP/1.1 2"), got.constData());
        // The face still answers a good request after a bad one.
        QCOMPARE(p.Get(QStringLiteral("/api/status")).Status, 200);
    }

    // The live feed's own framing: a ping is answered with its payload, a close with a close and
    // the end of the connection; a frame a client did not mask ends it with 1002, an overlong one
    // with 1009.
    void feedFraming_data()
    {
        QTest::addColumn<QByteArray>("frame");
        QTest::addColumn<int>("opcode");      // of the server's answer
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<bool>("ends");
        QTest::newRow("ping") << ClientFrame(0x9, "are you there") << 0xA << QByteArray("are you there") << false;
        // The close payload is echoed back.
        QTest::newRow("close") << ClientFrame(0x8, QByteArray("\x03\xe8", 2)) << 0x8 << QByteArray("\x03\xe8", 2) << true;
        // Two frames in one write: the text is dropped, and only the ping is answered.
        QTest::newRow("text is ignored, then ping") << ClientFrame(0x1, "do something") + ClientFrame(0x9, "p") << 0xA << QByteArray("p") << false;
        // The unmasked ping is answered with a close frame, not a pong.
        QTest::newRow("unmasked") << ClientFrame(0x9, "x", false) << 0x8 << QByteArray("\x03\xea", 2) << true;
        // 0x81 is a final text frame. 0xff sets the mask bit with length 127, so the next 8 bytes
        // hold the length.
        QByteArray longFrame("\x81\xff", 2);
        // The announced length is followed by a four-byte mask and no payload, so the server must
        // refuse on the announced length alone.
        longFrame += QByteArray("\x00\x00\x00\x00\x00\x10\x00\x00", 8) + QByteArray(4, '\0');
        QTest::newRow("a megabyte announced") << longFrame << 0x8 << QByteArray("\x03\xf1", 2) << true;
    }
    void feedFraming()
    {
        QFETCH(QByteArray, frame);
        QFETCH(int, opcode);
        QFETCH(QByteArray, payload);
        QFETCH(bool, ends);
        TProgram p;
        QVERIFY(p.Listen());
        QTcpSocket socket;
        QByteArray got = RawAnswer(p.Port(), Upgrade(p.Port(), p.Origin().toUtf8()), &socket);
        QVERIFY(StatusLine(got).startsWith("HTTP/1.1 101"));
        // The head is cut off, so only frames remain.
        got = got.mid(got.indexOf("\r\n\r\n") + 4);
        // The page's first message comes unasked.
        QTRY_VERIFY_WITH_TIMEOUT(!ServerFrames(got += socket.readAll()).isEmpty(), 5000);
        // The unasked first message is a text frame.
        QCOMPARE(ServerFrames(got).first().first, 0x1);
        // Cleared, so only frames sent after this row's frame are judged.
        got.clear();
        socket.write(frame);
        // Pushes of text may come in between; the wait ends only when the last frame is something
        // other than text.
        QTRY_VERIFY_WITH_TIMEOUT(ServerFrames(got += socket.readAll()).size() >= 1
                                     && ServerFrames(got).last().first != 0x1, 5000);
        QCOMPARE(ServerFrames(got).last().first, opcode);
        QCOMPARE(ServerFrames(got).last().second, payload);
        if (ends)
            QTRY_COMPARE_WITH_TIMEOUT(socket.state(), QAbstractSocket::UnconnectedState, 3000);
        else
            QCOMPARE(socket.state(), QAbstractSocket::ConnectedState);
    }

    // A few live feeds per client address; the next is told so, and one that ends makes room.
    void feedsPerClient()
    {
        TProgram p;
        QVERIFY(p.Listen());
        std::vector<std::unique_ptr<QTcpSocket>> feeds;
        // The sockets are kept open, so each holds its place for this client address.
        for (int i = 0; i < TWebSockets::PerClient; ++i) {
            feeds.push_back(std::make_unique<QTcpSocket>());
            QVERIFY(StatusLine(RawAnswer(p.Port(), Upgrade(p.Port(), p.Origin().toUtf8()), feeds.back().get())).startsWith("HTTP/1.1 101"));
        }
        // Each feed is counted once the server has registered it.
        QTRY_COMPARE_WITH_TIMEOUT(p.Web->Feeds().Count(), TWebSockets::PerClient, 3000);
        // One more than the limit is refused with 429.
        QVERIFY(StatusLine(RawAnswer(p.Port(), Upgrade(p.Port(), p.Origin().toUtf8()))).startsWith("HTTP/1.1 429"));
        // An abort frees one place, so the next upgrade opens again.
        feeds.front()->abort();
        QTRY_COMPARE_WITH_TIMEOUT(p.Web->Feeds().Count(), TWebSockets::PerClient - 1, 3000);
        QVERIFY(StatusLine(RawAnswer(p.Port(), Upgrade(p.Port(), p.Origin().toUtf8()))).startsWith("HTTP/1.1 101"));
        // Clients that ask and vanish at once give their places back, whether or not their
        // feed was opened before they went.
        feeds.clear();
        for (int i = 0; i < 3 * TWebSockets::PerClient; ++i) {
            QTcpSocket hasty;
            hasty.connectToHost(QHostAddress::LocalHost, p.Port());
            QVERIFY(hasty.waitForConnected(3000));
            // The upgrade goes out, and the socket is cut right after, before or after the server
            // opened the feed.
            hasty.write(Upgrade(p.Port(), p.Origin().toUtf8()));
            hasty.waitForBytesWritten(1000);
            hasty.abort();
        }
        // Every hasty client's place is free again.
        QTRY_COMPARE_WITH_TIMEOUT(p.Web->Feeds().Count(), 0, 5000);
        // Each place is free once the server has seen its connection close, a moment after.
        const auto opens = [&] {
            // A socket that opened a feed is kept, so its place stays taken. One that was refused
            // is dropped, and the attempt is tried again.
            feeds.push_back(std::make_unique<QTcpSocket>());
            if (StatusLine(RawAnswer(p.Port(), Upgrade(p.Port(), p.Origin().toUtf8()), feeds.back().get())).startsWith("HTTP/1.1 101"))
                return true;
            feeds.pop_back();
            return false;
        };
        for (int i = 0; i < TWebSockets::PerClient; ++i) {
            bool opened = false; // QTRY evaluates its condition once more after it held
            QTRY_VERIFY_WITH_TIMEOUT(opened || (opened = opens()), 3000);
        }
        // The places are exactly refilled, so the next upgrade is refused again.
        QVERIFY(StatusLine(RawAnswer(p.Port(), Upgrade(p.Port(), p.Origin().toUtf8()))).startsWith("HTTP/1.1 429"));
    }

    // A feed whose client answers the pings stays; one that went without a word is let go.
    void feedPings_data()
    {
        QTest::addColumn<bool>("answers");
        QTest::newRow("a browser's socket, answering") << true;
        QTest::newRow("a peer gone silent") << false;
    }
    void feedPings()
    {
        QFETCH(bool, answers);
        TProgram p;
        QVERIFY(p.Listen());
        // Pings go out every 300 ms.
        p.Web->Feeds().SetPingMs(300);
        // QWebSocket answers pings on its own, as a browser does.
        QWebSocket browser(p.Origin());
        QTcpSocket silent;
        if (answers) {
            browser.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/events").arg(p.Port())));
            QTRY_COMPARE_WITH_TIMEOUT(browser.state(), QAbstractSocket::ConnectedState, 5000);
        } else {
            // The raw socket is never read again and sends no pong.
            QVERIFY(StatusLine(RawAnswer(p.Port(), Upgrade(p.Port(), p.Origin().toUtf8()), &silent)).startsWith("HTTP/1.1 101"));
        }
        QTRY_COMPARE_WITH_TIMEOUT(p.Web->Feeds().Count(), 1, 3000);
        // 1.5 s is five ping periods, enough for a silent feed to be dropped.
        QTest::qWait(1500);
        QCOMPARE(p.Web->Feeds().Count(), answers ? 1 : 0);
    }

    // The snapshot as JSON: links, requests by kind, eight channels, a notification on its channel.
    void statusFields()
    {
        TProgram p;
        QVERIFY(p.Listen());
        QJsonObject s = p.Json(QStringLiteral("/api/status"));
        QCOMPARE(s[QStringLiteral("channels")].toArray().size(), 8);
        QCOMPARE(s[QStringLiteral("platform_link")][QStringLiteral("port")].toInt(), p.Core->Config().CommRecIpPort);
        QCOMPARE(s[QStringLiteral("switch_link")][QStringLiteral("port")].toInt(), p.Core->Config().RecIpPort);
        // Nothing has come from the platform yet, so the platform link counts as down.
        QCOMPARE(s[QStringLiteral("platform_link")][QStringLiteral("up")].toBool(), false);
        QCOMPARE(s[QStringLiteral("role")].toString(), QStringLiteral("single"));
        QVERIFY(s.contains(QStringLiteral("version")));
        QVERIFY(!s[QStringLiteral("started")].toString().isEmpty());
        QCOMPARE(s[QStringLiteral("requests")][QStringLiteral("voice_notify")].toInt(), 0);

        // Message id 7 to group 5; the core answers with CallNotifyResult.
        QCOMPARE(p.Ask(LdtxFrame::VoiceNotify, VoiceToGroup(5, QStringLiteral("撤离"), 1), 7), int(LdtxFrame::CallNotifyResult));
        // Within a refresh and a push of the stream.
        QTRY_COMPARE_WITH_TIMEOUT(p.Json(QStringLiteral("/api/status"))[QStringLiteral("requests")][QStringLiteral("voice_notify")].toInt(), 1, 3000);
        s = p.Json(QStringLiteral("/api/status"));
        QCOMPARE(s[QStringLiteral("platform_link")][QStringLiteral("up")].toBool(), true);
        QCOMPARE(s[QStringLiteral("platform_link")][QStringLiteral("received")].toInt(), 1);
        QVERIFY(!s[QStringLiteral("platform_link")][QStringLiteral("last_received")].toString().isEmpty());
        // Group 5 has one extension, so the notification starts on channel 0, which is first in
        // the list.
        const QJsonObject first = s[QStringLiteral("channels")].toArray()[0].toObject();
        QCOMPARE(first[QStringLiteral("channel")].toInt(), 0); // 第0路, as the window and the history say
        QCOMPARE(first[QStringLiteral("text")].toString(), QStringLiteral("撤离"));
        // The core's store can be reached.
        QVERIFY(s[QStringLiteral("store")][QStringLiteral("reachable")].toBool());
    }

    // With no program at the control socket the face still serves and says so; it hears the
    // program once it comes, and says so again when it goes.
    void programAbsentAndBack()
    {
        // The control socket does not listen, so the face starts with no program.
        TProgram p(false);
        QVERIFY(p.Listen());
        QVERIFY(!p.Web->Hears());
        auto answer = p.Get(QStringLiteral("/api/status"));
        // Status needs the program, so without it the answer is 503 with a message.
        QCOMPARE(answer.Status, 503);
        QCOMPARE(QJsonDocument::fromJson(answer.Body)[QStringLiteral("message")].toString(), QStringLiteral("主程序未运行"));
        QVERIFY(p.Get(QStringLiteral("/metrics")).Body.contains("\nvarnex_main_up 0\n"));
        // The page does not need the program and is served anyway.
        QCOMPARE(p.Get(QStringLiteral("/")).Status, 200);
        QWebSocket socket(p.Origin());
        const QList<QJsonObject> &messages = p.Follow(socket);
        QTRY_VERIFY_WITH_TIMEOUT(!messages.isEmpty(), 5000);
        // The default of true makes a message without "running" fail.
        QCOMPARE(messages.last()[QStringLiteral("running")].toBool(true), false);
        QCOMPARE(messages.last()[QStringLiteral("message")].toString(), QStringLiteral("主程序未运行"));
        // History is the store's, program or not.
        QVERIFY(!messages.last()[QStringLiteral("history")].toArray().isEmpty());

        // The program appears only now, on the path the face already polls.
        QVERIFY(p.Control->Listen(p.ControlPath()) == TControlServer::TListen::Listening);
        QTRY_COMPARE_WITH_TIMEOUT(p.Get(QStringLiteral("/api/status")).Status, 200, 5000);
        // The feed reports the program running, with its channels.
        QTRY_VERIFY_WITH_TIMEOUT(messages.last()[QStringLiteral("running")].toBool(), 3000);
        QCOMPARE(messages.last()[QStringLiteral("channels")].toArray().size(), 8);
        QVERIFY(p.Get(QStringLiteral("/metrics")).Body.contains("\nvarnex_main_up 1\n"));

        // The program goes away again.
        p.Control->Close();
        QTRY_COMPARE_WITH_TIMEOUT(p.Get(QStringLiteral("/api/status")).Status, 503, 5000);
        // The feed says so as well.
        QTRY_COMPARE_WITH_TIMEOUT(messages.last()[QStringLiteral("running")].toBool(true), false, 3000);
    }

    // The history as 通知记录 filters it, newest first, a page at a time.
    void historyFilters_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("contents"); // as listed, newest first
        // Dates are computed at run time, so the rows hold around midnight as well; the entries
        // are written on the same day.
        const QString today = QDate::currentDate().toString(Qt::ISODate);
        const QString tomorrow = QDate::currentDate().addDays(1).toString(Qt::ISODate);
        const QString yesterday = QDate::currentDate().addDays(-1).toString(Qt::ISODate);
        QTest::newRow("all") << "" << QStringList{"e4", "e3", "e2", "e1"};
        QTest::newRow("kind") << "kind=主机通讯恢复" << QStringList{"e3", "e1"};
        QTest::newRow("text") << "q=e2" << QStringList{"e2"};
        QTest::newRow("kind and text") << "kind=主机通讯恢复&q=e3" << QStringList{"e3"};
        QTest::newRow("today") << QStringLiteral("from=%1&to=%1").arg(today) << QStringList{"e4", "e3", "e2", "e1"};
        QTest::newRow("from tomorrow") << QStringLiteral("from=%1").arg(tomorrow) << QStringList{};
        QTest::newRow("up to yesterday") << QStringLiteral("to=%1").arg(yesterday) << QStringList{};
        QTest::newRow("first page") << "limit=3" << QStringList{"e4", "e3", "e2"};
    }
    void historyFilters()
    {
        QFETCH(QString, query);
        QFETCH(QStringList, contents);
        TProgram p;
        QVERIFY(p.Listen());
        int serial = 0;
        // Entries e1 to e4 are written in this order; e1 and e3 share a kind.
        for (const char *kind : {"主机通讯恢复", "主机通讯中断", "主机通讯恢复", "测试请求"})
            p.Core->History().Event(QString::fromUtf8(kind), QStringLiteral("e%1").arg(++serial));
        // History is written on its own thread, so the test waits until e4, the last one written,
        // can be searched.
        QTRY_VERIFY_WITH_TIMEOUT(p.Json(QStringLiteral("/api/history?q=e4"))[QStringLiteral("entries")].toArray().size() == 1, 5000);
        const QJsonObject page = p.Json(QStringLiteral("/api/history?") + query);
        QStringList got;
        for (const QJsonValue &entry : page[QStringLiteral("entries")].toArray())
            if (entry[QStringLiteral("content")].toString().startsWith(QLatin1Char('e')))
                got << entry[QStringLiteral("content")].toString();
        QCOMPARE(got, contents);
    }

    // Each number of a notification carries what the history holds of it: its name, its key
    // position and when its keys left (the list's own column keeps only the numbers).
    void historyNumbersWhole()
    {
        TProgram p;
        QVERIFY(p.Listen());
        THistory &history = p.Core->History();
        // The notice is returned with the Id given to it.
        const TNotice notice = history.Notice(QStringLiteral("语音通知"), 7, QStringLiteral("5"), QStringLiteral("whole numbers"), 1, 0,
                       THistory::KeysWaiting(),
                       {{QStringLiteral("2007"), QStringLiteral("泵房")}, {QStringLiteral("2008"), QStringLiteral("井口")}},
                       QStringLiteral("5组"));
        // Marks the keys of this notice as sent.
        history.KeysSent(0, {notice.Id}, true);
        QJsonArray numbers;
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                const QJsonArray entries = p.Json(QStringLiteral("/api/history?q=whole"))[QStringLiteral("entries")].toArray();
                numbers = entries.isEmpty() ? QJsonArray() : entries[0][QStringLiteral("numbers")].toArray();
                return numbers.size() == 2;
            }(),
            5000);
        QCOMPARE(numbers[0][QStringLiteral("number")].toString(), QStringLiteral("2007"));
        QCOMPARE(numbers[0][QStringLiteral("name")].toString(), QStringLiteral("泵房"));
        QCOMPARE(numbers[1][QStringLiteral("name")].toString(), QStringLiteral("井口"));
        // No key.dat here: the key position the history holds is 无键位 (and no time of its own).
        QCOMPARE(numbers[0][QStringLiteral("key")].toString(), QStringLiteral("无键位"));
    }

    // Pages follow each other by next_before without gaps or repeats; the last has none.
    void historyPaging()
    {
        TProgram p;
        QVERIFY(p.Listen());
        // Seven entries with a page size of 3 give pages of 3, 3 and 1.
        for (int i = 1; i <= 7; ++i)
            p.Core->History().Event(QStringLiteral("测试请求"), QStringLiteral("n%1").arg(i));
        // n7 being readable means the test can start paging.
        QTRY_VERIFY_WITH_TIMEOUT(p.Json(QStringLiteral("/api/history?q=n7"))[QStringLiteral("entries")].toArray().size() == 1, 5000);
        QStringList got;
        QString before;
        int pages = 0;
        do {
            const QJsonObject page = p.Json(QStringLiteral("/api/history?kind=测试请求&limit=3") +
                                            (before.isEmpty() ? QString() : QStringLiteral("&before=") + before));
            for (const QJsonValue &entry : page[QStringLiteral("entries")].toArray())
                got << entry[QStringLiteral("content")].toString();
            // An empty next_before ends the loop; it must be empty on the last page.
            before = page[QStringLiteral("next_before")].toString();
            // Bounds the loop, so a next_before that never empties fails instead of hanging.
            QVERIFY(++pages <= 3);
        } while (!before.isEmpty());
        QCOMPARE(got, (QStringList{"n7", "n6", "n5", "n4", "n3", "n2", "n1"}));
        QCOMPARE(pages, 3);
    }

    // By number (the store's own tests cover what a number matches): the page's parameter
    // reaches the search.
    void historyByNumber()
    {
        TProgram p;
        QVERIFY(p.Listen());
        THistory &history = p.Core->History();
        history.Notice(QStringLiteral("语音通知"), 1, QStringLiteral("5"), QStringLiteral("to 5"), 1, 0, THistory::Started(),
                       {{QStringLiteral("2007"), QStringLiteral("泵房")}, {QStringLiteral("2008"), QStringLiteral("井口")}});
        // A call to 2008 itself, next to the notice to group 5 that lists 2008 among its numbers.
        history.Notice(QStringLiteral("电话拨打"), 3, QStringLiteral("2008"), QStringLiteral("call 2008"), 1, 2, THistory::Started(), {});
        QTRY_VERIFY_WITH_TIMEOUT(p.Json(QStringLiteral("/api/history?q=call"))[QStringLiteral("entries")].toArray().size() == 1, 5000);
        QStringList got;
        for (const QJsonValue &entry : p.Json(QStringLiteral("/api/history?number=2008"))[QStringLiteral("entries")].toArray())
            got << entry[QStringLiteral("content")].toString();
        // Both match number 2008, the newest first.
        QCOMPARE(got, (QStringList{"call 2008", "to 5"}));
    }

    // The export of what the page shows: 通知记录's export's columns, the entries the search
    // admits between the newest and the oldest row shown, as a file a spreadsheet opens.
    void historyCsv()
    {
        TProgram p;
        QVERIFY(p.Listen());
        THistory &history = p.Core->History();
        for (int i = 1; i <= 5; ++i)
            history.Event(QStringLiteral("测试请求"), QStringLiteral("row %1, \"quoted\"").arg(i));
        history.Notice(QStringLiteral("语音通知"), 9, QStringLiteral("5"), QStringLiteral("to 5"), 2, 0, THistory::Started(),
                       {{QStringLiteral("2007"), QStringLiteral("泵房")}, {QStringLiteral("2008"), QStringLiteral("井口")}},
                       QStringLiteral("一采区"));
        QTRY_VERIFY_WITH_TIMEOUT(p.Json(QStringLiteral("/api/history?q=to 5"))[QStringLiteral("entries")].toArray().size() == 1, 5000);
        // The five entries come newest first: rows[0] is "row 5", rows[1] "row 4", rows[3] "row
        // 2".
        const QJsonArray rows = p.Json(QStringLiteral("/api/history?kind=测试请求"))[QStringLiteral("entries")].toArray();
        QCOMPARE(rows.size(), 5);

        // Rows 4 to 2 of the search, as a page that showed them would ask.
        const auto answer = p.Get(QStringLiteral("/api/history.csv?kind=%1&newest=%2&oldest=%3")
                                      .arg(QString::fromUtf8(QUrl::toPercentEncoding(QStringLiteral("测试请求"))),
                                           rows[1][QStringLiteral("id")].toString(), rows[3][QStringLiteral("id")].toString()));
        QCOMPARE(answer.Status, 200);
        QVERIFY(answer.Header("Content-Type").startsWith("text/csv"));
        QVERIFY(answer.Header("Content-Disposition").startsWith("attachment;"));
        // The body starts with the UTF-8 byte-order mark, which mid(3) strips below.
        QVERIFY(answer.Body.startsWith("\xEF\xBB\xBF"));
        const QStringList lines = QString::fromUtf8(answer.Body.mid(3)).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
        // The heading, then three rows: row 4 down to row 2.
        QCOMPARE(lines.size(), 4);
        QCOMPARE(lines[0], THistoryQuery::Headings().join(QLatin1Char(',')));
        for (int i = 1; i <= 3; ++i)
            QVERIFY2(lines[i].contains(QStringLiteral(",\"row %1, \"\"quoted\"\"\",").arg(5 - i)), qPrintable(lines[i]));

        // Everything, when no bounds are given: the notification with its numbers as the window's export writes them.
        const QString all = QString::fromUtf8(p.Get(QStringLiteral("/api/history.csv?q=to 5")).Body);
        // Two line ends: the heading and the single notice.
        QCOMPARE(all.count(QStringLiteral("\r\n")), 2);
        // The target is written with its group's name, and the numbers as one quoted field.
        QVERIFY2(all.contains(QStringLiteral(",语音通知,9,5（一采区）,to 5,2,已启动,\"2007,2008\",")), qPrintable(all));

        // A text a spreadsheet would run as a formula is written as text.
        history.Event(QStringLiteral("主机通讯中断"), QStringLiteral("=HYPERLINK(\"http://x\")"));
        history.Event(QStringLiteral("主机通讯中断"), QStringLiteral("-1+2"));
        const QString kind = QString::fromUtf8(QUrl::toPercentEncoding(QStringLiteral("主机通讯中断")));
        QTRY_COMPARE_WITH_TIMEOUT(p.Json(QStringLiteral("/api/history?kind=") + kind)[QStringLiteral("entries")].toArray().size(), 2, 5000);
        const QString formulas = QString::fromUtf8(p.Get(QStringLiteral("/api/history.csv?kind=") + kind).Body);
        // Both texts are written with a leading apostrophe; the one with quotes is also quoted,
        // its quotes doubled.
        QVERIFY2(formulas.contains(QStringLiteral(",\"'=HYPERLINK(\"\"http://x\"\")\",")) && formulas.contains(QStringLiteral(",'-1+2,")),
                 qPrintable(formulas));

        // A bound that is not a number, a negative one, an unknown kind and an impossible date are
        // each refused with 400.
        for (const QString &bad : {QStringLiteral("newest=abc"), QStringLiteral("oldest=-1"), QStringLiteral("kind=nothing"),
                                   QStringLiteral("from=2024-02-30")})
            QCOMPARE(p.Get(QStringLiteral("/api/history.csv?") + bad).Status, 400);
    }

    // An export larger than the bound is refused with what to do, not cut short.
    void historyCsvBounded()
    {
        TProgram p;
        QVERIFY(p.Listen());
        // MaxExportRows + 1 entries (0 to MaxExportRows), one more than the bound allows.
        for (int i = 0; i <= TWebFace::MaxExportRows; ++i)
            p.Core->History().Event(QStringLiteral("测试请求"), QStringLiteral("b%1").arg(i));
        const QString last = QStringLiteral("b%1").arg(TWebFace::MaxExportRows);
        // Up to 20 s, since many entries are written.
        QTRY_VERIFY_WITH_TIMEOUT(p.Json(QStringLiteral("/api/history?q=") + last)[QStringLiteral("entries")].toArray().size() == 1, 20000);
        const auto refused = p.Get(QStringLiteral("/api/history.csv?kind=%1").arg(QString::fromUtf8(QUrl::toPercentEncoding(QStringLiteral("测试请求")))));
        QCOMPARE(refused.Status, 413);
        // The refusal tells the reader to narrow the search.
        QVERIFY(refused.Body.contains("narrow the search"));
        const QString newest = p.Json(QStringLiteral("/api/history?q=") + last)[QStringLiteral("entries")][0][QStringLiteral("id")].toString();
        // The newest and oldest bounds set to the same id keep exactly one row.
        const auto shown = p.Get(QStringLiteral("/api/history.csv?newest=%1&oldest=%1").arg(newest));
        QCOMPARE(shown.Status, 200);
        // The heading and that one row.
        QCOMPARE(shown.Body.count("\r\n"), 2);
    }

    // A history on a server: read and exported; a server that hangs makes those reads fail in
    // a few seconds while the face keeps answering (the HTTP server has two threads).
    void historyOnAServerThatHangs()
    {
        // Skipped when no server is at hand, unless VARNEX_REQUIRE_POSTGRES makes that a failure.
        if (const QString problem = TPgServer::Shared().Problem(); !problem.isEmpty()) {
            if (qEnvironmentVariableIsSet("VARNEX_REQUIRE_POSTGRES"))
                QFAIL(qPrintable(problem));
            QSKIP(qPrintable(problem));
        }
        TStorePlace place;
        QString why;
        // A fresh database, so no other test's entries are read.
        QVERIFY2(TStoreUrl::Parse(TPgServer::Shared().NewDatabase(), &place.Url, &why), qPrintable(why));
        {
            // The writer's scope ends before the face reads, so its connection is gone by then.
            THistoryWriter writer(place);
            writer.Open();
            TNotice n;
            // The id is derived from the current time in milliseconds × 1000.
            n.Id = QDateTime::currentMSecsSinceEpoch() * 1000;
            n.At = QDateTime::currentDateTime();
            n.Kind = QStringLiteral("测试请求");
            n.Content = QStringLiteral("on the server");
            writer.Put(n);
            writer.Close();
        }
        // the writer drops its own connection
        QTemporaryDir dir;
        // Nothing listens at none.ctl, so only the history is served, from the server.
        TWebFace web(dir.filePath(QStringLiteral("none.ctl")), place, true);
        QVERIFY2(web.Listen(QStringLiteral("127.0.0.1:0"), QString(), {}, &why), qPrintable(why));
        const QString base = QStringLiteral("http://127.0.0.1:%1").arg(web.Port());
        const auto json = [&](const QString &path) { return QJsonDocument::fromJson(TestSupport::Http("GET", base + path).Body).object(); };
        QCOMPARE(json(QStringLiteral("/api/history"))[QStringLiteral("entries")][0][QStringLiteral("content")].toString(), QStringLiteral("on the server"));
        QVERIFY(TestSupport::Http("GET", base + QStringLiteral("/api/history.csv")).Body.contains("on the server"));

        // The server is resumed however the test ends, an early return included.
        const auto resume = qScopeGuard([] { TPgServer::Shared().Pause(false); });
        QVERIFY(TPgServer::Shared().Pause(true));
        QElapsedTimer took;
        took.start();
        TestSupport::THttpAnswer history, csv;
        // Each request runs on a thread of its own, blocking there, so both reach the face at the
        // same time while this thread goes on.
        QThread *one = QThread::create([&] { history = TestSupport::Http("GET", base + QStringLiteral("/api/history")); });
        QThread *two = QThread::create([&] { csv = TestSupport::Http("GET", base + QStringLiteral("/api/history.csv")); });
        one->start();
        two->start();
        // Both of the server's threads wait on the store; what does not read it is still answered.
        QTest::qWait(500);
        // /metrics does not read the store, so it is still answered while both threads wait.
        QCOMPARE(TestSupport::Http("GET", base + QStringLiteral("/metrics")).Status, 200);
        // Both requests must end within 20 s; the threads are deleted only after that.
        QVERIFY(QTest::qWaitFor([&] { return one->isFinished() && two->isFinished(); }, 20000));
        delete one;
        delete two;
        QCOMPARE(history.Status, 503);
        QCOMPARE(csv.Status, 503);
        // Under 15 s, so the reads gave up on their own rather than at the client's 10 s limit.
        QVERIFY2(took.elapsed() < 15000, qPrintable(QString::number(took.elapsed())));
    }

    void historyBadParameters_data()
    {
        QTest::addColumn<QString>("query");
        QTest::newRow("date") << "from=2024-13-01";
        QTest::newRow("kind") << "kind=nothing";
        // limit must be at least 1, and not as large as 100000.
        QTest::newRow("limit zero") << "limit=0";
        QTest::newRow("limit too big") << "limit=100000";
        QTest::newRow("before text") << "before=abc";
    }
    void historyBadParameters()
    {
        QFETCH(QString, query);
        TProgram p;
        QVERIFY(p.Listen());
        QCOMPARE(p.Get(QStringLiteral("/api/history?") + query).Status, 400);
    }

    // The directory's change record: what was changed, by whom, the row before and after; by
    // number, call group (one the extension left too) and page.
    void changes()
    {
        TProgram p;
        QVERIFY(p.Listen());
        // 2001 already exists from the constructor, so this updates it: new name and group 7. The
        // empty string means it succeeded.
        QCOMPARE(p.Core->Directory().AddTelNumber(QStringLiteral("2001"), QStringLiteral("泵房"), {}, {"7"}, QStringLiteral("0"), {}), QString());
        const QJsonArray entries = p.Json(QStringLiteral("/api/changes?number=2001"))[QStringLiteral("entries")].toArray();
        // The constructor's insert and this update, newest first.
        QCOMPARE(entries.size(), 2);
        const QJsonObject update = entries[0].toObject();
        QCOMPARE(update[QStringLiteral("kind")].toString(), QStringLiteral("update"));
        // The change text names each changed field with its value before and after.
        QCOMPARE(update[QStringLiteral("change")].toString(), QStringLiteral("分机名称：井口 → 泵房；所属组号1：5 → 7"));
        // The maker, ending with " · 窗口".
        QVERIFY2(update[QStringLiteral("by")].toString().endsWith(QStringLiteral(" · 窗口")), qPrintable(update[QStringLiteral("by")].toString()));
        QCOMPARE(update[QStringLiteral("before")][QStringLiteral("telname")].toString(), QStringLiteral("井口"));
        QCOMPARE(update[QStringLiteral("after")][QStringLiteral("telname")].toString(), QStringLiteral("泵房"));
        QVERIFY2(update[QStringLiteral("before_text")].toString().contains(QStringLiteral("分机名称=井口")),
                 qPrintable(update[QStringLiteral("before_text")].toString()));
        QVERIFY(update[QStringLiteral("batch")].isNull()); // an import's rows carry their import's
        QCOMPARE(entries[1][QStringLiteral("kind")].toString(), QStringLiteral("insert"));
        // An insert has no row before it.
        QVERIFY(entries[1][QStringLiteral("before")].isNull());

        QStringList inGroup5;
        for (const QJsonValue &entry : p.Json(QStringLiteral("/api/changes?group=5"))[QStringLiteral("entries")].toArray())
            inGroup5 << entry[QStringLiteral("kind")].toString() + QLatin1Char(' ') + entry[QStringLiteral("subject")].toString();
        // Group 5 also lists the update that took the extension out of it.
        QCOMPARE(inGroup5, (QStringList{"update extension", "insert group", "insert extension"}));

        // Only three changes exist, so a limit of 2 leaves one for the second page.
        const QJsonObject first = p.Json(QStringLiteral("/api/changes?limit=2"));
        QCOMPARE(first[QStringLiteral("entries")].toArray().size(), 2);
        const QString before = first[QStringLiteral("next_before")].toString();
        QVERIFY(!before.isEmpty());
        const QJsonObject second = p.Json(QStringLiteral("/api/changes?limit=2&before=") + before);
        QCOMPARE(second[QStringLiteral("entries")].toArray().size(), 1);
        // The last page's next_before is null.
        QVERIFY(second[QStringLiteral("next_before")].isNull());
    }

    void changesBadParameters_data()
    {
        QTest::addColumn<QString>("query");
        QTest::newRow("date") << "to=2024-02-30";
        QTest::newRow("limit zero") << "limit=0";
        QTest::newRow("limit too big") << "limit=100000";
        QTest::newRow("before text") << "before=abc";
        QTest::newRow("before negative") << "before=-5";
    }
    void changesBadParameters()
    {
        QFETCH(QString, query);
        TProgram p;
        QVERIFY(p.Listen());
        QCOMPARE(p.Get(QStringLiteral("/api/changes?") + query).Status, 400);
    }

    // The metrics pass Prometheus' own check, and count what the links did: the histogram of
    // reply times comes through the control socket whole.
    void metrics()
    {
        TProgram p;
        QVERIFY(p.Listen());
        QCOMPARE(p.Ask(LdtxFrame::VoiceNotify, VoiceToGroup(5, QStringLiteral("撤离"), 1), 7), int(LdtxFrame::CallNotifyResult));
        // A group list query is answered with its own type.
        QCOMPARE(p.Ask(LdtxFrame::GroupListQuery, QByteArray(), 8), int(LdtxFrame::GroupListQuery));
        // A frame with a wrong check code.
        QByteArray bad = LdtxFrame::Build(QByteArray(), LdtxFrame::GroupListQuery, 0, 9, QStringLiteral("CRC-16/MODBUS"))->Bytes;
        // The last byte is flipped in a few bits, so the check code no longer matches.
        bad[bad.size() - 1] = char(bad[bad.size() - 1] ^ 0x5a);
        p.Platform.writeDatagram(bad, QHostAddress::LocalHost, quint16(p.Core->Config().CommRecIpPort));
        // The core counts the failure first; the metrics follow within a refresh.
        QTRY_COMPARE_WITH_TIMEOUT(p.Core->PlatformLink().CheckFailures(), quint64(1), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(p.Get(QStringLiteral("/metrics")).Body.contains("\nvarnex_platform_check_failures_total 1\n"), 3000);
        const auto answer = p.Get(QStringLiteral("/metrics"));
        QCOMPARE(answer.Status, 200);
        QVERIFY(answer.Header("Content-Type").startsWith("text/plain; version=0.0.4"));
        const QByteArray text = answer.Body;
        // Each line is matched after a "\n", so a sample must start a line. Entries ending in a
        // space or a quote check only the name and labels, not the value.
        for (const char *line : {"varnex_main_up 1",
                                 "varnex_platform_requests_total{kind=\"voice_notify\"} 1",
                                 "varnex_platform_requests_total{kind=\"group_list\"} 1",
                                 "varnex_platform_reply_seconds_count 2",
                                 "varnex_platform_reply_seconds_bucket{le=\"+Inf\"} 2",
                                 "varnex_platform_check_failures_total 1",
                                 "varnex_link_up{link=\"platform\"} 1",
                                 "varnex_link_up{link=\"switch\"} 0",
                                 "varnex_channel_state{channel=\"7\",state=\"blocked\"} 1",
                                 "varnex_channel_state{channel=\"0\",state=\"idle\"} 0",
                                 "varnex_history_pending ",
                                 "varnex_store_up 1",
                                 "varnex_notifications_total{kind=\"voice_notify\",outcome=\"",
                                 "varnex_role{role=\"single\"} 1",
                                 "varnex_channel_queue_limit 5000",
                                 // On the start under way, its keys not sent yet.
                                 "varnex_channel_waiting{channel=\"0\"} 1",
                                 "varnex_channel_oldest_wait_seconds{channel=\"1\"} 0",
                                 "varnex_keys_wait_seconds_bucket{le=\"+Inf\"} 0",
                                 // Served at 0 before it ever happens.
                                 "varnex_notifications_total{kind=\"phone_call\",outcome=\"过时未执行\"} 0",
                                 "process_start_time_seconds "})
            QVERIFY2(text.contains(QByteArray("\n") + line), qPrintable(line + QStringLiteral(" in\n") + text));
        // The program's start, not the web process's.
        const double started = text.mid(text.indexOf("\nprocess_start_time_seconds ") + 28).split('\n').first().toDouble();
        // Seconds are compared with the snapshot's milliseconds, within one second.
        QVERIFY(qAbs(started * 1000 - double(p.Core->Status().Snapshot().StartedMs)) < 1000);
        // Every metric the shipped alert rules ask for is served (the sound's only by a player
        // that can tell, which this test's stand-in cannot).
        QFile rules(TestSupport::SourcePath(QStringLiteral("share/monitoring/varnex-rules.yml")));
        QVERIFY(rules.open(QIODevice::ReadOnly));
        const QString ruleText = QString::fromUtf8(rules.readAll());
        // Every metric name the rules file mentions, matched as a whole word.
        static const QRegularExpression metricName(QStringLiteral("\\b(varnex_[a-z0-9_]+|process_start_time_seconds)\\b"));
        QStringList unserved;
        for (auto it = metricName.globalMatch(ruleText); it.hasNext();) {
            const QString name = it.next().captured(1);
            // A metric counts as served when its "# TYPE name " line is there; varnex_sound_up is
            // exempt.
            if (!text.contains("\n# TYPE " + name.toUtf8() + ' ') && !unserved.contains(name) && name != QLatin1String("varnex_sound_up"))
                unserved << name;
        }
        QVERIFY2(unserved.isEmpty(), qPrintable(unserved.join(QLatin1Char(' '))));
        const QString promtool = QStandardPaths::findExecutable(QStringLiteral("promtool"));
        if (promtool.isEmpty())
            QSKIP("promtool is not installed (Debian: prometheus); the format was not checked by it");
        QProcess check;
        // promtool reads the metrics text from its standard input.
        check.start(promtool, {QStringLiteral("check"), QStringLiteral("metrics")});
        QVERIFY(check.waitForStarted());
        check.write(text);
        check.closeWriteChannel();
        QVERIFY(check.waitForFinished(20000));
        const QByteArray said = check.readAllStandardOutput() + check.readAllStandardError();
        // Any output, warnings included, fails, as does a nonzero exit.
        QVERIFY2(check.exitCode() == 0 && said.trimmed().isEmpty(), said.constData());
    }

    // The shipped dashboard asks its data source by variable, and every query names metrics
    // the program serves and is PromQL that Prometheus takes (checked by promtool as rules).
    void dashboard()
    {
        TProgram p;
        QVERIFY(p.Listen());
        const QByteArray served = p.Get(QStringLiteral("/metrics")).Body;
        QFile file(TestSupport::SourcePath(QStringLiteral("share/monitoring/varnex-dashboard.json")));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QJsonParseError error;
        const QJsonObject dashboard = QJsonDocument::fromJson(file.readAll(), &error).object();
        QVERIFY2(error.error == QJsonParseError::NoError, qPrintable(error.errorString()));
        const QJsonArray variables = dashboard.value(QStringLiteral("templating")).toObject().value(QStringLiteral("list")).toArray();
        // The dashboard must declare a datasource variable of the prometheus type.
        QVERIFY(std::any_of(variables.begin(), variables.end(), [](const QJsonValue &v) {
            return v.toObject().value(QStringLiteral("name")) == QLatin1String("datasource")
                && v.toObject().value(QStringLiteral("type")) == QLatin1String("datasource")
                && v.toObject().value(QStringLiteral("query")) == QLatin1String("prometheus");
        }));
        static const QRegularExpression metricName(QStringLiteral("\\b(varnex_[a-z0-9_]+|process_start_time_seconds)\\b"));
        // Histogram series are found by their family: varnex_platform_reply_seconds_bucket has no
        // TYPE line of its own, so the suffix is chopped and varnex_platform_reply_seconds is
        // looked up. A name served as it stands is kept whole.
        const auto servedFamily = [&served](QString name) {
            for (const char *suffix : {"_bucket", "_sum", "_count"})
                if (!served.contains("\n# TYPE " + name.toUtf8() + ' ') && name.endsWith(QLatin1String(suffix)))
                    name.chop(int(strlen(suffix)));
            return served.contains("\n# TYPE " + name.toUtf8() + ' ') || name == QLatin1String("varnex_sound_up");
        };
        QStringList problems, rules;
        const QJsonArray panels = dashboard.value(QStringLiteral("panels")).toArray();
        // At least eight panels, so an empty or truncated file fails.
        QVERIFY(panels.size() >= 8);
        for (const QJsonValue &value : panels) {
            const QJsonObject panel = value.toObject();
            const QString title = panel.value(QStringLiteral("title")).toString();
            // Each panel must use the variable rather than a fixed data source.
            if (panel.value(QStringLiteral("datasource")).toObject().value(QStringLiteral("uid")) != QLatin1String("${datasource}"))
                problems << title + QStringLiteral(": not the datasource variable");
            const QJsonArray targets = panel.value(QStringLiteral("targets")).toArray();
            if (targets.isEmpty())
                problems << title + QStringLiteral(": no query");
            for (const QJsonValue &target : targets) {
                const QString expr = target.toObject().value(QStringLiteral("expr")).toString();
                bool any = false;
                for (auto it = metricName.globalMatch(expr); it.hasNext();) {
                    const QString name = it.next().captured(1);
                    any = true;
                    if (!servedFamily(name))
                        problems << title + QStringLiteral(": ") + name + QStringLiteral(" is not served");
                }
                if (!any)
                    problems << title + QStringLiteral(": no metric of ours in ") + expr;
                // Each query becomes a recording rule named by its number, so promtool parses it.
                // $instance is replaced with .*, and single quotes are doubled for YAML's
                // single-quoted text.
                rules << QStringLiteral("      - record: dashboard:query%1\n        expr: '%2'")
                             .arg(rules.size())
                             .arg(QString(expr).replace(QStringLiteral("$instance"), QStringLiteral(".*")).replace(QLatin1Char('\''), QStringLiteral("''")));
            }
        }
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
        const QString promtool = QStandardPaths::findExecutable(QStringLiteral("promtool"));
        if (promtool.isEmpty())
            QSKIP("promtool is not installed (Debian: prometheus); the queries were not parsed");
        QTemporaryDir dir;
        QFile asRules(dir.filePath(QStringLiteral("dashboard-queries.yml")));
        QVERIFY(asRules.open(QIODevice::WriteOnly));
        // The rules file holds one group with every query.
        asRules.write((QStringLiteral("groups:\n  - name: dashboard\n    rules:\n") + rules.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8());
        asRules.close();
        QProcess check;
        check.start(promtool, {QStringLiteral("check"), QStringLiteral("rules"), asRules.fileName()});
        QVERIFY(check.waitForFinished(20000));
        QVERIFY2(check.exitCode() == 0, (check.readAllStandardOutput() + check.readAllStandardError()).constData());
    }

    // The page comes whole from the web face: Chinese, fit for a phone, nothing fetched elsewhere.
    void page()
    {
        TProgram p;
        QVERIFY(p.Listen());
        const auto answer = p.Get(QStringLiteral("/"));
        QCOMPARE(answer.Status, 200);
        QVERIFY(answer.Header("Content-Type").startsWith("text/html"));
        const QString html = QString::fromUtf8(answer.Body);
        QVERIFY(html.contains(QStringLiteral("通道")));
        // The page carries its own text for the program's absence.
        QVERIFY(html.contains(QStringLiteral("主程序未运行")));
        QVERIFY(html.contains(QStringLiteral("name=\"viewport\"")));
        // The kinds to search by are the history's own.
        for (const QString &kind : THistoryQuery::Kinds())
            QVERIFY(html.contains(QStringLiteral("<option>") + kind + QStringLiteral("</option>")));
        // The placeholder for the kinds must be replaced.
        QVERIFY(!html.contains(QStringLiteral("<!-- kinds -->")));
        // No script, image or style is fetched from a URL.
        QVERIFY(!html.contains(QStringLiteral("src=")));
        QVERIFY(!html.contains(QStringLiteral("http://")) && !html.contains(QStringLiteral("https://")));
        // The policy forbids loading anything by default.
        QVERIFY(answer.Header("Content-Security-Policy").contains("default-src 'none'"));
        // Its icon too, where the page names it and where browsers look unasked.
        for (const QString &icon : {QStringLiteral("/favicon.svg"), QStringLiteral("/favicon.ico")}) {
            const auto served = p.Get(icon);
            QCOMPARE(served.Status, 200);
            QCOMPARE(served.Header("Content-Type"), QByteArray("image/svg+xml"));
            QVERIFY(served.Body.startsWith("<svg"));
        }
    }

    // The live feed sends the page what changed, and the newest history entries as the store
    // holds them, within a push period.
    void feedFollowsChanges()
    {
        TProgram p;
        QVERIFY(p.Listen());
        QWebSocket socket(p.Origin());
        const QList<QJsonObject> &messages = p.Follow(socket);
        // The first, unasked message has come, so later ones follow the change.
        QTRY_VERIFY_WITH_TIMEOUT(!messages.isEmpty(), 5000);
        QCOMPARE(p.Ask(LdtxFrame::VoiceNotify, VoiceToGroup(5, QStringLiteral("撤离"), 1), 7), int(LdtxFrame::CallNotifyResult));
        // Channel 0 shows the notification's text within 2 s.
        QTRY_VERIFY_WITH_TIMEOUT(messages.last()[QStringLiteral("channels")].toArray()[0][QStringLiteral("text")].toString()
                                     == QStringLiteral("撤离"), 2000);
        QTRY_VERIFY_WITH_TIMEOUT(!messages.last()[QStringLiteral("history")].toArray().isEmpty()
                                     && messages.last()[QStringLiteral("history")].toArray()[0][QStringLiteral("kind")].toString()
                                            == QStringLiteral("语音通知"),
                                 3000);
        // Today's platform request count is 1, the single request this test sent.
        QCOMPARE(messages.last()[QStringLiteral("today")][QStringLiteral("platform_requests")].toInt(), 1);
        QVERIFY(messages.last()[QStringLiteral("running")].toBool());
    }
};

QTEST_GUILESS_MAIN(TstWeb)
#include "tst_web.moc"
