#include "app/varnex_core.h"
#include "directory/directory.h"
#include "platform_link/ldtx_frame.h"
#include "support/test_support.h"
#include "control/control_server.h"
#include "history/history.h"
#include "history/history_query.h"
#include "web/web_face.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QUdpSocket>

namespace {

// Chromium without a window, driven over WebDriver from its driver on a free port.
class TBrowser
{
public:
    ~TBrowser()
    {
        if (!Session.isEmpty())
            Command("DELETE", QString());
        Driver.kill();
        Driver.waitForFinished(5000);
    }
    bool Start(QString *why)
    {
        const QString driver = QStandardPaths::findExecutable(QStringLiteral("chromedriver"));
        const QString chromium = QStandardPaths::findExecutable(QStringLiteral("chromium"));
        if (driver.isEmpty() || chromium.isEmpty()) {
            *why = QStringLiteral("chromium and chromedriver are not installed (Debian: chromium chromium-driver)");
            return false;
        }
        Port = TestSupport::FreeTcpPort();
        Driver.start(driver, {QStringLiteral("--port=%1").arg(Port)});
        if (!QTest::qWaitFor([this] { return TestSupport::Http("GET", Base() + QStringLiteral("/status")).Status == 200; }, 15000)) {
            *why = QStringLiteral("chromedriver did not answer: ") + QString::fromUtf8(Driver.readAll());
            return false;
        }
        const QJsonObject options{{"binary", chromium},
                                  {"args", QJsonArray{"--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                                                      "--window-size=900,1100", "--user-data-dir=" + Profile.path()}}};
        const QJsonObject capabilities{{"capabilities", QJsonObject{{"alwaysMatch", QJsonObject{{"goog:chromeOptions", options}}}}}};
        const auto answer = TestSupport::Http("POST", Base() + QStringLiteral("/session"), {{"Content-Type", "application/json"}},
                                              QJsonDocument(capabilities).toJson());
        Session = QJsonDocument::fromJson(answer.Body)[QStringLiteral("value")][QStringLiteral("sessionId")].toString();
        if (Session.isEmpty())
            *why = QStringLiteral("no browser session: ") + QString::fromUtf8(answer.Body);
        return !Session.isEmpty();
    }
    void Open(const QString &url) { Command("POST", QStringLiteral("/url"), QJsonObject{{"url", url}}); }
    // The value of a script run in the page.
    QJsonValue Run(const QString &script)
    {
        return Command("POST", QStringLiteral("/execute/sync"), QJsonObject{{"script", script}, {"args", QJsonArray()}});
    }
    // The value a script passes to its last argument, for what the page answers later (a fetch).
    QJsonValue RunAsync(const QString &script)
    {
        return Command("POST", QStringLiteral("/execute/async"), QJsonObject{{"script", script}, {"args", QJsonArray()}});
    }
    void Resize(int width, int height)
    {
        Command("POST", QStringLiteral("/window/rect"), QJsonObject{{"width", width}, {"height", height}});
    }
    // The first element css finds (a WebDriver element reference), empty when there is none.
    QString Find(const QString &css)
    {
        const QJsonObject found = Command("POST", QStringLiteral("/element"), QJsonObject{{"using", "css selector"}, {"value", css}}).toObject();
        return found.isEmpty() ? QString() : found.begin().value().toString();
    }
    // A real pointer click and real key strokes, as an operator gives them.
    void Click(const QString &element) { Command("POST", QStringLiteral("/element/%1/click").arg(element)); }
    void Type(const QString &element, const QString &keys)
    {
        Command("POST", QStringLiteral("/element/%1/value").arg(element), QJsonObject{{"text", keys}});
    }
    QByteArray Screenshot() { return QByteArray::fromBase64(Command("GET", QStringLiteral("/screenshot")).toString().toLatin1()); }

private:
    QString Base() const { return QStringLiteral("http://127.0.0.1:%1").arg(Port); }
    QJsonValue Command(const QByteArray &method, const QString &path, const QJsonObject &body = {})
    {
        const auto answer = TestSupport::Http(method, Base() + QStringLiteral("/session/") + Session + path,
                                              {{"Content-Type", "application/json"}},
                                              method == "GET" || method == "DELETE" ? QByteArray() : QJsonDocument(body).toJson());
        return QJsonDocument::fromJson(answer.Body)[QStringLiteral("value")];
    }

    QProcess Driver;
    QTemporaryDir Profile;
    int Port = 0;
    QString Session;
};

} // namespace

class TstWebBrowser : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // The page in a real browser: eight channels and both links; a notification from the platform
    // shows on its channel and at the top of the history without a reload; the program gone from
    // the control socket and back shows too.
    void pageFollowsTheProgram()
    {
        TBrowser browser;
        if (QString why; !browser.Start(&why))
            QSKIP(qPrintable(why));
        QTemporaryDir dir;
        QUdpSocket platform;
        QVERIFY(platform.bind(QHostAddress(QStringLiteral("127.0.0.1")), 0));
        TRecordingPlayer player;
        // 2001 has a key on the console, 2002 none.
        QFile keys(dir.filePath(QStringLiteral("key.dat")));
        QVERIFY(keys.open(QIODevice::WriteOnly));
        keys.write(TestSupport::KeyFile({{3 * 1088 + 74, 2001}}));
        keys.close();
        auto core = TestSupport::StartCore(dir, {QStringLiteral("CommIpPort=%1").arg(platform.localPort()), QStringLiteral("ifUse0=是"),
                                                 QStringLiteral("ifUse1=是"), QStringLiteral("CommSilenceSeconds=6")},
                                           &player);
        core->Directory().AddTelNumber(QStringLiteral("2001"), QStringLiteral("井口"), {}, {"5"}, QStringLiteral("0"), {});
        core->Directory().AddTelNumber(QStringLiteral("2002"), QStringLiteral("泵房"), {}, {"5"}, QStringLiteral("0"), {});
        core->Directory().Query().Execute(QStringLiteral("insert into \"Group\"(GroupNum, sequence, GroupName) values (5, 1, '一采区')"));
        QVERIFY(TestSupport::CopyCaughtUp(core->Directory()));
        core->StartTimers();
        // The web face as `varnex web` runs it, fed by the program's control socket.
        TControlServer control(core->Status(), core->PairRole());
        QVERIFY(control.Listen(dir.filePath(QStringLiteral("varnex.ctl"))) == TControlServer::TListen::Listening);
        TWebFace web(control.Path(), core->History().Where(), true);
        QString why;
        QVERIFY2(web.Listen(QStringLiteral("127.0.0.1:0"), QString(), {}, &why), qPrintable(why));

        browser.Open(QStringLiteral("http://127.0.0.1:%1/").arg(web.Port()));
        QTRY_COMPARE_WITH_TIMEOUT(browser.Run(QStringLiteral("return document.querySelectorAll('#channels .channel').length")).toInt(), 8, 10000);
        // Named as the main window names them.
        QVERIFY(browser.Run(QStringLiteral("return document.querySelector('#channels .channel b').textContent")).toString().startsWith(QStringLiteral("第0路")));
        QVERIFY(browser.Run(QStringLiteral("return document.querySelectorAll('#channels .channel b')[7].textContent")).toString().startsWith(QStringLiteral("第7路")));
        QCOMPARE(browser.Run(QStringLiteral("return document.querySelector('#link-platform .state').textContent")).toString(), QStringLiteral("中断"));
        QCOMPARE(browser.Run(QStringLiteral("return document.querySelector('#link-switch .state').textContent")).toString(), QStringLiteral("中断"));
        QCOMPARE(browser.Run(QStringLiteral("return document.querySelector('#channels .channel').textContent")).toString().contains(QStringLiteral("井下撤离")), false);
        // What keeps an alarm from a phone, at the top: a request from another address than the
        // platform's is listed with its cause and counted.
        {
            QUdpSocket stranger;
            QVERIFY(stranger.bind(QHostAddress(QStringLiteral("127.0.0.2")), 0));
            stranger.writeDatagram(QByteArray::fromHex("4c4454580400000000006d61"), QHostAddress::LocalHost,
                                   quint16(core->Config().CommRecIpPort));
        }
        QTRY_VERIFY_WITH_TIMEOUT(browser.Run(QStringLiteral("return document.querySelector('#alarm-problems li[data-cause=\"wrong_address\"]') !== null")).toBool(),
                                 3000);
        QVERIFY(browser.Run(QStringLiteral("return document.getElementById('alarm-state').textContent")).toString().contains(QStringLiteral("处问题")));
        QVERIFY(browser.Run(QStringLiteral("return document.getElementById('alarm-counts').textContent")).toString().contains(QStringLiteral("非平台地址：1")));
        const QString loadedAt = browser.Run(QStringLiteral("window.loadMark = window.loadMark || Math.random(); return String(window.loadMark)")).toString();

        const QByteArray voice = QByteArray(1, char(0)) + LdtxFrame::Le32(5) + char(2) + QStringLiteral("井下撤离").toUtf8() + char(3);
        QCOMPARE(TestSupport::Ask(platform, core->Config().CommRecIpPort, LdtxFrame::VoiceNotify, voice, 41), int(LdtxFrame::CallNotifyResult));
        // Within 2 s, on the page as it stands: the channel, the newest history entry, the link.
        QTRY_VERIFY_WITH_TIMEOUT(browser.Run(QStringLiteral("return document.querySelector('#channels .channel').textContent")).toString()
                                     .contains(QStringLiteral("井下撤离")), 2000);
        QTRY_VERIFY_WITH_TIMEOUT(browser.Run(QStringLiteral("const r = document.querySelector('#history tr'); return r ? r.textContent : ''")).toString()
                                     .contains(QStringLiteral("井下撤离")), 2000);
        QTRY_COMPARE_WITH_TIMEOUT(browser.Run(QStringLiteral("return document.querySelector('#link-platform .state').textContent")).toString(),
                                  QStringLiteral("正常"), 2000);
        QCOMPARE(browser.Run(QStringLiteral("return String(window.loadMark)")).toString(), loadedAt); // no reload

        // The entry opened by a click shows its numbers as the history holds them: name, key
        // position; the number without a key stands out.
        const TNotice *held = core->History().LastOf(0);
        QVERIFY(held);
        QCOMPARE(held->Numbers.size(), 2);
        QVERIFY(held->Numbers[0].KeyPosition != TNotice::NoKeyText());
        const QString numbers = QStringLiteral("const d = document.querySelector('#history tr.details'); return d ? d.textContent : ''");
        const QString keyless = QStringLiteral("return Array.from(document.querySelectorAll('#history tr.details tr.keyless'), r => r.textContent).join('|')");
        QCOMPARE(browser.Run(numbers).toString(), QString());
        // Found afresh for every try: the history may be drawn anew meanwhile (the entry's
        // outcome changes), and a click on a row no longer shown is lost.
        const QString entry = QStringLiteral("#history tr.entry");
        QTRY_VERIFY_WITH_TIMEOUT((browser.Click(browser.Find(entry)), browser.Run(numbers).toString().contains(QStringLiteral("2001"))), 5000);
        const QString shown = browser.Run(numbers).toString();
        QVERIFY2(shown.contains(QStringLiteral("2001井口") + held->Numbers[0].KeyPosition), qPrintable(shown));
        QCOMPARE(browser.Run(keyless).toString().left(9), QStringLiteral("2002泵房") + TNotice::NoKeyText());
        // Enter on the focused row closes it, and opens it again.
        const QString focused = QStringLiteral("const f = document.activeElement; return f && f.matches('#history tr.entry') ? f.dataset.id : ''");
        QCOMPARE(browser.Run(focused).toString(), QString::number(held->Id));
        // Pressed again only while the row still shows the other state: a key pressed on a row
        // drawn anew meanwhile is lost, and a press after the one that took would undo it.
        const auto enterUntil = [&](bool open) {
            const auto shows = [&] { return browser.Run(numbers).toString().contains(QStringLiteral("井口")) == open; };
            return QTest::qWaitFor([&] { return shows() || (browser.Type(browser.Find(entry), QStringLiteral("\uE007")), shows()); }, 10000);
        };
        QVERIFY(enterUntil(false));
        QVERIFY(enterUntil(true));

        // A change of the status alone leaves the history's rows in place: a row replaced between
        // the press and the release of a click takes no click.
        browser.Run(QStringLiteral("window.entryRow = document.querySelector('#history tr.entry');"
                                   " window.seenHistory = JSON.stringify(lastHistory); return 0"));

        // The program gone from the control socket: the page says so, and no stale link state.
        control.Close();
        QTRY_COMPARE_WITH_TIMEOUT(browser.Run(QStringLiteral("return getComputedStyle(document.getElementById('stopped')).display")).toString(),
                                  QStringLiteral("block"), 8000);
        QCOMPARE(browser.Run(QStringLiteral("return document.querySelector('#link-platform .state').textContent")).toString(), QStringLiteral("未知"));
        QCOMPARE(browser.Run(QStringLiteral("return document.getElementById('alarm-state').textContent")).toString(), QStringLiteral("未知"));
        QVERIFY(browser.Run(QStringLiteral("return document.querySelector('#history tr').textContent")).toString().contains(QStringLiteral("井下撤离")));
        // With the program gone, the opened entry stays open.
        QVERIFY(browser.Run(numbers).toString().contains(QStringLiteral("井口")));
        QVERIFY(browser.Run(QStringLiteral("return JSON.stringify(lastHistory) !== window.seenHistory"
                                           " || document.querySelector('#history tr.entry') === window.entryRow")).toBool());
        QVERIFY(control.Listen(dir.filePath(QStringLiteral("varnex.ctl"))) == TControlServer::TListen::Listening);
        const QString platformState = QStringLiteral("return document.querySelector('#link-platform .state').textContent");
        // 正常, or already quiet if the steps above took longer than the silence.
        QTRY_VERIFY_WITH_TIMEOUT(QStringList({QStringLiteral("正常"), QStringLiteral("无数据")}).contains(browser.Run(platformState).toString()), 8000);
        QCOMPARE(browser.Run(QStringLiteral("return getComputedStyle(document.getElementById('stopped')).display")).toString(), QStringLiteral("none"));

        const QByteArray png = browser.Screenshot();
        QVERIFY(png.startsWith("\x89PNG"));
        QFile shot(TestSupport::BuildPath(QStringLiteral("web-status.png")));
        QVERIFY(shot.open(QIODevice::WriteOnly));
        shot.write(png);

        // A platform quiet past CommSilenceSeconds is no fault: grey 无数据, not red 中断.
        QTRY_COMPARE_WITH_TIMEOUT(browser.Run(platformState).toString(), QStringLiteral("无数据"), 10000);
        QCOMPARE(browser.Run(QStringLiteral("return document.querySelector('#link-platform .state').className")).toString(), QStringLiteral("state quiet"));
    }

    // The page answers questions at a phone's size and a desktop's: the history found by number
    // and by text, paged, a notification opened to its numbers, the export of what is shown;
    // the directory's change record found by number and opened to the row before and after.
    void pageSearches_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<QString>("picture");
        QTest::newRow("phone") << 390 << 844 << "web-history-phone.png";
        QTest::newRow("desktop") << 1920 << 1080 << "web-history-wide.png";
    }
    void pageSearches()
    {
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(QString, picture);
        TBrowser browser;
        if (QString why; !browser.Start(&why))
            QSKIP(qPrintable(why));
        QTemporaryDir dir;
        TRecordingPlayer player;
        QFile keys(dir.filePath(QStringLiteral("key.dat")));
        QVERIFY(keys.open(QIODevice::WriteOnly));
        keys.write(TestSupport::KeyFile({{3 * 1088 + 74, 2007}, {3 * 1088 + 75, 2008}}));
        keys.close();
        auto core = TestSupport::StartCore(dir, {QStringLiteral("ifUse0=是")}, &player);
        core->Directory().Query().Execute(QStringLiteral("insert into \"Group\"(GroupNum, sequence, GroupName) values (5, 1, '一采区')"));
        core->Directory().AddTelNumber(QStringLiteral("2007"), QStringLiteral("泵房"), {}, {"5"}, QStringLiteral("0"), {});
        QCOMPARE(core->Directory().AddTelNumber(QStringLiteral("2007"), QStringLiteral("水泵房"), {}, {"5"}, QStringLiteral("0"), {}), QString());
        core->Directory().AddTelNumber(QStringLiteral("2008"), QStringLiteral("井口"), {}, {"5"}, QStringLiteral("0"), {});
        QVERIFY(TestSupport::CopyCaughtUp(core->Directory()));
        THistory &history = core->History();
        // More test requests than a page holds, then the notification a safety office asks about.
        for (int i = 1; i <= 60; ++i)
            history.Event(QStringLiteral("测试请求"), QStringLiteral("请求 %1").arg(i));
        history.Notice(QStringLiteral("语音通知"), 7, QStringLiteral("5"), QStringLiteral("运输巷瓦斯超限"), 1, 0, THistory::Started(),
                       {{QStringLiteral("2007"), QStringLiteral("水泵房")}, {QStringLiteral("2008"), QStringLiteral("井口")}},
                       QStringLiteral("一采区"));
        history.Notice(QStringLiteral("语音通知"), 8, QStringLiteral("6"), QStringLiteral("二采区停电"), 1, 1, THistory::Started(),
                       {{QStringLiteral("2010"), QString()}});
        QVERIFY(QTest::qWaitFor([&] { return TestSupport::PlaceRows(history.Where(), QStringLiteral("SELECT count(*) FROM Entry")).value(0).toInt() >= 63; },
                                10000));
        core->Status().Start();
        TControlServer control(core->Status(), core->PairRole());
        QVERIFY(control.Listen(dir.filePath(QStringLiteral("varnex.ctl"))) == TControlServer::TListen::Listening);
        TWebFace web(control.Path(), history.Where(), true);
        QString why;
        // Behind a token, as on a mine's network: every read the page makes carries it.
        THttpServer::TOptions options;
        options.Host = QHostAddress::LocalHost;
        options.Token = "s3cret";
        QVERIFY2(web.Listen(options, &why), qPrintable(why));

        browser.Resize(width, height);
        browser.Open(QStringLiteral("http://127.0.0.1:%1/?token=s3cret").arg(web.Port()));
        const QString rows = QStringLiteral("return Array.from(document.querySelectorAll('#history tr.entry'), r => r.textContent)");
        QTRY_COMPARE_WITH_TIMEOUT(browser.Run(rows).toArray().size(), 50, 10000);
        QVERIFY(browser.Run(QStringLiteral("return document.getElementById('history-state').textContent")).toString().contains(QStringLiteral("随时更新")));
        // Nothing wider than the screen: read without scrolling sideways.
        QVERIFY2(browser.Run(QStringLiteral("return document.documentElement.scrollWidth <= window.innerWidth")).toBool(),
                 qPrintable(browser.Run(QStringLiteral("return document.documentElement.scrollWidth + ' > ' + window.innerWidth")).toString()));

        // By number, typed and sent as an operator would.
        browser.Type(browser.Find(QStringLiteral("#h-number")), QStringLiteral("2007"));
        browser.Click(browser.Find(QStringLiteral("#h-go")));
        QTRY_COMPARE_WITH_TIMEOUT(browser.Run(rows).toArray().size(), 1, 5000);
        QVERIFY(browser.Run(rows).toArray()[0].toString().contains(QStringLiteral("运输巷瓦斯超限")));
        QVERIFY(browser.Run(QStringLiteral("return document.getElementById('h-more').hidden")).toBool());
        // Opened, it names the numbers it called with their names.
        browser.Click(browser.Find(QStringLiteral("#history tr.entry")));
        QTRY_VERIFY_WITH_TIMEOUT(browser.Run(QStringLiteral("const d = document.querySelector('#history tr.details'); return d ? d.textContent : ''"))
                                     .toString().contains(QStringLiteral("2007水泵房")), 5000);

        // By text, then a kind with more than a page: the older ones follow.
        browser.Run(QStringLiteral("document.getElementById('h-number').value = ''; return 0"));
        browser.Type(browser.Find(QStringLiteral("#h-text")), QStringLiteral("停电"));
        browser.Click(browser.Find(QStringLiteral("#h-go")));
        QTRY_VERIFY_WITH_TIMEOUT(browser.Run(rows).toArray().size() == 1 && browser.Run(rows).toArray()[0].toString().contains(QStringLiteral("二采区停电")),
                                 5000);
        browser.Run(QStringLiteral("document.getElementById('h-text').value = ''; document.getElementById('h-kind').value = '测试请求'; return 0"));
        browser.Click(browser.Find(QStringLiteral("#h-go")));
        QTRY_COMPARE_WITH_TIMEOUT(browser.Run(rows).toArray().size(), 50, 5000);
        QVERIFY(browser.Run(rows).toArray()[0].toString().contains(QStringLiteral("请求 60")));
        browser.Click(browser.Find(QStringLiteral("#h-more")));
        QTRY_COMPARE_WITH_TIMEOUT(browser.Run(rows).toArray().size(), 60, 5000);
        QVERIFY(browser.Run(rows).toArray()[59].toString().contains(QStringLiteral("请求 1")));
        QVERIFY(browser.Run(QStringLiteral("return document.getElementById('h-more').hidden")).toBool());
        QVERIFY(browser.Run(QStringLiteral("return document.documentElement.scrollWidth <= window.innerWidth")).toBool());

        // The export is what the list shows, a row each: fetched as the link would download it.
        const QString csv = browser.RunAsync(QStringLiteral("const done = arguments[arguments.length - 1];"
                                                            " fetch(document.getElementById('h-export').href).then(r => r.text()).then(done, e => done(String(e)))"))
                                .toString();
        const QStringList lines = csv.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 61);
        QVERIFY(lines[0].endsWith(THistoryQuery::Headings().join(QLatin1Char(','))));
        QVERIFY(lines[1].contains(QStringLiteral("请求 60")) && lines[60].contains(QStringLiteral("请求 1")));
        // A search that finds nothing exports nothing, and says so.
        browser.Run(QStringLiteral("document.getElementById('h-kind').value = '停止'; return 0"));
        browser.Click(browser.Find(QStringLiteral("#h-go")));
        QTRY_VERIFY_WITH_TIMEOUT(browser.Run(QStringLiteral("return document.getElementById('history-state').textContent")).toString()
                                     == QStringLiteral("没有符合条件的记录"), 5000);
        browser.Click(browser.Find(QStringLiteral("#h-export")));
        QCOMPARE(browser.Run(QStringLiteral("return document.getElementById('history-state').textContent")).toString(),
                 QStringLiteral("通知记录列表中没有记录，没有可导出的内容。"));
        // 最新记录 goes back to the live list.
        browser.Click(browser.Find(QStringLiteral("#h-latest")));
        QTRY_COMPARE_WITH_TIMEOUT(browser.Run(rows).toArray().size(), 50, 5000);
        QVERIFY(browser.Run(rows).toArray()[0].toString().contains(QStringLiteral("二采区停电")));

