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
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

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
    // Presence writes go to one writer thread of the store's own, which
    // writes whatever has gathered in one transaction on a connection whose
    // cache no other thread spoils, and then tells each caller its outcome.
    enum class Write { Written, NotWritten, Failed };
    // error: why, when Failed.
    using PresenceDone = std::function<void(Write write, const QString& error)>;
    // Queues the write and returns; done runs later on the writer thread.
    // A non-empty passwordHash makes it conditional: written only while the
    // stored hash is still that one, so a relogon checked against a
    // remembered hash reads nothing first.
    void setPresenceLater(const QString& name, const QByteArray& passwordHash, const QString& address,
                          int port, qint64 lastLogonMs, PresenceDone done);
    // The same, waiting for the outcome.
    Write setPresenceIfHash(const QString& name, const QByteArray& passwordHash, const QString& address,
                            int port, qint64 lastLogonMs);
    bool setPresence(const QString& name, const QString& address, int port, qint64 lastLogonMs);
    bool setOffline(const QString& name);
    std::optional<QList<Member>> list();

    // One thread's connection (defined in the .cpp file).
    struct Connection;

    struct Presence;

private:
    Connection* connection();
    void writeLoop();
    void writePresence(std::vector<Presence>& rows, QString* error);
    // SQLite: the write-ahead log is copied back into the file by a thread of
    // its own, so no write waits for that copy and its syncs.
    void noteWritten(int rows);
    void checkpointLoop();

    QString m_path;
    QString m_driver;
    bool m_sqlite;
    int m_busyTimeoutMs;
    quint64 m_serial;
    std::mutex m_writeLock;

    std::mutex m_queueLock;
    std::condition_variable m_queueWake;
    std::vector<Presence> m_queue;
    bool m_stopping = false;
    std::thread m_writer;

    std::mutex m_checkpointLock;
    std::condition_variable m_checkpointWake;
    int m_rowsSinceCheckpoint = 0;
    bool m_checkpointDue = false;
    bool m_checkpointStopping = false;
    std::thread m_checkpointer;
};

} // namespace directory
