// The preview of the selected entry in the entries window: a hexadecimal view of an entry's
// first bytes, or an image drawn with nearest-neighbour zoom over a checkerboard. The image
// side takes any QImage with its palettes and semi-transparency mask, so a texture decoder
// only has to fill ImageContent.
#pragma once

#include <QImage>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QPlainTextEdit;
class QScrollArea;
class QStackedWidget;

namespace binrepack {

enum class Zoom { k1, k2, k4, kFit };

// The text a zoom is stored as ("1", "2", "4", "fit") and back (anything else gives k1).
QString ZoomName(Zoom zoom);
Zoom ZoomFromName(const QString& name);

// Draws an image at a whole-number zoom, or fitted to the widget, pixel for pixel (nearest
// neighbour), over a checkerboard that shows through transparent pixels; pixels set in the
// mask are outlined when marking is on.
class ImageView : public QWidget {
  Q_OBJECT

 public:
  explicit ImageView(QWidget* parent = nullptr);
  void SetImage(const QImage& image, const QImage& mark_mask = QImage());
  void SetZoom(Zoom zoom);
  void SetMarking(bool on);
  const QImage& Image() const { return image_; }
  // Pixels on the screen per image pixel now (fit: what fits the widget, at least 1/8).
  double Scale() const;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QImage image_;
  QImage mask_;
  Zoom zoom_ = Zoom::k1;
  bool marking_ = false;
};

// What an image preview shows beside the picture.
struct ImageContent {
  std::vector<QImage> palettes;  // one picture per palette (one when there is none)
  QImage mark_mask;              // pixels to mark (semi-transparent ones), may be null
  QString details;               // mode, size, positions
};

class PreviewPane : public QWidget {
  Q_OBJECT

 public:
  explicit PreviewPane(QWidget* parent = nullptr);

  // The first bytes of an entry of `total` bytes.
  void ShowHex(const QString& name, const std::vector<uint8_t>& bytes, int64_t total);
  void ShowImage(const QString& name, const ImageContent& content);
  void ShowMessage(const QString& text);

  Zoom CurrentZoom() const { return zoom_; }
  void SetZoom(Zoom zoom);
  bool ShowsImage() const;
  QPlainTextEdit* HexView() const { return hex_; }
  ImageView* Image() const { return image_; }
  QComboBox* ZoomBox() const { return zoom_box_; }
  QComboBox* PaletteBox() const { return palette_box_; }
  QCheckBox* MarkBox() const { return mark_box_; }

 private:
  void ShowPalette(int index);
  void SetImageControlsEnabled(bool on);

  Zoom zoom_ = Zoom::k1;
  QLabel* title_ = nullptr;
  QComboBox* zoom_box_ = nullptr;
  QCheckBox* mark_box_ = nullptr;
  QComboBox* palette_box_ = nullptr;
  QStackedWidget* pages_ = nullptr;
  QPlainTextEdit* hex_ = nullptr;
  QScrollArea* scroll_ = nullptr;
  ImageView* image_ = nullptr;
  QLabel* details_ = nullptr;
  ImageContent content_;
};

}  // namespace binrepack
