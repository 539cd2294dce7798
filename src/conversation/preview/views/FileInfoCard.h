#pragma once
// What the file previewer shows for a file it cannot display: the type's icon, the file name,
// its size and type, and a button that opens it with the default application. Reads only the
// file's metadata and a few bytes to tell its type, never the whole file.

#include <QWidget>

class QLabel;

class FileInfoCard : public QWidget
{
    Q_OBJECT

public:
    explicit FileInfoCard(QWidget *parent = nullptr);

    void setPath(const QString &path);
    QString path() const { return m_path; }
    QString nameText() const;
    QString detailText() const; // size and type

private:
    void updateIcon();

    QString m_path;
    QString m_iconName;
    QString m_genericIconName;
    QLabel *m_icon;
    QLabel *m_name;
    QLabel *m_detail;
};