        // The directory's change record: 2007 put in, then renamed, with the row before.
        const QString changes = QStringLiteral("return Array.from(document.querySelectorAll('#changes tr.change'), r => r.textContent)");
        browser.Type(browser.Find(QStringLiteral("#c-number")), QStringLiteral("2007"));
        browser.Click(browser.Find(QStringLiteral("#c-go")));
        QTRY_COMPARE_WITH_TIMEOUT(browser.Run(changes).toArray().size(), 2, 5000);
        const QString renamed = browser.Run(changes).toArray()[0].toString();
        QVERIFY2(renamed.contains(QStringLiteral("修改分机")) && renamed.contains(QStringLiteral("分机名称：泵房 → 水泵房")), qPrintable(renamed));
        QVERIFY(browser.Run(changes).toArray()[1].toString().contains(QStringLiteral("新增分机")));
        browser.Click(browser.Find(QStringLiteral("#changes tr.change")));
        QTRY_VERIFY_WITH_TIMEOUT(browser.Run(QStringLiteral("const r = document.querySelector('#changes tr.rows .before'); return r ? r.textContent : ''"))
                                     .toString().contains(QStringLiteral("分机名称=泵房")), 5000);
        QVERIFY(browser.Run(QStringLiteral("return document.documentElement.scrollWidth <= window.innerWidth")).toBool());

        browser.Run(QStringLiteral("document.getElementById('h-text').value = '瓦斯'; document.getElementById('h-kind').value = '';"
                                   " document.getElementById('h-go').click(); window.scrollTo(0, 0); return 0"));
        QTRY_COMPARE_WITH_TIMEOUT(browser.Run(rows).toArray().size(), 1, 5000);
        browser.Click(browser.Find(QStringLiteral("#history tr.entry")));
        QTRY_VERIFY_WITH_TIMEOUT(browser.Run(QStringLiteral("return document.querySelector('#history tr.details') !== null")).toBool(), 5000);
        browser.Run(QStringLiteral("document.getElementById('history-search').closest('section').scrollIntoView(); return 0"));
        const QByteArray png = browser.Screenshot();
        QVERIFY(png.startsWith("\x89PNG"));
        QFile shot(TestSupport::BuildPath(picture));
        QVERIFY(shot.open(QIODevice::WriteOnly));
        shot.write(png);
    }
};

QTEST_GUILESS_MAIN(TstWebBrowser)
#include "tst_web_browser.moc"
