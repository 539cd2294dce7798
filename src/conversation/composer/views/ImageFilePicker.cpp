/*
 * Builds a window-modal image chooser, shows it without blocking and, once files are accepted,
 * passes their paths to the store if that still exists.
 */
#include "conversation/composer/views/ImageFilePicker.h"

#include "store/Store.h"
#include "ui/FileChoosers.h"

#include <QFileDialog>

QFileDialog *ImageFilePicker::open(Store *store, QWidget *parent)
{
    auto *dialog = new QFileDialog(
        parent, QStringLiteral("添加图片"), FileChoosers::picturesFolder(),
        QStringLiteral("图片 (*.png *.jpg *.jpeg *.gif *.webp *.PNG *.JPG *.JPEG *.GIF *.WEBP)"));
    dialog->setFileMode(QFileDialog::ExistingFiles);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    // The store may go first (sign-out tears it down while the dialog is open).
    const QPointer<Store> guard(store);
    QObject::connect(dialog, &QFileDialog::filesSelected, dialog, [guard](const QStringList &paths) {
        if (guard && !paths.isEmpty())
            guard->addImageFiles(paths);
    });
    dialog->open();
    // The dialog deletes itself on closing, so a caller that keeps this pointer for longer must
    // hold it in a QPointer.
    return dialog;
}
