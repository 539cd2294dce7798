/*
 * Files one record and one token per thread key; the fresh token made by begin() shuts out an
 * earlier job of the same key.
 */
#include "store/ThreadJobs.h"

#include "store/StoreKeys.h"

QUuid ThreadJobs::begin(const QString &key, const QJsonObject &record)
{
    const QUuid token = QUuid::createUuid();
    m_tokens.insert(key, token);
    m_records.insert(key, record);
    Q_EMIT changed();
    return token;
}

void ThreadJobs::update(const QString &key, const QUuid &token, const QJsonObject &record)
{
    // forgetDevice() and clear() leave the tokens, so a token check alone would let a late update
    // bring a dropped record back.
    if (!m_records.contains(key) || m_tokens.value(key) != token)
        return;
    m_records.insert(key, record);
    Q_EMIT changed();
}

void ThreadJobs::end(const QString &key, const QUuid &token)
{
    // A lock or sign-out may have dropped the record already, and a newer job may own the key.
    if (m_tokens.value(key) != token)
        return;
    // The token goes even when the record is already gone.
    m_tokens.remove(key);
    if (m_records.remove(key) > 0)
        Q_EMIT changed();
}

void ThreadJobs::forgetDevice(const QString &device)
{
    if (m_records.removeIf([&](const auto &entry) { return StoreKeys::belongsTo(entry.key(), device); }) > 0)
        Q_EMIT changed();
}

void ThreadJobs::clear()
{
    m_records.clear();
    Q_EMIT changed();
}
