/*
 * Reads one key of a JSON object as the type the caller expects, and turns whole values into text.
 * Each reader tests the value's JSON type before converting it, so a mismatch ends in the empty
 * result. integer() builds on number(), and canonical() on sortedCopy(); no state is kept between
 * calls.
 */
#include "model/Json.h"

#include <QJsonDocument>
#include <cmath>

namespace json {

QString string(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    return value.isString() ? value.toString() : QString();
}

bool flag(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    return value.isBool() && value.toBool();
}

QList<QJsonObject> rows(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    if (!value.isArray())
        return {};
    const QJsonArray array = value.toArray();
    QList<QJsonObject> result;
    result.reserve(array.size());
    for (const QJsonValue &element : array) {
        // One element of another type drops the whole list, so an index in the result is also the
        // index in the array. An empty result can mean a missing key, an empty array or a mixed
        // one.
        if (!element.isObject())
            return {};
        result.append(element.toObject());
    }
    return result;
}

QStringList strings(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    if (!value.isArray())
        return {};
    const QJsonArray array = value.toArray();
    QStringList result;
    result.reserve(array.size());
    for (const QJsonValue &element : array) {
        if (!element.isString())
            return {};
        result.append(element.toString());
    }
    return result;
}

QJsonObject object(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    return value.isObject() ? value.toObject() : QJsonObject();
}

std::optional<double> number(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    if (!std::isfinite(number))
        return std::nullopt;
    return number;
}

std::optional<qint64> integer(const QJsonObject &object, const QString &key, qint64 minimum, qint64 maximum)
{
    const std::optional<double> value = number(object, key);
    if (!value)
        return std::nullopt;
    // 2^63 is exact as a double; a value at or beyond it (either sign) would overflow the cast,
    // so it is refused before the bounds are compared in integers.
    constexpr double castLimit = 9223372036854775808.0;
    // Flooring finds fractions: 2.5 becomes 2, differs from the value and is refused, while 3.0
    // stays 3. -2^63 itself passes, as qint64 can hold it.
    const double whole = std::floor(*value);
    if (whole != *value || whole < -castLimit || whole >= castLimit)
        return std::nullopt;
    const qint64 result = qint64(whole);
    if (result < minimum || result > maximum)
        return std::nullopt;
    return result;
}

static QJsonValue sortedCopy(const QJsonValue &value)
{
    // QJsonObject already keeps its keys sorted; arrays only need their elements visited.
    if (value.isArray()) {
        QJsonArray copy;
        for (const QJsonValue &element : value.toArray())
            copy.append(sortedCopy(element));
        return copy;
    }
    return value;
}

QByteArray canonical(const QJsonValue &value)
{
    const QJsonValue copy = sortedCopy(value);
    if (copy.isObject())
        return QJsonDocument(copy.toObject()).toJson(QJsonDocument::Compact);
    if (copy.isArray())
        return QJsonDocument(copy.toArray()).toJson(QJsonDocument::Compact);
    // A QJsonDocument has an object or an array at its root, so a lone value is written inside an
    // array and the brackets are cut off: 7 becomes [7], 3 bytes, and mid(1, 1) gives 7.
    QJsonArray wrapper{copy};
    QByteArray text = QJsonDocument(wrapper).toJson(QJsonDocument::Compact);
    return text.mid(1, text.size() - 2);
}

} // namespace json
