// The cover picture of the editing panel: the picture scaled proportionally
// and centred, or a placeholder when there is none.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QWidget>

class QLabel;

class TCoverView : public QWidget {
    Q_OBJECT
public:
    explicit TCoverView(QWidget* parent = nullptr);

    // Shows the picture in the bytes (JPEG through libjpeg, other kinds
    // through Qt). False, with the view emptied and the placeholder shown,
    // when the bytes hold no picture that can be shown.
    bool ShowPicture(const QByteArray& bytes);
    // Empties the view and shows the placeholder.
    void Clear();
    bool HasPicture() const { return !FImage.isNull(); }
    const QImage& Picture() const { return FImage; }

    // The picture in the bytes, or a null image.
    static QImage DecodePicture(const QByteArray& bytes);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QImage FImage;
    QLabel* FPlaceholder;  // VirtualImage1
};
