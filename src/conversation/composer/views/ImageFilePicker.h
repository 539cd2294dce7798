#pragma once
// The open dialog for adding images to the composer. It only asks: the chosen paths go to
// Store::addImageFiles, which loads and checks them. It starts in the user's Pictures folder
// (else home) and is the desktop's own chooser where the platform theme offers one. The dialog
// is window-modal over `parent`, runs no nested event loop and deletes itself when closed;
// cancelling adds nothing.

#include <QPointer>

class QFileDialog;
class QWidget;
class Store;

class ImageFilePicker
{
public:
    // Opens the dialog and returns it (already shown); the store receives the choice on accept.
    static QFileDialog *open(Store *store, QWidget *parent);
};
