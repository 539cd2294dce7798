#pragma once
// The state behind the knowledge library sheet: the library's items, the user's computers with
// their selections and reports, the sources found by the last scan, the record open in the
// editor with its earlier versions, one status line and a busy flag. The library itself goes
// over the HTTP API; scanning, exporting and synchronising are commands to a computer.
//
// Operations run one at a time: one started while another runs is dropped without a word
// (busy is a guard, not a queue). Each ends with a short status text or with its failure's
// text. Replies carry no generation token and apply when they arrive. The store may be deleted
// while an operation waits for the service: the request still completes there and its reply
// is dropped. GUI thread only; nothing is persisted.

#include <QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <optional>

class Relay;

class KnowledgeStore : public QObject
{
    Q_OBJECT

public:
    // The library's name: its sheet's title and the rail entry that opens it.
    static inline const QString libraryTitle = QStringLiteral("技能与上下文");

    using Operation = std::function<QCoro::Task<>()>;

    explicit KnowledgeStore(Relay *relay, QObject *parent = nullptr);

    Relay *relay() const;
    const QList<QJsonObject> &items() const { return m_items; }
    const QList<QJsonObject> &devices() const { return m_devices; }
    const QList<QJsonObject> &sources() const { return m_sources; }
    const std::optional<QJsonObject> &editing() const { return m_editing; }
    const QList<QJsonObject> &versions() const { return m_versions; }
    QString status() const { return m_status; }
    bool busy() const { return m_busy; }

    // Set by the library screen (a chosen row, a new context item) and by the editor (a
    // previewed version, or none when it is cancelled).
    void setEditing(std::optional<QJsonObject> record);
    void setVersions(QList<QJsonObject> versions);

    // Runs `work` as the store's one operation, unless one is running already; returns at once.
    // A failure of `work` becomes the status text.
    void perform(Operation work);

    // Loads items and devices. Runs inside an operation; throws on failure.
    QCoro::Task<> refresh();

    // Each runs as an operation (see perform) and reports only through the fields.
    void scan(const QString &deviceId);
    void importSource(const QJsonObject &source, const QString &deviceId);
    // Refused, with "部分文件无法读取，未发布新版本", when the item's files cannot all be read.
    void publish(const QJsonObject &item);
    void history(const QJsonObject &item);
    void saveSelection(const QJsonObject &device, const QList<QJsonObject> &selection);
    void sync(const QString &deviceId);

Q_SIGNALS:
    void itemsChanged();
    void devicesChanged();
    void sourcesChanged();
    void editingChanged();
    void versionsChanged();
    void statusChanged();
    void busyChanged();

private:
    QCoro::Task<> run(Operation work);
    QCoro::Task<> doScan(QString deviceId);
    QCoro::Task<> doImport(QJsonObject source, QString deviceId);
    QCoro::Task<> doPublish(QJsonObject item);
    QCoro::Task<> doHistory(QJsonObject item);
    QCoro::Task<> doSaveSelection(QJsonObject device, QList<QJsonObject> selection);
    QCoro::Task<> doSync(QString deviceId);
    // The refresh after a change the service accepted. The change stays reported when the
    // refresh fails: the status then reads `done` followed by the refresh's failure, so nobody
    // repeats a change that was made.
    QCoro::Task<> refreshAfter(QString done);
    Relay &relayOrFail() const;

    void setStatus(const QString &status);
    void setBusy(bool busy);

    QPointer<Relay> m_relay;
    QList<QJsonObject> m_items;
    QList<QJsonObject> m_devices;
    QList<QJsonObject> m_sources;
    std::optional<QJsonObject> m_editing;
    QList<QJsonObject> m_versions;
    QString m_status;
    bool m_busy = false;
};
