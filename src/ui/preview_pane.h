// The preview of the selected entry in the entries window: a hexadecimal view of an entry's
// first bytes, or an image drawn with nearest-neighbour zoom over a checkerboard. The image
// side takes any QImage with its palettes and semi-transparency mask, so a texture decoder
// only has to fill ImageContent.
#pragma once

#include <QImage>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <optional>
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
  std::vector<QImage> marks;     // for each palette, the pixels to mark (STP ones); null: none
  std::vector<QString> palette_positions;  // VRAM position of each palette, when known
  QString details;                         // mode, size, positions
};

// One version of an entry's file: a picture, or its first bytes in hexadecimal.
struct PreviewContent {
  bool image = false;
  ImageContent picture;
  std::vector<uint8_t> bytes;  // the first bytes (hex view)
  int64_t total = 0;           // the file's length
  QString note;                // shown under the hex view ("not a well-formed TIM: ...")
};

// Which version of an entry the preview shows.
enum class PreviewSource { kArchive, kFolder };

class PreviewPane : public QWidget {
  Q_OBJECT

 public:
  explicit PreviewPane(QWidget* parent = nullptr);

  // The first bytes of an entry of `total` bytes.
  void ShowHex(const QString& name, const std::vector<uint8_t>& bytes, int64_t total);
  void ShowImage(const QString& name, const ImageContent& content);
  void ShowMessage(const QString& text);
  // An entry as the archive holds it and, when the folder's file differs, as it will be
  // packed; the source box switches between the two. The palette chosen is kept when the
  // same entry is shown again (after an import) with as many palettes.
  void ShowEntry(const QString& name, PreviewContent archive, std::optional<PreviewContent> folder);

  // The version shown, and the palette chosen (0 without palettes).
  PreviewSource Source() const { return source_; }
  void SetSource(PreviewSource source);
  bool HasFolderVersion() const { return folder_.has_value(); }
  int CurrentPalette() const;
  // The name of the entry shown, empty for a message.
  const QString& ShownName() const { return name_; }

  Zoom CurrentZoom() const { return zoom_; }
  void SetZoom(Zoom zoom);
  // Until a zoom is chosen (in the zoom box, or by SetZoom), each picture starts at the largest
  // whole zoom at which it fits the pane, or fitted to it when even 1x does not fit.
  bool AutoZoom() const { return auto_zoom_; }
  void SetAutoZoom();
  // Bytes a line of the hex view holds now: 16, or 8 or 4 when more do not fit its width
  // with their characters.
  int HexBytesPerLine() const { return hex_per_line_; }
  bool ShowsImage() const;
  QPlainTextEdit* HexView() const { return hex_; }
  ImageView* Image() const { return image_; }
  QComboBox* ZoomBox() const { return zoom_box_; }
  QComboBox* PaletteBox() const { return palette_box_; }
  QCheckBox* MarkBox() const { return mark_box_; }
  QComboBox* SourceBox() const { return source_box_; }
  QLabel* Details() const { return details_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void ShowZoom(Zoom zoom);
  void ChooseZoom();
  // The hex view's bytes, laid out again when `again` or when its line length changes.
  void ShowHexBytes(bool again);
  void ShowPalette(int index);
  void ShowContent(const PreviewContent& content, int palette);
  void SetImageControlsEnabled(bool on);
  void ClearEntry();

  Zoom zoom_ = Zoom::k1;
  bool auto_zoom_ = true;
  bool choosing_zoom_ = false;  // the box shows a zoom set by the program, not chosen in it
  int hex_per_line_ = 16;
  std::vector<uint8_t> hex_bytes_;  // what the hex view shows
  QLabel* title_ = nullptr;
  QComboBox* zoom_box_ = nullptr;
  QCheckBox* mark_box_ = nullptr;
  QComboBox* palette_box_ = nullptr;
  QComboBox* source_box_ = nullptr;
  QStackedWidget* pages_ = nullptr;
  QPlainTextEdit* hex_ = nullptr;
  QScrollArea* scroll_ = nullptr;
  ImageView* image_ = nullptr;
  QLabel* details_ = nullptr;
  ImageContent content_;  // the picture shown
  QString name_;
  PreviewContent archive_;
  std::optional<PreviewContent> folder_;
  PreviewSource source_ = PreviewSource::kArchive;
};

}  // namespace binrepack
