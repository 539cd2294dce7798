#pragma once
// One quota window of the Codex agent on a computer, read from the "usage" reply, and every
// text the account menu shows for the windows.

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>

struct UsageWindow
{
    qint64 id = 0;        // position of the entry in the reply, counting rejected entries too
    double remaining = 0; // percent left, 0..100
    double minutes = 0;   // length of the window, > 0
    QDateTime resetsAt;   // when the quota is renewed (UTC)

    bool operator==(const UsageWindow &) const = default;

    // The valid windows of a "usage" result object, in reply order. Entries with a missing,
    // non-numeric or out-of-range field, or a reset time not later than `now`, are skipped.
    static QList<UsageWindow> parse(const QJsonObject &result, const QDateTime &now);

    QString period() const;     // "7 天额度", "5 小时额度", "90 分钟额度"
    QString windowLine() const; // "5 小时额度 · 剩余 62.5%"
    QString resetLine() const;  // "重置：" and the reset time in the user's locale

    // `value` with at most one fraction digit and no trailing zero, then "%".
    static QString percentText(double value);
    // "使用情况 · 剩余 " and the lowest remaining share (the earliest on ties); "" when empty.
    static QString summaryLine(const QList<UsageWindow> &windows);
};
