// The service's logic in-process: query decoding, member checks, sessions,
// presence expiry on a driven clock, limits, chat redirects and a store that
// fails.

#include "directory/Clock.h"
#include "directory/DirectoryService.h"
#include "directory/HttpFrontend.h"
#include "directory/MemberStore.h"
#include "directory/Passwords.h"
#include "directory/RateLimiter.h"
#include "tests/support/TestEnvironment.h"

#include <QDir>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>
#include <thread>
#include <vector>

using namespace directory;

namespace {
Params query(const char* q) { return Params::fromQuery(std::string_view(q)); }
} // namespace

class TestDirectoryService : public QObject
{
    Q_OBJECT

    QTemporaryDir m_tmp{testenv::root() + QLatin1String("/svc-XXXXXX")};

    struct Fixture
    {
        explicit Fixture(const QString& db, DirectoryService::Options o = options())
            : store(db), service(store, clock, o)
        {}
        static DirectoryService::Options options()
        {
            DirectoryService::Options o;
            o.hashLimits = HashLimits::minimal();
            o.registrationsPerAddress = 0;
            return o;
        }
        ManualClock clock;
        MemberStore store;
        DirectoryService service;
    };

    QString freshDb()
    {
        static int n = 0;
        return m_tmp.filePath(QStringLiteral("db%1.sqlite").arg(++n));
    }

    static void addMember(DirectoryService& s, const char* user, const char* password)
    {
        const Reply r = s.registerMember(Params::fromQuery(
            QByteArray("u=") + user + "&p=" + password + "&n=Some%20One&e=" + user + "@example.org&a=False"));
        QCOMPARE(r.body, QByteArray("ACCOUNT CREATED"));
    }

private slots:
    void decodesQueries_data()
    {
        QTest::addColumn<QByteArray>("query");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QByteArray>("value");
        QTest::newRow("plain") << QByteArray("u=bob.vantora.example&p=x") << "u"
                               << QByteArray("bob.vantora.example");
        QTest::newRow("encoded") << QByteArray("p=a%20b%26c%3D") << "p" << QByteArray("a b&c=");
        QTest::newRow("plus stays") << QByteArray("p=a+b") << "p" << QByteArray("a+b");
        QTest::newRow("lower-case hex") << QByteArray("p=%c3%a9") << "p" << QByteArray("\xc3\xa9");
        QTest::newRow("lone percent") << QByteArray("p=50%") << "p" << QByteArray("50%");
        QTest::newRow("bad hex") << QByteArray("p=%zz1") << "p" << QByteArray("%zz1");
        QTest::newRow("short escape") << QByteArray("p=%4") << "p" << QByteArray("%4");
        QTest::newRow("first wins") << QByteArray("p=one&p=two") << "p" << QByteArray("one");
        QTest::newRow("no value") << QByteArray("p&u=x") << "p" << QByteArray();
        QTest::newRow("empty pairs") << QByteArray("&&p=v&") << "p" << QByteArray("v");
        QTest::newRow("encoded key") << QByteArray("%70=v") << "p" << QByteArray("v");
        QTest::newRow("equals in value") << QByteArray("f=_a=b") << "f" << QByteArray("_a=b");
        QTest::newRow("NUL") << QByteArray("u=a%00b") << "u" << QByteArray("a\0b", 3);
    }
    void decodesQueries()
    {
        QFETCH(QByteArray, query);
        QFETCH(QString, key);
        QFETCH(QByteArray, value);
        const Params p = Params::fromQuery(std::string_view(query.constData(), size_t(query.size())));
        QCOMPARE(p.bytes(key), value);
    }

    void logLinesHideThePassword_data()
    {
        QTest::addColumn<QByteArray>("target");
        QTest::addColumn<QString>("logged");
        QTest::newRow("logon") << QByteArray("/client_v3/logon.php?u=bob.x&p=secret&i=1.2.3.4:2156")
                               << "/client_v3/logon.php?u=bob.x&p=*&i=1.2.3.4:2156";
        QTest::newRow("encoded key") << QByteArray("/a?%70=secret&p2=x") << "/a?%70=*&p2=x";
        QTest::newRow("every p") << QByteArray("/a?p=one&p=two") << "/a?p=*&p=*";
        QTest::newRow("empty p") << QByteArray("/a?p=") << "/a?p=*";
        QTest::newRow("no query") << QByteArray("/help.html") << "/help.html";
        QTest::newRow("control characters") << QByteArray("/a?u=x\r\ny\x01") << "/a?u=x%0D%0Ay%01";
        QTest::newRow("long") << "/a?u=" + QByteArray(1000, 'x') << "/a?u=" + QString(396, u'x') + "...";
        QTest::newRow("registration") << QByteArray("/r?u=bob.x&p=pw&n=Bob%20Stone&e=bob@example.org&a=True")
                                      << "/r?u=bob.x&p=*&n=*&e=*&a=True";
        QTest::newRow("blank in password") << QByteArray("/a?u=bob.x&p=a b&i=1") << "/a?u=bob.x&p=*&i=1";
        QTest::newRow("blank elsewhere") << QByteArray("/a?u=bob x") << "/a?u=bob%20x";
        QTest::newRow("percent escapes stay data") << QByteArray("/a?u=%2B%3B%0D%1") << "/a?u=%2B%3B%0D%1";
    }
    void logLinesHideThePassword()
    {
        QFETCH(QByteArray, target);
        QFETCH(QString, logged);
        QCOMPARE(HttpFrontend::loggableTarget(target.toStdString()), logged);
    }

