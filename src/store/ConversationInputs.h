#pragma once
// What the conversation sync and its pieces read when they decide: the store's selection and
// session flags, device access, the device list and the thread catalogue. Each is owned
// elsewhere and outlives the sync; it is read at the moment of deciding, never copied, so a
// payload or reply of a selection that has moved on is dropped, not applied.

#include "model/Device.h"
#include "store/DeviceAccess.h"
#include "store/Selection.h"
#include "store/ThreadCatalogue.h"

#include <QList>
#include <QString>
#include <algorithm>

struct ConversationInputs
{
    const Selection &selection;
    const DeviceAccess &access;       // which devices are unlocked (and so listed) here
    const QList<Device> &devices;     // the device list, for who is online
    const ThreadCatalogue &catalogue; // each device's thread rows
    const bool &connected;            // the channel is up and has listed the devices
    const bool &activity;             // the activity view, which preloads active threads of every device

    bool online(const QString &device) const
    {
        return std::any_of(devices.cbegin(), devices.cend(),
                           [&](const Device &record) { return record.id == device && record.online; });
    }
};
