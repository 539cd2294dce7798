#pragma once
// Tolerant readers over the service's loosely typed JSON. None of them fails: a missing,
// null or mistyped value yields the empty value, and lists are all-or-nothing.

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace json {

// The text at `key`; "" when missing, null or not text (numbers are never converted).
QString string(const QJsonObject &object, const QString &key);

// The Boolean at `key`; false when missing, null or not a Boolean ("true" stays false).
bool flag(const QJsonObject &object, const QString &key);

// The list at `key` when every element is an object; otherwise an empty list.
QList<QJsonObject> rows(const QJsonObject &object, const QString &key);

// The list at `key` when every element is text; otherwise an empty list.
QStringList strings(const QJsonObject &object, const QString &key);

// The object at `key` when it is an object; otherwise an empty object.
QJsonObject object(const QJsonObject &object, const QString &key);

// A finite number at `key`, or nothing (missing, not a number, NaN or infinite).
std::optional<double> number(const QJsonObject &object, const QString &key);

// A whole number at `key` within [minimum, maximum], or nothing. Guards every conversion of
// service numbers to integers: 1e300, NaN or a value out of range never reaches a cast.
std::optional<qint64> integer(const QJsonObject &object, const QString &key,
                              qint64 minimum = 0, qint64 maximum = (qint64(1) << 53));

// Compact JSON with the keys of every object sorted, for use as a stable map key.
QByteArray canonical(const QJsonValue &value);

} // namespace json
