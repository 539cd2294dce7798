#pragma once
// What screen readers learn of the transcript through Qt's accessibility interfaces: the row
// column is a list whose items are the rows in reading order (a message row is named by the start
// of its text and described by who wrote it, its whole text read through the text view inside
// it; a tool run is named by its summary), a message image is a button whose default action opens
// the preview, and the timeline's painted markers are buttons of their own, named "跳转到："
// followed by the message's title, that jump when pressed. install() registers the factory once;
// the transcript view calls it when it is made, before any of its rows. GUI thread only.

#include <QList>
#include <QString>

class MessageView;
class QWidget;

// The list of rows screen readers see in a transcript's viewport. The transcript view implements
// it, so this file needs nothing of the view.
class AccessibleRowList
{
public:
    virtual ~AccessibleRowList() = default;
    // The widget whose children are the rows.
    virtual QWidget *accessibleViewport() const = 0;
    // The rows' widgets in reading order, then what floats over them.
    virtual QList<QWidget *> accessibleChildren() const = 0;
};

namespace transcriptaccessibility {

void install();

// The name a message row gives screen readers: the start of the message's text on one line (a
// markdown message as read, without its markup), at most a hundred characters, the cut marked
// with "…"; "图片消息" for a message of images alone, a tool item's title.
QString rowName(const MessageView *row);

} // namespace transcriptaccessibility
