#pragma once
// The jobs of threads: one management action at a time per thread, keyed by its conversation
// key, with the record the views show for it. Each job holds a token: only the job that owns a
// key may update or end its record, so a late packet or reply of an ended job never touches a
// newer one; a record dropped by a lock or sign-out stays dropped. GUI thread; `changed`
// follows every change of the records.

#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QUuid>

class ThreadJobs : public QObject
{
    Q_OBJECT

public:
    const QHash<QString, QJsonObject> &records() const { return m_records; }
    bool running(const QString &key) const { return m_records.contains(key); }

    // Starts the job of `key` with its first record; returns its token.
    QUuid begin(const QString &key, const QJsonObject &record);
    // A new record of the job `token`, while it still owns a running job of `key`.
    void update(const QString &key, const QUuid &token, const QJsonObject &record);
    // The job `token` ended; nothing happens when another job owns `key` now.
    void end(const QString &key, const QUuid &token);
    // The device locked: the records of its threads go; their jobs end on their own later.
    void forgetDevice(const QString &device);
    // The session ended: every record goes (announced even when there was none).
    void clear();

Q_SIGNALS:
    void changed();

private:
    QHash<QString, QJsonObject> m_records;
    QHash<QString, QUuid> m_tokens;
};
