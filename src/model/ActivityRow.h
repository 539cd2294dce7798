#pragma once
// A thread of any computer placed in the cross-device activity view. Its identifier joins the
// device id and the thread id, so one thread id on two computers gives two rows.

#include "model/Conversation.h"
#include "model/Device.h"

struct ActivityRow
{
    Device device;
    Conversation thread;
    int rank = 0;

    QString id() const { return device.id + QLatin1Char('|') + thread.id; }

    bool operator==(const ActivityRow &) const = default;
};
