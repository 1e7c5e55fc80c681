// The job list's view: a report list with check boxes that shows a picture
// and a hint in place of rows while it is empty.
#pragma once

#include <QPixmap>
#include <QTreeWidget>

class JobListView : public QTreeWidget {
public:
    explicit JobListView(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QPixmap empty_picture_;
};
