#include "store/sql_engine.h"
#include "store/store_url.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QTest>

// Server addresses as a site writes them: what the connection gets, what an operator is shown.
class TstStore : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void addresses_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("database");
        QTest::addColumn<QString>("shown"); // or, when refused, a part of the reason
        QTest::newRow("empty: the files") << "  " << true << "" << -1 << "" << "" << "";
        QTest::newRow("host and port") << "postgresql://varnex@db.mine.local:5433/site1?sslmode=require" << true
                                       << "db.mine.local" << 5433 << "varnex" << "site1"
                                       << "postgresql://varnex@db.mine.local:5433/site1";
        QTest::newRow("password left out") << "postgres://varnex:Geheim-77@10.0.0.5/site1" << true << "10.0.0.5" << -1
                                           << "varnex" << "site1" << "postgresql://varnex@10.0.0.5/site1";
        QTest::newRow("socket folder in the query") << "postgresql://varnex@/site1?host=/run/postgresql" << true
                                                    << "/run/postgresql" << -1 << "varnex" << "site1"
                                                    << "postgresql://varnex@/site1?host=/run/postgresql";
        QTest::newRow("socket folder percent-encoded") << "postgresql://varnex@%2Fvar%2Frun%2Fpg/site1" << true << "/var/run/pg"
                                                       << -1 << "varnex" << "site1"
                                                       << "postgresql://varnex@/site1?host=/var/run/pg";
        QTest::newRow("IPv6") << "postgresql://u@[fe80::1]:6000/d" << true << "fe80::1" << 6000 << "u" << "d"
                                << "postgresql://u@[fe80::1]:6000/d";
        QTest::newRow("Chinese name, encoded") << "postgresql://%E8%B0%83%E5%BA%A6@h/%E7%85%A4%E7%9F%BF" << true << "h" << -1
                                               << "调度" << "煤矿" << "postgresql://调度@h/煤矿";
        QTest::newRow("another engine") << "mysql://u@h/d" << false << "" << 0 << "" << "" << "数据库地址应为";
        QTest::newRow("a file path") << "/var/lib/varnex/DATA" << false << "" << 0 << "" << "" << "数据库地址应为";
        QTest::newRow("port not a number") << "postgresql://u@h:5x/d" << false << "" << 0 << "" << "" << "数据库地址应为";
        QTest::newRow("port out of range") << "postgresql://u@h:70000/d" << false << "" << 0 << "" << "" << "端口 70000";
        QTest::newRow("a fragment") << "postgresql://u@/d?host=/run/postgresql#main" << false << "" << 0 << "" << "" << "#";
        QTest::newRow("# in the password, encoded") << "postgresql://u:a%23b@h/d" << true << "h" << -1 << "u" << "d"
                                                    << "postgresql://u@h/d";
        QTest::newRow("primary and standby") << "postgresql://varnex@10.0.0.5:5432,10.0.0.6:5433/site1?target_session_attrs=read-write"
                                             << true << "10.0.0.5" << 5432 << "varnex" << "site1"
                                             << "postgresql://varnex@10.0.0.5:5432,10.0.0.6:5433/site1";
        QTest::newRow("three, one on the default port") << "postgres://u@a,[fe80::2]:6000,c:7000/d" << true << "a" << -1 << "u" << "d"
                                                        << "postgresql://u@a,[fe80::2]:6000,c:7000/d";
        QTest::newRow("an empty host in the list") << "postgresql://u@a:1,,b:2/d" << false << "" << 0 << "" << "" << "数据库地址应为";
        QTest::newRow("a bad port in the list") << "postgresql://u@a:1,b:99999/d" << false << "" << 0 << "" << "" << "端口 99999";
        QTest::newRow("a misspelt option") << "postgresql://u@h/d?sslmod=require" << false << "" << 0 << "" << "" << "sslmod";
    }
    void addresses()
    {
        QFETCH(QString, text);
        QFETCH(bool, ok);
        QFETCH(QString, host);
        QFETCH(int, port);
        QFETCH(QString, user);
        QFETCH(QString, database);
        QFETCH(QString, shown);
        TStoreUrl url;
        QString why;
        QCOMPARE(TStoreUrl::Parse(text, &url, &why), ok);
        if (!ok) {
            QVERIFY2(why.contains(shown), qPrintable(why));
            QVERIFY(!url.IsServer());
            QVERIFY(!why.contains(QStringLiteral("Geheim")));
            return;
        }
        QCOMPARE(url.IsServer(), !text.trimmed().isEmpty());
        QCOMPARE(url.Host(), host);
        QCOMPARE(url.Port(), port);
        QCOMPARE(url.User(), user);
        QCOMPARE(url.Database(), database);
        QCOMPARE(url.Shown(), shown);
    }

    // The connection gets the password and the address's options; the options the program
    // sets itself come first, so the address's win.
    void appliedToAConnection()
    {
        TStoreUrl url;
        QString why;
        QVERIFY(TStoreUrl::Parse(QStringLiteral("postgresql://varnex:Geheim-77@h:5433/d?connect_timeout=10&application_name=x'y"), &url, &why));
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("applied"));
            url.Apply(db, QStringLiteral("test"));
            QCOMPARE(db.hostName(), QStringLiteral("h"));
            QCOMPARE(db.port(), 5433);
            QCOMPARE(db.password(), QStringLiteral("Geheim-77"));
            const QString options = db.connectOptions();
            QVERIFY2(options.indexOf(QStringLiteral("connect_timeout=3")) < options.indexOf(QStringLiteral("connect_timeout='10'")),
                     qPrintable(options));
            QVERIFY2(options.contains(QStringLiteral("application_name='x\\'y'")), qPrintable(options));
        }
        QSqlDatabase::removeDatabase(QStringLiteral("applied"));
        // Several servers: libpq's lists of hosts and ports, tried in turn.
        QVERIFY(TStoreUrl::Parse(QStringLiteral("postgresql://varnex@a:5601,b/d?target_session_attrs=read-write"), &url, &why));
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("applied"));
            url.Apply(db, QStringLiteral("test"));
            QCOMPARE(db.hostName(), QStringLiteral("a,b"));
            QCOMPARE(db.port(), -1);
            const QString options = db.connectOptions();
            QVERIFY2(options.contains(QStringLiteral("port='5601,'")), qPrintable(options));
            QVERIFY2(options.contains(QStringLiteral("target_session_attrs='read-write'")), qPrintable(options));
        }
        QSqlDatabase::removeDatabase(QStringLiteral("applied"));
    }

    // What of a failed statement may reach an operator: the database's reason, never the
    // statement a server quotes after it, nor Qt's English wrapper alone.
    void failureReason_data()
    {
        QTest::addColumn<QString>("databaseText");
        QTest::addColumn<QString>("driverText");
        QTest::addColumn<QString>("reason");
        QTest::newRow("SQLite") << "no such table: Telnumber" << "Unable to execute statement" << "no such table: Telnumber";
        QTest::newRow("server, statement quoted")
            << "ERROR:  relation \"telnumber\" does not exist\nLINE 1: SELECT count(*) FROM telnumber\n                             ^\n"
            << "Unable to create query" << "ERROR:  relation \"telnumber\" does not exist";
        QTest::newRow("server, where it ran from")
            << "ERROR:  division by zero\nCONTEXT:  SQL function \"f\" statement 1\nSTATEMENT:  SELECT f()" << "" << "ERROR:  division by zero";
        QTest::newRow("server, two lines of reason")
            << "connection to server at \"h\" failed: Connection refused\n\tIs the server running on that host?\n" << "Unable to connect"
            << "connection to server at \"h\" failed: Connection refused Is the server running on that host?";
        QTest::newRow("Qt's wrapper alone") << "" << "Unable to fetch row" << "数据库未说明原因";
        QTest::newRow("the driver's own words") << "" << "Driver not loaded" << "Driver not loaded";
        QTest::newRow("no words at all") << "" << "" << "";
    }
    void failureReason()
    {
        QFETCH(QString, databaseText);
        QFETCH(QString, driverText);
        QFETCH(QString, reason);
        QCOMPARE(TSqlEngine::Reason(QSqlError(driverText, databaseText, QSqlError::StatementError)), reason);
    }
};

QTEST_GUILESS_MAIN(TstStore)
#include "tst_store.moc"
