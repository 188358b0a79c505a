#pragma once

// A layout that sets its items side by side in as many rows as the width needs, each
// item always at its preferred width, so that no control is ever cut or laid over
// another: a bar of controls that stays whole in a narrow window or with a large font.
// What a row leaves over goes to its items that expand horizontally.

#include <QLayout>
#include <QList>

class TFlowLayout final : public QLayout
{
public:
    explicit TFlowLayout(QWidget *parent, int horizontalSpacing = 3, int verticalSpacing = 2);
    ~TFlowLayout() override;

    void addItem(QLayoutItem *item) override;
    int count() const override;
    QLayoutItem *itemAt(int index) const override;
    QLayoutItem *takeAt(int index) override;

    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    // The widest item (the narrowest the layout can be); every item in one row.
    QSize minimumSize() const override;
    QSize sizeHint() const override;
    void setGeometry(const QRect &rect) override;

private:
    // Lays the items out in `rect` (only measuring unless `apply`); the height used.
    int Arrange(const QRect &rect, bool apply) const;

    QList<QLayoutItem *> Items;
    int HorizontalSpacing;
    int VerticalSpacing;
};