    void checksNewMembers_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QByteArray>("password");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("email");
        QTest::addColumn<bool>("fine");
        QTest::newRow("fine") << "bob" << QByteArray("pass") << "Bob"
                              << "b@x." << true;
        QTest::newRow("dot and underscore") << "bob_b.x" << QByteArray("pass") << "Bob"
                                            << "b@x.org" << true;
        for (QChar c : QStringLiteral("' \u00a0&?^%$#@!():\""))
            QTest::addRow("user with U+%04x", c.unicode())
                << QStringLiteral("bo") + c + QStringLiteral("b") << QByteArray("pass") << "Bob"
                << "b@x.org" << false;
        QTest::newRow("user with tab") << "bo\tb" << QByteArray("pass") << "Bob"
                                       << "b@x.org" << false;
        QTest::newRow("user with slash") << "bo/b" << QByteArray("pass") << "Bob"
                                         << "b@x.org" << false;
        QTest::newRow("user too short") << "bo" << QByteArray("pass") << "Bob"
                                        << "b@x.org" << false;
        QTest::newRow("user too long") << QString(65, u'b') << QByteArray("pass") << "Bob"
                                       << "b@x.org" << false;
        QTest::newRow("password quote") << "bob" << QByteArray("pa'ss") << "Bob"
                                        << "b@x.org" << false;
        QTest::newRow("password amp") << "bob" << QByteArray("pa&ss") << "Bob"
                                      << "b@x.org" << false;
        QTest::newRow("password blank") << "bob" << QByteArray("pa ss") << "Bob"
                                        << "b@x.org" << true;
        QTest::newRow("password CR") << "bob" << QByteArray("pa\rss") << "Bob"
                                     << "b@x.org" << false;
        QTest::newRow("password short") << "bob" << QByteArray("pas") << "Bob"
                                        << "b@x.org" << false;
        QTest::newRow("name short") << "bob" << QByteArray("pass") << "Bo"
                                    << "b@x.org" << false;
        QTest::newRow("name amp") << "bob" << QByteArray("pass") << "B&b"
                                  << "b@x.org" << false;
        QTest::newRow("email no at") << "bob" << QByteArray("pass") << "Bob"
                                     << "bx.org" << false;
        QTest::newRow("email no point") << "bob" << QByteArray("pass") << "Bob"
                                        << "b@xorg" << false;
        QTest::newRow("email short") << "bob" << QByteArray("pass") << "Bob"
                                     << "@x." << false;
        QTest::newRow("email quote") << "bob" << QByteArray("pass") << "Bob"
                                     << "b'@x.org" << false;
    }
    void checksNewMembers()
    {
        QFETCH(QString, user);
        QFETCH(QByteArray, password);
        QFETCH(QString, name);
        QFETCH(QString, email);
        QFETCH(bool, fine);
        QCOMPARE(checkNewMember(user, password, name, email, true).isEmpty(), fine);
    }

    void passwordsHashWithArgon2id()
    {
        const QByteArray h = passwords::hash("secret", HashLimits::interactive());
        QVERIFY(h.startsWith("$argon2id$"));
        QVERIFY(passwords::verify(h, "secret"));
        QVERIFY(!passwords::verify(h, "Secret"));
        QVERIFY(!passwords::verify("garbage", "secret"));
        QVERIFY(!passwords::verify(QByteArray(), "secret"));
        QVERIFY(passwords::hash("secret", HashLimits::interactive()) != h); // salted
    }

    void relogonSkipsTheFullCheck()
    {
        Fixture f(freshDb());
        addMember(f.service, "bob.vantora.example", "pass1");
        const quint64 before = f.service.fullVerifications();
        QCOMPARE(f.service.logon(query("u=bob.vantora.example&p=pass1&i=10.0.0.1:2156"), "127.0.0.1").body,
                 QByteArray("127.0.0.1:2156"));
        QCOMPARE(f.service.fullVerifications(), before + 1);
        for (int i = 0; i < 5; ++i)
            QCOMPARE(
                f.service.logon(query("u=BOB.vantora.example&p=pass1&i=10.0.0.1:2156"), "127.0.0.1").body,
                QByteArray("127.0.0.1:2156"));
        QCOMPARE(f.service.fullVerifications(), before + 1);
        // Another password is checked in full, and refused.
        QCOMPARE(f.service.logon(query("u=bob.vantora.example&p=pass2&i=10.0.0.1:2156"), "127.0.0.1").body,
                 QByteArray("PASS"));
        QCOMPARE(f.service.fullVerifications(), before + 2);
        // Logging off ends the session.
        QCOMPARE(f.service.logoff(query("u=bob.vantora.example&p=pass1")).body, QByteArray("OK"));
        QCOMPARE(
            f.service.logon(query("u=bob.vantora.example&p=pass1&i=10.0.0.1:2156"), "::ffff:192.0.2.4").body,
            QByteArray("192.0.2.4:2156"));
        QCOMPARE(f.service.fullVerifications(), before + 3);
    }

    void passwordChangedInTheStoreIsCheckedAgain()
    {
        const QString db = freshDb();
        Fixture f(db);
        addMember(f.service, "bob.vantora.example", "pass1");
        QCOMPARE(f.service.logon(query("u=bob.vantora.example&p=pass1&i=10.0.0.1:2156"), "127.0.0.1").body,
                 QByteArray("127.0.0.1:2156"));
        // The operator replaces the hash behind the service's back.
        QVERIFY(setHash(db, passwords::hash("pass9", HashLimits::minimal())));
        QCOMPARE(f.service.logon(query("u=bob.vantora.example&p=pass1&i=10.0.0.1:2156"), "127.0.0.1").body,
                 QByteArray("PASS"));
        QCOMPARE(f.service.logon(query("u=bob.vantora.example&p=pass9&i=10.0.0.1:2156"), "127.0.0.1").body,
                 QByteArray("127.0.0.1:2156"));
    }

    void presenceExpiresAfterFifteenMinutes()
    {
        Fixture f(freshDb());
        addMember(f.service, "bob.vantora.example", "pass1");
        QVERIFY(!f.service.isOnline(QStringLiteral("bob.vantora.example")));
        f.service.logon(query("u=bob.vantora.example&p=pass1&i=10.0.0.1:2156"), "127.0.0.1");
        QVERIFY(f.service.isOnline(QStringLiteral("bob.vantora.example")));
        f.clock.advanceMs(15 * 60 * 1000 - 1);
        QVERIFY(f.service.isOnline(QStringLiteral("bob.vantora.example")));
        f.clock.advanceMs(1);
        QVERIFY(!f.service.isOnline(QStringLiteral("bob.vantora.example")));
        // The periodic logon every five minutes keeps the member online.
        f.service.logon(query("u=bob.vantora.example&p=pass1&i=10.0.0.1:2156"), "127.0.0.1");
        for (int i = 0; i < 4; ++i) {
            f.clock.advanceMs(5 * 60 * 1000);
            QVERIFY(f.service.isOnline(QStringLiteral("bob.vantora.example")));
            f.service.logon(query("u=bob.vantora.example&p=pass1&i=10.0.0.1:2156"), "127.0.0.1");
        }
        QCOMPARE(f.service.logoff(query("u=bob.vantora.example&p=pass1")).body, QByteArray("OK"));
        QVERIFY(!f.service.isOnline(QStringLiteral("bob.vantora.example")));
    }

    void rateLimiterCountsWithinItsWindow_data()
    {
        QTest::addColumn<int>("limit");
        QTest::addColumn<QList<qint64>>("eventsAtMs");
        QTest::addColumn<qint64>("askAtMs");
        QTest::addColumn<bool>("limited");
        QTest::newRow("under the limit") << 3 << QList<qint64>{0, 10} << qint64(20) << false;
        QTest::newRow("at the limit") << 3 << QList<qint64>{0, 10, 20} << qint64(30) << true;
        QTest::newRow("oldest left the window") << 3 << QList<qint64>{0, 10, 20} << qint64(1000) << false;
        QTest::newRow("just inside the window") << 3 << QList<qint64>{0, 10, 20} << qint64(999) << true;
        QTest::newRow("no limit") << 0 << QList<qint64>{0, 1, 2, 3, 4} << qint64(5) << false;
    }
    void rateLimiterCountsWithinItsWindow()
    {
        QFETCH(int, limit);
        QFETCH(QList<qint64>, eventsAtMs);
        QFETCH(qint64, askAtMs);
        QFETCH(bool, limited);
        ManualClock clock(0);
        RateLimiter limiter(clock, limit, 1000);
        for (qint64 t : eventsAtMs) {
            clock.setNowMs(t);
            limiter.record(QStringLiteral("k"));
        }
        clock.setNowMs(askAtMs);
        QCOMPARE(limiter.isLimited(QStringLiteral("k")), limited);
        QVERIFY(!limiter.isLimited(QStringLiteral("other")));
        QCOMPARE(limiter.tryTake(QStringLiteral("k")), !limited);
    }

    void rateLimiterStaysBounded()
    {
        ManualClock clock(0);
        RateLimiter limiter(clock, 2, 1000, 50);
        for (int i = 0; i < 10000; ++i)
            limiter.record(QString::number(i));
        // Still working after a flood of keys.
        limiter.record(QStringLiteral("k"));
        limiter.record(QStringLiteral("k"));
        QVERIFY(limiter.isLimited(QStringLiteral("k")));
    }

    void failedLogonsAreLimitedPerAddress()
    {
        DirectoryService::Options o = Fixture::options();
        o.failedLogonsPerAddress = 3;
        o.failedLogonsPerAccount = 100;
        Fixture f(freshDb(), o);
        addMember(f.service, "bob.vantora.example", "pass1");
        const char* wrong = "u=bob.vantora.example&p=guess&i=10.0.0.1:2156";
        const char* right = "u=bob.vantora.example&p=pass1&i=10.0.0.1:2156";
        QCOMPARE(f.service.logon(query(wrong), "192.0.2.66").body, QByteArray("PASS"));
        // Unknown members count as failures too.
        QCOMPARE(f.service.logon(query("u=nobody.vantora.example&p=x&i=10.0.0.1:2156"), "192.0.2.66").body,
                 QByteArray("USER"));
        const Reply third = f.service.logon(query(wrong), "192.0.2.66");
        QCOMPARE(third.body, QByteArray("PASS"));
        QCOMPARE(third.note, QStringLiteral("failed logon: wrong password"));
        // Limited: even the right password reads "PASS", and costs no check.
        const quint64 checks = f.service.fullVerifications();
        const Reply limited = f.service.logon(query(right), "192.0.2.66");
        QCOMPARE(limited.body, QByteArray("PASS"));
        QVERIFY(limited.note.contains(QLatin1String("limited")));
        QVERIFY(limited.note.contains(QLatin1String("192.0.2.66")));
        QCOMPARE(f.service.logoff(query(right), "192.0.2.66").body, QByteArray("PASS"));
        QCOMPARE(f.service.fullVerifications(), checks);
        // Another address is not affected.
        QCOMPARE(f.service.logon(query(right), "192.0.2.7").body, QByteArray("192.0.2.7:2156"));
        // The window passes.
        f.clock.advanceMs(o.failedLogonWindowMs);
        QCOMPARE(f.service.logon(query(right), "192.0.2.66").body, QByteArray("192.0.2.66:2156"));
    }

    void failedLogonsAreLimitedPerAccount()
    {
        DirectoryService::Options o = Fixture::options();
        o.failedLogonsPerAddress = 100;
        o.failedLogonsPerAccount = 3;
        Fixture f(freshDb(), o);
        addMember(f.service, "bob.vantora.example", "pass1");
        addMember(f.service, "amy.vantora.example", "pass2");
        QCOMPARE(f.service.logon(query("u=bob.vantora.example&p=pass1&i=10.0.0.1:2156"), "192.0.2.7").body,
                 QByteArray("192.0.2.7:2156"));
        for (int i = 0; i < 3; ++i)
            QCOMPARE(f.service
                         .logon(query("u=bob.vantora.example&p=guess&i=1.1.1.1:1"),
                                QStringLiteral("198.51.100.%1").arg(i))
                         .body,
                     QByteArray("PASS"));
        const Reply limited =
            f.service.logon(query("u=bob.vantora.example&p=pass1&i=1.1.1.1:1"), "198.51.100.200");
        QCOMPARE(limited.body, QByteArray("PASS"));
        QVERIFY(limited.note.contains(QLatin1String("too many failures for bob.vantora.example")));
        // The member, online at its own address, keeps relogging on.
        QCOMPARE(f.service.logon(query("u=bob.vantora.example&p=pass1&i=10.0.0.1:2156"), "192.0.2.7").body,
                 QByteArray("192.0.2.7:2156"));
        // Other accounts are not affected.
        QCOMPARE(
            f.service.logon(query("u=amy.vantora.example&p=pass2&i=10.0.0.1:2156"), "198.51.100.200").body,
            QByteArray("198.51.100.200:2156"));
    }

    void unknownMemberCostsAFullCheck()
    {
        // The answer for an unknown name must take as long as for a wrong
        // password: both run one Argon2id verification.
        Fixture f(freshDb());
        addMember(f.service, "bob.vantora.example", "pass1");
        const quint64 before = f.service.fullVerifications();
        QCOMPARE(f.service.logon(query("u=nobody.vantora.example&p=pass1&i=10.0.0.1:2156"), "127.0.0.1").body,
                 QByteArray("USER"));
        QCOMPARE(f.service.fullVerifications(), before + 1);
        QCOMPARE(f.service.logon(query("u=bob.vantora.example&p=pass2&i=10.0.0.1:2156"), "127.0.0.1").body,
                 QByteArray("PASS"));
        QCOMPARE(f.service.fullVerifications(), before + 2);
    }

    void registrationRefusalsAreWords_data()
    {
        QTest::addColumn<QByteArray>("query");
        QTest::addColumn<QByteArray>("answer");
        QTest::newRow("blanks in the password")
            << QByteArray("u=bob.vantora.example&p=my%20secret%20pw&n=Bob%20Stone&e=bob@example.org")
            << QByteArray("ACCOUNT CREATED");
        QTest::newRow("missing field")
            << QByteArray("u=amy.vantora.example&p=pass1&n=Amy") << QByteArray("BAD");
        QTest::newRow("invalid field")
            << QByteArray("u=amy.vantora.example&p=pa'ss&n=Amy&e=amy@example.org") << QByteArray("BAD");
        QTest::newRow("domain alone")
            << QByteArray("u=.vantora.example&p=pass1&n=Amy&e=amy@example.org") << QByteArray("BAD");
        QTest::newRow("domain not offered")
            << QByteArray("u=amy.other.example&p=pass1&n=Amy&e=amy@example.org") << QByteArray("NA");
        QTest::newRow("domain without point")
            << QByteArray("u=vantora.example&p=pass1&n=Amy&e=amy@example.org") << QByteArray("NA");
    }
    void registrationRefusalsAreWords()
    {
        QFETCH(QByteArray, query);
        QFETCH(QByteArray, answer);
        Fixture f(freshDb());
        const Reply r = f.service.registerMember(Params::fromQuery(query), "127.0.0.1");
        QCOMPARE(r.status, 200);
        QCOMPARE(r.body, answer);
        // The note goes to the log: nothing personal in it.
        const Params p = Params::fromQuery(query);
        for (const char* key : {"p", "e", "n"})
            if (p.bytes(QString::fromLatin1(key)).size() >= 3)
                QVERIFY2(!r.note.contains(p.text(QString::fromLatin1(key))), qPrintable(r.note));
        if (answer == "ACCOUNT CREATED")
            QCOMPARE(f.service
                         .logon(Params::fromQuery(std::string_view(
                                    "u=bob.vantora.example&p=my%20secret%20pw&i=1.2.3.4:2156")),
                                "127.0.0.1")
                         .body,
                     QByteArray("127.0.0.1:2156"));
    }

    void registrationsAreLimitedPerAddress()
    {
        DirectoryService::Options o = Fixture::options();
        o.registrationsPerAddress = 2;
        Fixture f(freshDb(), o);
        auto reg = [&](const char* user, const char* address) {
            return f.service.registerMember(
                Params::fromQuery(QByteArray("u=") + user +
                                  ".vantora.example&p=pass1&n=Some%20One&e=" + user + "@example.org"),
                QString::fromLatin1(address));
        };
        QCOMPARE(reg("amy", "192.0.2.1").body, QByteArray("ACCOUNT CREATED"));
        QCOMPARE(reg("amy", "192.0.2.1").body, QByteArray("USERNAME IN USE")); // refusals do not count
        QCOMPARE(reg("bob", "::ffff:192.0.2.1").body, QByteArray("ACCOUNT CREATED"));
        const Reply limited = reg("cid", "192.0.2.1");
        QCOMPARE(limited.status, 200);
        QCOMPARE(limited.body, QByteArray("NA"));
        QVERIFY(limited.note.contains(QLatin1String("limited")));
        QVERIFY(limited.note.contains(QLatin1String("192.0.2.1")));
        QCOMPARE(reg("cid", "192.0.2.2").body, QByteArray("ACCOUNT CREATED"));
        f.clock.advanceMs(o.registrationWindowMs);
        QCOMPARE(reg("dan", "192.0.2.1").body, QByteArray("ACCOUNT CREATED"));
    }

    void askChatRedirectsOnlyGenuineSenders_data()
    {
        // joe is online at 198.51.100.7, port 2156 (logged on from there);
        // bob at 192.0.2.4, port 3000.
        QTest::addColumn<QByteArray>("ask");
        QTest::addColumn<QString>("from");
        QTest::addColumn<QByteArray>("location");
        QTest::addColumn<QString>("why");
        const QByteArray toBob = "http://192.0.2.4:3000/CHATREQUEST_198.51.100.7:2156_joe.vantora.example";
        QTest::newRow("relayed") << QByteArray(
                                        "s=bob.vantora.example&f=_198.51.100.7:2156_joe.vantora.example")
                                 << "198.51.100.7" << toBob << "relayed";
        QTest::newRow("names in other case")
            << QByteArray("s=BOB.vantora.example&f=_198.51.100.7:2156_JOE.vantora.example") << "198.51.100.7"
            << QByteArray("http://192.0.2.4:3000/CHATREQUEST_198.51.100.7:2156_JOE.vantora.example")
            << "relayed";
        QTest::newRow("made-up sender")
            << QByteArray("s=bob.vantora.example&f=_198.51.100.7:2156_eve.vantora.example") << "198.51.100.7"
            << QByteArray() << "no such sender";
        QTest::newRow("sender offline")
            << QByteArray("s=bob.vantora.example&f=_203.0.113.1:2156_amy.vantora.example") << "203.0.113.1"
            << QByteArray() << "sender not online";
        QTest::newRow("other address in descriptor")
            << QByteArray("s=bob.vantora.example&f=_203.0.113.9:2156_joe.vantora.example") << "203.0.113.9"
            << QByteArray() << "sender not online";
        QTest::newRow("other port in descriptor")
            << QByteArray("s=bob.vantora.example&f=_198.51.100.7:2157_joe.vantora.example") << "198.51.100.7"
            << QByteArray() << "sender not online";
        QTest::newRow("asked from elsewhere")
            << QByteArray("s=bob.vantora.example&f=_198.51.100.7:2156_joe.vantora.example") << "203.0.113.9"
            << QByteArray() << "sender not online";
        QTest::newRow("invited offline")
            << QByteArray("s=amy.vantora.example&f=_198.51.100.7:2156_joe.vantora.example") << "198.51.100.7"
            << QByteArray() << "not online";
        QTest::newRow("invited unknown")
            << QByteArray("s=nobody.vantora.example&f=_198.51.100.7:2156_joe.vantora.example")
            << "198.51.100.7" << QByteArray() << "no such member";
    }
    void askChatRedirectsOnlyGenuineSenders()
    {
        QFETCH(QByteArray, ask);
        QFETCH(QString, from);
        QFETCH(QByteArray, location);
        QFETCH(QString, why);
        Fixture f(freshDb());
        addMember(f.service, "joe.vantora.example", "pass1");
        addMember(f.service, "bob.vantora.example", "pass2");
        addMember(f.service, "amy.vantora.example", "pass3");
        QCOMPARE(f.service.logon(query("u=joe.vantora.example&p=pass1&i=10.0.0.1:2156"), "198.51.100.7").body,
                 QByteArray("198.51.100.7:2156"));
        QCOMPARE(
            f.service.logon(query("u=bob.vantora.example&p=pass2&i=10.0.0.2:3000"), "::ffff:192.0.2.4").body,
            QByteArray("192.0.2.4:3000"));
        QCOMPARE(f.service.logon(query("u=amy.vantora.example&p=pass3&i=10.0.0.3:2156"), "203.0.113.1").body,
                 QByteArray("203.0.113.1:2156"));
        QCOMPARE(f.service.logoff(query("u=amy.vantora.example&p=pass3"), "203.0.113.1").body,
                 QByteArray("OK"));

        const Reply r = f.service.askChat(Params::fromQuery(ask), from);
        QCOMPARE(r.body, QByteArray("OK"));
        QCOMPARE(r.status, location.isEmpty() ? 200 : 302);
        QCOMPARE(r.location, location);
        QVERIFY2(r.note.contains(why), qPrintable(r.note));
    }

    void askChatForgetsExpiredMembers()
    {
        Fixture f(freshDb());
        addMember(f.service, "joe.vantora.example", "pass1");
        addMember(f.service, "bob.vantora.example", "pass2");
        f.service.logon(query("u=joe.vantora.example&p=pass1&i=10.0.0.1:2156"), "198.51.100.7");
        f.clock.advanceMs(10 * 60 * 1000);
        f.service.logon(query("u=bob.vantora.example&p=pass2&i=10.0.0.2:3000"), "192.0.2.4");
        const Params ask = query("s=bob.vantora.example&f=_198.51.100.7:2156_joe.vantora.example");
        QCOMPARE(f.service.askChat(ask, "198.51.100.7").status, 302);
        // joe's last logon is now a quarter of an hour old.
        f.clock.advanceMs(5 * 60 * 1000);
        QCOMPARE(f.service.askChat(ask, "198.51.100.7").status, 200);
    }

    void askChatIsLimited_data()
    {
        QTest::addColumn<bool>("sameSender");
        QTest::newRow("per sender") << true;
        QTest::newRow("per invited member") << false;
    }
    void askChatIsLimited()
    {
        QFETCH(bool, sameSender);
        DirectoryService::Options o = Fixture::options();
        o.invitationsPerMember = 3;
        Fixture f(freshDb(), o);
        // Three senders and three invited members, all online.
        for (int i = 0; i < 3; ++i) {
            const QByteArray n = QByteArray::number(i);
            addMember(f.service, "from" + n + ".vantora.example", "pass1");
            addMember(f.service, "to" + n + ".vantora.example", "pass1");
            f.service.logon(Params::fromQuery("u=from" + n + ".vantora.example&p=pass1&i=1.1.1.1:200" + n),
                            "192.0.2." + n);
            f.service.logon(Params::fromQuery("u=to" + n + ".vantora.example&p=pass1&i=1.1.1.1:300" + n),
                            "198.51.100." + n);
        }
        auto ask = [&](int from, int to) {
            const QByteArray a = QByteArray::number(from);
            return f.service.askChat(Params::fromQuery("s=to" + QByteArray::number(to) +
                                                       ".vantora.example&f=_192.0.2." + a + ":200" + a +
                                                       "_from" + a + ".vantora.example"),
                                     "192.0.2." + a);
        };
        for (int i = 0; i < 3; ++i)
            QCOMPARE(sameSender ? ask(0, i).status : ask(i, 0).status, 302);
        const Reply refused = sameSender ? ask(0, 1) : ask(1, 0);
        QCOMPARE(refused.status, 200);
        QCOMPARE(refused.body, QByteArray("OK"));
        QVERIFY2(refused.note.contains(sameSender ? QLatin1String("too many from the sender")
                                                  : QLatin1String("too many for the member")),
                 qPrintable(refused.note));
        // Others are not held back; after a minute the limited one is served again.
        QCOMPARE(ask(2, 2).status, 302);
        f.clock.advanceMs(o.invitationWindowMs);
        QCOMPARE(sameSender ? ask(0, 1).status : ask(1, 0).status, 302);
    }

    void forwardedForCountsOnlyFromTrustedProxies_data()
    {
        QTest::addColumn<QString>("peer");
        QTest::addColumn<QByteArray>("forwardedFor");
        QTest::addColumn<QString>("client");
        QTest::newRow("no proxy") << "198.51.100.7" << QByteArray() << "198.51.100.7";
        QTest::newRow("untrusted peer") << "198.51.100.7" << QByteArray("203.0.113.5") << "198.51.100.7";
        QTest::newRow("trusted peer") << "10.0.0.5" << QByteArray("203.0.113.5") << "203.0.113.5";
        QTest::newRow("trusted network") << "192.168.7.9" << QByteArray("203.0.113.5") << "203.0.113.5";
        QTest::newRow("trusted, no header") << "10.0.0.5" << QByteArray() << "10.0.0.5";
        QTest::newRow("chain: last untrusted")
            << "10.0.0.5" << QByteArray("1.2.3.4, 203.0.113.5, 192.168.1.1") << "203.0.113.5";
        QTest::newRow("chain: forged first hop ignored")
            << "10.0.0.5" << QByteArray("6.6.6.6,203.0.113.5") << "203.0.113.5";
        QTest::newRow("not an address") << "10.0.0.5" << QByteArray("unknown") << "";
        QTest::newRow("IPv6") << "10.0.0.5" << QByteArray("2001:db8::1") << "";
    }
    void forwardedForCountsOnlyFromTrustedProxies()
    {
        QFETCH(QString, peer);
        QFETCH(QByteArray, forwardedFor);
        QFETCH(QString, client);
        QCOMPARE(HttpFrontend::checkProxies({QStringLiteral("10.0.0.5"), QStringLiteral("192.168.0.0/16")}),
                 QString());
        QVERIFY(!HttpFrontend::checkProxies({QStringLiteral("proxy.example")}).isEmpty());
        QVERIFY(!HttpFrontend::checkProxies({QStringLiteral("10.0.0.0/33")}).isEmpty());
        Fixture f(freshDb());
        HttpFrontend::Options o;
        o.trustedProxies = QStringList{QStringLiteral("10.0.0.5"), QStringLiteral("192.168.0.0/16")};
        HttpFrontend front(f.service, o, {});
        QCOMPARE(front.clientAddress(peer, forwardedFor), client);
    }

    void databaseFilesAreOwnerOnly()
    {
        const QString db = freshDb();
        {
            Fixture f(db);
            addMember(f.service, "bob.vantora.example", "pass1");
            for (const char* suffix : {"", "-wal", "-shm"}) {
                const QFileInfo file(db + QLatin1String(suffix));
                QVERIFY2(file.exists(), suffix);
                QCOMPARE(file.permissions() &
                             ~(QFile::ReadUser | QFile::WriteUser | QFile::ReadOwner | QFile::WriteOwner),
                         QFileDevice::Permissions());
            }
            QVERIFY(MemberStore::widerModes(db).isEmpty());
        }
        QVERIFY(QFile::setPermissions(db, QFile::permissions(db) | QFile::ReadOther | QFile::ReadGroup));
        const QStringList warnings = MemberStore::widerModes(db);
        QCOMPARE(warnings.size(), 1);
        QVERIFY(warnings.first().contains(QLatin1String("0644")));
    }

    void postgresAddressesAreCheckedAndHideThePassword()
    {
        QCOMPARE(MemberStore::checkLocation(QStringLiteral("members.db")), QString());
        QVERIFY(MemberStore::isPostgres(QStringLiteral("postgresql://u@h/db")));
        QVERIFY(!MemberStore::checkLocation(QStringLiteral("postgresql://u@h")).isEmpty());
        MemberStore store(QStringLiteral("postgresql://dir:s3cret@db.example:5433/members"));
        QCOMPARE(store.displayLocation(), QStringLiteral("postgresql://dir:*@db.example:5433/members"));
    }

    void storeThatCannotBeOpenedAnswersDbDown()
    {
        const QString folder = m_tmp.filePath(QStringLiteral("later"));
        const QString db = folder + QLatin1String("/members.db");
        ManualClock clock;
        MemberStore store(db);
        QVERIFY(!store.open());
        QVERIFY(store.lastError().contains(QLatin1String("cannot open database")));
        DirectoryService service(store, clock, Fixture::options());
        const Reply logon =
            service.logon(query("u=bob.vantora.example&p=pass1&i=10.0.0.1:2156"), "127.0.0.1");
        QCOMPARE(logon.body, QByteArray("DB DOWN"));
        // Why goes into the request's log line.
        QVERIFY2(logon.note.startsWith(QLatin1String("database unavailable: cannot open database")),
                 qPrintable(logon.note));
        QCOMPARE(service.logoff(query("u=bob.vantora.example&p=pass1")).body, QByteArray("DB DOWN"));
        const Reply refused = service.registerMember(query("u=bob.vantora.example&p=pass1&n=Bob&e=b@x.org"));
        QCOMPARE(refused.status, 200);
        QCOMPARE(refused.body, QByteArray("DB DOWN"));
        // Once the folder exists the same service recovers without a restart.
        QVERIFY(QDir().mkpath(folder));
        addMember(service, "bob.vantora.example", "pass1");
        QCOMPARE(service.logon(query("u=bob.vantora.example&p=pass1&i=10.0.0.1:2156"), "127.0.0.1").body,
                 QByteArray("127.0.0.1:2156"));
    }

    void lockedStoreAnswersDbDown()
    {
        const QString db = freshDb();
        ManualClock clock;
        MemberStore store(db, QStringLiteral("QSQLITE"), 50);
        DirectoryService service(store, clock, Fixture::options());
        addMember(service, "bob.vantora.example", "pass1");
        {
            // Another process holds the write lock: members can be read, not written.
            QSqlDatabase other =
                QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("locker"));
            other.setDatabaseName(db);
            QVERIFY(other.open());
            QSqlQuery q(other);
            QVERIFY(q.exec(QStringLiteral("BEGIN IMMEDIATE")));
            QVERIFY(q.exec(QStringLiteral("UPDATE members SET full_name = 'x'")));
            const Reply logon =
                service.logon(query("u=bob.vantora.example&p=pass1&i=10.0.0.1:2156"), "127.0.0.1");
            QCOMPARE(logon.body, QByteArray("DB DOWN"));
            QVERIFY(logon.note.startsWith(QLatin1String("database cannot be written:")));
            QVERIFY(!service.isOnline(QStringLiteral("bob.vantora.example")));
            QVERIFY(q.exec(QStringLiteral("ROLLBACK")));
            other.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("locker"));
        QCOMPARE(service.logon(query("u=bob.vantora.example&p=pass1&i=10.0.0.1:2156"), "127.0.0.1").body,
                 QByteArray("127.0.0.1:2156"));
    }

    void presenceWritesTogetherKeepEachOutcome()
    {
        // Writes from many threads share transactions; each caller must still
        // learn about its own row: written, a member that does not exist, or
        // a hash that no longer matches.
        MemberStore store(freshDb());
        QVERIFY(store.open());
        constexpr int kMembers = 24;
        for (int i = 0; i < kMembers; ++i) {
            Member m;
            m.name = QStringLiteral("m%1.vantora.example").arg(i);
            m.domain = QStringLiteral("vantora.example");
            m.passwordHash = "$argon2id$hash" + QByteArray::number(i);
            QCOMPARE(store.add(m), MemberStore::AddResult::Created);
        }
        std::vector<MemberStore::Write> outcome(3 * kMembers);
        std::vector<std::thread> threads;
        for (int i = 0; i < 3 * kMembers; ++i) {
            threads.emplace_back([&, i] {
                const int member = i % kMembers;
                const QString name = i < 2 * kMembers ? QStringLiteral("m%1.vantora.example").arg(member)
                                                      : QStringLiteral("nobody%1.vantora.example").arg(i);
                const QByteArray hash = i < kMembers ? "$argon2id$hash" + QByteArray::number(member)
                                                     : QByteArray("$argon2id$stale");
                outcome[i] = store.setPresenceIfHash(name, hash, QStringLiteral("10.0.0.%1").arg(member),
                                                     2000 + member, 1000 + i);
            });
        }
        for (auto& t : threads)
            t.join();
        for (int i = 0; i < 3 * kMembers; ++i)
            QCOMPARE(outcome[i], i < kMembers ? MemberStore::Write::Written : MemberStore::Write::NotWritten);
        for (int i = 0; i < kMembers; ++i) {
            Member back;
            QCOMPARE(store.find(QStringLiteral("m%1.vantora.example").arg(i), &back),
                     MemberStore::Lookup::Found);
            QVERIFY(back.online);
            QCOMPARE(back.address, QStringLiteral("10.0.0.%1").arg(i));
            QCOMPARE(back.port, 2000 + i);
            QCOMPARE(back.lastLogonMs, qint64(1000 + i));
        }
    }

    void storeKeepsFieldsAsGiven()
    {
        MemberStore store(freshDb());
        QVERIFY(store.open());
        Member m;
        m.name = QStringLiteral("O'Brien;--.vantora.example");
        m.domain = QStringLiteral("vantora.example");
        m.email = QStringLiteral("x'); DROP TABLE members;--@x.org");
        m.fullName = QStringLiteral("Robert'); DELETE FROM members; --");
        m.passwordHash = "$argon2id$fake";
        QCOMPARE(store.add(m), MemberStore::AddResult::Created);
        Member back;
        QCOMPARE(store.find(QStringLiteral("o'brien;--.VANTORA.example"), &back), MemberStore::Lookup::Found);
        QCOMPARE(back.name, m.name);
        QCOMPARE(back.email, m.email);
        QCOMPARE(back.fullName, m.fullName);
        m.name = QStringLiteral("other.vantora.example");
        QCOMPARE(store.add(m), MemberStore::AddResult::EmailInUse);
        m.email.clear();
        QCOMPARE(store.add(m), MemberStore::AddResult::Created);
        m.name = QStringLiteral("third.vantora.example");
        QCOMPARE(store.add(m), MemberStore::AddResult::Created); // no e-mail twice is fine
        QCOMPARE(store.list()->size(), 3);
    }

private:
    static bool setHash(const QString& db, const QByteArray& hash)
    {
        const QString name = QStringLiteral("tamper");
        bool ok = false;
        {
            QSqlDatabase d = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
            d.setDatabaseName(db);
            ok = d.open();
            QSqlQuery q(d);
            q.prepare(QStringLiteral("UPDATE members SET password_hash = ?"));
            q.addBindValue(QString::fromLatin1(hash));
            ok = ok && q.exec();
        }
        QSqlDatabase::removeDatabase(name);
        return ok;
    }
};

VANTORA_TEST_MAIN(TestDirectoryService)
#include "tst_directory_service.moc"
