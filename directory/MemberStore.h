#pragma once
// Members and their presence in an SQL database: an SQLite file (the default)
// or PostgreSQL ("postgresql://user:password@host:port/database"), which lets
// several instances share one member base. Every thread gets its own named
// connection; on SQLite, writes from this process are taken one at a time so
// worker threads never sit in SQLite's busy back-off.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

namespace directory {

struct Member
{
    QString name; // as registered: user + "." + domain
    QString domain;
    QString email;
    QString fullName;
    bool adult = false;
    QByteArray passwordHash;
    qint64 createdMs = 0;
    QString address; // public address of the camera
    int port = 0;
    qint64 lastLogonMs = 0;
    bool online = false;
};

class MemberStore
{
public:
    enum class AddResult { Created, NameInUse, EmailInUse, Failed };
    enum class Lookup { Found, Missing, Failed };

    // location: a file (SQLite) or a postgresql:// address. driver: a Qt SQL
    // driver name, empty to choose by the location; the schema is plain SQL.
    // busyTimeoutMs: how long an SQLite write waits for another process's
    // lock before it fails.
    explicit MemberStore(const QString& location, const QString& driver = QString(),
                         int busyTimeoutMs = 5000);
    ~MemberStore();
    MemberStore(const MemberStore&) = delete;
    MemberStore& operator=(const MemberStore&) = delete;

    // Opens the calling thread's connection and makes the schema if needed.
    bool open();
    QString databasePath() const { return m_path; }
    // The location without its password, for log lines and messages.
    QString displayLocation() const;
    static bool isPostgres(const QString& location);
    // Problems with a PostgreSQL address (empty: fine, or not one).
    static QString checkLocation(const QString& location);
    // Warnings for an SQLite file or its side files that others may read.
    static QStringList widerModes(const QString& location);
    // Why the last operation on the calling thread failed.
    QString lastError() const;

    static QString keyFor(const QString& name) { return name.toLower(); }

    Lookup find(const QString& name, Member* out);
    AddResult add(const Member& member);
    // Presence writes that arrive together share one transaction: the first
    // caller writes the batch while the others wait for its outcome, so each
    // caller still learns whether its own row was written.
    bool setPresence(const QString& name, const QString& address, int port, qint64 lastLogonMs);
    // The same, but only while the stored password hash is still passwordHash:
    // a relogon checked against a remembered hash reads nothing first.
    enum class Write { Written, NotWritten, Failed };
    Write setPresenceIfHash(const QString& name, const QByteArray& passwordHash, const QString& address,
                            int port, qint64 lastLogonMs);
    bool setOffline(const QString& name);
    std::optional<QList<Member>> list();

    // One thread's connection (defined in the .cpp file).
    struct Connection;

    struct PresenceBatch;

private:
    Connection* connection();
    void writePresence(PresenceBatch& batch);

    QString m_path;
    QString m_driver;
    bool m_sqlite;
    int m_busyTimeoutMs;
    quint64 m_serial;
    std::mutex m_writeLock;
    // The batch that collects presence writes while another one is written.
    std::mutex m_batchLock;
    std::shared_ptr<PresenceBatch> m_openBatch;
    bool m_writingBatch = false;
};

} // namespace directory
